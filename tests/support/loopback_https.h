#pragma once

// A small HTTPS server on 127.0.0.1 for the tests that play a web service: it makes a throw-away
// certificate for 127.0.0.1 (trusted by the test process only), reads each request with its
// announced body and hands it to the test's answer. Plus a plain GET for the client side.

#include "prosody_fixture.h"

#include <QCoroNetworkReply>
#include <QCoroTask>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>

#include <functional>
#include <memory>

namespace morvex::test {

struct HttpRequest {
    QByteArray requestLine;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        }
        return {};
    }
};

class LoopbackHttpsServer : public QTcpServer {
public:
    // Called with each whole request; it writes the answer (see reply()), aborts or leaves the
    // connection hanging. Requests and connections are counted before it runs.
    std::function<void(QSslSocket &, const HttpRequest &)> answer;
    QList<HttpRequest> requests;
    int connections = 0;

    // Makes the certificate in workDir, trusts it and listens on 127.0.0.1.
    bool start(const QString &workDir)
    {
        const QString certFile = workDir + QStringLiteral("/loopback-cert.pem");
        const QString keyFile = workDir + QStringLiteral("/loopback-key.pem");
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
        return !m_key.isNull() && !m_cert.isNull() && listen(QHostAddress::LocalHost);
    }

    QUrl base() const { return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(serverPort())); }
    QString url(const QString &path) const
    {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(serverPort()).arg(path);
    }

    // Writes a whole response and closes the connection once it is out.
    static void reply(QSslSocket &socket, const QByteArray &response)
    {
        socket.write(response);
        socket.disconnectFromHost();
    }

protected:
    void incomingConnection(qintptr handle) override
    {
        ++connections;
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
            HttpRequest r;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            r.requestLine = lines.value(0).trimmed();
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    r.headers.append(
                        {lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
            }
            const qsizetype length = r.header("Content-Length").toLongLong();
            if (buffer->size() < end + 4 + length)
                return;
            r.body = buffer->mid(end + 4, length);
            buffer->clear();
            requests.append(r);
            if (answer)
                answer(*socket, r);
        });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }

private:
    QSslCertificate m_cert;
    QSslKey m_key;
};

// GETs url; the body, or nothing when the request failed.
inline QCoro::Task<QByteArray> httpGet(QNetworkAccessManager &network, QUrl url)
{
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
    QNetworkReply *raw = reply.get();
    co_await raw;
    co_return reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
}

} // namespace morvex::test
