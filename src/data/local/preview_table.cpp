#include "data/local/preview_table.h"

#include "data/local/store_core.h"
#include "data/local/store_rows.h"

#include <QCoroFuture>

namespace morvex {

using namespace store_detail;

PreviewTable::PreviewTable(StoreCore &core) : m_core(core) { }

namespace {
LinkPreviewData toData(const LinkPreviewCache &p)
{
    return LinkPreviewData {p.url, p.site, p.title, p.description, p.imageUrl};
}
} // namespace

QCoro::Task<void> PreviewTable::putLinkPreview(LinkPreviewData data)
{
    Scheduler *sched = m_core.options().scheduler;
    co_await m_core.writeTxn([data, sched, this](Txn &t) {
        LinkPreviewCache row;
        row.url = data.url;
        row.site = data.site;
        row.title = data.title;
        row.description = data.description;
        row.imageUrl = data.imageUrl;
        row.fetchedAt = m_core.nowMs(); // taken when the transaction runs
        Q_UNUSED(sched);
        putPreview(t.ctx, row);
    });
}

QCoro::Task<std::optional<LinkPreviewData>> PreviewTable::getLinkPreview(QString url)
{
    const auto row = co_await m_core.onWorker<std::optional<LinkPreviewCache>>([url](Ctx &ctx) {
        QSqlQuery &q = ctx.run(QStringLiteral("SELECT id,url,site,title,description,imageUrl,"
                                              "fetchedAt FROM LinkPreviewCache WHERE url = ? "
                                              "ORDER BY id LIMIT 1"),
                               {text(url)});
        return readFirst(q, readPreview);
    });
    if (!row)
        co_return std::nullopt;
    const qint64 age = m_core.nowMs() - row->fetchedAt;
    if (age > kFreshMs)
        co_return std::nullopt;
    co_return toData(*row);
}

QCoro::Task<QList<LinkPreviewData>> PreviewTable::getAllLinkPreviews()
{
    const qint64 since = m_core.nowMs() - kFreshMs;
    const auto rows = co_await m_core.onWorker<QList<LinkPreviewCache>>([since](Ctx &ctx) {
        QSqlQuery &q = ctx.run(QStringLiteral("SELECT id,url,site,title,description,imageUrl,"
                                              "fetchedAt FROM LinkPreviewCache WHERE fetchedAt > ? "
                                              "ORDER BY id"),
                               {since});
        return readAll(q, readPreview);
    });
    QList<LinkPreviewData> out;
    out.reserve(rows.size());
    for (const LinkPreviewCache &r : rows)
        out.append(toData(r));
    co_return out;
}

} // namespace morvex
