#include "data/local/message_queries.h"

#include "data/local/store_core.h"
#include "data/local/store_rows.h"
#include "data/local/text_match.h"
#include "domain/jid_helpers.h"

#include <QCoroFuture>

#include <algorithm>

namespace morvex {

using namespace store_detail;

MessageQueries::MessageQueries(StoreCore &core) : m_core(core) { }

namespace {

const QString &selectMessages()
{
    static const QString s = QStringLiteral("SELECT ") + kMessageCols +
        QStringLiteral(" FROM ChatMessage WHERE chatJid = ? AND isRetracted = 0 ");
    return s;
}

bool newerFirst(const ChatMessage &a, const ChatMessage &b)
{
    return a.timestamp != b.timestamp ? a.timestamp > b.timestamp : a.id > b.id;
}

// One read transaction for the statements of a search: they share one snapshot, and the log's
// read lock is taken once instead of once per statement.
class ReadTxn {
public:
    explicit ReadTxn(Ctx &ctx) : m_raw(ctx.raw)
    {
        if (!ctx.open || !m_raw)
            throw StoreError(QStringLiteral("database is closed"));
        if (sqlite3_exec(m_raw, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw StoreError(QStringLiteral("cannot begin a read: ") +
                             QString::fromUtf8(sqlite3_errmsg(m_raw)));
    }
    ~ReadTxn() { sqlite3_exec(m_raw, "COMMIT", nullptr, nullptr, nullptr); }
    ReadTxn(const ReadTxn &) = delete;
    ReadTxn &operator=(const ReadTxn &) = delete;

private:
    sqlite3 *m_raw;
};

// The trigram index answers needles of three or more characters; shorter ones scan.
bool useFullText(const QString &needle)
{
    return needle.toUcs4().size() >= 3;
}

// A phrase for the full-text index: the needle quoted, inner quotes doubled, so that its
// characters are never read as query syntax.
QString ftsPhrase(const char *column, const QString &needle)
{
    QString escaped = needle;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    const QString phrase = QLatin1Char('"') + escaped + QLatin1Char('"');
    return column ? QLatin1String(column) + QStringLiteral(" : ") + phrase : phrase;
}

// The same test as the SQL function morvex_contains, on the stored UTF-8 text.
bool containsText(const Stmt &q, int col, const FoldedNeedle &needle)
{
    if (q.isNull(col))
        return false;
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(q.handle(), col));
    return needle.foundIn(p, sqlite3_column_bytes(q.handle(), col));
}

// Newest rows scanned before the full-text index takes over: a needle that is common in the
// conversation has its hits among them, a rare one is cheaper to find through the index.
constexpr int kScanBeforeIndex = 10000;
constexpr int kSearchLimit = 40;

QList<ChatMessage> messagesByIds(Ctx &ctx, const std::vector<qint64> &ids)
{
    static const QString sql =
        QStringLiteral("SELECT ") + kMessageCols + QStringLiteral(" FROM ChatMessage WHERE id = ?");
    QList<ChatMessage> out;
    for (qint64 id : ids) {
        Stmt &q = ctx.statement(sql);
        StmtUse use(q);
        q.bind(1, id);
        if (q.step())
            out.append(readMessage(q));
    }
    return out;
}

// The newest 40 messages of a conversation whose body contains the needle, newest first.
QList<ChatMessage> searchBodies(Ctx &ctx, const QString &jid, const QString &needle)
{
    static const QString scanSql =
        QStringLiteral("SELECT id, timestamp, body FROM ChatMessage WHERE chatJid = ? AND "
                       "isRetracted = 0 ORDER BY timestamp DESC, id DESC");
    static const QString indexSql = QStringLiteral(
        "SELECT m.id FROM ChatMessageFts f CROSS JOIN ChatMessage m ON m.id = f.rowid WHERE "
        "ChatMessageFts MATCH ? AND m.chatJid = ? AND m.isRetracted = 0 AND (m.timestamp < ? OR "
        "(m.timestamp = ? AND m.id < ?)) AND morvex_contains(m.body, ?) ORDER BY m.timestamp "
        "DESC, m.id DESC LIMIT ?");
    const bool indexed = useFullText(needle);
    const FoldedNeedle folded(needle);
    std::vector<qint64> hits;
    std::optional<MessageKey> rest; // where the index continues
    {
        Stmt &q = ctx.statement(scanSql);
        StmtUse use(q);
        q.bind(1, jid);
        int scanned = 0;
        while (q.step()) {
            if (containsText(q, 2, folded)) {
                hits.push_back(q.integer(0));
                if (int(hits.size()) == kSearchLimit)
                    break;
            }
            if (indexed && ++scanned == kScanBeforeIndex) {
                rest = MessageKey(q.integer(1), q.integer(0));
                break;
            }
        }
    }
    if (rest && int(hits.size()) < kSearchLimit) {
        Stmt &q = ctx.statement(indexSql);
        StmtUse use(q);
        q.bind(1, ftsPhrase("body", needle));
        q.bind(2, jid);
        q.bind(3, rest->timestamp);
        q.bind(4, rest->timestamp);
        q.bind(5, rest->id);
        q.bind(6, needle);
        q.bind(7, qint64(kSearchLimit - int(hits.size())));
        while (q.step())
            hits.push_back(q.integer(0));
    }
    return messagesByIds(ctx, hits);
}

// The same for forwarded text, walking only the rows that carry some.
QList<ChatMessage> searchForwards(Ctx &ctx, const QString &jid, const QString &needle)
{
    static const QString sql =
        QStringLiteral("SELECT id, forwardBody FROM ChatMessage INDEXED BY ChatMessage_forwards "
                       "WHERE chatJid = ? AND forwardBody IS NOT NULL AND isRetracted = 0 ORDER "
                       "BY timestamp DESC, id DESC");
    const FoldedNeedle folded(needle);
    std::vector<qint64> hits;
    {
        Stmt &q = ctx.statement(sql);
        StmtUse use(q);
        q.bind(1, jid);
        while (int(hits.size()) < kSearchLimit && q.step())
            if (containsText(q, 1, folded))
                hits.push_back(q.integer(0));
    }
    return messagesByIds(ctx, hits);
}

// Every conversation with messages, from the conversation index without reading it whole: the
// index that the search then reads from each conversation's start, so that both touch the same
// pages.
QStringList conversationsWithMessages(Ctx &ctx)
{
    static const QString first = QStringLiteral(
        "SELECT chatJid FROM ChatMessage INDEXED BY ChatMessage_chatJid_body ORDER BY chatJid "
        "LIMIT 1");
    static const QString next = QStringLiteral(
        "SELECT chatJid FROM ChatMessage INDEXED BY ChatMessage_chatJid_body WHERE chatJid > ? "
        "ORDER BY chatJid LIMIT 1");
    QStringList out;
    std::optional<QString> last;
    for (;;) {
        Stmt &q = ctx.statement(last ? next : first);
        StmtUse use(q);
        if (last)
            q.bind(1, *last);
        if (!q.step() || q.isNull(0))
            break;
        last = q.text(0);
        out.append(*last);
    }
    return out;
}

using Hits = std::vector<std::pair<qint64, QString>>;

// Appends the conversations of hits in order of their first hit and takes them out of wanted.
void appendByFirstHit(Hits &hits, QStringList &out, QSet<QString> &wanted)
{
    std::sort(hits.begin(), hits.end());
    for (const auto &hit : hits)
        if (wanted.remove(hit.second))
            out.append(hit.second);
}

// Rows of every conversation read from its start before the search chooses how to go on: a
// common needle has each conversation's first hit among them. They are the same rows for every
// needle, so their pages are at hand after the first search.
constexpr qint64 kFirstProbeRows = 32;
// The index walk takes the needle's candidates in stored order, each costing about as much as
// reading kWalkCost rows of one conversation's own. Every kWalkCheck candidates it hands over to
// reading the remaining conversations' rows for their first hits once that is cheaper than
// finishing the walk and the last candidates found too few new conversations to pay for
// themselves.
constexpr qint64 kWalkCost = 20;
constexpr int kWalkCheck = 128;
// Rows of one conversation read for its first body hit: about eight times the distance between
// hits seen so far, within these bounds; and the rows all conversations may read together, four
// times what they are expected to need within these bounds, before the index settles the rest.
constexpr qint64 kMinProbeRows = 64;
constexpr qint64 kMaxProbeRows = 8192;
constexpr qint64 kProbeSpacing = 8;
constexpr qint64 kMinProbeBudgetRows = 16384;
constexpr qint64 kMaxProbeBudgetRows = 131072;

struct ProbeCount {
    qint64 rows = 0; // rows read before a hit or a limit
    qint64 hits = 0;
};

// Reads each conversation's rows after its given id, oldest first, for its first body hit. A
// conversation read to its end without a hit is settled; one that reached the row limit
// (negative: none) or the budget (negative: none) first stays in unsettled with the last id
// read. Runs on any connection to the store.
void probeConversations(sqlite3 *db, const FoldedNeedle &needle,
                        const std::vector<std::pair<QString, qint64>> &from, Hits &hits,
                        QHash<QString, qint64> &unsettled, qint64 limit, qint64 budget,
                        ProbeCount *count = nullptr)
{
    static const QByteArray sql =
        "SELECT id, body FROM ChatMessage INDEXED BY ChatMessage_chatJid_body WHERE chatJid = ? "
        "AND id > ? AND isRetracted = 0 ORDER BY id";
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        throw StoreError(QStringLiteral("prepare failed: ") +
                         QString::fromUtf8(sqlite3_errmsg(db)));
    }
    Stmt q(raw);
    for (const auto &[jid, after] : from) {
        if (budget == 0) {
            unsettled.insert(jid, after);
            continue;
        }
        StmtUse use(q);
        q.bind(1, jid);
        q.bind(2, after);
        qint64 rows = 0;
        bool hit = false, atLimit = false;
        qint64 last = after;
        while (q.step()) {
            last = q.integer(0);
            if (containsText(q, 1, needle)) {
                hits.emplace_back(last, jid);
                hit = true;
                break;
            }
            ++rows;
            if ((limit >= 0 && rows >= limit) || (budget >= 0 && rows >= budget)) {
                atLimit = true;
                break;
            }
        }
        if (budget >= 0)
            budget = std::max<qint64>(0, budget - rows);
        if (count) {
            count->rows += rows + (hit ? 1 : 0);
            count->hits += hit ? 1 : 0;
        }
        if (!hit && atLimit)
            unsettled.insert(jid, last);
    }
}

// The same, split by conversation over the store's extra readers.
void probeInParallel(Ctx &ctx, const FoldedNeedle &needle,
                     const std::vector<std::pair<QString, qint64>> &from, Hits &hits,
                     QHash<QString, qint64> &unsettled, qint64 limit, qint64 budget)
{
    const int parts = ctx.readers && from.size() > 8
        ? std::min<int>(ctx.readers->threads() + 1, int(from.size()))
        : 1;
    if (parts == 1) {
        probeConversations(ctx.raw, needle, from, hits, unsettled, limit, budget);
        return;
    }
    std::vector<std::vector<std::pair<QString, qint64>>> split(static_cast<size_t>(parts));
    for (size_t i = 0; i < from.size(); ++i)
        split[i % size_t(parts)].push_back(from[i]);
    std::vector<Hits> partHits(static_cast<size_t>(parts));
    std::vector<QHash<QString, qint64>> partUnsettled(static_cast<size_t>(parts));
    ctx.readers->runParts(parts, ctx.raw, [&](int part, sqlite3 *db) {
        const size_t p = size_t(part);
        probeConversations(db, needle, split[p], partHits[p], partUnsettled[p], limit,
                           budget < 0 ? -1 : budget / parts);
    });
    for (size_t p = 0; p < size_t(parts); ++p) {
        hits.insert(hits.end(), partHits[p].begin(), partHits[p].end());
        unsettled.insert(partUnsettled[p]);
    }
}

std::vector<std::pair<QString, qint64>> resumePoints(const QHash<QString, qint64> &unsettled)
{
    std::vector<std::pair<QString, qint64>> out(unsettled.keyValueBegin(), unsettled.keyValueEnd());
    // In conversation order, as the index lists them: neighbours share pages.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

QFuture<QList<ChatMessage>> MessageQueries::liveWindowFuture(const QString &jid)
{
    const QString bare = bareJid(jid);
    return m_core.worker().run<QList<ChatMessage>>([bare](Ctx &ctx) {
        QSqlQuery &q =
            ctx.run(selectMessages() + QStringLiteral("ORDER BY timestamp DESC, id DESC LIMIT ?"),
                    {text(bare), qint64(kLiveWindow)});
        return readAll(q, readMessage);
    });
}

QCoro::Task<QList<ChatMessage>> MessageQueries::getMessages(QString jid, int limit)
{
    const QString bare = bareJid(jid);
    co_return co_await m_core.onWorker<QList<ChatMessage>>([=](Ctx &ctx) {
        QSqlQuery &q =
            ctx.run(selectMessages() + QStringLiteral("ORDER BY timestamp DESC, id DESC LIMIT ?"),
                    {text(bare), qint64(limit)});
        return readAll(q, readMessage);
    });
}

QCoro::Task<QList<ChatMessage>> MessageQueries::getMessagesBefore(QString jid, MessageKey before,
                                                                  int limit)
{
    const QString bare = bareJid(jid);
    co_return co_await m_core.onWorker<QList<ChatMessage>>([=](Ctx &ctx) {
        QSqlQuery &q =
            ctx.run(selectMessages() +
                        QStringLiteral("AND (timestamp < ? OR (timestamp = ? AND id < "
                                       "?)) ORDER BY timestamp DESC, id DESC LIMIT ?"),
                    {text(bare), before.timestamp, before.timestamp, before.id, qint64(limit)});
        return readAll(q, readMessage);
    });
}

QCoro::Task<QList<ChatMessage>> MessageQueries::getMessagesBetween(QString jid, MessageKey after,
                                                                   MessageKey before)
{
    const QString bare = bareJid(jid);
    co_return co_await m_core.onWorker<QList<ChatMessage>>([=](Ctx &ctx) {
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

QCoro::Task<MessagesAround> MessageQueries::messagesAround(QString jid, qint64 timestamp)
{
    const QString bare = bareJid(jid);
    co_return co_await m_core.onWorker<MessagesAround>([=](Ctx &ctx) {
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
        std::sort(all.begin(), all.end(), newerFirst);
        return MessagesAround {all, olderRows.size() < 24};
    });
}

QCoro::Task<QList<ChatMessage>> MessageQueries::searchChatMessages(QString jid, QString query)
{
    const QString needle = query.trimmed();
    if (needle.isEmpty())
        co_return QList<ChatMessage> {};
    const QString bare = bareJid(jid);
    co_return co_await m_core.onWorker<QList<ChatMessage>>([=](Ctx &ctx) {
        const ReadTxn read(ctx);
        QList<ChatMessage> merged = searchBodies(ctx, bare, needle);
        QSet<QString> seen;
        for (const ChatMessage &m : std::as_const(merged))
            seen.insert(m.localId);
        for (const ChatMessage &m : searchForwards(ctx, bare, needle))
            if (!seen.contains(m.localId)) {
                seen.insert(m.localId);
                merged.append(m);
            }
        std::stable_sort(merged.begin(), merged.end(), newerFirst);
        if (merged.size() > kSearchLimit)
            merged.resize(kSearchLimit);
        return merged;
    });
}

QCoro::Task<QStringList> MessageQueries::chatJidsMatchingQuery(QString query)
{
    const QString needle = query.trimmed();
    if (needle.isEmpty())
        co_return QStringList {};
    co_return co_await m_core.onWorker<QStringList>([=](Ctx &ctx) {
        // Body hits first, then forwarded text, then attachment URLs, each pass in order of the
        // conversations' first hit; a pass looks only for conversations not yet listed, and
        // stops once each of them has a hit.
        const ReadTxn read(ctx);
        const FoldedNeedle folded(needle);
        const QStringList chats = conversationsWithMessages(ctx);
        QSet<QString> wanted(chats.begin(), chats.end());
        QStringList jids;
        const bool indexed = useFullText(needle);

        // The first rows of every conversation: a common needle settles here, and what they
        // hold tells how common the needle is. Hits found from a conversation's start are its
        // first; a conversation read to its end without one has none.
        Hits bodyHits;
        QHash<QString, qint64> unsettled; // conversation -> every row up to this id read
        ProbeCount opening;
        {
            std::vector<std::pair<QString, qint64>> from;
            from.reserve(size_t(chats.size()));
            for (const QString &jid : chats)
                from.emplace_back(jid, 0);
            probeConversations(ctx.raw, folded, from, bodyHits, unsettled, kFirstProbeRows, -1,
                               &opening);
        }
        // Hits per row read, counting one more row and half a hit, so that no hit yet still
        // reads as rare rather than absent.
        const double density = (double(opening.hits) + 0.5) / double(opening.rows + 1);
        qint64 probeRows = kMinProbeRows;
        qint64 budget = -1;
        if (!unsettled.isEmpty() && indexed) {
            Stmt &top = ctx.statement(QStringLiteral("SELECT MAX(id) FROM ChatMessage"));
            qint64 lastId = 0;
            {
                StmtUse use(top);
                if (top.step() && !top.isNull(0))
                    lastId = top.integer(0);
            }
            // Reading on costs about one row per conversation and distance between hits; the
            // index walk every candidate of the whole history.
            const double readRows = double(unsettled.size()) / density;
            const double walkRows = double(kWalkCost) * density * double(lastId);
            probeRows =
                std::clamp(qint64(double(kProbeSpacing) / density), kMinProbeRows, kMaxProbeRows);
            budget = std::clamp(qint64(4 * readRows), kMinProbeBudgetRows, kMaxProbeBudgetRows);
            if (walkRows < readRows) {
                // A rare needle: the walk answers for all three columns while it lasts, and its
                // few candidates settle the whole search. Should the needle prove common after
                // all, the body hits it has seen when it hands over are each conversation's
                // first, as are those of the rows read above.
                Hits hits[3];
                QSet<QString> seen[3];
                Stmt &q = ctx.statement(QStringLiteral(
                    "SELECT m.id, m.chatJid, m.body, m.forwardBody, m.attachmentUrl FROM "
                    "ChatMessageFts f CROSS JOIN ChatMessage m ON m.id = f.rowid WHERE "
                    "ChatMessageFts MATCH ? AND m.isRetracted = 0 ORDER BY f.rowid"));
                StmtUse use(q);
                q.bind(1, ftsPhrase(nullptr, needle));
                qint64 rows = 0;
                qint64 walkedTo = 0; // every row up to this id has been read by the walk
                qsizetype foundBefore = 0; // body hits at the last check
                bool handOver = false;
                while (q.step()) {
                    const QString jid = q.text(1);
                    walkedTo = q.integer(0);
                    for (int c = 0; c < 3; ++c)
                        if (!seen[c].contains(jid) && containsText(q, 2 + c, folded)) {
                            seen[c].insert(jid);
                            hits[c].emplace_back(walkedTo, jid);
                        }
                    if (++rows % kWalkCheck != 0 || walkedTo <= 0)
                        continue;
                    // Candidates per stored row so far; the rows the others need until their
                    // first hit against the candidates left, and what the last candidates saved.
                    const double seenDensity = double(rows) / double(walkedTo);
                    const double others = double(chats.size() - seen[0].size());
                    const double restRows = others / seenDensity;
                    const double restWalk =
                        double(kWalkCost) * seenDensity * double(lastId - walkedTo);
                    const double saved = double(seen[0].size() - foundBefore) / seenDensity;
                    foundBefore = seen[0].size();
                    if (restRows < restWalk && saved < double(kWalkCost * kWalkCheck)) {
                        handOver = true;
                        probeRows = std::clamp(qint64(double(kProbeSpacing) / seenDensity),
                                               kMinProbeRows, kMaxProbeRows);
                        budget = std::clamp(qint64(4 * restRows), kMinProbeBudgetRows,
                                            kMaxProbeBudgetRows);
                        break;
                    }
                }
                if (!handOver) {
                    for (Hits &h : hits)
                        appendByFirstHit(h, jids, wanted);
                    return jids;
                }
                // The conversations still open go on after what the walk and the first rows
                // have read.
                for (const auto &hit : hits[0]) {
                    if (unsettled.remove(hit.second))
                        bodyHits.push_back(hit);
                }
                for (auto it = unsettled.begin(); it != unsettled.end(); ++it)
                    it.value() = std::max(it.value(), walkedTo);
            }
        }
        if (!unsettled.isEmpty()) {
            // The others: their rows after those read, oldest first, give the first body hit
            // where the needle is common; the index (or reading them whole) settles the rest.
            const std::vector<std::pair<QString, qint64>> from = resumePoints(unsettled);
            unsettled.clear();
            if (indexed)
                probeConversations(ctx.raw, folded, from, bodyHits, unsettled, probeRows, budget);
            else
                probeInParallel(ctx, folded, from, bodyHits, unsettled, -1, -1);
        }
        if (!unsettled.isEmpty()) {
            qint64 after = std::numeric_limits<qint64>::max();
            for (qint64 last : std::as_const(unsettled))
                after = std::min(after, last);
            Stmt &q = ctx.statement(QStringLiteral(
                "SELECT m.id, m.chatJid, m.body FROM ChatMessageFts f CROSS JOIN ChatMessage "
                "m ON m.id = f.rowid WHERE ChatMessageFts MATCH ? AND f.rowid > ? AND "
                "m.isRetracted = 0 ORDER BY f.rowid"));
            StmtUse use(q);
            q.bind(1, ftsPhrase("body", needle));
            q.bind(2, after);
            while (!unsettled.isEmpty() && q.step()) {
                const QString jid = q.text(1);
                auto it = unsettled.find(jid);
                if (it == unsettled.end() || q.integer(0) <= it.value() ||
                    !containsText(q, 2, folded))
                    continue;
                bodyHits.emplace_back(q.integer(0), jid);
                unsettled.erase(it);
            }
        }
        appendByFirstHit(bodyHits, jids, wanted);
        // Conversations without a body hit: their few forwarded texts, then attachment URLs.
        static const QString perChat[] = {
            QStringLiteral("SELECT id, forwardBody FROM ChatMessage INDEXED BY "
                           "ChatMessage_forwards WHERE chatJid = ? AND forwardBody IS NOT NULL "
                           "AND isRetracted = 0"),
            QStringLiteral("SELECT id, attachmentUrl FROM ChatMessage INDEXED BY "
                           "ChatMessage_attachments WHERE chatJid = ? AND attachmentUrl IS NOT "
                           "NULL AND isRetracted = 0")};
        for (const QString &sql : perChat) {
            if (wanted.isEmpty())
                break;
            Hits found;
            for (const QString &jid : std::as_const(wanted)) {
                Stmt &q = ctx.statement(sql);
                StmtUse use(q);
                q.bind(1, jid);
                std::optional<qint64> first;
                while (q.step())
                    if (containsText(q, 1, folded) && (!first || q.integer(0) < *first))
                        first = q.integer(0);
                if (first)
                    found.emplace_back(*first, jid);
            }
            appendByFirstHit(found, jids, wanted);
        }
        return jids;
    });
}

namespace {
std::optional<qint64> scalar(QSqlQuery &q)
{
    std::optional<qint64> out;
    if (q.next() && !q.value(0).isNull())
        out = q.value(0).toLongLong();
    q.finish();
    return out;
}
} // namespace

QCoro::Task<std::optional<qint64>> MessageQueries::latestTimestamp(QString jid, bool confirmedOnly)
{
    const QString bare = bareJid(jid);
    co_return co_await m_core.onWorker<std::optional<qint64>>([=](Ctx &ctx) {
        QSqlQuery &q =
            ctx.run(confirmedOnly ? QStringLiteral("SELECT MAX(timestamp) FROM ChatMessage WHERE "
                                                   "chatJid = ? AND pushPreview = 0")
                                  : QStringLiteral("SELECT MAX(timestamp) FROM ChatMessage WHERE "
                                                   "chatJid = ?"),
                    {text(bare)});
        return scalar(q);
    });
}

QCoro::Task<std::optional<qint64>> MessageQueries::globalLatestTimestamp(bool confirmedOnly)
{
    co_return co_await m_core.onWorker<std::optional<qint64>>([=](Ctx &ctx) {
        QSqlQuery &q = ctx.run(confirmedOnly ? QStringLiteral("SELECT MAX(timestamp) FROM "
                                                              "ChatMessage WHERE pushPreview = 0")
                                             : QStringLiteral("SELECT MAX(timestamp) FROM "
                                                              "ChatMessage"));
        return scalar(q);
    });
}

QCoro::Task<std::optional<qint64>> MessageQueries::oldestTimestamp(QString jid)
{
    const QString bare = bareJid(jid);
    co_return co_await m_core.onWorker<std::optional<qint64>>([=](Ctx &ctx) {
        QSqlQuery &q = ctx.run(QStringLiteral("SELECT MIN(timestamp) FROM ChatMessage WHERE "
                                              "chatJid = ? AND isRetracted = 0"),
                               {text(bare)});
        return scalar(q);
    });
}

QCoro::Task<qint64> MessageQueries::messageCount(QString jid)
{
    const QString bare = bareJid(jid);
    co_return co_await m_core.onWorker<qint64>(
        [=, hook = m_core.options().beforeMessageCountForTest](Ctx &ctx) {
            if (hook)
                hook();
            QSqlQuery &q =
                ctx.run(QStringLiteral("SELECT COUNT(*) FROM ChatMessage WHERE chatJid = ? "
                                       "AND isRetracted = 0"),
                        {text(bare)});
            return scalar(q).value_or(0);
        });
}

QCoro::Task<bool> MessageQueries::hasAnyMessages()
{
    co_return co_await m_core.onWorker<bool>([](Ctx &ctx) {
        QSqlQuery &q = ctx.run(QStringLiteral("SELECT EXISTS(SELECT 1 FROM ChatMessage)"));
        return scalar(q).value_or(0) != 0;
    });
}

} // namespace morvex
