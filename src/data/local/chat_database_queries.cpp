/*
 * Answers questions about stored messages: windows and pages of one conversation, text search, and
 * single figures such as the latest time. The methods reduce their arguments first, then run their
 * SQL in a job on the store's worker and hand back plain lists or values. The message lists share
 * one SELECT that leaves out retracted rows, and one order, newest first with the row id breaking
 * ties. In search, morvex_contains decides what matches, and the full-text index narrows the
 * candidates when the needle is long enough.
 */
#include "data/local/chat_database.h"

#include "data/local/store_internal.h"
#include "domain/jid_helpers.h"

#include <QCoroFuture>

#include <algorithm>

namespace morvex {

using namespace store_detail;

namespace {

// The text ends in a space so that callers can append conditions. Its one placeholder is the
// conversation, which must therefore be bound first.
const QString &selectMessages()
{
    static const QString s = QStringLiteral("SELECT ") + kMessageCols +
        QStringLiteral(" FROM ChatMessage WHERE chatJid = ? AND isRetracted = 0 ");
    return s;
}

// The same order as timestamp DESC, id DESC in the SQL, for lists joined in memory: of two rows at
// time 100, id 7 comes before id 5.
bool newerFirst(const ChatMessage &a, const ChatMessage &b)
{
    return a.timestamp != b.timestamp ? a.timestamp > b.timestamp : a.id > b.id;
}

// The trigram index answers needles of three or more characters; shorter ones scan.
bool useFullText(const QString &needle)
{
    // Counted in code points, not QChar units: two emoji outside the basic plane are four units
    // but two characters, so they scan.
    return needle.toUcs4().size() >= 3;
}

// A phrase for the full-text index: the needle quoted, inner quotes doubled, so that its
// characters are never read as query syntax.
QString ftsPhrase(const char *column, const QString &needle)
{
    // With column body, the needle a"b becomes body : "a""b", which limits the match to that
    // column.
    QString escaped = needle;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1String(column) + QStringLiteral(" : \"") + escaped + QLatin1Char('"');
}

// column is spliced into the SQL text, so it must be a fixed column name and never user input; jid
// and needle are bound.
QList<ChatMessage> searchColumn(Ctx &ctx, const char *column, const QString &jid,
                                const QString &needle)
{
    const QString col = QLatin1String(column);
    QString sql =
        selectMessages() + QStringLiteral("AND morvex_contains(") + col + QStringLiteral(", ?) ");
    QVariantList args {text(jid), text(needle)};
    if (useFullText(needle)) {
        // The index only narrows the rows that morvex_contains has to test. Its placeholder stands
        // last, so the phrase is appended after jid and needle.
        sql += QStringLiteral("AND id IN (SELECT rowid FROM ChatMessageFts WHERE ChatMessageFts "
                              "MATCH ?) ");
        args.append(ftsPhrase(column, needle));
    }
    sql += QStringLiteral("ORDER BY timestamp DESC, id DESC LIMIT 40");
    QSqlQuery &q = ctx.run(sql, args);
    return readAll(q, readMessage);
}

} // namespace

QFuture<QList<ChatMessage>> ChatDatabase::liveWindowFuture(const QString &jid)
{
    const QString bare = bareJid(jid);
    return m_worker->run<QList<ChatMessage>>([bare](Ctx &ctx) {
        QSqlQuery &q =
            ctx.run(selectMessages() + QStringLiteral("ORDER BY timestamp DESC, id DESC LIMIT ?"),
                    {text(bare), qint64(kLiveWindow)});
        return readAll(q, readMessage);
    });
}

QCoro::Task<QList<ChatMessage>> ChatDatabase::getMessages(QString jid, int limit)
{
    const QString bare = bareJid(jid);
    co_return co_await m_worker->run<QList<ChatMessage>>([=](Ctx &ctx) {
        QSqlQuery &q =
            ctx.run(selectMessages() + QStringLiteral("ORDER BY timestamp DESC, id DESC LIMIT ?"),
                    {text(bare), qint64(limit)});
        return readAll(q, readMessage);
    });
}

// Comparing the pair rather than the time alone keeps a page break inside one timestamp exact:
// before (100, 7), row (100, 5) is returned and (100, 9) is not, so rows sharing a time are
// neither skipped nor repeated.
QCoro::Task<QList<ChatMessage>> ChatDatabase::getMessagesBefore(QString jid, MessageKey before,
                                                                int limit)
{
    const QString bare = bareJid(jid);
    co_return co_await m_worker->run<QList<ChatMessage>>([=](Ctx &ctx) {
        QSqlQuery &q =
            ctx.run(selectMessages() +
                        QStringLiteral("AND (timestamp < ? OR (timestamp = ? AND id < "
                                       "?)) ORDER BY timestamp DESC, id DESC LIMIT ?"),
                    {text(bare), before.timestamp, before.timestamp, before.id, qint64(limit)});
        return readAll(q, readMessage);
    });
}

// Both ends are exclusive and no limit applies: between (100, 5) and (100, 8) lie ids 6 and 7 at
// time 100.
QCoro::Task<QList<ChatMessage>> ChatDatabase::getMessagesBetween(QString jid, MessageKey after,
                                                                 MessageKey before)
{
    const QString bare = bareJid(jid);
    co_return co_await m_worker->run<QList<ChatMessage>>([=](Ctx &ctx) {
        QSqlQuery &q = ctx.run(
            selectMessages() +
                QStringLiteral("AND (timestamp > ? OR (timestamp = ? AND id > ?)) AND (timestamp "
                               "< ? OR (timestamp = ? AND id < ?)) ORDER BY timestamp DESC, id "
                               "DESC"),
            {text(bare), after.timestamp, after.timestamp, after.id, before.timestamp,
             before.timestamp, before.id});
        return readAll(q, readMessage);
    });
}

QCoro::Task<MessagesAround> ChatDatabase::messagesAround(QString jid, qint64 timestamp)
{
    const QString bare = bareJid(jid);
    co_return co_await m_worker->run<MessagesAround>([=](Ctx &ctx) {
        // Ascending order makes the limit keep the 36 rows nearest to the timestamp; descending
        // would take the newest of the conversation.
        QSqlQuery &newer = ctx.run(selectMessages() +
                                       QStringLiteral("AND timestamp > ? ORDER BY timestamp ASC, "
                                                      "id ASC LIMIT 36"),
                                   {text(bare), timestamp});
        QList<ChatMessage> all = readAll(newer, readMessage);
        QSqlQuery &equal =
            ctx.run(selectMessages() + QStringLiteral("AND timestamp = ? ORDER BY id LIMIT 16"),
                    {text(bare), timestamp});
        all += readAll(equal, readMessage);
        QSqlQuery &older = ctx.run(selectMessages() +
                                       QStringLiteral("AND timestamp < ? ORDER BY timestamp "
                                                      "DESC, id DESC LIMIT 24"),
                                   {text(bare), timestamp});
        const QList<ChatMessage> olderRows = readAll(older, readMessage);
        all += olderRows;
        // The parts arrive as newer ascending, equal by id and older descending, at most 36 + 16 +
        // 24 = 76 rows, so one sort brings them into the common order.
        std::sort(all.begin(), all.end(), newerFirst);
        // The flag is true when the older query fell short of its limit: 23 rows prove that the
        // start was reached, 24 leave it open.
        return MessagesAround {all, olderRows.size() < 24};
    });
}

QCoro::Task<QList<ChatMessage>> ChatDatabase::searchChatMessages(QString jid, QString query)
{
    const QString needle = query.trimmed();
    if (needle.isEmpty())
        co_return QList<ChatMessage> {};
    const QString bare = bareJid(jid);
    co_return co_await m_worker->run<QList<ChatMessage>>([=](Ctx &ctx) {
        // Forty hits per column are enough: a row among the 40 newest overall has fewer than 40
        // newer hits in its own column too.
        QList<ChatMessage> merged = searchColumn(ctx, "body", bare, needle);
        QSet<QString> seen;
        for (const ChatMessage &m : std::as_const(merged))
            seen.insert(m.localId);
        for (const ChatMessage &m : searchColumn(ctx, "forwardBody", bare, needle))
            if (!seen.contains(m.localId)) {
                seen.insert(m.localId);
                merged.append(m);
            }
        std::stable_sort(merged.begin(), merged.end(), newerFirst);
        if (merged.size() > 40)
            merged.resize(40);
        return merged;
    });
}

QCoro::Task<QStringList> ChatDatabase::chatJidsMatchingQuery(QString query)
{
    const QString needle = query.trimmed();
    if (needle.isEmpty())
        co_return QStringList {};
    co_return co_await m_worker->run<QStringList>([=](Ctx &ctx) {
        // One pass gives, per conversation, its first hit in each column; the body hits come
        // first, then forwarded text, then attachment URLs, each in order of the first hit.
        QString sql = QStringLiteral(
            "SELECT chatJid, MIN(CASE WHEN morvex_contains(body, ?) THEN id END), "
            "MIN(CASE WHEN morvex_contains(forwardBody, ?) THEN id END), "
            "MIN(CASE WHEN morvex_contains(attachmentUrl, ?) THEN id END) FROM ChatMessage "
            "WHERE isRetracted = 0 ");
        QVariantList args {text(needle), text(needle), text(needle)};
        if (useFullText(needle)) {
            QString phrase = needle;
            phrase.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            sql += QStringLiteral("AND id IN (SELECT rowid FROM ChatMessageFts WHERE "
                                  "ChatMessageFts MATCH ?) ");
            // Without a column name the phrase may match in any indexed column; the CASE tests
            // then tell which one it was.
            args.append(QLatin1Char('"') + phrase + QLatin1Char('"'));
        }
        sql += QStringLiteral("GROUP BY chatJid");
        QSqlQuery &q = ctx.run(sql, args);
        // MIN skips the NULL of a CASE that did not hit, so a NULL column means no hit of that
        // kind, and a conversation with three NULLs is left out.
        std::vector<std::pair<qint64, QString>> passes[3];
        while (q.next())
            for (int c = 0; c < 3; ++c)
                if (!q.value(c + 1).isNull())
                    passes[c].emplace_back(q.value(c + 1).toLongLong(), q.value(0).toString());
        q.finish();
        QStringList jids;
        for (auto &pass : passes) {
            // Pairs sort by row id first. If A has body hit 9, and B has body hit 12 and forwarded
            // hit 2, the result is A, B: the body pass comes first and B's forwarded hit adds
            // nothing.
            std::sort(pass.begin(), pass.end());
            for (const auto &hit : pass)
                if (!jids.contains(hit.second))
                    jids.append(hit.second);
        }
        return jids;
    });
}

namespace {
// MAX and MIN over no rows still return one row holding NULL, which becomes nullopt here. finish()
// ends the statement once its single row is read.
std::optional<qint64> scalar(QSqlQuery &q)
{
    std::optional<qint64> out;
    if (q.next() && !q.value(0).isNull())
        out = q.value(0).toLongLong();
    q.finish();
    return out;
}
} // namespace

// Retracted rows count here, unlike in oldestTimestamp and messageCount, so the result can be
// later than the newest message in the lists.
QCoro::Task<std::optional<qint64>> ChatDatabase::latestTimestamp(QString jid, bool confirmedOnly)
{
    const QString bare = bareJid(jid);
    co_return co_await m_worker->run<std::optional<qint64>>([=](Ctx &ctx) {
        QSqlQuery &q =
            ctx.run(confirmedOnly ? QStringLiteral("SELECT MAX(timestamp) FROM ChatMessage WHERE "
                                                   "chatJid = ? AND pushPreview = 0")
                                  : QStringLiteral("SELECT MAX(timestamp) FROM ChatMessage WHERE "
                                                   "chatJid = ?"),
                    {text(bare)});
        return scalar(q);
    });
}

QCoro::Task<std::optional<qint64>> ChatDatabase::globalLatestTimestamp(bool confirmedOnly)
{
    co_return co_await m_worker->run<std::optional<qint64>>([=](Ctx &ctx) {
        QSqlQuery &q = ctx.run(confirmedOnly ? QStringLiteral("SELECT MAX(timestamp) FROM "
                                                              "ChatMessage WHERE pushPreview = 0")
                                             : QStringLiteral("SELECT MAX(timestamp) FROM "
                                                              "ChatMessage"));
        return scalar(q);
    });
}

QCoro::Task<std::optional<qint64>> ChatDatabase::oldestTimestamp(QString jid)
{
    const QString bare = bareJid(jid);
    co_return co_await m_worker->run<std::optional<qint64>>([=](Ctx &ctx) {
        QSqlQuery &q = ctx.run(QStringLiteral("SELECT MIN(timestamp) FROM ChatMessage WHERE "
                                              "chatJid = ? AND isRetracted = 0"),
                               {text(bare)});
        return scalar(q);
    });
}

QCoro::Task<qint64> ChatDatabase::messageCount(QString jid)
{
    const QString bare = bareJid(jid);
    co_return co_await m_worker->run<qint64>([=](Ctx &ctx) {
        QSqlQuery &q = ctx.run(QStringLiteral("SELECT COUNT(*) FROM ChatMessage WHERE chatJid = ? "
                                              "AND isRetracted = 0"),
                               {text(bare)});
        return scalar(q).value_or(0);
    });
}

QCoro::Task<bool> ChatDatabase::hasAnyMessages()
{
    co_return co_await m_worker->run<bool>([](Ctx &ctx) {
        // EXISTS stops at the first row it finds, and a retracted message counts as well.
        QSqlQuery &q = ctx.run(QStringLiteral("SELECT EXISTS(SELECT 1 FROM ChatMessage)"));
        return scalar(q).value_or(0) != 0;
    });
}

} // namespace morvex
