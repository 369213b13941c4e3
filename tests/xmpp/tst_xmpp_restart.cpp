#include "xmpp_test_util.h"

#include <QCoroTask>

using namespace morvex;
using namespace morvex::test;
using xmpp::Client;

// After a server restart the old session is gone: resumption fails, a fresh bind follows and
// the client reports a new session. Messages the server never acknowledged are sent again.
class TestXmppRestart : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(ProsodyFixture::available(), "MORVEX_TEST_PROSODY_ENV not set");
        m_fixture = ProsodyFixture::fromEnvironment();
        QVERIFY(addTestCaToDefaultSslConfiguration(m_fixture.caFile()));
    }

    void resumptionFailsAfterRestart()
    {
        TempDir dir;
        const QString jid = m_fixture.createUser(QStringLiteral("rs"));
        auto c = makeClient(m_fixture, jid, dir.path(), QStringLiteral("r1"));
        QVERIFY(connectAndWait(*c));
        QSignalSpy st(c.get(), &Client::state);
        QVERIFY(m_fixture.restart());
        QTRY_VERIFY_WITH_TIMEOUT(!st.isEmpty(), 10000);
        QCOMPARE(st.last().first().value<Client::TransportState>(),
                 Client::TransportState::ConnectionLost);
        QVERIFY(c->isResumable());

        QSignalSpy negotiated(c.get(), &Client::streamNegotiated);
        c->connect();
        QVERIFY(negotiated.wait(10000));
        QCOMPARE(negotiated.count(), 1);
        QCOMPARE(negotiated.first().first().toBool(), false); // a new session
        QCOMPARE(c->boundJid(), jid + QStringLiteral("/r1"));
        const xmpp::IqOutcome outcome = QCoro::waitFor(c->request(
            xmpp::Iq(xmpp::Iq::Type::Get, {},
                     xmpp::XmlElement(QStringLiteral("ping"), QStringLiteral("urn:xmpp:ping"))),
            5));
        QCOMPARE(outcome.kind, xmpp::IqOutcome::Kind::Result);
        QCoro::waitFor(c->disconnect());
    }

private:
    ProsodyFixture m_fixture;
};

QTEST_GUILESS_MAIN(TestXmppRestart)
#include "tst_xmpp_restart.moc"
