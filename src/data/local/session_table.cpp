#include "data/local/session_table.h"

#include "data/local/side_records.h"
#include "data/local/store_core.h"
#include "data/local/store_rows.h"
#include "domain/jid_helpers.h"

#include <QCoroFuture>

namespace morvex {

using namespace store_detail;

SessionTable::SessionTable(StoreCore &core, SideRecords &marks) : m_core(core), m_marks(marks) { }

QFuture<QList<ChatSession>> SessionTable::sessionsFuture()
{
    return m_core.worker().run<QList<ChatSession>>([](Ctx &ctx) {
        QSqlQuery &q = ctx.run(QStringLiteral("SELECT ") + kSessionCols +
                               QStringLiteral(" FROM ChatSession ORDER BY lastActivityAt DESC, "
                                              "id ASC"));
        return readAll(q, readSession);
    });
}

QCoro::Task<QList<ChatSession>> SessionTable::getAllSessions()
{
    co_return co_await m_core.onFuture(sessionsFuture());
}

QCoro::Task<QList<ChatSession>> SessionTable::getAllSessionsInIdOrder()
{
    co_return co_await m_core.onWorker<QList<ChatSession>>([](Ctx &ctx) {
        QSqlQuery &q = ctx.run(QStringLiteral("SELECT ") + kSessionCols +
                               QStringLiteral(" FROM ChatSession ORDER BY id"));
        return readAll(q, readSession);
    });
}

QCoro::Task<std::optional<ChatSession>> SessionTable::getSession(QString jid)
{
    const QString bare = bareJid(jid);
    co_return co_await m_core.onWorker<std::optional<ChatSession>>(
        [bare](Ctx &ctx) { return sessionByJid(ctx, bare); });
}

QCoro::Task<void> SessionTable::upsertSession(ChatSession &session)
{
    session.remoteJid = bareJid(session.remoteJid);
    if (co_await m_marks.isConversationDeleted(session.remoteJid))
        co_return;
    session.displayName = displayLabel(session.displayName, session.remoteJid);
    auto row = std::make_shared<ChatSession>(session);
    const bool ran = co_await m_core.writeTxn([row](Txn &t) {
        if (auto existing = sessionByJid(t.ctx, row->remoteJid))
            row->id = existing->id;
        putSession(t.ctx, *row);
        t.touchSessions();
    });
    if (ran)
        session.id = row->id;
}

namespace {
// Runs an UPDATE of one conversation's fields; a JID without a row changes nothing.
std::function<void(Txn &)> updateSession(QString sql, QVariantList args)
{
    return [sql = std::move(sql), args = std::move(args)](Txn &t) {
        QSqlQuery &q = t.ctx.run(sql, args);
        if (q.numRowsAffected() > 0)
            t.touchSessions();
    };
}
} // namespace

QCoro::Task<void> SessionTable::setSessionRead(QString jid)
{
    co_await m_core.writeTxn(
        updateSession(QStringLiteral("UPDATE ChatSession SET unreadCount = 0 WHERE remoteJid = ?"),
                      {text(bareJid(jid))}));
}

QCoro::Task<void> SessionTable::setSessionState(QString jid, std::optional<QString> state)
{
    co_await m_core.writeTxn(
        updateSession(QStringLiteral("UPDATE ChatSession SET chatState = ? WHERE remoteJid = ?"),
                      {optText(state), text(bareJid(jid))}));
}

QCoro::Task<void> SessionTable::setSessionMood(QString jid, std::optional<QString> mood,
                                               std::optional<QString> moodText)
{
    co_await m_core.writeTxn(updateSession(
        QStringLiteral("UPDATE ChatSession SET mood = ?, moodText = ? WHERE remoteJid = ?"),
        {optText(mood), optText(moodText), text(bareJid(jid))}));
}

QCoro::Task<void> SessionTable::setSessionPresence(
    QString jid, bool available, bool statusReset, std::optional<QString> show,
    std::optional<QString> standardId, std::optional<QString> statusText, bool xstatusBirthday,
    std::optional<QString> xstatusDesc, std::optional<QString> xstatusId)
{
    const QString bare = bareJid(jid);
    const bool deleted = (co_await m_marks.markerOf(bare)).has_value();
    const qint64 now = m_core.nowMs();
    co_await m_core.writeTxn([=](Txn &t) {
        std::optional<ChatSession> row = sessionByJid(t.ctx, bare);
        if (!row) {
            if (deleted)
                return;
            row = ChatSession {};
            row->remoteJid = bare;
            row->lastActivityAt = now;
        }
        auto clearStatuses = [&] {
            row->show.reset();
            row->statusText.reset();
            row->standardId.reset();
            row->xstatusId.reset();
            row->xstatusDesc.reset();
            row->xstatusBirthday = false;
        };
        row->isOnline = available;
        const auto blank = [](const std::optional<QString> &s) { return !s || s->isEmpty(); };
        if (!available) {
            row->chatState.reset();
            clearStatuses();
        } else if (statusReset) {
            clearStatuses();
        } else if (!show && !standardId && !xstatusId && blank(statusText) && blank(xstatusDesc)) {
            // Keeps the statuses of an earlier presence.
        } else {
            row->show = show;
            row->statusText = statusText;
            row->standardId = standardId;
            row->xstatusId = xstatusId;
            row->xstatusBirthday = xstatusBirthday;
            row->xstatusDesc = xstatusDesc;
        }
        putSession(t.ctx, *row);
        t.touchSessions();
    });
}

QCoro::Task<void> SessionTable::bumpSessionActivity(QString jid, qint64 timestamp, int unreadDelta)
{
    const QString bare = bareJid(jid);
    if (co_await m_marks.markerOf(bare))
        co_return;
    co_await m_core.writeTxn([=](Txn &t) { bumpSession(t, bare, timestamp, unreadDelta); });
}

QCoro::Task<int> SessionTable::unreadTotal(QString exceptJid)
{
    const QString bare = bareJid(exceptJid);
    const qint64 total = co_await m_core.onWorker<qint64>([bare](Ctx &ctx) {
        QSqlQuery &q =
            ctx.run(QStringLiteral("SELECT unreadCount FROM ChatSession WHERE remoteJid IS NOT ?"),
                    {text(bare)});
        qint64 sum = 0;
        while (q.next())
            sum = saturatingAdd(sum, q.value(0).isNull() ? kUnassignedId : q.value(0).toLongLong());
        q.finish();
        return sum;
    });
    co_return int(clampUnread(total));
}

QCoro::Task<void> SessionTable::deleteChat(QString jid)
{
    const QString bare = bareJid(jid);
    const bool ran = co_await m_core.writeTxn([bare](Txn &t) {
        t.ctx.run(QStringLiteral("DELETE FROM ChatMessage WHERE chatJid = ?"), {text(bare)});
        t.ctx.run(QStringLiteral("DELETE FROM ChatSession WHERE remoteJid = ?"), {text(bare)});
        t.touchSessions();
        t.touchMessages(bare);
    });
    if (ran)
        co_await m_marks.clearMamCursor(bare);
}

QCoro::Task<void> SessionTable::clearStaleComposing()
{
    const bool any =
        co_await m_core.onWorker<bool>([](Ctx &ctx) { return hasStaleComposing(ctx); });
    if (!any)
        co_return;
    co_await m_core.writeTxn([](Txn &t) {
        QSqlQuery &q =
            t.ctx.run(QStringLiteral("UPDATE ChatSession SET chatState = NULL WHERE chatState = ?"),
                      {QStringLiteral("composing")});
        if (q.numRowsAffected() > 0)
            t.touchSessions();
    });
}

QCoro::Task<void> SessionTable::backfillLastMessages()
{
    const bool any = co_await m_core.onWorker<bool>([](Ctx &ctx) {
        QSqlQuery &q = ctx.run(QStringLiteral("SELECT 1 FROM ChatSession LIMIT 1"));
        const bool found = q.next();
        q.finish();
        return found;
    });
    if (!any)
        co_return;
    co_await m_core.writeTxn([](Txn &t) {
        QSqlQuery &q = t.ctx.run(QStringLiteral("SELECT ") + kSessionCols +
                                 QStringLiteral(" FROM ChatSession ORDER BY id"));
        const QList<ChatSession> rows = readAll(q, readSession);
        for (ChatSession row : rows) {
            bool changed = false;
            const QString label = displayLabel(row.displayName, row.remoteJid);
            if (row.displayName != label) {
                row.displayName = label;
                changed = true;
            }
            if (auto newest = newestMessage(t.ctx, row.remoteJid, false)) {
                const auto preview = std::optional<QString>(rosterPreviewForMessage(*newest));
                const bool forwarded = newest->forwardFromName.has_value();
                changed = changed || row.lastMessage != preview ||
                    row.lastMessageFromMe != newest->isOutgoing ||
                    row.lastMessageForwarded != forwarded;
                row.lastMessage = preview;
                row.lastMessageFromMe = newest->isOutgoing;
                row.lastMessageForwarded = forwarded;
            }
            if (changed) {
                putSession(t.ctx, row);
                t.touchSessions();
            }
        }
    });
}

QCoro::Task<void> SessionTable::cleanupSessions(QString ownJid)
{
    const QList<ChatSession> all = co_await getAllSessionsInIdOrder();
    QList<ChatSession> selected;
    for (const ChatSession &s : all)
        if (s.remoteJid.contains(QLatin1Char('/')) && s.remoteJid != ownJid)
            selected.append(s);
    if (selected.isEmpty())
        co_return;
    co_await m_core.writeTxn([selected](Txn &t) {
        for (const ChatSession &s : selected) {
            t.ctx.run(QStringLiteral("DELETE FROM ChatSession WHERE id = ?"), {s.id});
            t.ctx.run(QStringLiteral("DELETE FROM ChatMessage WHERE chatJid = ?"),
                      {text(s.remoteJid)});
            t.touchSessions();
            t.touchMessages(s.remoteJid);
        }
    });
}

QCoro::Task<void> SessionTable::dedupeSessions()
{
    const QList<ChatSession> all = co_await getAllSessionsInIdOrder();
    QList<ChatSession> malformed;
    QStringList order;
    QHash<QString, QList<ChatSession>> groups;
    for (const ChatSession &s : all) {
        if (!s.remoteJid.contains(QLatin1Char('@')) || s.remoteJid.contains(QLatin1Char('/'))) {
            malformed.append(s);
            continue;
        }
        if (!groups.contains(s.remoteJid))
            order.append(s.remoteJid);
        groups[s.remoteJid].append(s);
    }
    QList<QList<ChatSession>> dupes;
    for (const QString &jid : order)
        if (groups[jid].size() > 1)
            dupes.append(groups[jid]);
    if (malformed.isEmpty() && dupes.isEmpty())
        co_return;
    co_await m_core.writeTxn([malformed, dupes](Txn &t) {
        for (const ChatSession &s : malformed) {
            t.ctx.run(QStringLiteral("DELETE FROM ChatSession WHERE id = ?"), {s.id});
            t.ctx.run(QStringLiteral("DELETE FROM ChatMessage WHERE chatJid = ?"),
                      {text(s.remoteJid)});
            t.touchSessions();
            t.touchMessages(s.remoteJid);
        }
        for (QList<ChatSession> group : dupes) {
            std::stable_sort(group.begin(), group.end(), [](const auto &a, const auto &b) {
                return a.lastActivityAt > b.lastActivityAt;
            });
            // Re-read the rows inside the transaction so that newer writes are kept.
            QList<ChatSession> fresh;
            for (const ChatSession &g : group) {
                QSqlQuery &q = t.ctx.run(QStringLiteral("SELECT ") + kSessionCols +
                                             QStringLiteral(" FROM ChatSession WHERE id = ?"),
                                         {g.id});
                if (auto row = readFirst(q, readSession))
                    fresh.append(*row);
            }
            if (fresh.isEmpty())
                continue;
            ChatSession kept = fresh.first();
            qint64 total = kept.unreadCount;
            for (qsizetype i = 1; i < fresh.size(); ++i) {
                const ChatSession &other = fresh[i];
                total = clampUnread(saturatingAdd(total, other.unreadCount));
                if (!kept.displayName && other.displayName)
                    kept.displayName = other.displayName;
                kept.isOnline = kept.isOnline || other.isOnline;
                t.ctx.run(QStringLiteral("DELETE FROM ChatSession WHERE id = ?"), {other.id});
            }
            kept.unreadCount = total;
            putSession(t.ctx, kept);
            t.touchSessions();
        }
    });
}

QCoro::Task<void> SessionTable::pruneTombstonedSessions()
{
    const QStringList peers = co_await m_marks.deletedConversationPeers();
    if (peers.isEmpty())
        co_return;
    co_await m_core.writeTxn([peers](Txn &t) {
        for (const QString &peer : peers) {
            QSqlQuery &q = t.ctx.run(QStringLiteral("DELETE FROM ChatSession WHERE remoteJid = ?"),
                                     {text(peer)});
            if (q.numRowsAffected() > 0)
                t.touchSessions();
        }
    });
}

} // namespace morvex
