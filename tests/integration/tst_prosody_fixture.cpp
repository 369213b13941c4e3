#include "prosody_fixture.h"

#include <QCoroWebSocket>
#include <QSslError>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>
#include <QtTest>

using morvex::test::ProsodyFixture;

// The test server itself: reachable over wss with the test CA, and accounts can be made.
class TestProsodyFixture : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(ProsodyFixture::available(), "MORVEX_TEST_PROSODY_ENV not set");
        QVERIFY(morvex::test::addTestCaToDefaultSslConfiguration(ProsodyFixture::fromEnvironment().caFile()));
    }

    void wssAcceptsXmppSubprotocol()
    {
        const ProsodyFixture f = ProsodyFixture::fromEnvironment();
        QWebSocket ws;
        QWebSocketHandshakeOptions opts;
        opts.setSubprotocols({QStringLiteral("xmpp")});
        QSignalSpy connected(&ws, &QWebSocket::connected);
        ws.open(QNetworkRequest(f.wssUrl()), opts);
        QVERIFY(connected.wait(5000));
        QCOMPARE(ws.subprotocol(), QStringLiteral("xmpp"));
        ws.close();
    }

    void createsUsers()
    {
        const ProsodyFixture f = ProsodyFixture::fromEnvironment();
        const QString jid = f.createUser(QStringLiteral("fx"));
        QVERIFY(jid.endsWith(QStringLiteral("@localhost")));
        QVERIFY(f.deleteUser(jid.section(QLatin1Char('@'), 0, 0)));
    }
};

QTEST_GUILESS_MAIN(TestProsodyFixture)
#include "tst_prosody_fixture.moc"
