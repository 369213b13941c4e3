#include "data/network/invite_registration.h"
#include "manual_scheduler.h"
#include "prosody_fixture.h"
#include "temp_dir.h"
#include "wait_task.h"

#include <QFile>
#include <QProcess>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>

using namespace morvex;
using morvex::test::ManualScheduler;
using morvex::test::TempDir;
using morvex::test::waitTask;

namespace {

struct Request {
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

// A one-route HTTPS server on 127.0.0.1 that answers every request with a canned response.
class HttpsServer : public QTcpServer {
public:
    enum class Mode { Answer, Hang, Close };

    HttpsServer(const QSslCertificate &cert, const QSslKey &key) : m_cert(cert), m_key(key) { }

    Mode mode = Mode::Answer;
    QByteArray response;
    QList<Request> requests;
    int connections = 0;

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
            Request r;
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
            if (mode == Mode::Close) {
                socket->abort();
                return;
            }
            if (mode == Mode::Answer) {
                socket->write(response);
                socket->disconnectFromHost();
            }
        });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }

private:
    QSslCertificate m_cert;
    QSslKey m_key;
};

QByteArray httpResponse(const QByteArray &status, const QByteArray &contentType,
                        const QByteArray &body, const QByteArray &extra = {})
{
    QByteArray r = "HTTP/1.1 " + status + "\r\n";
    if (!contentType.isEmpty())
        r += "Content-Type: " + contentType + "\r\n";
    r += extra;
    r += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    return r + body;
}

} // namespace

// Rows built outside the test class: moc trips over the JSON literals.
static void addAnswerRows()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QString>("jid"); // empty: refused
    QTest::addColumn<QString>("error");
    QTest::newRow("utf-8 jid without charset")
        << httpResponse("200 OK", "application/json", R"({"ok":true,"jid":"юзер@localhost"})")
        << "юзер@localhost"
        << "";
    QTest::newRow("declared latin-1")
        << httpResponse("200 OK", "application/json; charset=ISO-8859-1",
                        "{\"ok\":true,\"jid\":\"j\xe9@localhost\"}")
        << "jé@localhost"
        << "";
    QTest::newRow("ok without jid")
        << httpResponse("200 OK", "application/json", R"({"ok":true})") << ""
        << "failed";
    QTest::newRow("ok as a string")
        << httpResponse("200 OK", "application/json", R"({"ok":"true","jid":"a@b"})") << ""
        << "failed";
    QTest::newRow("jid not a string")
        << httpResponse("200 OK", "application/json", R"({"ok":true,"jid":5})") << ""
        << "failed";
    QTest::newRow("username taken")
        << httpResponse("409 Conflict", "application/json", R"({"error":"username_taken"})") << ""
        << "username_taken";
    QTest::newRow("invalid token on 400")
        << httpResponse("400 Bad Request", "application/json", R"({"error":"invalid_token"})") << ""
        << "invalid_token";
    QTest::newRow("success body with another status")
        << httpResponse("201 Created", "application/json", R"({"ok":true,"jid":"a@b"})") << ""
        << "failed";
    QTest::newRow("empty error") << httpResponse("500 Internal Server Error", "application/json",
                                                 R"({"error":""})")
                                 << ""
                                 << "failed";
    QTest::newRow("html page") << httpResponse("200 OK", "text/html",
                                               "<html><body>ok</body></html>")
                               << ""
                               << "failed";
    QTest::newRow("a json list") << httpResponse("200 OK", "application/json", "[true]") << ""
                                 << "failed";
    QTest::newRow("bad utf-8") << httpResponse("200 OK", "application/json",
                                               "{\"ok\":true,\"jid\":\"a\xff@b\"}")
                               << ""
                               << "failed";
    QTest::newRow("unknown charset")
        << httpResponse("200 OK", "application/json; charset=x-nothing",
                        R"({"ok":true,"jid":"a@b"})")
        << ""
        << "failed";
}

class TestInviteRegistration : public QObject {
    Q_OBJECT
private:
    TempDir m_dir;
    std::unique_ptr<HttpsServer> m_server;

    InviteSettings settings() const
    {
        InviteSettings s;
        s.registrationBase =
            QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_server->serverPort()));
        return s;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A throw-away certificate for 127.0.0.1, trusted by this process only.
        const QString certFile = m_dir.filePath("cert.pem");
        const QString keyFile = m_dir.filePath("key.pem");
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                       keyFile, "-out", certFile});
        QVERIFY(openssl.waitForFinished(30000));
        QCOMPARE(openssl.exitCode(), 0);
        QVERIFY(morvex::test::addTestCaToDefaultSslConfiguration(certFile));
        QFile keyIn(keyFile);
        QVERIFY(keyIn.open(QIODevice::ReadOnly));
        const QSslKey key(keyIn.readAll(), QSsl::Rsa);
        QVERIFY(!key.isNull());
        m_server = std::make_unique<HttpsServer>(QSslCertificate::fromPath(certFile).value(0), key);
        QVERIFY(m_server->listen(QHostAddress::LocalHost));
    }

    void init()
    {
        m_server->mode = HttpsServer::Mode::Answer;
        m_server->requests.clear();
        m_server->connections = 0;
    }

    void requestIsCompactOrderedUtf8Json()
    {
        m_server->response =
            httpResponse("200 OK", "application/json", R"({"ok":true,"jid":"neo@localhost"})");
        const QString jid =
            waitTask(registerWithInvite(QStringLiteral("neo"), QStringLiteral("pä\"ss\\wörd"),
                                        QStringLiteral("Ab3_x-Yz"), settings()));
        QCOMPARE(jid, QStringLiteral("neo@localhost"));
        QCOMPARE(m_server->requests.size(), 1);
        const Request &r = m_server->requests.at(0);
        QCOMPARE(r.requestLine, QByteArray("POST /morvex-invite/register HTTP/1.1"));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        QCOMPARE(
            r.body,
            QString(
                "{\"username\":\"neo\",\"password\":\"pä\\\"ss\\\\wörd\",\"token\":\"Ab3_x-Yz\"}")
                .toUtf8());
    }

    void answers_data() { addAnswerRows(); }

    void answers()
    {
        QFETCH(QByteArray, response);
        QFETCH(QString, jid);
        QFETCH(QString, error);
        m_server->response = response;
        try {
            const QString got = waitTask(registerWithInvite(
                QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("Ab3_x-Yz"), settings()));
            QCOMPARE(got, jid);
            QVERIFY(error.isEmpty());
        } catch (const InviteRegisterException &e) {
            QVERIFY2(jid.isEmpty(), qPrintable(e.toString()));
            QCOMPARE(e.error(), error);
            QCOMPARE(e.toString(), "InviteRegisterException(" + error + ")");
        }
    }

    void redirectIsNotFollowed()
    {
        const QByteArray location =
            "Location: https://127.0.0.1:" + QByteArray::number(m_server->serverPort()) +
            "/elsewhere\r\n";
        m_server->response = httpResponse("307 Temporary Redirect", "", "", location);
        QVERIFY_THROWS_EXCEPTION(
            InviteRegisterException,
            waitTask(registerWithInvite(QStringLiteral("u"), QStringLiteral("p"),
                                        QStringLiteral("Ab3_x-Yz"), settings())));
        QCOMPARE(m_server->requests.size(), 1);
    }

    void noAnswerTimesOut()
    {
        ManualScheduler clock;
        m_server->mode = HttpsServer::Mode::Hang;
        auto task = registerWithInvite(QStringLiteral("u"), QStringLiteral("p"),
                                       QStringLiteral("Ab3_x-Yz"), settings(), clock);
        QTRY_COMPARE(m_server->requests.size(), 1);
        clock.advance(19999);
        QVERIFY(!task.isReady());
        clock.advance(1);
        try {
            waitTask(std::move(task));
            QFAIL("registration should time out");
        } catch (const HttpRequestException &e) {
            QVERIFY(e.isTimeout());
        }
    }

    void droppedConnectionPassesNetworkError()
    {
        m_server->mode = HttpsServer::Mode::Close;
        try {
            waitTask(registerWithInvite(QStringLiteral("u"), QStringLiteral("p"),
                                        QStringLiteral("Ab3_x-Yz"), settings()));
            QFAIL("registration should fail");
        } catch (const HttpRequestException &e) {
            QVERIFY(!e.isTimeout());
            QVERIFY(e.code() != QNetworkReply::NoError);
        }
    }

    void plainHttpEndpointIsNeverContacted()
    {
        InviteSettings s = settings();
        s.registrationBase.setScheme(QStringLiteral("http"));
        QVERIFY_THROWS_EXCEPTION(
            InviteRegisterException,
            waitTask(registerWithInvite(QStringLiteral("u"), QStringLiteral("p"),
                                        QStringLiteral("Ab3_x-Yz"), s)));
        QCoreApplication::processEvents();
        QCOMPARE(m_server->connections, 0);
    }
};

QTEST_GUILESS_MAIN(TestInviteRegistration)
#include "tst_invite_registration.moc"
