/*
 * Saves, loads and clears the login as one JSON text under a single key of the secret storage.
 * Saving and clearing pass storage errors on to the caller, while loading turns them into an empty
 * result, so start-up can go on to a fresh login.
 */
#include "data/local/credential_store.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace morvex {

CredentialStore::CredentialStore(std::shared_ptr<SecretStore> storage)
    : m_storage(std::move(storage))
{ }

QCoro::Task<void> CredentialStore::save(StoredCredentials credentials)
{
    // Keeps the storage alive even if this store goes away while the write is pending.
    const std::shared_ptr<SecretStore> storage = m_storage;
    const QString text = QString::fromUtf8(credentials.toJsonText());
    try {
        co_await storage->write(kEntryKey, text);
    } catch (const SecretStoreException &e) {
        qDebug().noquote() << QStringLiteral("[CredentialStore] save FAILED: ") + e.message();
        // Rethrows the original exception, so the caller still learns that nothing was confirmed
        // as saved.
        throw;
    }
    qDebug().noquote() << "[CredentialStore] save OK";
}

QCoro::Task<std::optional<StoredCredentials>> CredentialStore::load()
{
    const std::shared_ptr<SecretStore> storage = m_storage;
    std::optional<QString> value;
    try {
        value = co_await storage->read(kEntryKey);
    } catch (const SecretStoreException &e) {
        qDebug().noquote() << QStringLiteral("[CredentialStore] load FAILED: ") + e.message();
        co_return std::nullopt;
    } catch (...) {
        qDebug().noquote() << "[CredentialStore] load FAILED: unknown error";
        co_return std::nullopt;
    }
    // An empty text counts as no item, just like a missing entry.
    if (!value || value->isEmpty()) {
        qDebug().noquote() << "[CredentialStore] load: no item";
        co_return std::nullopt;
    }
    // Logged before parsing, so this line alone doesn't show that a login was returned.
    qDebug().noquote() << "[CredentialStore] load: found item";
    const QJsonDocument doc = QJsonDocument::fromJson(value->toUtf8());
    // Text that fails to parse gives a null document and ends here too.
    if (!doc.isObject())
        co_return std::nullopt;
    try {
        co_return StoredCredentials::fromJson(doc.object());
    } catch (const std::invalid_argument &) {
        co_return std::nullopt;
    }
}

QCoro::Task<void> CredentialStore::clear()
{
    // Held locally so the storage outlives the wait, as in save.
    const std::shared_ptr<SecretStore> storage = m_storage;
    co_await storage->remove(kEntryKey);
}

} // namespace morvex
