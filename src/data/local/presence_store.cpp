#include "data/local/presence_store.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace morvex {

PresenceStore::PresenceStore(std::shared_ptr<SecretStore> storage) : m_storage(std::move(storage))
{ }

QCoro::Task<void> PresenceStore::save(StoredPresence presence, std::optional<QString> account)
{
    // Callers do not wait for the save: keep the storage alive on our own.
    const std::shared_ptr<SecretStore> storage = m_storage;
    QByteArray json = presence.toJsonText();
    if (account) {
        // After the presence's own keys, which stay where they are.
        QJsonObject tail;
        tail.insert(kAccountKey, account->toLower());
        const QByteArray pair = QJsonDocument(tail).toJson(QJsonDocument::Compact).mid(1);
        json.chop(1);
        if (json.size() > 1)
            json.append(',');
        json.append(pair);
    }
    const QString text = QString::fromUtf8(json);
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

QCoro::Task<std::optional<PresenceStore::Entry>> PresenceStore::read()
{
    const std::shared_ptr<SecretStore> storage = m_storage;
    std::optional<QString> value;
    try {
        value = co_await storage->read(kEntryKey);
    } catch (const SecretStoreException &e) {
        qDebug().noquote() << QStringLiteral("[PresenceStore] load FAILED: ") + e.message();
        co_return std::nullopt;
    } catch (...) {
        qDebug().noquote() << "[PresenceStore] load FAILED: unknown error";
        co_return std::nullopt;
    }
    if (!value || value->isEmpty())
        co_return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(value->toUtf8());
    if (!doc.isObject())
        co_return std::nullopt;
    Entry entry;
    try {
        entry.presence = StoredPresence::fromJson(doc.object());
    } catch (const std::invalid_argument &) {
        co_return std::nullopt;
    }
    const QJsonValue account = doc.object().value(kAccountKey);
    if (account.isString())
        entry.account = account.toString();
    else if (!account.isUndefined() && !account.isNull())
        entry.account = QString(); // names something that is no account: nobody's
    co_return entry;
}

QCoro::Task<StoredPresence> PresenceStore::load()
{
    const std::optional<Entry> entry = co_await read();
    co_return entry ? entry->presence : StoredPresence::empty();
}

QCoro::Task<StoredPresence> PresenceStore::loadFor(QString account, bool takeUnowned)
{
    const std::optional<Entry> entry = co_await read();
    if (!entry)
        co_return StoredPresence::empty();
    const bool mine = entry->account
        ? !account.isEmpty() && entry->account->compare(account, Qt::CaseInsensitive) == 0
        : takeUnowned;
    co_return mine ? entry->presence : StoredPresence::empty();
}

} // namespace morvex
