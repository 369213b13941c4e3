#pragma once

#include "data/local/secret_store.h"
#include "data/local/stored_presence.h"

#include <QCoroTask>

#include <memory>

namespace morvex {

// The user's own presence, one entry of the protected storage.
class PresenceStore {
public:
    static inline const QString kEntryKey = QStringLiteral("morvex_own_presence_v2");

    explicit PresenceStore(std::shared_ptr<SecretStore> storage);

    // Never fails; a failed write is logged and dropped. Safe to start without awaiting.
    QCoro::Task<void> save(StoredPresence presence);
    // The stored presence, or the empty one when there is none or it cannot be read.
    QCoro::Task<StoredPresence> load();

private:
    std::shared_ptr<SecretStore> m_storage;
};

} // namespace morvex
