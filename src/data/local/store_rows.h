#pragma once

// Row mapping of the store's tables: binding, reading and writing records on the worker's
// connection.

#include "data/local/store_connection.h"
#include "data/local/store_txn.h"
#include "domain/chat_records.h"

#include <QList>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <optional>

namespace morvex::store_detail {

// Binding helpers: required text is never bound as NULL, optional text is NULL when absent.
QVariant text(const QString &s);
QVariant optText(const std::optional<QString> &s);
QVariant optInt(const std::optional<qint64> &v);
QVariant flag(bool b);

extern const QString kSessionCols;
extern const QString kMessageCols;
ChatSession readSession(const QSqlQuery &q);
ChatMessage readMessage(const QSqlQuery &q);
ChatSession readSession(const Stmt &s);
ChatMessage readMessage(const Stmt &s);
QList<ChatMessage> readMessages(Stmt &s);
MyKey readMyKey(const QSqlQuery &q);
PeerKey readPeerKey(const QSqlQuery &q);
LinkPreviewCache readPreview(const QSqlQuery &q);

template<class T> QList<T> readAll(QSqlQuery &q, T (*reader)(const QSqlQuery &))
{
    QList<T> out;
    while (q.next())
        out.append(reader(q));
    q.finish();
    return out;
}
template<class T> std::optional<T> readFirst(QSqlQuery &q, T (*reader)(const QSqlQuery &))
{
    std::optional<T> out;
    if (q.next())
        out = reader(q);
    q.finish();
    return out;
}

// Stores a record: insert with a new id, or replace the row of its id; unique conflicts replace
// the older row. The assigned id is written back.
void putSession(Ctx &ctx, ChatSession &s);
void putMessage(Ctx &ctx, ChatMessage &m);
void putMyKey(Ctx &ctx, MyKey &k);
void putPeerKey(Ctx &ctx, PeerKey &k);
void putPreview(Ctx &ctx, LinkPreviewCache &p);
// Indexes the text of the messages inserted in the open transaction, in one statement.
void flushFullText(Ctx &ctx);

std::optional<ChatSession> sessionByJid(Ctx &ctx, const QString &jid);
// Raises the conversation's activity time to timestamp and adds unreadDelta; creates it if missing.
void bumpSession(Txn &t, const QString &bareJid, qint64 timestamp, int unreadDelta);
// Newest message of a conversation (greatest timestamp), optionally skipping retracted rows.
std::optional<ChatMessage> newestMessage(Ctx &ctx, const QString &chatJid, bool skipRetracted);

qint64 clampUnread(qint64 v);
qint64 saturatingAdd(qint64 a, qint64 b);
// Whether a conversation still shows a typing state (left from an earlier run).
bool hasStaleComposing(Ctx &ctx);

} // namespace morvex::store_detail
