#pragma once

// Where the OpenPGP service keeps the own key and reads the peers' keys it knows: the account's
// store, which implements this, so that the service needs nothing of the store itself.

#include "domain/chat_records.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace morvex {

class PgpKeyStore {
public:
    virtual ~PgpKeyStore() = default;

    // Normalises key.jid; a recovery code is never stored in the clear.
    virtual QCoro::Task<void> saveMyKey(MyKey &key) = 0;
    virtual QCoro::Task<std::optional<MyKey>> getMyKey(QString jid) = 0;
    virtual QCoro::Task<QList<PeerKey>> getAllPeerKeys() = 0;
};

} // namespace morvex
