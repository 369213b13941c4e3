/*
 * Turns rows of the store's tables into records and back, so that SQL text, column order and NULL
 * handling sit together. Sessions and messages can be read through QSqlQuery or the lighter Stmt
 * and are written through Stmt; keys and link previews go through QSqlQuery. Columns are matched
 * by position alone, so readers, binders and column lists must change together. A write puts the
 * id SQLite gave back into the record. Text of inserted messages reaches the full-text index
 * later, when flushFullText() handles the ids that putMessage() noted on the connection.
 */
#include "data/local/store_rows.h"

#include "data/local/store_error.h"
#include "domain/jid_helpers.h"

#include <QSqlError>

#include <algorithm>
#include <limits>

namespace morvex::store_detail {

namespace {
// NULL becomes an empty but non-null string, so a required field never comes out as a null
// QString.
QString reqText(const QVariant &v)
{
    return v.isNull() ? QStringLiteral("") : v.toString();
}
// Keeps a missing value apart from an empty one: NULL gives nullopt, while "" gives an optional
// holding a non-null empty string.
std::optional<QString> optTextOf(const QVariant &v)
{
    if (v.isNull())
        return std::nullopt;
    QString s = v.toString();
    return s.isNull() ? QStringLiteral("") : s;
}
// NULL becomes kUnassignedId even for columns that are not ids, such as times and counts. Use
// optIntOf() where a caller must tell a missing number from a stored one.
qint64 reqInt(const QVariant &v)
{
    return v.isNull() ? kUnassignedId : v.toLongLong();
}
std::optional<qint64> optIntOf(const QVariant &v)
{
    return v.isNull() ? std::nullopt : std::optional<qint64>(v.toLongLong());
}
// NULL and 0 are false; every other integer is true, so a stored 2 counts as set.
bool flagOf(const QVariant &v)
{
    return !v.isNull() && v.toLongLong() != 0;
}
// An unassigned id is bound as a typed NULL, which makes SQLite choose the next AUTOINCREMENT id.
// Any other id is bound as it is and names the row to replace.
QVariant idOf(qint64 id)
{
    return id == kUnassignedId ? QVariant(QMetaType::fromType<qint64>()) : QVariant(id);
}
qint64 insertedId(QSqlQuery &q)
{
    // The id must be read before finish(), which makes the query inactive; Qt's SQLite driver then
    // has no insert id to report.
    const qint64 id = q.lastInsertId().toLongLong();
    q.finish();
    return id;
}
} // namespace

// Qt's SQL drivers bind a null QString as NULL, so it is swapped for an empty string first.
QVariant text(const QString &s)
{
    return s.isNull() ? QVariant(QStringLiteral("")) : QVariant(s);
}
QVariant optText(const std::optional<QString> &s)
{
    return s ? text(*s) : QVariant(QMetaType::fromType<QString>());
}
QVariant optInt(const std::optional<qint64> &v)
{
    return v ? QVariant(*v) : QVariant(QMetaType::fromType<qint64>());
}
QVariant flag(bool b)
{
    return QVariant(qint64(b ? 1 : 0));
}

// The position in this list is the contract: readSession() uses it counted from 0, putSession()
// counted from 1, so remoteJid is column 1 when read and parameter 2 when bound. A new column
// needs a change in both readSession() overloads, the binds and the row of placeholders.
const QString kSessionCols = QStringLiteral(
    "id,remoteJid,displayName,groupSubject,avatarUrl,lastActivityAt,isOnline,chatState,mood,"
    "moodText,standardId,show,statusText,xstatusId,xstatusBirthday,xstatusDesc,unreadCount,"
    "isMuted,isPinned,lastMessage,lastMessageFromMe,lastMessageForwarded");
// Must begin with id, because putMessage() builds its UPDATE by skipping the first name. The rest
// must stay in the order of bindMessageFields() and both readMessage() overloads.
const QString kMessageCols = QStringLiteral(
    "id,chatJid,localId,stanzaId,fromJid,toJid,body,timestamp,serverTimestamp,isRead,isOutgoing,"
    "pushPreview,deliveryStatus,attachmentUrl,attachmentMime,attachmentWidth,attachmentHeight,"
    "mamId,replyToLocalId,replyToStanzaId,isEdited,isRetracted,editedAt,forwardFromName,"
    "forwardFromChat,forwardBody");

// The query must stand on a row selected with kSessionCols. This overload and the Stmt one have to
// map each column alike, NULLs included, or the same row would read differently by path.
ChatSession readSession(const QSqlQuery &q)
{
    ChatSession s;
    s.id = q.value(0).toLongLong();
    s.remoteJid = reqText(q.value(1));
    s.displayName = optTextOf(q.value(2));
    s.groupSubject = optTextOf(q.value(3));
    s.avatarUrl = optTextOf(q.value(4));
    s.lastActivityAt = reqInt(q.value(5));
    s.isOnline = flagOf(q.value(6));
    s.chatState = optTextOf(q.value(7));
    s.mood = optTextOf(q.value(8));
    s.moodText = optTextOf(q.value(9));
    s.standardId = optTextOf(q.value(10));
    s.show = optTextOf(q.value(11));
    s.statusText = optTextOf(q.value(12));
    s.xstatusId = optTextOf(q.value(13));
    s.xstatusBirthday = flagOf(q.value(14));
    s.xstatusDesc = optTextOf(q.value(15));
    s.unreadCount = reqInt(q.value(16));
    s.isMuted = flagOf(q.value(17));
    s.isPinned = flagOf(q.value(18));
    s.lastMessage = optTextOf(q.value(19));
    s.lastMessageFromMe = flagOf(q.value(20));
    s.lastMessageForwarded = flagOf(q.value(21));
    return s;
}

ChatMessage readMessage(const QSqlQuery &q)
{
    ChatMessage m;
    m.id = q.value(0).toLongLong();
    m.chatJid = reqText(q.value(1));
    m.localId = reqText(q.value(2));
    m.stanzaId = optTextOf(q.value(3));
    m.fromJid = reqText(q.value(4));
    m.toJid = reqText(q.value(5));
    m.body = reqText(q.value(6));
    m.timestamp = reqInt(q.value(7));
    m.serverTimestamp = optIntOf(q.value(8));
    m.isRead = flagOf(q.value(9));
    m.isOutgoing = flagOf(q.value(10));
    m.pushPreview = flagOf(q.value(11));
    m.deliveryStatus = reqInt(q.value(12));
    m.attachmentUrl = optTextOf(q.value(13));
    m.attachmentMime = optTextOf(q.value(14));
    m.attachmentWidth = optIntOf(q.value(15));
    m.attachmentHeight = optIntOf(q.value(16));
    m.mamId = optTextOf(q.value(17));
    m.replyToLocalId = optTextOf(q.value(18));
    m.replyToStanzaId = optTextOf(q.value(19));
    m.isEdited = flagOf(q.value(20));
    m.isRetracted = flagOf(q.value(21));
    m.editedAt = optIntOf(q.value(22));
    m.forwardFromName = optTextOf(q.value(23));
    m.forwardFromChat = optTextOf(q.value(24));
    m.forwardBody = optTextOf(q.value(25));
    return m;
}

namespace {
// SQLite returns 0 when a NULL is read as an integer, so NULL is tested first to give the same
// result as reqInt().
qint64 reqIntOf(const Stmt &s, int col)
{
    return s.isNull(col) ? kUnassignedId : s.integer(col);
}
bool flagAt(const Stmt &s, int col)
{
    return !s.isNull(col) && s.integer(col) != 0;
}
} // namespace

// Required text needs no NULL test here, since Stmt::text() already returns an empty, non-null
// string for NULL.
ChatSession readSession(const Stmt &q)
{
    ChatSession s;
    s.id = q.integer(0);
    s.remoteJid = q.text(1);
    s.displayName = q.optText(2);
    s.groupSubject = q.optText(3);
    s.avatarUrl = q.optText(4);
    s.lastActivityAt = reqIntOf(q, 5);
    s.isOnline = flagAt(q, 6);
    s.chatState = q.optText(7);
    s.mood = q.optText(8);
    s.moodText = q.optText(9);
    s.standardId = q.optText(10);
    s.show = q.optText(11);
    s.statusText = q.optText(12);
    s.xstatusId = q.optText(13);
    s.xstatusBirthday = flagAt(q, 14);
    s.xstatusDesc = q.optText(15);
    s.unreadCount = reqIntOf(q, 16);
    s.isMuted = flagAt(q, 17);
    s.isPinned = flagAt(q, 18);
    s.lastMessage = q.optText(19);
    s.lastMessageFromMe = flagAt(q, 20);
    s.lastMessageForwarded = flagAt(q, 21);
    return s;
}

ChatMessage readMessage(const Stmt &q)
{
    ChatMessage m;
    m.id = q.integer(0);
    m.chatJid = q.text(1);
    m.localId = q.text(2);
    m.stanzaId = q.optText(3);
    m.fromJid = q.text(4);
    m.toJid = q.text(5);
    m.body = q.text(6);
    m.timestamp = reqIntOf(q, 7);
    m.serverTimestamp = q.optInt(8);
    m.isRead = flagAt(q, 9);
    m.isOutgoing = flagAt(q, 10);
    m.pushPreview = flagAt(q, 11);
    m.deliveryStatus = reqIntOf(q, 12);
    m.attachmentUrl = q.optText(13);
    m.attachmentMime = q.optText(14);
    m.attachmentWidth = q.optInt(15);
    m.attachmentHeight = q.optInt(16);
    m.mamId = q.optText(17);
    m.replyToLocalId = q.optText(18);
    m.replyToStanzaId = q.optText(19);
    m.isEdited = flagAt(q, 20);
    m.isRetracted = flagAt(q, 21);
    m.editedAt = q.optInt(22);
    m.forwardFromName = q.optText(23);
    m.forwardFromChat = q.optText(24);
    m.forwardBody = q.optText(25);
    return m;
}

// The caller binds the parameters first. Rows keep the query's order, and no rows give an empty
// list. If step() throws midway, the rows read so far are lost with it.
QList<ChatMessage> readMessages(Stmt &s)
{
    StmtUse use(s);
    QList<ChatMessage> out;
    while (s.step())
        out.append(readMessage(s));
    return out;
}

// No shared column list exists for this table, so a SELECT must name its columns in the order
// putMyKey() writes them.
MyKey readMyKey(const QSqlQuery &q)
{
    MyKey k;
    k.id = q.value(0).toLongLong();
    k.jid = reqText(q.value(1));
    k.publicKey = optTextOf(q.value(2));
    k.privateKeyEncrypted = optTextOf(q.value(3));
    k.recoveryCode = optTextOf(q.value(4));
    k.fingerprint = optTextOf(q.value(5));
    return k;
}

PeerKey readPeerKey(const QSqlQuery &q)
{
    PeerKey k;
    k.id = q.value(0).toLongLong();
    k.jid = reqText(q.value(1));
    k.publicKey = optTextOf(q.value(2));
    k.lastFetchedAt = optIntOf(q.value(3));
    return k;
}

// Only imageUrl can be absent; a NULL site, title or description reads as empty text.
LinkPreviewCache readPreview(const QSqlQuery &q)
{
    LinkPreviewCache p;
    p.id = q.value(0).toLongLong();
    p.url = reqText(q.value(1));
    p.site = reqText(q.value(2));
    p.title = reqText(q.value(3));
    p.description = reqText(q.value(4));
    p.imageUrl = optTextOf(q.value(5));
    p.fetchedAt = reqInt(q.value(6));
    return p;
}

// REPLACE deletes every row that conflicts on id or on the unique remoteJid, up to two different
// rows, then inserts. If row 7 holds the jid and s.id is unassigned, row 7 goes and the session
// gets a new id above 7. Pass the id that was read to keep it.
void putSession(Ctx &ctx, ChatSession &s)
{
    static const QString sql = QStringLiteral("INSERT OR REPLACE INTO ChatSession(") +
        kSessionCols + QStringLiteral(") VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    Stmt &q = ctx.statement(sql);
    StmtUse use(q);
    if (s.id == kUnassignedId)
        q.bindNull(1);
    else
        q.bind(1, s.id);
    q.bind(2, s.remoteJid);
    q.bind(3, s.displayName);
    q.bind(4, s.groupSubject);
    q.bind(5, s.avatarUrl);
    q.bind(6, s.lastActivityAt);
    q.bindFlag(7, s.isOnline);
    q.bind(8, s.chatState);
    q.bind(9, s.mood);
    q.bind(10, s.moodText);
    q.bind(11, s.standardId);
    q.bind(12, s.show);
    q.bind(13, s.statusText);
    q.bind(14, s.xstatusId);
    q.bindFlag(15, s.xstatusBirthday);
    q.bind(16, s.xstatusDesc);
    q.bind(17, s.unreadCount);
    q.bindFlag(18, s.isMuted);
    q.bindFlag(19, s.isPinned);
    q.bind(20, s.lastMessage);
    q.bindFlag(21, s.lastMessageFromMe);
    q.bindFlag(22, s.lastMessageForwarded);
    q.step();
    // Read straight after the insert, as any later insert on this connection changes the value. A
    // failed step() throws, leaving s.id untouched.
    s.id = sqlite3_last_insert_rowid(ctx.raw);
}

namespace {
// Binds the message's fields, all but id, from parameter first on, in column order.
void bindMessageFields(Stmt &q, int first, const ChatMessage &m)
{
    // With first = 1 the fields fill parameters 1 to 25, as the UPDATE needs; with first = 2 they
    // fill 2 to 26, leaving 1 for the id of the INSERT.
    int i = first;
    q.bind(i++, m.chatJid);
    q.bind(i++, m.localId);
    q.bind(i++, m.stanzaId);
    q.bind(i++, m.fromJid);
    q.bind(i++, m.toJid);
    q.bind(i++, m.body);
    q.bind(i++, m.timestamp);
    q.bind(i++, m.serverTimestamp);
    q.bindFlag(i++, m.isRead);
    q.bindFlag(i++, m.isOutgoing);
    q.bindFlag(i++, m.pushPreview);
    q.bind(i++, m.deliveryStatus);
    q.bind(i++, m.attachmentUrl);
    q.bind(i++, m.attachmentMime);
    q.bind(i++, m.attachmentWidth);
    q.bind(i++, m.attachmentHeight);
    q.bind(i++, m.mamId);
    q.bind(i++, m.replyToLocalId);
    q.bind(i++, m.replyToStanzaId);
    q.bindFlag(i++, m.isEdited);
    q.bindFlag(i++, m.isRetracted);
    q.bind(i++, m.editedAt);
    q.bind(i++, m.forwardFromName);
    q.bind(i++, m.forwardFromChat);
    q.bind(i++, m.forwardBody);
}
} // namespace

// Tries an UPDATE before inserting, rather than REPLACE as the other tables do. REPLACE would
// delete the row and fire the delete trigger on each write, while the update trigger touches the
// full-text index only if searched text changed.
void putMessage(Ctx &ctx, ChatMessage &m)
{
    // Built once, on the first call. Starting at 1 leaves out id, giving "chatJid=?,localId=?" and
    // so on up to "forwardBody=? WHERE id=?".
    static const QString update = [] {
        QString sql = QStringLiteral("UPDATE ChatMessage SET ");
        const QStringList cols = kMessageCols.split(QLatin1Char(','));
        for (qsizetype i = 1; i < cols.size(); ++i)
            sql += (i > 1 ? QStringLiteral(",") : QString()) + cols[i] + QStringLiteral("=?");
        return sql + QStringLiteral(" WHERE id=?");
    }();
    static const QString insert = QStringLiteral("INSERT INTO ChatMessage(") + kMessageCols +
        QStringLiteral(") VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    if (m.id != kUnassignedId) {
        // The update trigger re-indexes changed text; a row not yet indexed must be first.
        if (ctx.isPendingFullText(m.id))
            flushFullText(ctx);
        Stmt &q = ctx.statement(update);
        StmtUse use(q);
        bindMessageFields(q, 1, m);
        // The 25 fields took parameters 1 to 25, so the id of the WHERE clause is number 26. It
        // moves when a column is added.
        q.bind(26, m.id);
        q.step();
        // Counts only rows the UPDATE itself changed, not those its trigger wrote. Zero means no
        // row has this id, and the message is then inserted under that same id below.
        if (sqlite3_changes(ctx.raw) > 0)
            return;
    }
    Stmt &q = ctx.statement(insert);
    StmtUse use(q);
    if (m.id == kUnassignedId)
        q.bindNull(1);
    else
        q.bind(1, m.id);
    bindMessageFields(q, 2, m);
    q.step();
    m.id = sqlite3_last_insert_rowid(ctx.raw);
    // No trigger indexes inserts, so without this note the full-text index would miss the row. The
    // update path returns earlier because its trigger does that work.
    ctx.noteInsertedMessage(m.id);
}

void flushFullText(Ctx &ctx)
{
    const std::vector<qint64> &ids = ctx.pendingFullText();
    if (ids.empty())
        return;
    // Ascending ids: the index appends to one segment only while row ids grow.
    const auto [lo, hi] = std::minmax_element(ids.begin(), ids.end());
    // Ids 5, 6, 7 give 7 - 5 + 1 = 3, equal to their count, so the range has no gaps. Ids 5 and 7
    // give 3 against a count of 2 and take the list below, or row 6 would be indexed again. The
    // test relies on the ids being distinct.
    if (*hi - *lo + 1 == qint64(ids.size())) {
        // Every id of the range (the usual batch of new rows): read the range straight.
        Stmt &q = ctx.statement(QStringLiteral(
            "INSERT INTO ChatMessageFts(rowid, body, forwardBody, attachmentUrl) SELECT id, body, "
            "forwardBody, attachmentUrl FROM ChatMessage WHERE id BETWEEN ? AND ? ORDER BY id"));
        StmtUse use(q);
        q.bind(1, *lo);
        q.bind(2, *hi);
        q.step();
        // Dropped only after the insert went through: if step() throws, the ids stay pending. lo
        // and hi point into that same list, so they must be bound before this.
        ctx.dropPendingFullText();
        return;
    }
    // Ids 5 and 7 become "[5,7]", passed as one parameter. The SQL stays the same for any number
    // of ids and meets no limit on bound parameters; its ORDER BY supplies the ascending order.
    QByteArray list = "[";
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i)
            list += ',';
        list += QByteArray::number(ids[i]);
    }
    list += ']';
    QSqlQuery &q = ctx.run(
        QStringLiteral("INSERT INTO ChatMessageFts(rowid, body, forwardBody, attachmentUrl) "
                       "SELECT id, body, forwardBody, attachmentUrl FROM ChatMessage WHERE id IN "
                       "(SELECT value FROM json_each(?)) ORDER BY id"),
        {QString::fromLatin1(list)});
    q.finish();
    ctx.dropPendingFullText();
}

// The jid is unique too, so storing a key for a jid that already has one under another id removes
// that older row.
void putMyKey(Ctx &ctx, MyKey &k)
{
    QSqlQuery &q =
        ctx.run(QStringLiteral("INSERT OR REPLACE INTO MyKey(id,jid,publicKey,privateKeyEncrypted,"
                               "recoveryCode,fingerprint) VALUES(?,?,?,?,?,?)"),
                {idOf(k.id), text(k.jid), optText(k.publicKey), optText(k.privateKeyEncrypted),
                 optText(k.recoveryCode), optText(k.fingerprint)});
    k.id = insertedId(q);
}

void putPeerKey(Ctx &ctx, PeerKey &k)
{
    QSqlQuery &q =
        ctx.run(QStringLiteral("INSERT OR REPLACE INTO PeerKey(id,jid,publicKey,"
                               "lastFetchedAt) VALUES(?,?,?,?)"),
                {idOf(k.id), text(k.jid), optText(k.publicKey), optInt(k.lastFetchedAt)});
    k.id = insertedId(q);
}

void putPreview(Ctx &ctx, LinkPreviewCache &p)
{
    QSqlQuery &q = ctx.run(
        QStringLiteral("INSERT OR REPLACE INTO LinkPreviewCache(id,url,site,title,description,"
                       "imageUrl,fetchedAt) VALUES(?,?,?,?,?,?,?)"),
        {idOf(p.id), text(p.url), text(p.site), text(p.title), text(p.description),
         optText(p.imageUrl), QVariant(p.fetchedAt)});
    p.id = insertedId(q);
}

// Matches the exact stored text, so the caller must pass the jid in the form it was saved in. The
// unique index allows one such row at most.
std::optional<ChatSession> sessionByJid(Ctx &ctx, const QString &jid)
{
    static const QString sql = QStringLiteral("SELECT ") + kSessionCols +
        QStringLiteral(" FROM ChatSession WHERE remoteJid = ? ORDER BY id LIMIT 1");
    Stmt &q = ctx.statement(sql);
    StmtUse use(q);
    q.bind(1, jid);
    if (!q.step())
        return std::nullopt;
    return readSession(q);
}

// Messages with equal timestamps are decided by the greater id, which keeps the answer stable.
std::optional<ChatMessage> newestMessage(Ctx &ctx, const QString &chatJid, bool skipRetracted)
{
    static const QString all = QStringLiteral("SELECT ") + kMessageCols +
        QStringLiteral(" FROM ChatMessage WHERE chatJid = ? ORDER BY timestamp DESC, id DESC "
                       "LIMIT 1");
    static const QString live = QStringLiteral("SELECT ") + kMessageCols +
        QStringLiteral(" FROM ChatMessage WHERE chatJid = ? AND isRetracted = 0 ORDER BY "
                       "timestamp DESC, id DESC LIMIT 1");
    Stmt &q = ctx.statement(skipRetracted ? live : all);
    StmtUse use(q);
    q.bind(1, chatJid);
    if (!q.step())
        return std::nullopt;
    return readMessage(q);
}

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 r;
    // Overflow needs both numbers to have the same sign, so the sign of b tells which limit was
    // passed: max + 1 stays max, min + -1 stays min.
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return r;
}

qint64 clampUnread(qint64 v)
{
    // Keeps the count between 0 and 9999: 3 unread with a change of -5 gives -2, stored as 0.
    return std::clamp<qint64>(v, 0, 9999);
}

// Reads the whole row, changes it and writes it back, so an existing session keeps its id and
// other fields. An older message cannot move activity back: a row at 100 bumped with 90 stays at
// 100.
void bumpSession(Txn &t, const QString &bare, qint64 timestamp, int unreadDelta)
{
    std::optional<ChatSession> row = sessionByJid(t.ctx, bare);
    if (!row) {
        row = ChatSession {};
        row->remoteJid = bare;
        row->displayName = localpart(bare);
        // Starts a new session from 0, not from the record's own default, so the comparison below
        // takes any positive timestamp.
        row->lastActivityAt = 0;
    }
    if (row->lastActivityAt < timestamp)
        row->lastActivityAt = timestamp;
    row->unreadCount = clampUnread(saturatingAdd(row->unreadCount, unreadDelta));
    putSession(t.ctx, *row);
    // Comes after the write, so a putSession() that throws leaves the sessions unmarked.
    t.touchSessions();
}

bool hasStaleComposing(Ctx &ctx)
{
    Stmt &q = ctx.statement(
        QStringLiteral("SELECT 1 FROM ChatSession WHERE chatState = 'composing' LIMIT 1"));
    StmtUse use(q);
    // The row's presence is the answer; its value is not read. LIMIT 1 ends the scan at the first
    // match, and a NULL chatState does not match.
    return q.step();
}

} // namespace morvex::store_detail
