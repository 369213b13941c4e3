#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <optional>

namespace morvex::xmpp {

// Client side of SASL SCRAM (RFC 5802 / RFC 7677) without channel binding.
class ScramClient {
public:
    // algorithm: Sha1 or Sha256. clientNonce: printable, without ",".
    ScramClient(QCryptographicHash::Algorithm algorithm, const QString &username,
                const QString &password, const QByteArray &clientNonce);

    static QByteArray randomNonce();
    // "SCRAM-SHA-1" or "SCRAM-SHA-256".
    QString mechanismName() const;

    QByteArray clientFirstMessage() const;
    // Returns the client-final-message, or nullopt (with errorText() set) when the server's
    // challenge is unusable.
    std::optional<QByteArray> handleServerFirst(const QByteArray &serverFirst);
    // True when the server signature in server-final-message is the expected one.
    bool verifyServerFinal(const QByteArray &serverFinal);
    QString errorText() const { return m_error; }

    static constexpr int kMaxIterations = 1'000'000;

private:
    QByteArray hmac(const QByteArray &key, const QByteArray &data) const;

    QCryptographicHash::Algorithm m_algorithm;
    QByteArray m_username;
    QByteArray m_password;
    QByteArray m_clientNonce;
    QByteArray m_expectedServerSignature;
    QString m_error;
};

} // namespace morvex::xmpp
