/*
 * Runs the client against a live Prosody server and checks what it reports through signals, return
 * values and request outcomes. initTestCase() must come first: it fills the shared fixture and
 * then makes the test CA trusted for the whole process, which the later TLS connections rely on. A
 * typical test builds one or two clients on temporary directories, waits for negotiation,
 * exchanges stanzas and reads the result. How a connection ends matters: disconnect() closes the
 * stream and leaves nothing to resume, while abortTransportForTesting() cuts the socket and leaves
 * a session that a later connect can take up. Timer tests pass a manual clock to the client under
 * test, so its limits expire only when the test advances it.
 */
#include "black_hole_proxy.h"
#include "manual_scheduler.h"
#include "xmpp_test_util.h"

#include <QDir>
#include <QUuid>

#include <QCoroTask>

using namespace morvex;
using namespace morvex::test;
using xmpp::Client;
using xmpp::Iq;
using xmpp::IqOutcome;

// A QVariant can then hold these types, which is how QSignalSpy stores signal arguments.
Q_DECLARE_METATYPE(morvex::xmpp::Message)
Q_DECLARE_METATYPE(morvex::xmpp::Presence)

namespace {

// Sent without a recipient this ping is answered by the server side, so it serves as a quick check
// that a session works. Addressed to another client it is answered by that client.
xmpp::XmlElement pingPayload()
{
    return xmpp::XmlElement(QStringLiteral("ping"), QStringLiteral("urn:xmpp:ping"));
}

} // namespace

// The client layer against the real Prosody: sign-in, certificates, IQ routing and stream
// management with resumption.
class TestXmppClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before the other tests and skips them if it fails, so a missing server
    // gives one clear failure here.
    void initTestCase()
    {
        QVERIFY2(ProsodyFixture::available(), "MORVEX_TEST_PROSODY_ENV not set");
        m_fixture = ProsodyFixture::fromEnvironment();
        // Checked before the CA is trusted: without it the certificate must be refused.
        {
            // The block ends this client and its directory before the CA is added. Turning the
            // order round would let the certificate pass and make the check worthless.
            TempDir dir;
            auto c = makeClient(m_fixture, QStringLiteral("test1@localhost"), dir.path(),
                                QStringLiteral("noca"));
            QSignalSpy st(c.get(), &Client::state);
            QSignalSpy negotiated(c.get(), &Client::streamNegotiated);
            c->connect();
            QTRY_VERIFY_WITH_TIMEOUT(states(st).contains(Client::TransportState::ConnectionFailed),
                                     10000);
            // The failure must come before sign-in: a client that reported Connected, even
            // briefly, would have accepted the certificate.
            QCOMPARE(negotiated.count(), 0);
            QVERIFY(!states(st).contains(Client::TransportState::Connected));
        }
        QVERIFY(addTestCaToDefaultSslConfiguration(m_fixture.caFile()));
    }

    void signInWithScramSha1AndBind()
    {
        TempDir dir;
        const QString jid = m_fixture.createUser(QStringLiteral("sign"));
        auto c = makeClient(m_fixture, jid, dir.path(), QStringLiteral("desk"));
        QSignalSpy st(c.get(), &Client::state);
        QSignalSpy failed(c.get(), &Client::failedAuthentication);
        // Starts as true so that the check below passes only if the wait really wrote false.
        bool resumed = true;
        QVERIFY(connectAndWait(*c, &resumed));
        QVERIFY(!resumed);
        QCOMPARE(c->authenticatedMechanism(), QStringLiteral("SCRAM-SHA-1"));
        QCOMPARE(c->boundJid(), jid + QStringLiteral("/desk"));
        QVERIFY(c->isSessionActive());
        QCOMPARE(failed.count(), 0);
        // The whole list is compared, so an extra or repeated state event fails the test as well
        // as a missing one.
        QCOMPARE(states(st),
                 (QList<Client::TransportState> {Client::TransportState::Connecting,
                                                 Client::TransportState::Connected}));

        // A requested close has its own state, distinct from ConnectionLost. After it sendRaw()
        // refuses the stanza and returns false.
        QCoro::waitFor(c->disconnect());
        QCOMPARE(states(st).last(), Client::TransportState::ClosedOnRequest);
        QVERIFY(!c->isSessionActive());
        QCOMPARE(c->sendRaw(QStringLiteral("<presence/>")), false);
    }

    // Both clients write to one list of log lines while a signs in and sends b a message with a
    // known body. The list is then searched for the password, the body and the sign-in payloads.
    void logsCarryNoSecrets()
    {
        TempDir dirA;
        TempDir dirB;
        // Declared before the clients because the sink holds a reference to it, and they may still
        // log while they are being destroyed.
        QStringList lines;
        auto sink = [&](xmpp::Logger::Level, const QString &line) { lines << line; };
        const QString jidA = m_fixture.createUser(QStringLiteral("log"));
        const QString jidB = m_fixture.createUser(QStringLiteral("logb"));
        auto a = std::make_unique<Client>(
            m_fixture.domain(), dirA.path(), jidA + QStringLiteral("/l"),
            std::make_shared<xmpp::Logger>(sink), ProsodyFixture::passwordFor(jidA));
        a->setEndpoint(m_fixture.wssUrl());
        auto b = std::make_unique<Client>(
            m_fixture.domain(), dirB.path(), jidB + QStringLiteral("/l"),
            std::make_shared<xmpp::Logger>(sink), ProsodyFixture::passwordFor(jidB));
        b->setEndpoint(m_fixture.wssUrl());
        QVERIFY(connectAndWait(*a));
        QVERIFY(connectAndWait(*b));
        // Announces b as available before the message is sent to its full address.
        QVERIFY(b->sendRaw(QStringLiteral("<presence/>")));
        QSignalSpy got(b.get(), &Client::message);
        xmpp::Message m;
        m.setTo(b->boundJid());
        m.setTypeAttribute(QStringLiteral("chat"));
        m.setBody(QStringLiteral("secret-body-text"));
        a->send(m);
        QVERIFY(got.wait(5000));
        // Both streams are closed before the search, so that the lines logged while closing are
        // covered too.
        QCoro::waitFor(a->disconnect());
        QCoro::waitFor(b->disconnect());
        // Without this check an empty log would pass the loop below without testing anything.
        QVERIFY(!lines.isEmpty());
        for (const QString &line : std::as_const(lines)) {
            QVERIFY2(line.startsWith(QStringLiteral("[xmpp] ")), qPrintable(line));
            QVERIFY(!line.contains(ProsodyFixture::passwordFor(jidA)));
            QVERIFY(!line.contains(QStringLiteral("secret-body-text")));
            QVERIFY(!line.contains(QStringLiteral("biws"))); // SCRAM payloads
        }
    }

    // Counts the failure reports to see which mechanisms were tried and in what order. No
    // negotiation and an empty bound address show that the attempt stopped before a resource was
    // bound.
    void wrongPasswordFailsWithoutBind()
    {
        TempDir dir;
        auto c = makeClient(m_fixture, QStringLiteral("test1@localhost"), dir.path(),
                            QStringLiteral("bad"), QStringLiteral("not-the-password"));
        QSignalSpy st(c.get(), &Client::state);
        QSignalSpy failed(c.get(), &Client::failedAuthentication);
        QSignalSpy negotiated(c.get(), &Client::streamNegotiated);
        c->connect();
        QTRY_VERIFY_WITH_TIMEOUT(states(st).contains(Client::TransportState::ConnectionFailed),
                                 10000);
        // One report per mechanism tried: SCRAM-SHA-1, then PLAIN (the transport is TLS).
        QCOMPARE(failed.count(), 2);
        QVERIFY(failed.at(0).first().toString().startsWith(QStringLiteral("SCRAM-SHA-1")));
        QVERIFY(failed.at(1).first().toString().startsWith(QStringLiteral("PLAIN")));
        QCOMPARE(negotiated.count(), 0);
        QVERIFY(c->boundJid().isEmpty());
    }

    // The wrong password makes the client go through every mechanism it is willing to use. Over
    // TLS the same mistake gives two reports, as in wrongPasswordFailsWithoutBind(); here a single
    // one proves that PLAIN was left out.
    void plainWebSocketIsNotSecure()
    {
        // Over ws:// SCRAM is still used; PLAIN would only be allowed under the test flag.
        TempDir dir;
        auto c = makeClient(m_fixture, QStringLiteral("test1@localhost"), dir.path(),
                            QStringLiteral("ws"), QStringLiteral("wrong"));
        c->setEndpoint(m_fixture.wsUrl());
        QSignalSpy st(c.get(), &Client::state);
        QSignalSpy failed(c.get(), &Client::failedAuthentication);
        c->connect();
        QTRY_VERIFY_WITH_TIMEOUT(states(st).contains(Client::TransportState::ConnectionFailed),
                                 10000);
        QCOMPARE(failed.count(), 1);
        QVERIFY(failed.at(0).first().toString().startsWith(QStringLiteral("SCRAM-SHA-1")));
    }

    // Follows replies to handlers registered under a name and a stanza id: replacing a handler,
    // removing it, receiving an error, and last the awaitable request().
    void iqRoundTripThroughNamedHandler()
    {
        TempDir dir;
        auto c = makeClient(m_fixture, QStringLiteral("test1@localhost"), dir.path(),
                            QStringLiteral("iq"));
        QVERIFY(connectAndWait(*c));
        QList<Iq> first;
        QList<Iq> second;
        c->addReplyHandler(QStringLiteral("ping"), QStringLiteral("p1"),
                           [&](const Iq &iq) { first << iq; });
        // Same name: the first handler is replaced.
        c->addReplyHandler(QStringLiteral("ping"), QStringLiteral("p1"),
                           [&](const Iq &iq) { second << iq; });
        // No namespace on the raw element: the client adds jabber:client.
        QVERIFY(c->sendRaw(QStringLiteral(
            "<iq type='get' id='p1' to='localhost'><ping xmlns='urn:xmpp:ping'/></iq>")));
        // The reply went to the second handler alone, so registering a name again replaces the
        // handler and does not add one.
        QTRY_COMPARE_WITH_TIMEOUT(second.size(), 1, 5000);
        QCOMPARE(first.size(), 0);
        QCOMPARE(second.first().type(), Iq::Type::Result);
        QCOMPARE(second.first().from(), QStringLiteral("localhost"));

        // After the removal the same id is used once more. That reply must reach nobody, which is
        // checked at the end, when second still holds one entry.
        c->removeReplyHandler(QStringLiteral("ping"));
        QVERIFY(c->sendRaw(QStringLiteral(
            "<iq type='get' id='p1' to='localhost'><ping xmlns='urn:xmpp:ping'/></iq>")));
        // An error reply reaches its handler too (unknown payload).
        QList<Iq> errors;
        c->addReplyHandler(QStringLiteral("err"), QStringLiteral("e1"),
                           [&](const Iq &iq) { errors << iq; });
        QVERIFY(c->sendRaw(QStringLiteral(
            "<iq type='get' id='e1' to='localhost'><nope xmlns='urn:x:none'/></iq>")));
        // This wait also covers the ping before it: that request was sent first, so its reply has
        // had time to arrive when the error is here.
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 5000);
        QCOMPARE(errors.first().type(), Iq::Type::Error);
        QCOMPARE(second.size(), 1);

        // No id is passed; the outcome still finds its way back to this request.
        const IqOutcome outcome =
            QCoro::waitFor(c->request(Iq(Iq::Type::Get, {}, pingPayload()), 5));
        QCOMPARE(outcome.kind, IqOutcome::Kind::Result);
        QCoro::waitFor(c->disconnect());
    }

    // Every request addressed to a client is answered, so that the asker never waits for nothing.
    void requestsToUsAreAnswered_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("answer"); // "result", or the error condition
        QTest::newRow("ping") << "get"
                              << "<ping xmlns='urn:xmpp:ping'/>"
                              << "result";
        QTest::newRow("disco#info") << "get"
                                    << "<query xmlns='http://jabber.org/protocol/disco#info'/>"
                                    << "result";
        // The query is a supported one, but the node is unknown to the client, so the condition
        // differs from that of an unknown query.
        QTest::newRow("disco#info of a node")
            << "get"
            << "<query xmlns='http://jabber.org/protocol/disco#info' node='x#1'/>"
            << "item-not-found";
        QTest::newRow("unknown get") << "get"
                                     << "<query xmlns='jabber:iq:version'/>"
                                     << "service-unavailable";
        // A ping is only answered as a get; the same payload in a set counts as an unsupported
        // request.
        QTest::newRow("ping as a set") << "set"
                                       << "<ping xmlns='urn:xmpp:ping'/>"
                                       << "service-unavailable";
    }
    // One client asks and the other answers by itself, with no handler registered in the test. The
    // outcome seen by the asker is compared with the row, and for plain service discovery the
    // contents are checked too.
    void requestsToUsAreAnswered()
    {
        QFETCH(QString, type);
        QFETCH(QString, payload);
        QFETCH(QString, answer);
        TempDir dirA;
        TempDir dirB;
        auto a = makeClient(m_fixture, QStringLiteral("test1@localhost"), dirA.path(),
                            QStringLiteral("asks"));
        auto b = makeClient(m_fixture, QStringLiteral("test2@localhost"), dirB.path(),
                            QStringLiteral("answers"));
        // These values are what the discovery answer must show further down; the feature given
        // here comes on top of those the client lists by itself.
        b->setDiscoInfo(QStringLiteral("client"), QStringLiteral("pc"), QStringLiteral("Tester"),
                        {QStringLiteral("urn:xmpp:receipts")});
        QVERIFY(connectAndWait(*a));
        QVERIFY(connectAndWait(*b));
        const auto iq = Iq::fromXml(QStringLiteral("<iq type='%1' id='q1' to='%2'>%3</iq>")
                                        .arg(type, b->boundJid(), payload));
        QVERIFY(iq);
        const IqOutcome outcome = QCoro::waitFor(a->request(*iq, 5));
        // A reply has to be present in the error rows too: a timeout or a lost connection would
        // also not be a result, but would carry no answer.
        QVERIFY(outcome.reply);
        if (answer == QLatin1String("result")) {
            QCOMPARE(outcome.kind, IqOutcome::Kind::Result);
        } else {
            QCOMPARE(outcome.kind, IqOutcome::Kind::Error);
            QCOMPARE(outcome.reply->errorCondition(), answer);
        }
        // Matches only the row without a node. In the other discovery row the quote is followed by
        // the node attribute, so this text does not occur there.
        if (payload.contains(QLatin1String("disco#info'/>"))) {
            const auto query = outcome.reply->element().firstChild(
                QStringLiteral("query"), QStringLiteral("http://jabber.org/protocol/disco#info"));
            const auto identity = query.firstChild(QStringLiteral("identity"));
            QCOMPARE(identity.attribute(QStringLiteral("category")), QStringLiteral("client"));
            QCOMPARE(identity.attribute(QStringLiteral("name")), QStringLiteral("Tester"));
            QStringList vars;
            for (const auto &f : query.childElements(QStringLiteral("feature")))
                vars << f.attribute(QStringLiteral("var"));
            // The first two features are the client's own, the third was passed to setDiscoInfo().
            // Other features may be listed without failing the test.
            for (const char *v :
                 {"http://jabber.org/protocol/disco#info", "urn:xmpp:ping", "urn:xmpp:receipts"})
                QVERIFY2(vars.contains(QLatin1String(v)), v);
        }
        // Answering an unsupported request must not cost the answering client its session.
        QVERIFY(b->isSessionActive());
        QCoro::waitFor(a->disconnect());
        QCoro::waitFor(b->disconnect());
    }

    // Uses a recipient that cannot answer and a clock moved by hand to pin the limit to the
    // millisecond.
    void requestEndsAtItsLimit()
    {
        TempDir dirA;
        TempDir dirB;
        // Declared before the client that uses it, so that it is destroyed after that client.
        ManualScheduler clock;
        auto a = makeClient(m_fixture, QStringLiteral("test1@localhost"), dirA.path(),
                            QStringLiteral("lim"), {}, &clock);
        auto b = makeClient(m_fixture, QStringLiteral("test2@localhost"), dirB.path(),
                            QStringLiteral("silent"));
        // Only b goes through the proxy; a stays connected, so its request can end by the limit
        // and not by a lost connection.
        BlackHoleProxy proxy(quint16(m_fixture.httpsPort()));
        b->setEndpoint(QUrl(QStringLiteral("wss://localhost:%1/xmpp-websocket").arg(proxy.port())));
        QVERIFY(connectAndWait(*a));
        QVERIFY(connectAndWait(*b));
        // b's network goes dead unnoticed: the request reaches nobody who could answer.
        proxy.blackHole();
        Iq iq(Iq::Type::Get, QStringLiteral("lim1"), pingPayload());
        iq.setTo(b->boundJid());
        std::optional<IqOutcome> outcome;
        bool gotResult = false;
        // The result and the other outcomes have separate callbacks. A request that times out must
        // call the second and leave the first alone.
        a->sendIq(
            iq, 5, [&](const Iq &) { gotResult = true; }, [&](const IqOutcome &o) { outcome = o; });
        // Real time passes here while the manual clock stands still, so an answer that did get
        // through would show up before the limit.
        QTest::qWait(200);
        // The limit of 5 seconds is 5000 ms: at 4999 the request is still open, and one more
        // millisecond ends it.
        clock.advance(4999);
        QVERIFY(!outcome);
        clock.advance(1);
        QVERIFY(outcome);
        QCOMPARE(outcome->kind, IqOutcome::Kind::Timeout);
        QVERIFY(!gotResult);
        QCoro::waitFor(a->disconnect());
        QCoro::waitFor(b->disconnect());
    }

    // Covers both ways to ask, callbacks and a coroutine, with the connection cut under them. Both
    // must end as Disconnected without waiting for their limit.
    void requestsEndWhenConnectionDrops()
    {
        TempDir dirA;
        TempDir dirB;
        auto a = makeClient(m_fixture, QStringLiteral("test1@localhost"), dirA.path(),
                            QStringLiteral("drop"));
        auto b = makeClient(m_fixture, QStringLiteral("test2@localhost"), dirB.path(),
                            QStringLiteral("silent2"));
        QVERIFY(connectAndWait(*a));
        QVERIFY(connectAndWait(*b));
        Iq iq(Iq::Type::Get, {}, pingPayload());
        iq.setTo(b->boundJid());
        std::optional<IqOutcome> cbOutcome;
        // The limit of 60 seconds is far above the 5 seconds waited below, so a timeout cannot be
        // what ends the request.
        a->sendIq(iq, 60, {}, [&](const IqOutcome &o) { cbOutcome = o; });
        Iq iq2(Iq::Type::Get, {}, pingPayload());
        iq2.setTo(b->boundJid());
        // The task is kept and not awaited yet. A QCoro task starts running when it is called, so
        // the request is already under way when the connection is cut.
        auto task = a->request(iq2, 60);
        // Created after the connection is up, so the list holds only what the cut causes: one
        // ConnectionLost.
        QSignalSpy st(a.get(), &Client::state);
        // No event loop runs between sending and this call, so b's answers cannot be processed
        // first.
        a->abortTransportForTesting();
        QTRY_VERIFY_WITH_TIMEOUT(cbOutcome.has_value(), 5000);
        QCOMPARE(cbOutcome->kind, IqOutcome::Kind::Disconnected);
        const IqOutcome o2 = QCoro::waitFor(std::move(task));
        QCOMPARE(o2.kind, IqOutcome::Kind::Disconnected);
        QCOMPARE(states(st),
                 QList<Client::TransportState> {Client::TransportState::ConnectionLost});
        QCoro::waitFor(b->disconnect());
    }

    // Shows the difference between the two ways to send without a connection: sendRaw() reports
    // false and forgets the stanza, send() keeps it until the stream is negotiated.
    void heldStanzaGoesOutAfterNegotiation()
    {
        TempDir dirA;
        TempDir dirB;
        const QString jidB = m_fixture.createUser(QStringLiteral("held"));
        auto a = makeClient(m_fixture, QStringLiteral("test1@localhost"), dirA.path(),
                            QStringLiteral("held"));
        auto b = makeClient(m_fixture, jidB, dirB.path(), QStringLiteral("r"));
        // The recipient is online before a connects, so the held message can be delivered as soon
        // as it goes out.
        QVERIFY(connectAndWait(*b));
        QVERIFY(b->sendRaw(QStringLiteral("<presence/>")));
        QList<xmpp::Message> got;
        QObject::connect(b.get(), &Client::message, b.get(),
                         [&](const xmpp::Message &m) { got << m; });

        xmpp::Message m;
        m.setTo(b->boundJid());
        m.setTypeAttribute(QStringLiteral("chat"));
        m.setBody(QStringLiteral("held until the session starts"));
        // Carries the same body as the held one. Had it been kept as well, the recipient would see
        // the text twice.
        QVERIFY(!a->sendRaw(m.toXml())); // no connection: dropped
        a->send(m); // held
        QVERIFY(connectAndWait(*a));
        QTRY_COMPARE_WITH_TIMEOUT(got.size(), 1, 5000);
        QCOMPARE(got.first().body(), QStringLiteral("held until the session starts"));
        // Leaves time for a second copy to arrive before the count is checked again.
        QTest::qWait(100);
        QCOMPARE(got.size(), 1);
        QCoro::waitFor(a->disconnect());
        QCoro::waitFor(b->disconnect());
    }

    // Calling connect on a live connection must take over the same session instead of starting a
    // new one.
    void connectReplacesLiveConnection()
    {
        TempDir dir;
        auto c = makeClient(m_fixture, QStringLiteral("test1@localhost"), dir.path(),
                            QStringLiteral("repl"));
        QVERIFY(connectAndWait(*c));
        bool resumed = false;
        QVERIFY(connectAndWait(*c, &resumed));
        QVERIFY(resumed);
        // Being resumed is not enough: the new connection must also carry a request and route its
        // reply.
        const IqOutcome outcome =
            QCoro::waitFor(c->request(Iq(Iq::Type::Get, {}, pingPayload()), 5));
        QCOMPARE(outcome.kind, IqOutcome::Kind::Result);
        QCoro::waitFor(c->disconnect());
    }

    void resumesAfterSocketAbortWithEveryMessageOnce_data()
    {
        QTest::addColumn<bool>("abortInHandler");
        QTest::newRow("between messages") << false;
        // The message whose handler was running when the socket died counts as handled: it must
        // not come again, and the ones behind it in the dead socket must.
        QTest::newRow("inside a message handler") << true;
    }

    // Sends 30 numbered messages in three groups around a cut: m0 to m11 before it, m12 to m14 at
    // the moment of it, m15 to m29 while b is away. After the resumption b must have each of them
    // once and in order.
    void resumesAfterSocketAbortWithEveryMessageOnce()
    {
        QFETCH(bool, abortInHandler);
        TempDir dirA;
        TempDir dirB;
        const QString jidA = m_fixture.createUser(QStringLiteral("sma"));
        const QString jidB = m_fixture.createUser(QStringLiteral("smb"));
        auto a = makeClient(m_fixture, jidA, dirA.path(), QStringLiteral("a"));
        auto b = makeClient(m_fixture, jidB, dirB.path(), QStringLiteral("b"));
        QVERIFY(connectAndWait(*a));
        QVERIFY(connectAndWait(*b));
        QVERIFY(b->sendRaw(QStringLiteral("<presence/>")));
        QStringList bodies;
        // The body is recorded before the cut, so m13 is already in the list when its own handler
        // kills the socket. A repeated delivery would then show as a second m13.
        QObject::connect(b.get(), &Client::message, b.get(), [&](const xmpp::Message &m) {
            if (!m.body().isEmpty())
                bodies << m.body();
            if (abortInHandler && m.body() == QLatin1String("m13"))
                b->abortTransportForTesting();
        });
        // Both spies are created after the first sign-in, so they count only the loss and the
        // resumption.
        QSignalSpy bNegotiated(b.get(), &Client::streamNegotiated);
        QSignalSpy bState(b.get(), &Client::state);

        auto sendN = [&](int from, int to) {
            for (int i = from; i < to; ++i) {
                xmpp::Message m;
                m.setTo(b->boundJid());
                m.setTypeAttribute(QStringLiteral("chat"));
                m.setBody(QStringLiteral("m%1").arg(i));
                a->send(m);
            }
        };
        sendN(0, 12);
        QTRY_COMPARE_WITH_TIMEOUT(bodies.size(), 12, 5000);
        sendN(12, 15);
        // In the plain case the cut comes in the same turn as the sending, so b has read none of
        // m12 to m14 and depends on the server to send them again.
        if (!abortInHandler)
            b->abortTransportForTesting();
        // In the handler case this wait also runs the event loop that delivers m12 and m13 and so
        // triggers the cut.
        QTRY_VERIFY_WITH_TIMEOUT(states(bState).contains(Client::TransportState::ConnectionLost),
                                 5000);
        sendN(15, 30);
        // Let the server see the messages before b comes back.
        QTRY_COMPARE_WITH_TIMEOUT(a->unackedCount(), 0, 5000);

        b->connect();
        QTRY_COMPARE_WITH_TIMEOUT(bNegotiated.count(), 1, 10000);
        // Must be a resumption: the signal's argument tells it apart from a fresh session.
        QCOMPARE(bNegotiated.first().first().toBool(), true);
        QTRY_COMPARE_WITH_TIMEOUT(bodies.size(), 30, 5000);
        // A duplicate could still be on its way when the count reaches 30, so wait a little before
        // comparing.
        QTest::qWait(200);
        QStringList expected;
        for (int i = 0; i < 30; ++i)
            expected << QStringLiteral("m%1").arg(i);
        // Comparing the full list finds a loss, a duplicate and a wrong order at once.
        QCOMPARE(bodies, expected);
        QCOMPARE(b->boundJid(), jidB + QStringLiteral("/b"));
        QCoro::waitFor(a->disconnect());
        QCoro::waitFor(b->disconnect());
    }

    // A message with content is confirmed right after its burst; receipts, markers and typing
    // notices wait for nobody and are confirmed in bulk: after a number of them or a while later.
    void acknowledgementRequestsFollowWhatWaitsForThem()
    {
        TempDir dirA;
        TempDir dirB;
        // Drives the timers of a alone. The bulk delay therefore cannot run out during the real
        // waits.
        ManualScheduler clock;
        const QString aJid = m_fixture.createUser(QStringLiteral("acka"));
        const QString bJid = m_fixture.createUser(QStringLiteral("ackb"));
        auto a = makeClient(m_fixture, aJid, dirA.path(), QStringLiteral("ack"), {}, &clock);
        auto b = makeClient(m_fixture, bJid, dirB.path(), QStringLiteral("peer"));
        QVERIFY(connectAndWait(*a));
        QVERIFY(connectAndWait(*b));
        QTRY_VERIFY_WITH_TIMEOUT(a->isStreamManaged(), 5000);
        int n = 0;
        // Builds a receipt without a body. The number goes into both ids, so the first one is n1
        // and refers to x1.
        auto notice = [&]() {
            return a->sendRaw(
                QStringLiteral("<message to='%1' id='n%2'><received xmlns='urn:xmpp:receipts' "
                               "id='x%2'/></message>")
                    .arg(b->boundJid())
                    .arg(++n));
        };
        for (int i = 0; i < 3; ++i)
            QVERIFY(notice());
        // Three notices are below the number that triggers a request, and the clock has not moved,
        // so all three are still unconfirmed after half a second of real time.
        QTest::qWait(500);
        QCOMPARE(a->unackedCount(), 3);
        // Moving the clock by 2000 ms lets the delay run out, and the three are confirmed
        // together.
        clock.advance(2000);
        QTRY_COMPARE_WITH_TIMEOUT(a->unackedCount(), 0, 5000);

        // A message with a body is confirmed although the clock stands still.
        QVERIFY(a->sendRaw(
            QStringLiteral("<message to='%1' type='chat' id='b1'><body>hi</body></message>")
                .arg(b->boundJid())));
        QTRY_COMPARE_WITH_TIMEOUT(a->unackedCount(), 0, 5000);

        // Again the clock is not moved, so the number of notices alone must bring the
        // confirmation. Together with the first step this places the threshold above 3 and not
        // above 10.
        for (int i = 0; i < 10; ++i)
            QVERIFY(notice());
        QTRY_COMPARE_WITH_TIMEOUT(a->unackedCount(), 0, 5000);
        QCoro::waitFor(a->disconnect());
        QCoro::waitFor(b->disconnect());
    }

    // Three clients use the same address and directory one after the other: the first is cut off,
    // the second resumes its session and closes it, the third has to start afresh.
    void resumptionStatePersists()
    {
        // A new client object on the same data directory resumes the session the old one left.
        TempDir dir;
        const QString jid = m_fixture.createUser(QStringLiteral("persist"));
        {
            auto c = makeClient(m_fixture, jid, dir.path(), QStringLiteral("p"));
            QVERIFY(connectAndWait(*c));
            // The cut leaves the stream unclosed. A disconnect() here would end the session and
            // leave the next client nothing to resume.
            c->abortTransportForTesting();
        }
        auto again = makeClient(m_fixture, jid, dir.path(), QStringLiteral("p"));
        bool resumed = false;
        QVERIFY(connectAndWait(*again, &resumed));
        QVERIFY(resumed);
        QCoro::waitFor(again->disconnect());
        // After a closed stream nothing is left to resume.
        auto third = makeClient(m_fixture, jid, dir.path(), QStringLiteral("p"));
        // Set to true again, since the earlier value would hide a wait that does not write the
        // result.
        resumed = true;
        QVERIFY(connectAndWait(*third, &resumed));
        QVERIFY(!resumed);
        QCoro::waitFor(third->disconnect());
    }

    // Each row puts the secret where a password can stand: a form field named password, a private
    // text field under another name, and the password element of a registration. SECRET is only a
    // marker that the test replaces.
    void passwordsStayOutOfTheResendFile_data()
    {
        QTest::addColumn<QString>("payload");
        const QString command = QStringLiteral(
            "<command xmlns='http://jabber.org/protocol/commands' node='morvex-test-none' "
            "action='complete'><x xmlns='jabber:x:data' type='submit'>%1</x></command>");
        QTest::newRow("password field") << command.arg(QStringLiteral(
            "<field var='accountjid'><value>a@localhost</value></field>"
            "<field var='password'><value>SECRET</value></field>"));
        QTest::newRow("private text field") << command.arg(
            QStringLiteral("<field var='pin' type='text-private'><value>SECRET</value></field>"));
        QTest::newRow("registration") << QStringLiteral(
            "<query xmlns='jabber:iq:register'><username>a</username><password>SECRET</password>"
            "</query>");
    }

    // A request with a password goes again on a resumption of this run, from memory: the
    // stream-management file never holds it, while a message sent beside it is kept there.
    void passwordsStayOutOfTheResendFile()
    {
        QFETCH(QString, payload);
        TempDir dir;
        const QString jid = m_fixture.createUser(QStringLiteral("secret"));
        // A fresh random value for each run, so finding it in the file cannot be a coincidence.
        const QString secret = QStringLiteral("pw-") + QUuid::createUuid().toString(QUuid::Id128);
        payload.replace(QStringLiteral("SECRET"), secret);
        {
            auto c = makeClient(m_fixture, jid, dir.path(), QStringLiteral("s"));
            QVERIFY(connectAndWait(*c));
            // Both in one turn, so that the server has acknowledged neither.
            QVERIFY(c->sendRaw(
                QStringLiteral("<iq type='set' id='cmd1' to='localhost'>%1</iq>").arg(payload)));
            QVERIFY(c->sendRaw(QStringLiteral("<message to='%1' id='m1' type='chat'>"
                                              "<body>kept-%2</body></message>")
                                   .arg(jid, secret)));
            // In memory both stanzas wait for confirmation; they part ways only in what is written
            // to disk.
            QCOMPARE(c->unackedCount(), 2);
            c->abortTransportForTesting();
        }
        QByteArray bytes;
        // All stream-management files in the directory are read into one buffer, so the search
        // does not depend on the exact file name.
        for (const QFileInfo &f : QDir(dir.path()).entryInfoList({QStringLiteral("xmpp-sm-*")})) {
            QFile file(f.filePath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            bytes += file.readAll();
        }
        // The message holds the same secret in its body. Finding it proves that the file stores
        // stanzas as readable text, without which the next check would pass for the wrong reason.
        QVERIFY(bytes.contains(("kept-" + secret).toUtf8()));
        // The allowed copy is cut out first, so any occurrence that is left would have come from
        // the password request.
        QVERIFY(!bytes.replace(("kept-" + secret).toUtf8(), QByteArray()).contains(secret.toUtf8()));
        // This client never connects, so what it reports was loaded from the directory. Of the two
        // unconfirmed stanzas only the message m1 is left; the password request ended with the
        // first client.
        auto again = makeClient(m_fixture, jid, dir.path(), QStringLiteral("s"));
        QCOMPARE(again->unackedCount(), 1);
        QCOMPARE(again->unackedMessageIds(), QStringList {QStringLiteral("m1")});
    }

private:
    // Filled once by initTestCase() and used by the tests after it for accounts, addresses and the
    // server's URLs.
    ProsodyFixture m_fixture;
};

// The clients need an event loop for their sockets and timers but no display, so the program runs
// on a QCoreApplication.
QTEST_GUILESS_MAIN(TestXmppClient)
#include "tst_xmpp_client.moc"
