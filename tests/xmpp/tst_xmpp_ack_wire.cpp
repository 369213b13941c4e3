#include "manual_scheduler.h"
#include "xmpp/tcp_ack.h"
#include "xmpp_test_util.h"

#include <QCoroTask>
#include <QTcpServer>
#include <QTcpSocket>

using namespace morvex;
using namespace morvex::test;
using xmpp::Client;

// What the client does on the wire so that a server running Nagle on its socket to us does not
// hold our next stanza: received frames are acknowledged on the TCP level at once, and what waits
// for nobody does not draw a lone stream-management answer from the server.
class TestXmppAckWire : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(ProsodyFixture::available(), "MORVEX_TEST_PROSODY_ENV not set");
        m_fixture = ProsodyFixture::fromEnvironment();
        QVERIFY(addTestCaToDefaultSslConfiguration(m_fixture.caFile()));
    }

    void quickAcknowledgementOnALoopbackSocket()
    {
        QVERIFY(!xmpp::acknowledgeReadNow(-1));
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(client.waitForConnected(5000));
        QVERIFY(server.waitForNewConnection(5000));
        std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
        QVERIFY(accepted);
        accepted->write("x");
        QVERIFY(accepted->waitForBytesWritten(5000));
        QVERIFY(client.waitForReadyRead(5000));
        QCOMPARE(client.readAll(), QByteArray("x"));
#if defined(Q_OS_LINUX)
        QVERIFY(xmpp::acknowledgeReadNow(client.socketDescriptor()));
#else
        QVERIFY(!xmpp::acknowledgeReadNow(client.socketDescriptor()));
#endif
        // A socket that is no TCP socket refuses it.
        QFile file(QCoreApplication::applicationFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!xmpp::acknowledgeReadNow(file.handle()));
    }

    // The socket under the TLS WebSocket is found, and the frames the server sends are
    // acknowledged at once for as long as the stream lives.
    void framesFromTheServerAreAcknowledgedAtOnce()
    {
#if !defined(Q_OS_LINUX)
        QSKIP("quick acknowledgements are set on Linux only");
#endif
        TempDir dir;
        const QString jid = m_fixture.createUser(QStringLiteral("quick"));
        auto c = makeClient(m_fixture, jid, dir.path(), QStringLiteral("q"));
        QVERIFY(!c->isAcknowledgingReadsAtOnce());
        QVERIFY(connectAndWait(*c));
        QVERIFY(c->isAcknowledgingReadsAtOnce());
        c->abortTransportForTesting();
        QVERIFY(!c->isAcknowledgingReadsAtOnce());
        QVERIFY(connectAndWait(*c));
        QVERIFY(c->isAcknowledgingReadsAtOnce());
        QCoro::waitFor(c->disconnect());
        QVERIFY(!c->isAcknowledgingReadsAtOnce());
    }

    void noticesWaitForABulkRequest_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<bool>("awaited");
        QTest::newRow("our receipt")
            << QStringLiteral("<received xmlns='urn:xmpp:receipts:0' id='x'/>") << false;
        QTest::newRow("plain receipt")
            << QStringLiteral("<received xmlns='urn:xmpp:receipts' id='x'/>") << false;
        QTest::newRow("read marker")
            << QStringLiteral("<displayed xmlns='urn:xmpp:chat-markers:0' id='x'/>") << false;
        QTest::newRow("typing") << QStringLiteral(
                                       "<composing xmlns='http://jabber.org/protocol/chatstates'/>")
                                << false;
        QTest::newRow("body with a receipt request")
            << QStringLiteral("<body>hi</body><request xmlns='urn:xmpp:receipts:0'/>") << true;
    }

    // A message someone waits for is confirmed right after its burst; a notice is not asked for
    // until the bulk timer (or a count of them), so the server sends no lone answer for it.
    void noticesWaitForABulkRequest()
    {
        QFETCH(QString, payload);
        QFETCH(bool, awaited);
        TempDir dirA;
        TempDir dirB;
        ManualScheduler clock;
        const QString aJid = m_fixture.createUser(QStringLiteral("noticea"));
        const QString bJid = m_fixture.createUser(QStringLiteral("noticeb"));
        auto a = makeClient(m_fixture, aJid, dirA.path(), QStringLiteral("n"), {}, &clock);
        auto b = makeClient(m_fixture, bJid, dirB.path(), QStringLiteral("peer"));
        QVERIFY(connectAndWait(*a));
        QVERIFY(connectAndWait(*b));
        QTRY_VERIFY_WITH_TIMEOUT(a->isStreamManaged(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(a->unackedCount(), 0, 5000);
        for (int i = 0; i < 3; ++i)
            QVERIFY(a->sendRaw(QStringLiteral("<message to='%1' type='chat' id='n%2'>%3</message>")
                                   .arg(b->boundJid())
                                   .arg(i)
                                   .arg(payload)));
        if (awaited) {
            QTRY_COMPARE_WITH_TIMEOUT(a->unackedCount(), 0, 5000);
        } else {
            QTest::qWait(500);
            QCOMPARE(a->unackedCount(), 3);
            clock.advance(2000);
            QTRY_COMPARE_WITH_TIMEOUT(a->unackedCount(), 0, 5000);
        }
        QCoro::waitFor(a->disconnect());
        QCoro::waitFor(b->disconnect());
    }

private:
    ProsodyFixture m_fixture;
};

QTEST_GUILESS_MAIN(TestXmppAckWire)
#include "tst_xmpp_ack_wire.moc"
