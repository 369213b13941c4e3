/*
 * Runs registerWithInvite against a local HTTPS server and checks the bytes it sends, how it reads
 * the answer and which exception reports a failure. An answer that does not grant the account ends
 * in InviteRegisterException with an error word; a timeout or dropped connection ends in
 * HttpRequestException. The server and the manual clock are shared by the whole run, so init()
 * resets the server's mode and records, and a test that wants an answer sets the response before
 * it sends.
 */
#include "data/network/invite_registration.h"
#include "loopback_https.h"
#include "manual_scheduler.h"
#include "prosody_fixture.h"
#include "temp_dir.h"
#include "wait_task.h"

#include <QTest>

using namespace morvex;
using morvex::test::ManualScheduler;
using morvex::test::TempDir;
using morvex::test::waitTask;

namespace {

using morvex::test::HttpRequest;

// A one-route HTTPS server on 127.0.0.1 that answers every request with a canned response.
struct HttpsServer : morvex::test::LoopbackHttpsServer {
    // Hang takes the request and sends nothing back, which leaves the client to its timeout; Close
    // drops the connection once the request is there.
    enum class Mode { Answer, Hang, Close };

    Mode mode = Mode::Answer;
    // Holds the full reply, status line and headers included. init() does not clear it, so a test
    // in Answer mode must set its own.
    QByteArray response;

    HttpsServer()
    {
        answer = [this](QSslSocket &socket, const HttpRequest &) {
            if (mode == Mode::Close)
                socket.abort();
            else if (mode == Mode::Answer)
                reply(socket, response);
        };
    }
};

// The extra text must be whole header lines, each with its own line end, since it is inserted as
// it stands. The length counts bytes, not characters: {"ok":true} gives 11, and a Cyrillic letter
// in UTF-8 adds 2.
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
    // Each row fills either jid or error and leaves the other empty; answers() relies on that to
    // tell success from refusal.
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QString>("jid"); // empty: refused
    QTest::addColumn<QString>("error");
    QTest::newRow("utf-8 jid without charset")
        << httpResponse("200 OK", "application/json", R"({"ok":true,"jid":"юзер@localhost"})")
        << "юзер@localhost"
        << "";
    // The byte E9 is é in Latin-1 but is not valid UTF-8 before an @, so the row passes only if
    // the declared charset is used.
    QTest::newRow("declared latin-1")
        << httpResponse("200 OK", "application/json; charset=ISO-8859-1",
                        "{\"ok\":true,\"jid\":\"j\xe9@localhost\"}")
        << "jé@localhost"
        << "";
    QTest::newRow("ok without jid")
        << httpResponse("200 OK", "application/json", R"({"ok":true})") << ""
        << "failed";
    // Only the JSON value true counts as success, not the text "true".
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
    // The body alone would be a success; the status 201 is what turns it into a refusal.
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
    // FF cannot occur in UTF-8. The answer is refused rather than accepted with a replacement
    // character in the jid.
    QTest::newRow("bad utf-8") << httpResponse("200 OK", "application/json",
                                               "{\"ok\":true,\"jid\":\"a\xff@b\"}")
                               << ""
                               << "failed";
    // The body is plain ASCII and would read the same in UTF-8, so the refusal comes from the
    // charset name alone.
    QTest::newRow("unknown charset")
        << httpResponse("200 OK", "application/json; charset=x-nothing",
                        R"({"ok":true,"jid":"a@b"})")
        << ""
        << "failed";
}

class TestInviteRegistration : public QObject {
    Q_OBJECT
private:
    // Declared before m_server, so it is destroyed after it and the directory given to start()
    // outlasts the server.
    TempDir m_dir;
    // Outlives every request of the run: a request left waiting by a failed check still holds it.
    ManualScheduler m_clock;
    std::unique_ptr<HttpsServer> m_server;

    // Needs a started server, because the port is read from it at the time of the call.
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
        m_server = std::make_unique<HttpsServer>();
        QVERIFY(m_server->start(m_dir.path()));
    }

    // Qt Test calls this before each test function and each data row, so the request counts below
    // start at zero.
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
        const HttpRequest &r = m_server->requests.at(0);
        QCOMPARE(r.requestLine, QByteArray("POST /morvex-invite/register HTTP/1.1"));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        // Compared as bytes, so key order, missing blanks and escaping all matter. The quote and
        // the backslash in the password each arrive with a backslash in front, while ä and ö stay
        // as UTF-8.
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
        // Both ways out check the row: a value returned where a refusal is due differs from the
        // empty jid, and an exception where a jid is due fails on jid.isEmpty() and prints its
        // text.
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
        // The target is this same server, so a followed redirect would show up as a second
        // request. A 307 asks for the same method and body again, which here would repeat the
        // password.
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
        ManualScheduler &clock = m_clock;
        m_server->mode = HttpsServer::Mode::Hang;
        // The task is kept instead of awaited at once, so that the test can move the clock while
        // the request hangs.
        auto task = registerWithInvite(QStringLiteral("u"), QStringLiteral("p"),
                                       QStringLiteral("Ab3_x-Yz"), settings(), clock);
        // A first TLS handshake on a loaded machine can take seconds.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests.size(), 1, 30000);
        // The limit is 20000 ms: at 19999 the task must still be waiting, and one more millisecond
        // ends it.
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
            // A timeout arrives as the same exception type, so isTimeout() has to tell the two
            // apart.
            QVERIFY(!e.isTimeout());
            QVERIFY(e.code() != QNetworkReply::NoError);
        }
    }

    void plainHttpEndpointIsNeverContacted()
    {
        InviteSettings s = settings();
        // Host and port stay those of the running server, so an attempt to connect would reach it.
        s.registrationBase.setScheme(QStringLiteral("http"));
        QVERIFY_THROWS_EXCEPTION(
            InviteRegisterException,
            waitTask(registerWithInvite(QStringLiteral("u"), QStringLiteral("p"),
                                        QStringLiteral("Ab3_x-Yz"), s)));
        // Gives the server a chance to take in a pending connection before the count is read.
        QCoreApplication::processEvents();
        // Counts connections, not requests: plain HTTP sent to a TLS port would not become a
        // readable request, so an empty request list would prove nothing.
        QCOMPARE(m_server->connections, 0);
    }
};

QTEST_GUILESS_MAIN(TestInviteRegistration)
#include "tst_invite_registration.moc"
