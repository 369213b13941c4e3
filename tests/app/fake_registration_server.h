#pragma once

// A loopback HTTPS server that plays the operator's invite-registration service: it checks the
// token, creates the account on the test server and answers with the new JID. Its certificate is
// made for 127.0.0.1 and trusted by the test process only.

#include "prosody_fixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>

#include <memory>

namespace morvex::test {

class FakeRegistrationServer : public QTcpServer {
public:
    QString token;
    ProsodyFixture server;
    QStringList created;

    bool start(const QString &workDir)
    {
        const QString certFile = workDir + QStringLiteral("/registration-cert.pem");
        const QString keyFile = workDir + QStringLiteral("/registration-key.pem");
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                       "subjectAltName=IP:127.0.0.1", "-keyout", keyFile, "-out", certFile});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            return false;
        if (!addTestCaToDefaultSslConfiguration(certFile))
            return false;
        QFile keyIn(keyFile);
        if (!keyIn.open(QIODevice::ReadOnly))
            return false;
        m_key = QSslKey(keyIn.readAll(), QSsl::Ec);
        m_cert = QSslCertificate::fromPath(certFile).value(0);
        return !m_key.isNull() && listen(QHostAddress::LocalHost);
    }

    QUrl base() const { return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(serverPort())); }

protected:
    void incomingConnection(qintptr handle) override
    {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(handle);
        socket->setLocalCertificate(m_cert);
        socket->setPrivateKey(m_key);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer]() {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            qsizetype length = 0;
            for (const QByteArray &line : buffer->left(end).split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            if (buffer->size() < end + 4 + length)
                return;
            const QJsonObject body = QJsonDocument::fromJson(buffer->mid(end + 4, length)).object();
            buffer->clear();
            socket->write(answer(body));
            socket->disconnectFromHost();
        });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }

private:
    QByteArray answer(const QJsonObject &body)
    {
        const QString user = body.value(QStringLiteral("username")).toString();
        const QString password = body.value(QStringLiteral("password")).toString();
        QJsonObject out;
        QByteArray status = "200 OK";
        if (body.value(QStringLiteral("token")).toString() != token) {
            status = "403 Forbidden";
            out.insert(QStringLiteral("error"), QStringLiteral("invalid_token"));
        } else if (!server.addUser(user, password)) {
            status = "409 Conflict";
            out.insert(QStringLiteral("error"), QStringLiteral("username_taken"));
        } else {
            created << user;
            out.insert(QStringLiteral("ok"), true);
            out.insert(QStringLiteral("jid"), user + QLatin1Char('@') + server.domain());
        }
        const QByteArray json = QJsonDocument(out).toJson(QJsonDocument::Compact);
        return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
            QByteArray::number(json.size()) + "\r\nConnection: close\r\n\r\n" + json;
    }

    QSslCertificate m_cert;
    QSslKey m_key;
};

} // namespace morvex::test
