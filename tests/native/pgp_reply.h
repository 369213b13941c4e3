#pragma once

#include "morvex_pgp.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace morvex::test {

struct PgpReply {
    bool ok = false;
    QString data;
    QString error;
    bool wellFormed = false;
};

// Decodes and releases one reply of the library.
inline PgpReply takeReply(char *raw)
{
    PgpReply r;
    if (!raw) {
        return r;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(raw));
    morvex_pgp_free(raw);
    const QJsonObject o = doc.object();
    r.wellFormed = doc.isObject() && o.value("ok").isBool() &&
        (o.value("ok").toBool() ? o.value("data").isString() : o.value("error").isString());
    r.ok = o.value("ok").toBool();
    r.data = o.value("data").toString();
    r.error = o.value("error").toString();
    return r;
}

struct PgpKey {
    QString publicKey;
    QString privateKey;
    QString fingerprint;
    QString passphrase;
};

inline PgpKey generateTestKey(const QString &jid, const QString &passphrase)
{
    const PgpReply r = takeReply(
        morvex_pgp_generate_key(jid.toUtf8().constData(), passphrase.toUtf8().constData()));
    const QJsonObject o = QJsonDocument::fromJson(r.data.toUtf8()).object();
    return {o.value("public_key").toString(), o.value("private_key").toString(),
            o.value("fingerprint").toString(), passphrase};
}

} // namespace morvex::test
