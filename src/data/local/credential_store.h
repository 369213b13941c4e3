#pragma once

#include "data/local/secret_store.h"
#include "data/local/stored_credentials.h"

#include <QCoroTask>

#include <memory>
#include <optional>

namespace morvex {

// The saved login, one entry of the protected storage.
class CredentialStore {
public:
    static inline const QString kEntryKey = QStringLiteral("morvex_credentials_v2");

    explicit CredentialStore(std::shared_ptr<SecretStore> storage);

    // Throws SecretStoreException (after logging it) when the write fails or times out.
    QCoro::Task<void> save(StoredCredentials credentials);
    // Never fails: a storage error or an unreadable value reads as no stored login.
    QCoro::Task<std::optional<StoredCredentials>> load();
    // Throws SecretStoreException when the delete fails or times out; logs nothing.
    QCoro::Task<void> clear();

private:
    std::shared_ptr<SecretStore> m_storage;
};

} // namespace morvex
