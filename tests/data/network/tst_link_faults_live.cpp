#include "black_hole_proxy.h"
#include "live_rig.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;
using namespace std::chrono_literals;

namespace {

// Shortened for the test; the product's are 20 s, 60 s and 30 s.
xmpp::Client::Liveness testLimits()
{
    xmpp::Client::Liveness l;
    l.answer = 2000ms;
    l.idle = 4000ms;
    l.negotiation = 3000ms;
    return l;
}

QString rawMessage(const QString &to, const QString &id, const QString &body)
{
    return QStringLiteral("<message to=\"%1\" type=\"chat\" id=\"%2\"><body>%3</body>"
                          "<origin-id xmlns=\"urn:xmpp:sid:0\" id=\"%2\"/></message>")
        .arg(to, id, body);
}

QList<XmppEventType> stateTypes(const QSignalSpy &spy, qsizetype from = 0)
{
    QList<XmppEventType> out;
    for (qsizetype i = from; i < spy.size(); ++i)
        out << spy.at(i).at(0).value<XmppEvent>().type;
    return out;
}

// Copies of a message (by id) that reached a client, as stanzas.
struct Arrivals {
    QStringList ids;
    void attach(xmpp::Client &c)
    {
        QObject::connect(&c, &xmpp::Client::message, &c, [this](const xmpp::Message &m) {
            if (!m.body().isEmpty())
                ids << m.element().attribute(QStringLiteral("id"));
        });
    }
};

} // namespace

// A path that goes dead without closing, or is reset, is noticed within the limits; the session
// is resumed once the path works, and nothing is lost or arrives twice.
class TestLinkFaultsLive : public QObject {
    Q_OBJECT

    ProsodyFixture fx;

    struct Pair {
        Account a; // behind the proxy
        Account b;
        QString aJid;
        QString bJid;
        std::unique_ptr<QSignalSpy> statesA;
    };

    bool start(Pair &p, BlackHoleProxy &proxy)
    {
        p.aJid = fx.createUser(QStringLiteral("lfa"));
        p.bJid = fx.createUser(QStringLiteral("lfb"));
        p.a.tuneClient = [](xmpp::Client &c) { c.setLiveness(testLimits()); };
        if (!connectAccount(p.a, p.aJid, ProsodyFixture::passwordFor(p.aJid), proxy.wsUrl()) ||
            !connectAccount(p.b, p.bJid, ProsodyFixture::passwordFor(p.bJid), fx.wssUrl()))
            return false;
        p.statesA = std::make_unique<QSignalSpy>(p.a.service.get(), &XmppService::state);
        // Resumable, and no archive pass still running over the path.
        return QTest::qWaitFor([&] { return p.a.service->clientForTesting()->isResumable(); },
                               10000);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(useTestServer(&fx)); }

    void stalledPathIsNoticedAndTheSessionResumed()
    {
        BlackHoleProxy proxy(quint16(fx.httpPort()));
        Pair p;
        QVERIFY(start(p, proxy));
        xmpp::Client &client = *p.a.service->clientForTesting();
        Arrivals atA, atB;
        atA.attach(client);
        atB.attach(*p.b.service->clientForTesting());
        QSignalSpy negotiated(&client, &xmpp::Client::streamNegotiated);

        proxy.stall();
        QElapsedTimer since;
        since.start();
        // Both ways while the path is dead: A's copy waits unconfirmed in its queue, B's in the
        // server's queue for A.
        QVERIFY(
            client.sendRaw(rawMessage(p.bJid, QStringLiteral("a-1"), QStringLiteral("from A"))));
        QVERIFY(p.b.service->clientForTesting()->sendRaw(
            rawMessage(p.aJid, QStringLiteral("b-1"), QStringLiteral("from B"))));

        // Noticed within the answer limit, then shown as connecting.
        QTRY_VERIFY_WITH_TIMEOUT(stateTypes(*p.statesA).contains(XmppEventType::disconnected),
                                 8000);
        QVERIFY2(since.elapsed() < 2000 + 2500, qPrintable(QString::number(since.elapsed())));
        QTRY_VERIFY(stateTypes(*p.statesA).contains(XmppEventType::reconnecting));
        QVERIFY(!p.a.service->sessionReady());

        // Attempts into the dead path give up by themselves; once it works, the session resumes.
        QTest::qWait(4000);
        QVERIFY(proxy.connections() >= 2);
        QVERIFY(!p.a.service->sessionReady());
        proxy.restore();
        QTRY_VERIFY_WITH_TIMEOUT(p.a.service->sessionReady(), 30000);
        QCOMPARE(negotiated.size(), 1);
        QCOMPARE(negotiated.first().first().toBool(), true);

        QTRY_VERIFY(rowsWith(p.b, p.aJid, QStringLiteral("from A")).size() == 1);
        QTRY_VERIFY(rowsWith(p.a, p.bJid, QStringLiteral("from B")).size() == 1);
        QTest::qWait(1000);
        QCOMPARE(atB.ids.count(QStringLiteral("a-1")), 1);
        QCOMPARE(atA.ids.count(QStringLiteral("b-1")), 1);
        QCOMPARE(rowsWith(p.b, p.aJid, QStringLiteral("from A")).size(), 1);
        QCOMPARE(rowsWith(p.a, p.bJid, QStringLiteral("from B")).size(), 1);
        // The server confirmed what it got again (stanzas nobody waits for are confirmed in
        // bulk, a little later).
        QVERIFY(!client.unackedMessageIds().contains(QStringLiteral("a-1")));
        QTRY_COMPARE_WITH_TIMEOUT(client.unackedCount(), 0, 8000);
    }

    // A quiet session notices a dead path too: the idle check gets no answer.
    void quietStalledPathIsNoticed()
    {
        BlackHoleProxy proxy(quint16(fx.httpPort()));
        Pair p;
        QVERIFY(start(p, proxy));
        proxy.stall();
        QElapsedTimer since;
        since.start();
        QTRY_VERIFY_WITH_TIMEOUT(stateTypes(*p.statesA).contains(XmppEventType::disconnected),
                                 15000);
        // At most idle plus answer after the last frame received.
        QVERIFY2(since.elapsed() < 4000 + 2000 + 1500,
                 qPrintable(QString::number(since.elapsed())));
        proxy.restore();
        QTRY_VERIFY_WITH_TIMEOUT(p.a.service->sessionReady(), 30000);
    }

    void resetPathResumesWithinSeconds()
    {
        BlackHoleProxy proxy(quint16(fx.httpPort()));
        Pair p;
        QVERIFY(start(p, proxy));
        xmpp::Client &client = *p.a.service->clientForTesting();
        Arrivals atA;
        atA.attach(client);
        QSignalSpy negotiated(&client, &xmpp::Client::streamNegotiated);

        proxy.reset();
        QElapsedTimer since;
        since.start();
        QVERIFY(p.b.service->clientForTesting()->sendRaw(
            rawMessage(p.aJid, QStringLiteral("b-2"), QStringLiteral("across a reset"))));
        QTRY_VERIFY_WITH_TIMEOUT(stateTypes(*p.statesA).contains(XmppEventType::disconnected),
                                 3000);
        QTRY_VERIFY_WITH_TIMEOUT(p.a.service->sessionReady(), 10000);
        QVERIFY2(since.elapsed() < 6000, qPrintable(QString::number(since.elapsed())));
        QCOMPARE(negotiated.size(), 1);
        QCOMPARE(negotiated.first().first().toBool(), true);
        QTRY_VERIFY(rowsWith(p.a, p.bJid, QStringLiteral("across a reset")).size() == 1);
        QTest::qWait(1000);
        QCOMPARE(atA.ids.count(QStringLiteral("b-2")), 1);
        QCOMPARE(rowsWith(p.a, p.bJid, QStringLiteral("across a reset")).size(), 1);
    }
};

QTEST_MAIN(TestLinkFaultsLive)
#include "tst_link_faults_live.moc"
