#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace morvex {

// The saved login. It holds a password: never log or show a value of this type.
struct StoredCredentials {
    QString jid;
    QString password;
    QString host;

    StoredCredentials(QString jid, QString password, QString host)
        : jid(std::move(jid)), password(std::move(password)), host(std::move(host))
    { }

    bool operator==(const StoredCredentials &) const = default;

    QJsonObject toJson() const;
    // Compact JSON text with the keys in the order "jid", "password", "host".
    QByteArray toJsonText() const;
    // Throws std::invalid_argument when one of the three keys is missing or not a string.
    static StoredCredentials fromJson(const QJsonObject &map);
};

} // namespace morvex
