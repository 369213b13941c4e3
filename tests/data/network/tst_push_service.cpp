/*
 * Checks how XmppService works with the push bridge and with the link-preview hook. A fake host
 * plays the platform side of MorvexPush: it calls the handler the bridge gives it and records what
 * the bridge asks for. One test counts connection attempts at a server that never answers, with
 * the retry clock under its control; the other sends real messages between three accounts.
 * MorvexPush keeps its state outside the test object, so it is reset and given the host anew
 * before each test.
 */
#include "data/network/features/morvex_push.h"
#include "data/network/push_host.h"
#include "data/network/stanza_builder.h"
#include "live_rig.h"
#include "manual_scheduler.h"
#include "prosody_fixture.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

// Covers both directions of the bridge: invoke() takes calls from the application and call() plays
// those coming from the platform. call() needs a handler, so the host has to be set on MorvexPush
// first.
class FakePushHost : public PushHost {
public:
    QStringList cleared;
    Handler handler;
    QCoro::Task<QVariant> invoke(QString method, QVariant argument) override
    {
        if (method == QLatin1String("clearChat"))
            cleared.append(argument.toString());
        co_return QVariant();
    }
    void setHandler(Handler h) override { handler = std::move(h); }
    void call(const QString &method, const QVariant &argument = {})
    {
        // Waits for the handler's task, so what the listeners did can be checked right after
        // call() returns.
        waitTask(handler(method, argument));
    }
};

// Accepts connections, never answers, and counts them: every connect attempt of the client is
// one.
class CountingServer {
public:
    CountingServer()
    {
        // Port 0 lets the system pick a free one, which url() then reads back.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this]() {
            // One signal may stand for several waiting connections, so all of them are taken. The
            // sockets stay open without a reply, which leaves the client's WebSocket handshake
            // unfinished.
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                s->setParent(&m_server);
                ++count;
            }
        });
    }
    QUrl url() const
    {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1/xmpp-websocket").arg(m_server.serverPort()));
    }
    int count = 0;

private:
    QTcpServer m_server;
};

struct Prefetch {
    QString text;
    bool fromArchive = false;
};

// Like Account::make, with the link-preview hook.
XmppService &makeService(Account &acc, const QString &jid, const QUrl &endpoint,
                         QList<Prefetch> *prefetched, Scheduler *scheduler = nullptr)
{
    if (!acc.db)
        acc.openStore(jid);
    XmppServiceOptions o;
    o.scheduler = scheduler;
    o.logger = acc.log.logger();
    // The endpoint is captured by value, because the options may be used after this function has
    // returned. The plain-socket exception applies to ws addresses such as CountingServer's, not
    // to the fixture's wss one.
    o.configureClient = [endpoint](xmpp::Client &c) {
        c.setEndpoint(endpoint);
        c.setTreatPlainWebSocketAsSecure(endpoint.scheme() == QLatin1String("ws"));
    };
    if (prefetched) {
        o.prefetchLinkPreview = [prefetched](const QString &text, bool fromArchive) {
            prefetched->append({text, fromArchive});
        };
    }
    // The service belongs to acc, and one made earlier for the same acc is destroyed here.
    acc.service = std::make_unique<XmppService>(acc.db.get(), QStringLiteral("localhost"),
                                                acc.dir.path(), jid, std::nullopt, nullptr,
                                                ProsodyFixture::passwordFor(jid), o);
    return *acc.service;
}

// Goes through everything recorded so far, so a connection made before this call counts too. The
// spy has to exist before connect() is called.
bool waitConnected(QSignalSpy &states)
{
    return QTest::qWaitFor(
        [&] {
            for (const auto &args : states)
                if (args.at(0).value<XmppEvent>().type == XmppEventType::connected)
                    return true;
            return false;
        },
        10000);
}

// Counts messages from all peers together, so a caller compares the number before and after.
int messagesIn(const QSignalSpy &spy)
{
    int n = 0;
    for (const auto &args : spy)
        if (args.at(0).value<XmppEvent>().type == XmppEventType::message)
            ++n;
    return n;
}

} // namespace

// The messaging service's side of the push bridge, and the link-preview hook.
class TestPushService : public QObject {
    Q_OBJECT

    FakePushHost host;

private Q_SLOTS:
    void initTestCase() { QVERIFY(useTestServer()); }

    void init()
    {
        // Reset comes first, so that listeners and waiting taps of the previous test are gone
        // before the emptied host is set again.
        MorvexPush::resetForTesting();
        host = {};
        MorvexPush::setHost(&host);
    }

    void cleanupTestCase() { MorvexPush::resetForTesting(); }

    // A tap opens that conversation through the frame's listener; after sign-out nothing of the
    // old login runs, and the signed-out service never connects again.
    void tapsAndTeardown()
    {
        CountingServer server;
        ManualScheduler clock;
        Account acc;
        XmppService &svc =
            makeService(acc, QStringLiteral("tap@localhost"), server.url(), nullptr, &clock);
        // Becomes null when the service is destroyed, which is why the listeners check it before
        // each use.
        QPointer<XmppService> current(&svc);
        // What the application frame binds for each login.
        MorvexPush::listenTaps([current](const QString &jid) {
            if (current)
                current->setActiveConversation(jid);
        });
        int resumes = 0;
        MorvexPush::listenSystemResume([current, &resumes]() -> QCoro::Task<void> {
            // Counted before the check for a service, so the number shows whether the listener ran
            // at all.
            ++resumes;
            if (current)
                current->onSystemResume();
            co_return;
        });
        waitTask(svc.connect());
        QTRY_COMPARE(server.count, 1);

        // The tap carries a full address with a capital letter. The conversation opened is the
        // bare, lower-case one, bob@localhost.
        host.call(QStringLiteral("tapped"), QStringLiteral("Bob@localhost/phone"));
        QCOMPARE(svc.activeConversation().value_or(QString()), QStringLiteral("bob@localhost"));
        // The clock has not moved since the first attempt, so the second connection comes from the
        // resume and not from a retry timer.
        host.call(QStringLiteral("systemResume"));
        QTRY_COMPARE(server.count, 2);

        // Sign-out.
        MorvexPush::teardown();
        // The listeners were taken down first, so nothing from the platform reaches the service
        // while it disconnects. The clock is then moved on so that a leftover retry would fire.
        waitTask(svc.disconnect());
        clock.advance(5000);
        host.call(QStringLiteral("systemResume"));
        host.call(QStringLiteral("tapped"), QStringLiteral("eve@localhost"));
        // With no listener left, the tap for eve is kept waiting instead of being delivered, and
        // resumes stays at 1 from before the sign-out.
        QCOMPARE(MorvexPush::pendingTapCount(), 1);
        QCOMPARE(resumes, 1);
        // Direct calls on the signed-out service do nothing either.
        waitTask(svc.connect());
        svc.retryConnect();
        svc.onSystemResume();
        waitTask(svc.backgroundSync());
        // A minute on the manual clock gives any scheduled reconnect its chance. The real wait
        // after it is needed because sockets do not follow that clock, and a new connection would
        // take a moment to be counted.
        clock.advance(60000);
        QTest::qWait(200);
        QCOMPARE(server.count, 2);
        QCOMPARE(svc.activeConversation().value_or(QString()), QStringLiteral("bob@localhost"));
    }

    // Messages of the open conversation reach the link-preview hook only when they hold a link;
    // other conversations never do. A message in the open conversation clears its notifications.
    void linkPreviewPrefetch()
    {
        const ProsodyFixture fx = ProsodyFixture::fromEnvironment();
        const QString a = fx.createUser(QStringLiteral("lpa"));
        const QString b = fx.createUser(QStringLiteral("lpb"));
        const QString c = fx.createUser(QStringLiteral("lpc"));
        Account accA, accB, accC;
        QList<Prefetch> prefetched;
        XmppService &sa = makeService(accA, a, fx.wssUrl(), &prefetched);
        XmppService &sb = makeService(accB, b, fx.wssUrl(), nullptr);
        XmppService &sc = makeService(accC, c, fx.wssUrl(), nullptr);
        for (XmppService *s : {&sa, &sb, &sc}) {
            // Made before connect(), so that the connected event cannot be missed.
            QSignalSpy states(s, &XmppService::state);
            waitTask(s->connect());
            QVERIFY(waitConnected(states));
        }
        sa.setActiveConversation(b);
        QSignalSpy events(&sa, &XmppService::events);
        // The full address sends the messages to exactly this session.
        const QString toA = sa.clientForTesting()->boundJid();
        StanzaBuilder builder {StanzaCrypto {}};
        // Returns once the message has been reported by A's service, so the messages are handled
        // one by one and the count rises by exactly one each time.
        auto send = [&](XmppService &from, const QString &body) {
            const int before = messagesIn(events);
            QVERIFY(from.clientForTesting()->sendRaw(builder.plainMessage(
                toA, body, QUuid::createUuid().toString(QUuid::WithoutBraces))));
            QTRY_COMPARE_WITH_TIMEOUT(messagesIn(events), before + 1, 5000);
        };

        send(sb, QStringLiteral("no link here"));
        send(sc, QStringLiteral("other chat https://example.org/c"));
        send(sb, QStringLiteral("look: https://example.org/page?x=1."));
        // Of the three messages only the last meets both conditions: the first has no link, and
        // the second has one but comes from C, whose conversation is not open.
        QCOMPARE(prefetched.size(), 1);
        // The hook gets the whole message text, closing full stop included, and not just the
        // address found in it.
        QCOMPARE(prefetched.first().text, QStringLiteral("look: https://example.org/page?x=1."));
        QVERIFY(!prefetched.first().fromArchive);
        QVERIFY(host.cleared.contains(b));
        QVERIFY(!host.cleared.contains(c));

        // Closed conversation: nothing more.
        sa.setActiveConversation(std::nullopt);
        send(sb, QStringLiteral("https://example.org/later"));
        // B's message has a link again, but with no conversation open the count stays at 1.
        QCOMPARE(prefetched.size(), 1);
        QVERIFY(sa.sessionReady());
    }
};

QTEST_GUILESS_MAIN(TestPushService)
#include "tst_push_service.moc"
