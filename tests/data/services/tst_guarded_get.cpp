// The guarded fetch: it connects only where the checked lookup pointed, keeps the host name for
// the server, and ends at once when its network manager goes away mid-request.
#include "data/services/guarded_get.h"
#include "loopback_http_server.h"
#include "temp_dir.h"
#include "wait_task.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>

using namespace morvex;
using namespace morvex::test;
using namespace std::chrono_literals;

namespace {

// Answers every request with its own name, over plain HTTP or TLS, and notes what it saw.
class NamedServer : public QTcpServer {
public:
    explicit NamedServer(QByteArray name) : m_name(std::move(name)) { }

    QSslCertificate certificate;
    QSslKey key;
    QHash<QByteArray, QByteArray> redirects; // path -> Location
    int connections = 0;
    QList<QByteArray> paths;
    QList<QByteArray> hosts; // the Host header of each request

protected:
    void incomingConnection(qintptr handle) override
    {
        ++connections;
        QTcpSocket *socket = nullptr;
        if (!certificate.isNull()) {
            auto *tls = new QSslSocket(this);
            tls->setSocketDescriptor(handle);
            tls->setLocalCertificate(certificate);
            tls->setPrivateKey(key);
            tls->startServerEncryption();
            socket = tls;
        } else {
            socket = new QTcpSocket(this);
            socket->setSocketDescriptor(handle);
        }
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            buffer->clear();
            const QByteArray path = lines.value(0).split(' ').value(1);
            paths << path;
            for (const QByteArray &line : lines) {
                if (line.toLower().startsWith("host:"))
                    hosts << line.mid(5).trimmed();
            }
            QByteArray out;
            if (redirects.contains(path))
                out = "HTTP/1.1 302 Found\r\nLocation: " + redirects.value(path) +
                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            else
                out = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(m_name.size()) +
                    "\r\nConnection: close\r\n\r\n" + m_name;
            socket->write(out);
            socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    QByteArray m_name;
};

// A throw-away certificate for the name "localhost" only (no address in it), trusted by this
// process: a handshake passes only when the name is what gets checked.
bool makeLocalhostCertificate(const QString &dir, QSslCertificate &cert, QSslKey &key)
{
    const QString certFile = dir + QStringLiteral("/cert.pem");
    const QString keyFile = dir + QStringLiteral("/key.pem");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-days", "2", "-subj", "/CN=localhost", "-addext",
                   "subjectAltName=DNS:localhost", "-keyout", keyFile, "-out", certFile});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return false;
    QFile keyIn(keyFile);
    if (!keyIn.open(QIODevice::ReadOnly))
        return false;
    key = QSslKey(keyIn.readAll(), QSsl::Ec);
    cert = QSslCertificate::fromPath(certFile).value(0);
    if (key.isNull() || cert.isNull())
        return false;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificate(cert);
    QSslConfiguration::setDefaultConfiguration(config);
    return true;
}

} // namespace

class TestGuardedGet : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The request for a resolved name goes to the checked address and nowhere else; the server
    // still sees the name. Public literals here are only written into requests, never reached.
    void pinnedRequests_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("host"); // empty: no Host header of ours
        QTest::addColumn<QString>("verifyName");
        QTest::newRow("https with a port") << "https://example.org:8443/a/b?c=1#f"
                                           << "203.0.113.7"
                                           << "https://203.0.113.7:8443/a/b?c=1#f"
                                           << QByteArray("example.org:8443") << "example.org";
        QTest::newRow("http default port")
            << "http://Example.org/x"
            << "198.51.100.4"
            << "http://198.51.100.4/x" << QByteArray("example.org") << "";
        QTest::newRow("ipv6 address")
            << "https://example.org/"
            << "2001:db8::5"
            << "https://[2001:db8::5]/" << QByteArray("example.org") << "example.org";
        QTest::newRow("international name")
            << QStringLiteral("http://b\u00fccher.example/p") << "203.0.113.8"
            << "http://203.0.113.8/p" << QByteArray("xn--bcher-kva.example") << "";
        QTest::newRow("literal stays as it is") << "http://203.0.113.9:81/z"
                                                << "203.0.113.9"
                                                << "http://203.0.113.9:81/z" << QByteArray() << "";
    }
    void pinnedRequests()
    {
        QFETCH(QString, url);
        QFETCH(QString, address);
        QFETCH(QString, target);
        QFETCH(QByteArray, host);
        QFETCH(QString, verifyName);
        const QNetworkRequest request = pinnedRequest(QUrl(url), QHostAddress(address));
        QCOMPARE(request.url().toString(QUrl::FullyEncoded), target);
        QCOMPARE(request.rawHeader("Host"), host);
        QCOMPARE(request.peerVerifyName(), verifyName);
        if (!host.isEmpty())
            QCOMPARE(request.attribute(QNetworkRequest::Http2AllowedAttribute).toBool(), false);
    }

    // DNS rebinding: the lookup that was checked answers 127.0.0.2; any later lookup of the name
    // (the system's "localhost") would lead to 127.0.0.1. The fetch must reach the checked
    // address only, with the name in its Host header and, over TLS, as the certificate's name.
    void connectsToTheCheckedAddress_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("redirect");
        QTest::addColumn<int>("lookups");
        QTest::newRow("http") << false << false << 1;
        QTest::newRow("https") << true << false << 1;
        QTest::newRow("relative redirect keeps the name") << false << true << 2;
    }
    void connectsToTheCheckedAddress()
    {
        QFETCH(bool, tls);
        QFETCH(bool, redirect);
        QFETCH(int, lookups);
        NamedServer checked("checked");
        NamedServer other("other");
        TempDir dir;
        if (tls) {
            QSslCertificate cert;
            QSslKey key;
            QVERIFY(makeLocalhostCertificate(dir.path(), cert, key));
            checked.certificate = other.certificate = cert;
            checked.key = other.key = key;
        }
        // The same port on both addresses, as one name would have.
        bool bound = false;
        for (int attempt = 0; attempt < 20 && !bound; ++attempt) {
            checked.close();
            QVERIFY(checked.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0));
            bound = other.listen(QHostAddress(QStringLiteral("127.0.0.1")), checked.serverPort());
        }
        QVERIFY(bound);
        const quint16 port = checked.serverPort();
        if (redirect)
            checked.redirects.insert("/page", "/final");

        int calls = 0;
        // The first answer is the one that is checked; every later one points elsewhere, except
        // where the fetch itself asks again (a redirect is a new request, checked anew).
        const HostResolver answers = [&calls, redirect](const QString &, auto done) {
            ++calls;
            const bool again = calls > (redirect ? 2 : 1);
            done({QHostAddress(again ? QStringLiteral("127.0.0.1") : QStringLiteral("127.0.0.2"))});
        };
        QNetworkAccessManager nam;
        QByteArray body;
        const QString scheme = tls ? QStringLiteral("https") : QStringLiteral("http");
        const QUrl url(QStringLiteral("%1://localhost:%2/page").arg(scheme).arg(port));
        const GuardedGetResult result =
            waitTask(guardedGet(nam, url, FetchPolicy::allowingLoopback().withResolver(answers),
                                GuardedGetOptions {}, [&body](const QByteArray &chunk) {
                                    body += chunk;
                                    return true;
                                }));
        QCOMPARE(result.outcome, GuardedGetResult::Outcome::Completed);
        QCOMPARE(result.status, 200);
        QCOMPARE(body, QByteArray("checked"));
        QCOMPARE(other.connections, 0);
        QCOMPARE(calls, lookups);
        const QByteArray hostHeader = "localhost:" + QByteArray::number(port);
        const QList<QByteArray> hosts(redirect ? 2 : 1, hostHeader);
        const QList<QByteArray> paths =
            redirect ? QList<QByteArray>({"/page", "/final"}) : QList<QByteArray>({"/page"});
        QCOMPARE(checked.hosts, hosts);
        QCOMPARE(checked.paths, paths);
    }

    void managerDeletedMidRequest_data()
    {
        QTest::addColumn<int>("deleteAfterMs");
        QTest::newRow("before the answer") << 150;
        QTest::newRow("at once") << 0;
    }
    void managerDeletedMidRequest()
    {
        QFETCH(int, deleteAfterMs);
        LoopbackHttpServer server;
        server.set("/slow", LoopbackHttpServer::Answer {200, "late", {}, true});
        auto nam = std::make_unique<QNetworkAccessManager>();
        GuardedGetOptions options;
        options.limit = 600ms;
        std::optional<GuardedGetResult> result;
        auto run = [&]() -> QCoro::Task<> {
            result = co_await guardedGet(*nam, QUrl(server.url(QStringLiteral("/slow"))),
                                         FetchPolicy::allowingLoopback(), options,
                                         [](const QByteArray &) { return true; });
        };
        auto running = run();
        if (deleteAfterMs > 0)
            QTRY_COMPARE_WITH_TIMEOUT(server.held(), 1, 2000);
        nam.reset();
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 2000);
        // Failed, not TimedOut: it ended with the manager, not by waiting out its limit.
        QCOMPARE(result->outcome, GuardedGetResult::Outcome::Failed);
        // Past the limit: the request's timer must not touch the deleted reply.
        QTest::qWait(800);
        server.releaseOne();
        QTest::qWait(50);
    }
};

QTEST_GUILESS_MAIN(TestGuardedGet)
#include "tst_guarded_get.moc"
