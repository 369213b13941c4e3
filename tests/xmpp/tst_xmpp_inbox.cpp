// A burst of frames from the server (an archive page comes in one read) is handled over several
// turns of the event loop: nothing of it may be lost, reordered or miscounted on the way.

#include "scripted_xmpp_server.h"
#include "xmpp_test_util.h"

#include <QSignalSpy>
#include <QtTest>

using namespace morvex;
using test::states;
using xmpp::Client;

namespace {

QString burstMessage(int i)
{
    // About the size of an encrypted archive result.
    return QStringLiteral("<message xmlns='jabber:client' from='peer@localhost/x' "
                          "to='u@localhost/r' id='m%1'><body>%1 %2</body></message>")
        .arg(i)
        .arg(QString(1500, QLatin1Char('x')));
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
        test::ScriptedXmppServer server;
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
            server.sendText(burstMessage(i));
        if (ending == QLatin1String("ack"))
            server.sendText(QStringLiteral("<r xmlns='urn:xmpp:sm:3'/>"));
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
