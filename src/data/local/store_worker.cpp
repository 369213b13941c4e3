#include "data/local/store_internal.h"

#include <QSqlError>

namespace morvex::store_detail {

QSqlDatabase Ctx::db() const
{
    if (!open)
        throw StoreError(QStringLiteral("database is closed"));
    return QSqlDatabase::database(connection, false);
}

QSqlQuery &Ctx::prepare(const QString &sql)
{
    if (!open)
        throw StoreError(QStringLiteral("database is closed"));
    auto it = m_cache.find(sql);
    if (it == m_cache.end()) {
        auto q = std::make_unique<QSqlQuery>(db());
        q->setForwardOnly(true);
        if (!q->prepare(sql))
            throw StoreError(QStringLiteral("prepare failed: ") + q->lastError().text());
        it = m_cache.emplace(sql, std::move(q)).first;
    }
    return *it->second;
}

QSqlQuery &Ctx::run(const QString &sql, const QVariantList &args)
{
    QSqlQuery &q = prepare(sql);
    for (int i = 0; i < args.size(); ++i)
        q.bindValue(i, args[i]);
    if (!q.exec())
        throw StoreError(QStringLiteral("query failed: ") + q.lastError().text() +
                         (qEnvironmentVariableIsSet("MORVEX_STORE_DEBUG_SQL") ? sql : QString()));
    return q;
}

void Ctx::execRaw(const QString &sql)
{
    QSqlQuery q(db());
    if (!q.exec(sql))
        throw StoreError(QStringLiteral("statement failed: ") + q.lastError().text());
}

Worker::Worker() : m_ctx(std::make_shared<Ctx>())
{
    // One thread that never expires: the SQLite connection belongs to it.
    m_pool.setMaxThreadCount(1);
    m_pool.setExpiryTimeout(-1);
}

Worker::~Worker()
{
    m_pool.waitForDone();
}

} // namespace morvex::store_detail
