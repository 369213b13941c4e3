/*
 * Computes the client's messages of a SCRAM login and checks the signature that ends it. The calls
 * follow the exchange: clientFirstMessage(), handleServerFirst() with the server's challenge, then
 * verifyServerFinal(). The middle step derives the salted password, from which come both the proof
 * to send and the signature expected back, which is kept for the last step. The nonce is fixed at
 * construction, so a new login needs a new object.
 */
#include "xmpp/scram.h"

#include <QMessageAuthenticationCode>
#include <QPasswordDigestor>
#include <QRandomGenerator>

#include <QList>

namespace morvex::xmpp {

namespace {

QByteArray escapeName(const QString &name)
{
    QByteArray out = name.normalized(QString::NormalizationForm_KC).toUtf8();
    // "=" has to be replaced first, or the "=" of "=2C" would be escaped again. "a=b,c" becomes
    // "a=3Db=2Cc".
    out.replace("=", "=3D");
    out.replace(",", "=2C");
    return out;
}

// Attributes of a SCRAM message: "a=value" separated by ",".
QByteArray attributeOf(const QByteArray &message, char key)
{
    // The first match wins, and only the "=" after the key is cut, so Base64 padding in the value
    // stays. A missing attribute and an empty one both give an empty result.
    for (const QByteArray &part : message.split(',')) {
        if (part.size() >= 2 && part.at(0) == key && part.at(1) == '=')
            return part.mid(2);
    }
    return {};
}

QByteArray xorBytes(const QByteArray &a, const QByteArray &b)
{
    QByteArray out(a.size(), '\0');
    for (qsizetype i = 0; i < a.size() && i < b.size(); ++i)
        out[i] = char(a.at(i) ^ b.at(i));
    return out;
}

} // namespace

ScramClient::ScramClient(QCryptographicHash::Algorithm algorithm, const QString &username,
                         const QString &password, const QByteArray &clientNonce)
    : m_algorithm(algorithm), m_username(escapeName(username)),
      m_password(password.normalized(QString::NormalizationForm_KC).toUtf8()),
      m_clientNonce(clientNonce)
{ }

QByteArray ScramClient::randomNonce()
{
    // 24 bytes make 32 Base64 characters, none of them a ",", which would end the attribute early.
    QByteArray raw(24, '\0');
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return raw.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals);
}

QString ScramClient::mechanismName() const
{
    return m_algorithm == QCryptographicHash::Sha256 ? QStringLiteral("SCRAM-SHA-256")
                                                     : QStringLiteral("SCRAM-SHA-1");
}

QByteArray ScramClient::clientFirstMessage() const
{
    return "n,,n=" + m_username + ",r=" + m_clientNonce;
}

QByteArray ScramClient::hmac(const QByteArray &key, const QByteArray &data) const
{
    return QMessageAuthenticationCode::hash(data, key, m_algorithm);
}

std::optional<QByteArray> ScramClient::handleServerFirst(const QByteArray &serverFirst)
{
    if (serverFirst.startsWith("m=")) {
        m_error = QStringLiteral("unsupported mandatory extension");
        return std::nullopt;
    }
    const QByteArray nonce = attributeOf(serverFirst, 'r');
    const QByteArray salt = QByteArray::fromBase64(attributeOf(serverFirst, 's'));
    bool ok = false;
    const int iterations = attributeOf(serverFirst, 'i').toInt(&ok);
    // The server has to add something of its own: an echo of the client nonce alone is refused as
    // well.
    if (nonce.size() <= m_clientNonce.size() || !nonce.startsWith(m_clientNonce)) {
        m_error = QStringLiteral("server nonce does not extend the client nonce");
        return std::nullopt;
    }
    // A missing count, or one too large for int, leaves ok false.
    if (salt.isEmpty() || !ok || iterations < 1) {
        m_error = QStringLiteral("malformed server challenge");
        return std::nullopt;
    }
    if (iterations > kMaxIterations) {
        // A hostile server could otherwise keep us hashing for minutes.
        m_error = QStringLiteral("iteration count too large");
        return std::nullopt;
    }
    const int hashLen = QCryptographicHash::hashLength(m_algorithm);
    const QByteArray saltedPassword =
        QPasswordDigestor::deriveKeyPbkdf2(m_algorithm, m_password, salt, iterations, hashLen);
    const QByteArray clientKey = hmac(saltedPassword, "Client Key");
    const QByteArray storedKey = QCryptographicHash::hash(clientKey, m_algorithm);
    // Must equal what clientFirstMessage() sent after its "n,,", since the server signs over the
    // same text. For that reason serverFirst also goes in below as received, not rebuilt from its
    // attributes.
    const QByteArray clientFirstBare = "n=" + m_username + ",r=" + m_clientNonce;
    const QByteArray clientFinalNoProof = "c=biws,r=" + nonce;
    const QByteArray authMessage = clientFirstBare + ',' + serverFirst + ',' + clientFinalNoProof;
    const QByteArray clientSignature = hmac(storedKey, authMessage);
    // The server can undo the XOR with the signature it computes from its stored key, so the
    // password itself is never sent.
    const QByteArray proof = xorBytes(clientKey, clientSignature);
    const QByteArray serverKey = hmac(saltedPassword, "Server Key");
    // Set only once the challenge has passed every check, so an empty value tells
    // verifyServerFinal() that none was answered.
    m_expectedServerSignature = hmac(serverKey, authMessage);
    return clientFinalNoProof + ",p=" + proof.toBase64();
}

bool ScramClient::verifyServerFinal(const QByteArray &serverFinal)
{
    if (m_expectedServerSignature.isEmpty()) {
        m_error = QStringLiteral("no challenge was answered");
        return false;
    }
    // Looked at before the signature, so that the server's own reason is reported instead of a
    // mismatch.
    const QByteArray err = attributeOf(serverFinal, 'e');
    if (!err.isEmpty()) {
        m_error = QString::fromUtf8(err);
        return false;
    }
    const QByteArray v = QByteArray::fromBase64(attributeOf(serverFinal, 'v'));
    if (v.isEmpty() || v != m_expectedServerSignature) {
        m_error = QStringLiteral("server signature mismatch");
        return false;
    }
    return true;
}

} // namespace morvex::xmpp
