#pragma once

#include <QException>
#include <QString>
#include <QStringList>

namespace morvex {

// A failure reported by the OpenPGP library, or the library missing.
class PgpException : public QException {
public:
    explicit PgpException(QString error);

    // The library's error text, "OpenPGP: null reply", "OpenPGP: unknown error" or
    // "PGP native library not available". Never carries key material.
    const QString &error() const { return m_error; }
    const char *what() const noexcept override { return m_what.constData(); }

    void raise() const override { throw *this; }
    PgpException *clone() const override { return new PgpException(*this); }

private:
    QString m_error;
    QByteArray m_what;
};

// A reply the binding cannot read: not a JSON object, a field of the wrong type, or an export
// missing from the library.
class PgpReplyError : public QException {
public:
    explicit PgpReplyError(QString message);

    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

    void raise() const override { throw *this; }
    PgpReplyError *clone() const override { return new PgpReplyError(*this); }

private:
    QString m_message;
    QByteArray m_what;
};

struct PgpKeyBundle {
    QString publicKey;
    QString privateKey;
    QString fingerprint;

    bool operator==(const PgpKeyBundle &) const = default;
};

// True when the library is loaded or the search finds it now. A failed search is tried again on
// the next call.
bool isPgpNativeAvailable();

// File name of the library on this platform.
QString pgpNativeFileName();

// Blocking calls into the library; each returns the reply's "data" or throws PgpException
// (PgpReplyError for a reply that cannot be read). Safe to call from several threads at once.
namespace pgp {

PgpKeyBundle generateKey(const QString &userId, const QString &passphrase);
QString encryptSign(const QString &recipientPublicKey, const QString &privateKey,
                    const QString &passphrase, const QString &plaintext);
QString decryptVerify(const QString &privateKey, const QString &passphrase,
                      const QString &ciphertext, const QString &senderPublicKey);
QString fingerprint(const QString &publicKey);
QString escrowSecret(const QString &privateKey, const QString &recoveryCode,
                     const QString &password);
QString unlockEscrowedWithPassword(const QString &blob, const QString &password);
QString unlockEscrowed(const QString &blob, const QString &recoveryCode);

// The User ID packets of a key text (armored, or its packets in base64), read from the packet
// framing alone: no signature is checked, nothing is imported. Empty when the text is no key.
QStringList userIds(const QString &keyText);
// Whether text is one OpenPGP public key as the library reads it.
bool isPublicKey(const QString &text);
// Whether text is one OpenPGP public key (as the library reads it) with the User ID "xmpp:" +
// bareJid: what a contact's key must be before it is used.
bool isPublicKeyOf(const QString &text, const QString &bareJid);

} // namespace pgp
} // namespace morvex
