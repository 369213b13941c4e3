#include "black_hole_proxy.h"
#include "live_rig.h"

#include "xmpp/stanza.h"

#include <QCoroTask>
#include <QtTest>

#include <vector>

using namespace morvex;
using namespace morvex::test;
using namespace std::chrono_literals;

namespace {

// Shortened, so that attempts into the dead path give up quickly.
xmpp::Client::Liveness outageLimits()
{
    xmpp::Client::Liveness l;
    l.answer = 2000ms;
    l.idle = 4000ms;
    l.negotiation = 3000ms;
    return l;
}

// Bodies of the messages that reached a client, in the order they came.
struct OrderedArrivals {
    QStringList bodies;
    void attach(xmpp::Client &c)
    {
        QObject::connect(&c, &xmpp::Client::message, &c, [this](const xmpp::Message &m) {
            if (!m.body().isEmpty())
                bodies << m.body();
        });
    }
};

// A send whose outcome is kept: true once it ended, failed when it raised.
struct Send {
    std::shared_ptr<bool> done = std::make_shared<bool>(false);
    std::shared_ptr<QString> error = std::make_shared<QString>();
};

QCoro::Task<void> sendKeeping(XmppService &svc, QString to, QString body, Send s)
{
    try {
        co_await svc.sendMessage(std::move(to), std::move(body), std::nullopt, std::nullopt,
                                 std::nullopt, {});
    } catch (const std::exception &e) {
        *s.error = QString::fromUtf8(e.what());
    }
    *s.done = true;
}

// The bodies the server archived for svc's account in its conversation with peer, in the
// archive's order (a query of its own, answered as messages before the reply).
QStringList archiveOrder(XmppService &svc, const QString &peer)
{
    static int queries = 0;
    const QString queryId = QStringLiteral("order-%1").arg(++queries);
    QStringList bodies;
    xmpp::Client *client = svc.clientForTesting();
    const auto seen =
        QObject::connect(client, &xmpp::Client::message, client, [&](const xmpp::Message &m) {
            const xmpp::XmlElement result =
                m.element().firstChild(QStringLiteral("result"), QStringLiteral("urn:xmpp:mam:2"));
            if (result.isNull() || result.attribute(QStringLiteral("queryid")) != queryId)
                return;
            const xmpp::XmlElement inner =
                result.firstChild(QStringLiteral("forwarded"), QStringLiteral("urn:xmpp:forward:0"))
                    .firstChild(QStringLiteral("message"));
            const QString body = inner.childText(QStringLiteral("body"));
            if (!body.isEmpty())
                bodies << body;
        });
    const QString id = QStringLiteral("q-") + queryId;
    const auto reply = waitTask(svc.sendRawIq(
        QStringLiteral("<iq type=\"set\" id=\"%1\"><query xmlns=\"urn:xmpp:mam:2\" queryid=\"%2\">"
                       "<x xmlns=\"jabber:x:data\" type=\"submit\"><field var=\"FORM_TYPE\" "
                       "type=\"hidden\"><value>urn:xmpp:mam:2</value></field><field var=\"with\">"
                       "<value>%3</value></field></x><set xmlns=\"http://jabber.org/protocol/rsm\">"
                       "<max>100</max></set></query></iq>")
            .arg(id, queryId, peer),
        id));
    QObject::disconnect(seen);
    if (!reply || reply->attribute(QStringLiteral("type")) != QStringLiteral("result"))
        return {QStringLiteral("no archive answer")};
    return bodies;
}

} // namespace

// Messages queued while the server could not be reached leave, once it can, before anything sent
// after the reconnect, in the order they were written.
class TestOutageOrderLive : public QObject {
    Q_OBJECT

    ProsodyFixture fx;

private Q_SLOTS:
    void initTestCase() { QVERIFY(useTestServer(&fx)); }

    void queuedMessagesLeaveBeforeNewOnes()
    {
        BlackHoleProxy proxy(quint16(fx.httpPort()));
        Account a; // behind the proxy
        Account b;
        const QString aJid = fx.createUser(QStringLiteral("ooa"));
        const QString bJid = fx.createUser(QStringLiteral("oob"));
        a.tuneClient = [](xmpp::Client &c) { c.setLiveness(outageLimits()); };
        QVERIFY(connectAccount(a, aJid, ProsodyFixture::passwordFor(aJid), proxy.wsUrl()));
        QVERIFY(connectAccount(b, bJid, ProsodyFixture::passwordFor(bJid), fx.wssUrl()));
        XmppService &svc = *a.service;
        QVERIFY(QTest::qWaitFor([&] { return svc.clientForTesting()->isResumable(); }, 10000));
        OrderedArrivals atB;
        atB.attach(*b.service->clientForTesting());

        // The server becomes unreachable: the link breaks and new ones go nowhere.
        proxy.stall();
        proxy.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!svc.sessionReady(), 10000);

        std::vector<QCoro::Task<void>> tasks;
        std::vector<Send> queued(10);
        for (int n = 1; n <= 10; ++n) {
            tasks.push_back(sendKeeping(svc, bJid, numberedBody(n), queued[size_t(n - 1)]));
            QTest::qWait(15);
        }
        // Each waits for a session, then stays queued.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(queued.begin(), queued.end(), [](const Send &s) { return *s.done; }),
            15000);
        for (const Send &s : queued)
            QCOMPARE(*s.error, QStringLiteral("message still on wire queue"));

        // Reachable again: whatever is typed right after the reconnect goes after the queue.
        proxy.restore();
        svc.retryConnect();
        QTRY_VERIFY_WITH_TIMEOUT(svc.sessionReady(), 20000);
        // Five in one turn of the event loop, as a burst typed at once.
        std::vector<Send> fresh(5);
        for (int n = 11; n <= 15; ++n)
            tasks.push_back(sendKeeping(svc, bJid, numberedBody(n), fresh[size_t(n - 11)]));

        QTRY_VERIFY_WITH_TIMEOUT(atB.bodies.size() >= 15, 20000);
        QTest::qWait(500);
        QCOMPARE(atB.bodies, numberedBodies(1, 15));
        QCOMPARE(archiveOrder(*b.service, aJid), numberedBodies(1, 15));
        QTRY_VERIFY(std::all_of(fresh.begin(), fresh.end(), [](const Send &s) { return *s.done; }));
        for (const Send &s : fresh)
            QCOMPARE(*s.error, QString());
    }
};

QTEST_GUILESS_MAIN(TestOutageOrderLive)
#include "tst_outage_order_live.moc"
