#pragma once

// The ChatMessage table's writes and id look-ups: live, received, own and archived messages, each
// stored with its conversation's preview in one transaction.

#include "data/local/store_records.h"
#include "domain/chat_records.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace morvex {

namespace store_detail {
class StoreCore;
} // namespace store_detail
class SessionTable;
class SideRecords;

class MessageTable {
public:
    // A received or stored message may create or refresh its conversation's row; a deletion
    // marker of the conversation drops what it covers.
    MessageTable(store_detail::StoreCore &core, SessionTable &sessions, SideRecords &marks);

    QCoro::Task<void> upsertMessage(ChatMessage &message, bool archiveIngest);
    QCoro::Task<StoredIncoming>
    storeIncoming(IncomingCopy copy,
                  std::function<std::optional<IncomingWrite>(const IncomingMatch &)> decide,
                  std::function<void()> queued);
    QCoro::Task<void> upsertMessageAndBump(ChatMessage &message, int unreadDelta);
    QCoro::Task<StoredOutgoing> storeOutgoing(ChatMessage &message);
    QCoro::Task<void> upsertArchiveBatch(QList<ArchiveUpsert> items);
    QCoro::Task<void> deleteChatUpTo(QString jid, qint64 upTo);
    QCoro::Task<QStringList> raiseOutgoingStatus(QStringList localIds, qint64 status);
    QCoro::Task<std::optional<ChatMessage>> getByLocalId(QString localId,
                                                         std::optional<MessageScope> scope);
    QCoro::Task<std::optional<ChatMessage>> getByStanzaId(QString stanzaId,
                                                          std::optional<MessageScope> scope);
    QCoro::Task<std::optional<ChatMessage>> findPendingOutgoing(QString peer, QString body);
    QCoro::Task<QList<ChatMessage>> getSendingMessages();
    QCoro::Task<QList<ChatMessage>> getFailedOutgoingForPeer(QString peer);
    QCoro::Task<bool> hasOutboundPendingForPeer(QString peer);
    QCoro::Task<QSet<QString>> outgoingReceiptIdsAtOrAbove(int minStatus);
    QCoro::Task<void> markIncomingRead(QString peer);
    QCoro::Task<void> markIncomingReadUpTo(QString peer, qint64 upTo);

private:
    // upsertMessageAndBump; issuedAs, when given, receives the write serial. False when nothing
    // was stored.
    QCoro::Task<bool> storeAndBump(ChatMessage &message, int unreadDelta, quint64 *issuedAs);

    store_detail::StoreCore &m_core;
    SessionTable &m_sessions;
    SideRecords &m_marks;
};

} // namespace morvex
