#pragma once

// Changes made offline that wait for the server, kept in the side file: deletions of whole
// conversations for both sides, and retractions and corrections of own messages.

#include "data/local/store_records.h"
#include "domain/chat_records.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>

namespace morvex {

namespace store_detail {
class StoreCore;
} // namespace store_detail

class PendingChanges {
public:
    explicit PendingChanges(store_detail::StoreCore &core);

    QCoro::Task<void> addPendingServerDeletion(QString jid, qint64 at);
    QCoro::Task<QMap<QString, qint64>> pendingServerDeletions();
    QCoro::Task<void> clearPendingServerDeletion(QString jid);
    QCoro::Task<void> putPendingEdit(PendingEdit edit);
    QCoro::Task<QList<PendingEdit>> pendingEdits();
    QCoro::Task<void> clearPendingEdit(QString localId, bool retraction);

private:
    store_detail::StoreCore &m_core;
};

} // namespace morvex
