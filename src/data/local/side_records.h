#pragma once

// The side file's records: messages waiting for the peer's receipt, deletion markers of
// conversations, archive cursors and sync times, the store's gap and the last open chat.

#include "data/local/store_records.h"
#include "domain/chat_records.h"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace morvex {

namespace store_detail {
class StoreCore;
} // namespace store_detail

class SideRecords {
public:
    explicit SideRecords(store_detail::StoreCore &core);

    // The deletion marker of a bare JID.
    QCoro::Task<std::optional<DeletedConversationMarker>> markerOf(const QString &bare);
    QCoro::Task<void> markPendingPeerDelivery(QString messageId, QString peer);
    QCoro::Task<bool> isPendingPeerDelivery(QString messageId);
    QCoro::Task<void> clearPendingPeerDelivery(QString messageId);
    QCoro::Task<QStringList> pendingPeerDeliveryIds(QString peer);
    QCoro::Task<bool> hasPendingPeerDelivery(QString peer);
    QCoro::Task<void> markConversationDeleted(QString jid, qint64 at, std::optional<qint64> rev);
    QCoro::Task<std::optional<DeletedConversationMarker>> getConversationDeleted(QString jid);
    QCoro::Task<bool> isConversationDeleted(QString jid);
    QCoro::Task<void> clearConversationDeleted(QString jid);
    // Reads and removes the conversation's deletion marker in one step; true when there was one.
    QCoro::Task<bool> takeConversationDeleted(QString bare);
    QCoro::Task<bool> shouldDropDeletedConversationMessage(QString jid, qint64 time);
    QCoro::Task<bool> shouldApplyServerDeletion(QString jid, qint64 at, qint64 revision);
    QCoro::Task<void> noteFreshConversationTraffic(QString jid, qint64 time);
    QCoro::Task<QStringList> deletedConversationPeers();
    QCoro::Task<void> clearLocalDeletionsExcept(QSet<QString> keep, std::optional<qint64> keepFrom);
    QCoro::Task<MamCursor> getMamCursor(QString jid);
    QCoro::Task<void> setMamCursor(QString jid, MamCursor cursor);
    QCoro::Task<void> clearMamCursor(QString jid);
    QCoro::Task<std::optional<qint64>> lastFullMamSyncAt();
    QCoro::Task<void> setLastFullMamSyncAt(qint64 ms);
    QCoro::Task<std::optional<qint64>> storeGapSince();
    QCoro::Task<void> setStoreGapSince(std::optional<qint64> ms);
    QCoro::Task<void> setLastActiveChat(std::optional<QString> jid);

private:
    store_detail::StoreCore &m_core;
};

} // namespace morvex
