#pragma once

// Reads of the ChatMessage table: pages of a conversation by (timestamp, id), newest first,
// searches, and its times and counts.

#include "data/local/store_records.h"
#include "domain/chat_records.h"

#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace morvex {

namespace store_detail {
class StoreCore;
} // namespace store_detail

class MessageQueries {
public:
    explicit MessageQueries(store_detail::StoreCore &core);
    // The newest messages a conversation's watch delivers.
    static constexpr int kLiveWindow = 40;

    // A conversation's newest kLiveWindow messages: the messages watch's list.
    QFuture<QList<ChatMessage>> liveWindowFuture(const QString &jid);
    QCoro::Task<QList<ChatMessage>> getMessages(QString jid, int limit);
    QCoro::Task<QList<ChatMessage>> getMessagesBefore(QString jid, MessageKey before, int limit);
    QCoro::Task<QList<ChatMessage>> getMessagesBetween(QString jid, MessageKey after,
                                                       MessageKey before);
    QCoro::Task<MessagesAround> messagesAround(QString jid, qint64 timestamp);
    QCoro::Task<QList<ChatMessage>> searchChatMessages(QString jid, QString query);
    QCoro::Task<QStringList> chatJidsMatchingQuery(QString query);
    QCoro::Task<std::optional<qint64>> latestTimestamp(QString jid, bool confirmedOnly);
    QCoro::Task<std::optional<qint64>> globalLatestTimestamp(bool confirmedOnly);
    QCoro::Task<std::optional<qint64>> oldestTimestamp(QString jid);
    QCoro::Task<qint64> messageCount(QString jid);
    QCoro::Task<bool> hasAnyMessages();

private:
    store_detail::StoreCore &m_core;
};

} // namespace morvex
