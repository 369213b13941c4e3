#pragma once

// The MyKey and PeerKey tables. An own key's recovery code is sealed in the secret store; the row
// holds only a marker of it.

#include "domain/chat_records.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace morvex {

namespace store_detail {
class StoreCore;
} // namespace store_detail

class KeyTable {
public:
    explicit KeyTable(store_detail::StoreCore &core);

    QCoro::Task<void> saveMyKey(MyKey &key);
    QCoro::Task<std::optional<MyKey>> getMyKey(QString jid);
    QCoro::Task<void> savePeerKey(PeerKey &key);
    QCoro::Task<std::optional<PeerKey>> getPeerKey(QString jid);
    QCoro::Task<QList<PeerKey>> getAllPeerKeys();

private:
    store_detail::StoreCore &m_core;
};

} // namespace morvex
