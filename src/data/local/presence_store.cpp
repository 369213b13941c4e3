#include "data/local/presence_store.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace morvex {

PresenceStore::PresenceStore(std::shared_ptr<SecretStore> storage) : m_storage(std::move(storage))
{ }

QCoro::Task<void> PresenceStore::save(StoredPresence presence)
{
    // Callers do not wait for the save: keep the storage alive on our own.
    const std::shared_ptr<SecretStore> storage = m_storage;
    const QString text = QString::fromUtf8(presence.toJsonText());
    try {
        co_await storage->write(kEntryKey, text);
    } catch (const SecretStoreException &e) {
        qDebug().noquote() << QStringLiteral("[PresenceStore] save FAILED: ") + e.message();
        co_return;
    } catch (...) {
        qDebug().noquote() << "[PresenceStore] save FAILED: unknown error";
        co_return;
    }
    qDebug().noquote() << "[PresenceStore] save OK";
}

QCoro::Task<StoredPresence> PresenceStore::load()
{
    const std::shared_ptr<SecretStore> storage = m_storage;
    std::optional<QString> value;
    try {
        value = co_await storage->read(kEntryKey);
    } catch (const SecretStoreException &e) {
        qDebug().noquote() << QStringLiteral("[PresenceStore] load FAILED: ") + e.message();
        co_return StoredPresence::empty();
    } catch (...) {
        qDebug().noquote() << "[PresenceStore] load FAILED: unknown error";
        co_return StoredPresence::empty();
    }
    if (!value || value->isEmpty())
        co_return StoredPresence::empty();
    const QJsonDocument doc = QJsonDocument::fromJson(value->toUtf8());
    if (!doc.isObject())
        co_return StoredPresence::empty();
    try {
        co_return StoredPresence::fromJson(doc.object());
    } catch (const std::invalid_argument &) {
        co_return StoredPresence::empty();
    }
}

} // namespace morvex
