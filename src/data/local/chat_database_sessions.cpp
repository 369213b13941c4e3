/*
 * Keeps the ChatSession rows up to date: listing and looking them up, changing their fields,
 * counting unread messages and deleting a chat. Reads run as jobs on the database worker. Writes
 * run as one transaction each and call touchSessions when the session list may have changed. JIDs
 * passed in from outside are reduced with bareJid first, because rows are found by their bare JID.
 * Calls that could create a row first look for the conversation's deletion marker, which lives in
 * the side file and not in SQL, so a deleted chat doesn't come back by accident.
 */
#include "data/local/chat_database.h"

#include "data/local/store_internal.h"
#include "domain/jid_helpers.h"

#include <QCoroFuture>

namespace morvex {

using namespace store_detail;

// Runs inside the caller's transaction and expects bare to be reduced already. It doesn't look for
// a deletion marker, so the caller has to do that first, as bumpSessionActivity does.
void store_detail::bumpSession(Txn &t, const QString &bare, qint64 timestamp, int unreadDelta)
{
    std::optional<ChatSession> row = sessionByJid(t.ctx, bare);
    if (!row) {
        row = ChatSession {};
        row->remoteJid = bare;
        row->displayName = localpart(bare);
        row->lastActivityAt = 0;
    }
    // Activity time only moves forward: with 500 stored, a late message from 300 leaves 500, while
    // one from 700 raises it.
    if (row->lastActivityAt < timestamp)
        row->lastActivityAt = timestamp;
    // The addition saturates first, so a large delta can't wrap around before clampUnread brings
    // the count into range.
    row->unreadCount = clampUnread(saturatingAdd(row->unreadCount, unreadDelta));
    putSession(t.ctx, *row);
    t.touchSessions();
}

QFuture<QList<ChatSession>> ChatDatabase::sessionsFuture()
{
    return m_worker->run<QList<ChatSession>>([](Ctx &ctx) {
        // Ties on lastActivityAt are settled by id, so chats with equal times keep a fixed order
        // between reads.
        QSqlQuery &q = ctx.run(QStringLiteral("SELECT ") + kSessionCols +
                               QStringLiteral(" FROM ChatSession ORDER BY lastActivityAt DESC, "
                                              "id ASC"));
        return readAll(q, readSession);
    });
}

QCoro::Task<QList<ChatSession>> ChatDatabase::getAllSessions()
{
    co_return co_await onFuture(sessionsFuture());
}

QCoro::Task<QList<ChatSession>> ChatDatabase::getAllSessionsInIdOrder()
{
    co_return co_await onWorker<QList<ChatSession>>([](Ctx &ctx) {
        QSqlQuery &q = ctx.run(QStringLiteral("SELECT ") + kSessionCols +
                               QStringLiteral(" FROM ChatSession ORDER BY id"));
        return readAll(q, readSession);
    });
}

QCoro::Task<std::optional<ChatSession>> ChatDatabase::getSession(QString jid)
{
    const QString bare = bareJid(jid);
    co_return co_await onWorker<std::optional<ChatSession>>(
        [bare](Ctx &ctx) { return sessionByJid(ctx, bare); });
}

// Rewrites the caller's session in place, so the object must stay alive until the task ends. For a
// deleted conversation only remoteJid is normalised and nothing is stored.
QCoro::Task<void> ChatDatabase::upsertSession(ChatSession &session)
{
    session.remoteJid = bareJid(session.remoteJid);
    if (co_await isConversationDeleted(session.remoteJid))
        co_return;
    session.displayName = displayLabel(session.displayName, session.remoteJid);
    // Shared with the transaction, so that the id settled there can be read back here afterwards.
    auto row = std::make_shared<ChatSession>(session);
    const bool ran = co_await writeTxn([row](Txn &t) {
        // Taking over the stored id makes putSession replace the conversation's row instead of
        // adding a second one.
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
        // SQLite counts matched rows, even those whose values stay the same, so marking an already
        // read chat as read still touches the sessions.
        QSqlQuery &q = t.ctx.run(sql, args);
        if (q.numRowsAffected() > 0)
            t.touchSessions();
    };
}
} // namespace

QCoro::Task<void> ChatDatabase::setSessionRead(QString jid)
{
    co_await writeTxn(
        updateSession(QStringLiteral("UPDATE ChatSession SET unreadCount = 0 WHERE remoteJid = ?"),
                      {text(bareJid(jid))}));
}

QCoro::Task<void> ChatDatabase::setSessionState(QString jid, std::optional<QString> state)
{
    co_await writeTxn(
        updateSession(QStringLiteral("UPDATE ChatSession SET chatState = ? WHERE remoteJid = ?"),
                      {optText(state), text(bareJid(jid))}));
}

QCoro::Task<void> ChatDatabase::setSessionMood(QString jid, std::optional<QString> mood,
                                               std::optional<QString> moodText)
{
    co_await writeTxn(updateSession(
        QStringLiteral("UPDATE ChatSession SET mood = ?, moodText = ? WHERE remoteJid = ?"),
        {optText(mood), optText(moodText), text(bareJid(jid))}));
}

// Stores a contact's presence, creating the row if needed. The marker only prevents creation: a
// row that already exists is updated even when the conversation is marked deleted.
QCoro::Task<void> ChatDatabase::setSessionPresence(
    QString jid, bool available, bool statusReset, std::optional<QString> show,
    std::optional<QString> standardId, std::optional<QString> statusText, bool xstatusBirthday,
    std::optional<QString> xstatusDesc, std::optional<QString> xstatusId)
{
    const QString bare = bareJid(jid);
    // Fetched before the transaction, whose body is a plain function and can't wait for the side
    // file.
    const bool deleted = (co_await markerOf(bare)).has_value();
    const qint64 now = nowMs();
    co_await writeTxn([=](Txn &t) {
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
        // The order of the cases matters: going offline wins over everything and is the only case
        // that also drops chatState.
        if (!available) {
            row->chatState.reset();
            clearStatuses();
        } else if (statusReset) {
            clearStatuses();
        } else if (!show && !standardId && !xstatusId && blank(statusText) && blank(xstatusDesc)) {
            // Keeps the statuses of an earlier presence.
        } else {
            // The new statuses replace the old ones as a whole: a presence with show "away" and no
            // text also removes an earlier text.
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

QCoro::Task<void> ChatDatabase::bumpSessionActivity(QString jid, qint64 timestamp, int unreadDelta)
{
    const QString bare = bareJid(jid);
    // Late activity must not bring back the row of a deleted chat.
    if (co_await markerOf(bare))
        co_return;
    co_await writeTxn([=](Txn &t) { bumpSession(t, bare, timestamp, unreadDelta); });
}

QCoro::Task<int> ChatDatabase::unreadTotal(QString exceptJid)
{
    const QString bare = bareJid(exceptJid);
    const qint64 total = co_await onWorker<qint64>([bare](Ctx &ctx) {
        // IS NOT also counts rows whose remoteJid is NULL, which a plain != would leave out.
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

// Removes messages and session together or not at all. It sets no deletion marker; that is
// markConversationDeleted's job.
QCoro::Task<void> ChatDatabase::deleteChat(QString jid)
{
    const QString bare = bareJid(jid);
    const bool ran = co_await writeTxn([bare](Txn &t) {
        t.ctx.run(QStringLiteral("DELETE FROM ChatMessage WHERE chatJid = ?"), {text(bare)});
        t.ctx.run(QStringLiteral("DELETE FROM ChatSession WHERE remoteJid = ?"), {text(bare)});
        t.touchSessions();
        t.touchMessages(bare);
    });
    // The cursor is dropped only once the rows are gone; after a transaction that didn't run, both
    // stay as they were.
    if (ran)
        co_await clearMamCursor(bare);
}

} // namespace morvex
