#include "data/local/store_internal.h"

#include <QSqlError>

#include <algorithm>
#include <limits>

namespace morvex::store_detail {

namespace {
QString reqText(const QVariant &v)
{
    return v.isNull() ? QStringLiteral("") : v.toString();
}
std::optional<QString> optTextOf(const QVariant &v)
{
    if (v.isNull())
        return std::nullopt;
    QString s = v.toString();
    return s.isNull() ? QStringLiteral("") : s;
}
qint64 reqInt(const QVariant &v)
{
    return v.isNull() ? kUnassignedId : v.toLongLong();
}
std::optional<qint64> optIntOf(const QVariant &v)
{
    return v.isNull() ? std::nullopt : std::optional<qint64>(v.toLongLong());
}
bool flagOf(const QVariant &v)
{
    return !v.isNull() && v.toLongLong() != 0;
}
QVariant idOf(qint64 id)
{
    return id == kUnassignedId ? QVariant(QMetaType::fromType<qint64>()) : QVariant(id);
}
qint64 insertedId(QSqlQuery &q)
{
    const qint64 id = q.lastInsertId().toLongLong();
    q.finish();
    return id;
}
} // namespace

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

const QString kSessionCols = QStringLiteral(
    "id,remoteJid,displayName,groupSubject,avatarUrl,lastActivityAt,isOnline,chatState,mood,"
    "moodText,standardId,show,statusText,xstatusId,xstatusBirthday,xstatusDesc,unreadCount,"
    "isMuted,isPinned,lastMessage,lastMessageFromMe,lastMessageForwarded");
const QString kMessageCols = QStringLiteral(
    "id,chatJid,localId,stanzaId,fromJid,toJid,body,timestamp,serverTimestamp,isRead,isOutgoing,"
    "pushPreview,deliveryStatus,attachmentUrl,attachmentMime,attachmentWidth,attachmentHeight,"
    "mamId,replyToLocalId,replyToStanzaId,isEdited,isRetracted,editedAt,forwardFromName,"
    "forwardFromChat,forwardBody");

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

void putSession(Ctx &ctx, ChatSession &s)
{
    QSqlQuery &q =
        ctx.run(QStringLiteral("INSERT OR REPLACE INTO ChatSession(") + kSessionCols +
                    QStringLiteral(") VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"),
                {idOf(s.id),
                 text(s.remoteJid),
                 optText(s.displayName),
                 optText(s.groupSubject),
                 optText(s.avatarUrl),
                 QVariant(s.lastActivityAt),
                 flag(s.isOnline),
                 optText(s.chatState),
                 optText(s.mood),
                 optText(s.moodText),
                 optText(s.standardId),
                 optText(s.show),
                 optText(s.statusText),
                 optText(s.xstatusId),
                 flag(s.xstatusBirthday),
                 optText(s.xstatusDesc),
                 QVariant(s.unreadCount),
                 flag(s.isMuted),
                 flag(s.isPinned),
                 optText(s.lastMessage),
                 flag(s.lastMessageFromMe),
                 flag(s.lastMessageForwarded)});
    s.id = insertedId(q);
}

void putMessage(Ctx &ctx, ChatMessage &m)
{
    QSqlQuery &q =
        ctx.run(QStringLiteral("INSERT OR REPLACE INTO ChatMessage(") + kMessageCols +
                    QStringLiteral(") VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"),
                {idOf(m.id),
                 text(m.chatJid),
                 text(m.localId),
                 optText(m.stanzaId),
                 text(m.fromJid),
                 text(m.toJid),
                 text(m.body),
                 QVariant(m.timestamp),
                 optInt(m.serverTimestamp),
                 flag(m.isRead),
                 flag(m.isOutgoing),
                 flag(m.pushPreview),
                 QVariant(m.deliveryStatus),
                 optText(m.attachmentUrl),
                 optText(m.attachmentMime),
                 optInt(m.attachmentWidth),
                 optInt(m.attachmentHeight),
                 optText(m.mamId),
                 optText(m.replyToLocalId),
                 optText(m.replyToStanzaId),
                 flag(m.isEdited),
                 flag(m.isRetracted),
                 optInt(m.editedAt),
                 optText(m.forwardFromName),
                 optText(m.forwardFromChat),
                 optText(m.forwardBody)});
    m.id = insertedId(q);
}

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

std::optional<ChatSession> sessionByJid(Ctx &ctx, const QString &jid)
{
    QSqlQuery &q = ctx.run(QStringLiteral("SELECT ") + kSessionCols +
                               QStringLiteral(" FROM ChatSession WHERE remoteJid = ? ORDER BY id "
                                              "LIMIT 1"),
                           {text(jid)});
    return readFirst(q, readSession);
}

std::optional<ChatMessage> newestMessage(Ctx &ctx, const QString &chatJid, bool skipRetracted)
{
    static const QString all = QStringLiteral("SELECT ") + kMessageCols +
        QStringLiteral(" FROM ChatMessage WHERE chatJid = ? ORDER BY timestamp DESC, id DESC "
                       "LIMIT 1");
    static const QString live = QStringLiteral("SELECT ") + kMessageCols +
        QStringLiteral(" FROM ChatMessage WHERE chatJid = ? AND isRetracted = 0 ORDER BY "
                       "timestamp DESC, id DESC LIMIT 1");
    QSqlQuery &q = ctx.run(skipRetracted ? live : all, {text(chatJid)});
    return readFirst(q, readMessage);
}

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 r;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return r;
}

qint64 clampUnread(qint64 v)
{
    return std::clamp<qint64>(v, 0, 9999);
}

} // namespace morvex::store_detail
