#include "temp_dir.h"
#include "xmpp/client.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

using namespace morvex;
using xmpp::Client;

namespace {

// A loopback WebSocket server that negotiates just enough of a stream (PLAIN, bind, stream
// management) and then sends whatever frame the test wants.
class FakeServer : public QObject {
    Q_OBJECT
public:
    FakeServer() : m_server(QStringLiteral("fake"), QWebSocketServer::NonSecureMode)
    {
        m_server.setSupportedSubprotocols({QStringLiteral("xmpp")});
        QVERIFY(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QWebSocketServer::newConnection, this, [this]() {
            m_peer = m_server.nextPendingConnection();
            QObject::connect(m_peer, &QWebSocket::textMessageReceived, this, &FakeServer::onFrame);
        });
    }
    QUrl url() const
    {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1/xmpp-websocket").arg(m_server.serverPort()));
    }
    void sendText(const QString &t) { m_peer->sendTextMessage(t); }
    // Frames received after the stream was negotiated.
    QStringList received;
    void sendBinary(const QByteArray &b) { m_peer->sendBinaryMessage(b); }
    // Sent instead of the stream features when set.
    QString badFeatures;
    bool badAsBinary = false;

private:
    void onFrame(const QString &frame)
    {
        if (frame.startsWith(QLatin1String("<open"))) {
            sendText(
                QStringLiteral("<open xmlns='urn:ietf:params:xml:ns:xmpp-framing' from='localhost' "
                               "id='s1' version='1.0'/>"));
            if (!badFeatures.isEmpty()) {
                if (badAsBinary)
                    sendBinary(badFeatures.toUtf8());
                else
                    sendText(badFeatures);
                return;
            }
            if (!m_authed)
                sendText(QStringLiteral(
                    "<stream:features xmlns:stream='http://etherx.jabber.org/streams'>"
                    "<mechanisms "
                    "xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism>"
                    "</mechanisms></stream:features>"));
            else
                sendText(QStringLiteral(
                    "<stream:features xmlns:stream='http://etherx.jabber.org/streams'>"
                    "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                    "<sm xmlns='urn:xmpp:sm:3'/></stream:features>"));
        } else if (frame.startsWith(QLatin1String("<auth"))) {
            m_authed = true;
            sendText(QStringLiteral("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"));
        } else if (frame.contains(QLatin1String("urn:ietf:params:xml:ns:xmpp-bind"))) {
            const QString id =
                frame.section(QStringLiteral("id=\""), 1).section(QLatin1Char('"'), 0, 0);
            sendText(
                QStringLiteral("<iq xmlns='jabber:client' type='result' id='%1'><bind "
                               "xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>u@localhost/r</jid>"
                               "</bind></iq>")
                    .arg(id));
        } else if (frame.startsWith(QLatin1String("<enable"))) {
            sendText(QStringLiteral("<enabled xmlns='urn:xmpp:sm:3' id='sm1' resume='true'/>"));
        } else {
            received << frame;
        }
    }

    QWebSocketServer m_server;
    QWebSocket *m_peer = nullptr;
    bool m_authed = false;
};

QList<Client::TransportState> states(const QSignalSpy &spy)
{
    QList<Client::TransportState> out;
    for (const QList<QVariant> &args : spy)
        out << args.first().value<Client::TransportState>();
    return out;
}

} // namespace

// Faulty frames from a server close the stream with a state event; nothing crashes or hangs.
class TestXmppBadServer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void badFrameClosesStream_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<bool>("binary");
        QTest::addColumn<bool>("duringNegotiation");
        const QString bigBody = QString(int(Client::kMaxFrameBytes), QLatin1Char('x'));
        const QString bomb = QStringLiteral(
            "<!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
            "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><message "
            "xmlns='jabber:client'><body>&c;</body></message>");
        for (bool during : {false, true}) {
            const char *phase = during ? "features" : "session";
            QTest::addRow("malformed/%s", phase)
                << QStringLiteral("<message xmlns='jabber:client'><body>open") << false << during;
            QTest::addRow("entity bomb/%s", phase) << bomb << false << during;
            QTest::addRow("oversized/%s", phase)
                << QStringLiteral("<message xmlns='jabber:client'><body>%1</body></message>")
                       .arg(bigBody)
                << false << during;
            QTest::addRow("deeply nested/%s", phase)
                << QStringLiteral("<a>").repeated(20000) << false << during;
            QTest::addRow("binary/%s", phase) << QStringLiteral("<presence/>") << true << during;
            QTest::addRow("undeclared prefix/%s", phase)
                << QStringLiteral("<x:message/>") << false << during;
        }
    }

    void badFrameClosesStream()
    {
        QFETCH(QString, frame);
        QFETCH(bool, binary);
        QFETCH(bool, duringNegotiation);
        test::TempDir dir;
        FakeServer server;
        if (duringNegotiation) {
            server.badFeatures = frame;
            server.badAsBinary = binary;
        }
        Client client(QStringLiteral("localhost"), dir.path(), QStringLiteral("u@localhost/r"),
                      nullptr, QStringLiteral("pw"));
        client.setEndpoint(server.url());
        client.setTreatPlainWebSocketAsSecure(true);
        QSignalSpy st(&client, &Client::state);
        QSignalSpy negotiated(&client, &Client::streamNegotiated);
        client.connect();
        if (!duringNegotiation) {
            QVERIFY(negotiated.wait(5000));
            if (binary)
                server.sendBinary(frame.toUtf8());
            else
                server.sendText(frame);
        }
        const auto expected = duringNegotiation ? Client::TransportState::ConnectionFailed
                                                : Client::TransportState::ConnectionLost;
        QTRY_VERIFY_WITH_TIMEOUT(states(st).contains(expected), 10000);
        QVERIFY(!client.isSessionActive());
        QCOMPARE(negotiated.count(), duringNegotiation ? 0 : 1);
        QCOMPARE(states(st).count(expected), 1);
    }

    // Any contact can make the server relay a deeply nested stanza: it costs that stanza only.
    void deeplyNestedStanzaIsDroppedAlone_data()
    {
        QTest::addColumn<QString>("stanza");
        QTest::addColumn<bool>("answered");
        const QString deep =
            QStringLiteral("<a>").repeated(30000) + QStringLiteral("</a>").repeated(30000);
        QTest::newRow("message")
            << QStringLiteral(
                   "<message xmlns='jabber:client' from='x@localhost/r'><body>b</body>%1</message>")
                   .arg(deep)
            << false;
        QTest::newRow("presence")
            << QStringLiteral("<presence xmlns='jabber:client' from='x@localhost/r'>%1</presence>")
                   .arg(deep)
            << false;
        QTest::newRow("iq request")
            << QStringLiteral("<iq xmlns='jabber:client' type='get' id='deep-q' "
                              "from='x@localhost/r'><q xmlns='urn:x'>%1</q></iq>")
                   .arg(deep)
            << true;
        QTest::newRow("just over the limit")
            << QStringLiteral("<message xmlns='jabber:client' from='x@localhost/r'>%1</message>")
                   .arg(QStringLiteral("<a>").repeated(64) + QStringLiteral("</a>").repeated(64))
            << false;
    }
    void deeplyNestedStanzaIsDroppedAlone()
    {
        QFETCH(QString, stanza);
        QFETCH(bool, answered);
        test::TempDir dir;
        FakeServer server;
        Client client(QStringLiteral("localhost"), dir.path(), QStringLiteral("u@localhost/r"),
                      nullptr, QStringLiteral("pw"));
        client.setEndpoint(server.url());
        client.setTreatPlainWebSocketAsSecure(true);
        QSignalSpy st(&client, &Client::state);
        QSignalSpy negotiated(&client, &Client::streamNegotiated);
        QSignalSpy messages(&client, &Client::message);
        client.connect();
        QVERIFY(negotiated.wait(5000));
        server.sendText(stanza);
        server.sendText(QStringLiteral(
            "<message xmlns='jabber:client' from='x@localhost/r'><body>next</body></message>"));
        QVERIFY(messages.wait(5000));
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first().value<xmpp::Message>().body(), QStringLiteral("next"));
        QVERIFY(client.isSessionActive());
        QVERIFY(!states(st).contains(Client::TransportState::ConnectionLost));
        if (answered)
            QTRY_VERIFY_WITH_TIMEOUT(server.received.filter(QStringLiteral("deep-q"))
                                         .join(QString())
                                         .contains(QStringLiteral("policy-violation")),
                                     5000);
    }

    void largeFrameWithinLimitIsAccepted()
    {
        test::TempDir dir;
        FakeServer server;
        Client client(QStringLiteral("localhost"), dir.path(), QStringLiteral("u@localhost/r"),
                      nullptr, QStringLiteral("pw"));
        client.setEndpoint(server.url());
        client.setTreatPlainWebSocketAsSecure(true);
        QSignalSpy negotiated(&client, &Client::streamNegotiated);
        QSignalSpy messages(&client, &Client::message);
        client.connect();
        QVERIFY(negotiated.wait(5000));
        const QString attr(900 * 1024, QLatin1Char('a'));
        server.sendText(
            QStringLiteral(
                "<message xmlns='jabber:client' from='x@localhost' a='%1'><body>b</body></message>")
                .arg(attr));
        QVERIFY(messages.wait(5000));
        QVERIFY(client.isSessionActive());
    }

    void plainRefusedOnInsecureTransport()
    {
        // Without the test flag ws:// is not secure: PLAIN is never tried.
        test::TempDir dir;
        FakeServer server;
        Client client(QStringLiteral("localhost"), dir.path(), QStringLiteral("u@localhost/r"),
                      nullptr, QStringLiteral("pw"));
        client.setEndpoint(server.url());
        QSignalSpy st(&client, &Client::state);
        QSignalSpy failed(&client, &Client::failedAuthentication);
        client.connect();
        QTRY_VERIFY_WITH_TIMEOUT(states(st).contains(Client::TransportState::ConnectionFailed),
                                 5000);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first().first().toString(),
                 QStringLiteral("no usable authentication mechanism"));
    }
};

QTEST_GUILESS_MAIN(TestXmppBadServer)
#include "tst_xmpp_bad_server.moc"
