// A burst of frames from the server (an archive page comes in one read) is handled over several
// turns of the event loop: nothing of it may be lost, reordered or miscounted on the way.

#include "temp_dir.h"
#include "xmpp/client.h"

#include <QSignalSpy>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

using namespace morvex;
using xmpp::Client;

namespace {

// A loopback WebSocket server that negotiates a stream with stream management, then lets the
// test write frames to the client.
class BurstServer : public QObject {
    Q_OBJECT
public:
    BurstServer() : m_server(QStringLiteral("burst"), QWebSocketServer::NonSecureMode)
    {
        m_server.setSupportedSubprotocols({QStringLiteral("xmpp")});
        QVERIFY(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QWebSocketServer::newConnection, this, [this]() {
            m_peer = m_server.nextPendingConnection();
            QObject::connect(m_peer, &QWebSocket::textMessageReceived, this, &BurstServer::onFrame);
        });
    }
    QUrl url() const
    {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1/xmpp-websocket").arg(m_server.serverPort()));
    }
    void send(const QString &t) { m_peer->sendTextMessage(t); }
    void flush() { m_peer->flush(); }
    void close() { m_peer->close(); }
    bool enabled = false;
    // Frames received after stream management was enabled.
    QStringList received;

private:
    void onFrame(const QString &frame)
    {
        if (frame.startsWith(QLatin1String("<open"))) {
            send(QStringLiteral("<open xmlns='urn:ietf:params:xml:ns:xmpp-framing' "
                                "from='localhost' id='s1' version='1.0'/>"));
            if (!m_authed)
                send(QStringLiteral(
                    "<stream:features xmlns:stream='http://etherx.jabber.org/streams'>"
                    "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                    "<mechanism>PLAIN</mechanism></mechanisms></stream:features>"));
            else
                send(QStringLiteral(
                    "<stream:features xmlns:stream='http://etherx.jabber.org/streams'>"
                    "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                    "<sm xmlns='urn:xmpp:sm:3'/></stream:features>"));
        } else if (frame.startsWith(QLatin1String("<auth"))) {
            m_authed = true;
            send(QStringLiteral("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"));
        } else if (frame.contains(QLatin1String("urn:ietf:params:xml:ns:xmpp-bind"))) {
            const QString id =
                frame.section(QStringLiteral("id=\""), 1).section(QLatin1Char('"'), 0, 0);
            send(QStringLiteral("<iq xmlns='jabber:client' type='result' id='%1'><bind "
                                "xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
                                "<jid>u@localhost/r</jid></bind></iq>")
                     .arg(id));
        } else if (frame.startsWith(QLatin1String("<enable"))) {
            send(QStringLiteral("<enabled xmlns='urn:xmpp:sm:3' id='sm1' resume='true'/>"));
            enabled = true;
        } else if (enabled) {
            received << frame;
        }
    }

    QWebSocketServer m_server;
    QWebSocket *m_peer = nullptr;
    bool m_authed = false;
};

QString burstMessage(int i)
{
    // About the size of an encrypted archive result.
    return QStringLiteral("<message xmlns='jabber:client' from='peer@localhost/x' "
                          "to='u@localhost/r' id='m%1'><body>%1 %2</body></message>")
        .arg(i)
        .arg(QString(1500, QLatin1Char('x')));
}

QList<Client::TransportState> states(const QSignalSpy &spy)
{
    QList<Client::TransportState> out;
    for (const QList<QVariant> &args : spy)
        out << args.first().value<Client::TransportState>();
    return out;
}

} // namespace

class TestXmppInbox : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void burstIsHandledWholeAndInOrder_data()
    {
        QTest::addColumn<QString>("ending");
        // The server asks for our count right behind the burst: it must count all of it.
        QTest::newRow("ack request") << QStringLiteral("ack");
        // The server closes right behind the burst: what came before the close is not dropped.
        QTest::newRow("close") << QStringLiteral("close");
    }

    void burstIsHandledWholeAndInOrder()
    {
        QFETCH(QString, ending);
        constexpr int kBurst = 400;
        test::TempDir dir;
        BurstServer server;
        Client client(QStringLiteral("localhost"), dir.path(), QStringLiteral("u@localhost/r"),
                      nullptr, QStringLiteral("pw"));
        client.setEndpoint(server.url());
        client.setTreatPlainWebSocketAsSecure(true);
        QSignalSpy st(&client, &Client::state);
        QStringList bodies;
        QList<int> stateCountAtMessage;
        QObject::connect(&client, &Client::message, this, [&](const xmpp::Message &m) {
            bodies << m.body().section(QLatin1Char(' '), 0, 0);
            stateCountAtMessage << int(st.count());
        });
        client.connect();
        QTRY_VERIFY_WITH_TIMEOUT(client.isSessionActive() && server.enabled, 5000);
        const int statesBefore = int(st.count());

        for (int i = 0; i < kBurst; ++i)
            server.send(burstMessage(i));
        if (ending == QLatin1String("ack"))
            server.send(QStringLiteral("<r xmlns='urn:xmpp:sm:3'/>"));
        server.flush();
        if (ending == QLatin1String("close"))
            server.close();

        QTRY_COMPARE_WITH_TIMEOUT(bodies.size(), kBurst, 10000);
        for (int i = 0; i < kBurst; ++i)
            QCOMPARE(bodies.at(i), QString::number(i));
        if (ending == QLatin1String("ack")) {
            QTRY_VERIFY_WITH_TIMEOUT(!server.received.filter(QStringLiteral("<a ")).isEmpty(),
                                     5000);
            const QString a = server.received.filter(QStringLiteral("<a ")).first();
            QVERIFY2(a.contains(QStringLiteral("h=\"%1\"").arg(kBurst)), qPrintable(a));
            QCOMPARE(int(st.count()), statesBefore);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(states(st).contains(Client::TransportState::ConnectionLost),
                                     5000);
            // Every message was handed over before the connection was reported lost.
            QCOMPARE(stateCountAtMessage.last(), statesBefore);
        }
    }
};

QTEST_GUILESS_MAIN(TestXmppInbox)
#include "tst_xmpp_inbox.moc"
