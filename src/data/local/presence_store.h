#pragma once

#include "data/local/secret_store.h"
#include "data/local/stored_presence.h"

#include <QCoroTask>

#include <memory>

namespace morvex {

// The user's own presence, one entry of the protected storage. Beside the presence's own keys the
// entry names the account it belongs to ("account", its bare JID), so that another account that
// reads the same storage does not take it over.
class PresenceStore {
public:
    static inline const QString kEntryKey = QStringLiteral("morvex_own_presence_v2");
    static inline const QString kAccountKey = QStringLiteral("account");

    explicit PresenceStore(std::shared_ptr<SecretStore> storage);

    // Never fails; a failed write is logged and dropped. Safe to start without awaiting. Without
    // an account the entry names none.
    QCoro::Task<void> save(StoredPresence presence,
                           std::optional<QString> account = std::nullopt);
    // The stored presence, whoever it belongs to, or the empty one when there is none or it
    // cannot be read.
    QCoro::Task<StoredPresence> load();
    // The stored presence when it belongs to account (a bare JID, any case); one that names no
    // account only when takeUnowned (written before entries named theirs). Else the empty one.
    QCoro::Task<StoredPresence> loadFor(QString account, bool takeUnowned);

private:
    struct Entry {
        StoredPresence presence;
        std::optional<QString> account;
    };
    QCoro::Task<std::optional<Entry>> read();

    std::shared_ptr<SecretStore> m_storage;
};

} // namespace morvex
