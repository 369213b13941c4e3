#include "manual_scheduler.h"
#include "scripted_xmpp_server.h"
#include "xmpp_test_util.h"

#include <QCoroTask>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace morvex;
using test::ManualScheduler;
using test::states;
using xmpp::Client;
using xmpp::InboundTicket;

namespace {

QString messageFrame(const QString &body)
{
    return QStringLiteral("<message xmlns='jabber:client' from='p@localhost/x' to='u@localhost/r' "
                          "type='chat'><body>%1</body></message>")
        .arg(body);
}

// The h values of the client's <a/> frames so far, in order.
QList<int> acks(const test::ScriptedXmppServer &server)
{
    static const QRegularExpression h(QStringLiteral("^<a [^>]*h=[\"'](\\d+)[\"']"));
    QList<int> out;
    for (const QString &frame : server.received)
        if (const auto m = h.match(frame); m.hasMatch())
            out << m.captured(1).toInt();
    return out;
}

int requests(const test::ScriptedXmppServer &server)
{
    int n = 0;
    for (const QString &frame : server.received)
        if (frame.startsWith(QLatin1String("<r ")) || frame.startsWith(QLatin1String("<r/")))
            ++n;
    return n;
}

QString pingId(const test::ScriptedXmppServer &server)
{
    static const QRegularExpression id(QStringLiteral("<iq [^>]*id=[\"'](ping-[^\"']+)[\"']"));
    for (const QString &frame : server.received)
        if (frame.contains(QLatin1String("urn:xmpp:ping")))
            if (const auto m = id.match(frame); m.hasMatch())
                return m.captured(1);
    return {};
}

// A client of the scripted server on a manual clock, negotiated.
struct Rig {
    test::TempDir dir;
    test::ScriptedXmppServer server;
    ManualScheduler clock;
    std::unique_ptr<Client> client;
    std::unique_ptr<QSignalSpy> st;

    bool start(bool streamManagement = true)
    {
        server.offerSm = streamManagement;
        client = std::make_unique<Client>(QStringLiteral("localhost"), dir.path(),
                                          QStringLiteral("u@localhost/r"), nullptr,
                                          QStringLiteral("pw"), &clock);
        client->setEndpoint(server.url());
        client->setTreatPlainWebSocketAsSecure(true);
        st = std::make_unique<QSignalSpy>(client.get(), &Client::state);
        QSignalSpy negotiated(client.get(), &Client::streamNegotiated);
        client->connect();
        if (!negotiated.wait(5000))
            return false;
        // The server's grant has arrived: nothing more is on its way.
        return !streamManagement || QTest::qWaitFor([&] { return client->isResumable(); }, 5000);
    }
    bool lost() const { return states(*st).contains(Client::TransportState::ConnectionLost); }
    // Lets frames on their way arrive.
    void settle() { QTest::qWait(100); }
};

} // namespace

// A received stanza counts for the server only once its handler is done with it, and h moves in
// order; a link that stops answering is given up within its limits.
class TestXmppLiveness : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void deferredStanzaHoldsBackTheCount_data()
    {
        QTest::addColumn<QList<int>>("deferred"); // messages (of three) whose handler defers
        QTest::addColumn<bool>("slow"); // the handlers outlast the answer's patience
        QTest::addColumn<int>("hAtRequest"); // -1: no answer until a handler is done
        QTest::addColumn<QList<int>>("doneOrder");
        QTest::addColumn<QList<int>>("hAfterEachDone"); // -1: no new <a/> sent
        QTest::newRow("none deferred")
            << QList<int> {} << false << 3 << QList<int> {} << QList<int> {};
        QTest::newRow("middle one, done in time")
            << QList<int> {1} << false << -1 << QList<int> {1} << QList<int> {3};
        QTest::newRow("middle one, slow")
            << QList<int> {1} << true << 1 << QList<int> {1} << QList<int> {3};
        QTest::newRow("first and last, last done first")
            << QList<int> {0, 2} << false << -1 << QList<int> {2, 0} << QList<int> {-1, 3};
        QTest::newRow("never done")
            << QList<int> {1} << true << 1 << QList<int> {} << QList<int> {};
    }

    // The answer to a request covers the stanzas of its burst once they are handled; handlers
    // that take longer than a moment get the count as it stands, and one more answer once done.
    void deferredStanzaHoldsBackTheCount()
    {
        QFETCH(QList<int>, deferred);
        QFETCH(bool, slow);
        QFETCH(int, hAtRequest);
        QFETCH(QList<int>, doneOrder);
        QFETCH(QList<int>, hAfterEachDone);
        Rig rig;
        QVERIFY(rig.start());
        QHash<int, InboundTicket> tickets;
        int seen = 0;
        QObject::connect(rig.client.get(), &Client::message, rig.client.get(),
                         [&](const xmpp::Message &) {
                             const int i = seen++;
                             if (deferred.contains(i))
                                 tickets.insert(i, rig.client->deferInbound());
                         });
        for (int i = 0; i < 3; ++i)
            rig.server.sendText(messageFrame(QStringLiteral("m%1").arg(i)));
        rig.server.sendText(QStringLiteral("<r xmlns='urn:xmpp:sm:3'/>"));
        QTRY_COMPARE(seen, 3);
        rig.settle();
        if (!deferred.isEmpty()) {
            QCOMPARE(acks(rig.server).size(), 0);
            if (slow)
                rig.clock.advance(std::chrono::milliseconds(250));
        }
        if (hAtRequest >= 0) {
            QTRY_COMPARE(acks(rig.server).size(), 1);
            QCOMPARE(acks(rig.server).last(), hAtRequest);
        }
        for (int k = 0; k < doneOrder.size(); ++k) {
            const qsizetype before = acks(rig.server).size();
            const InboundTicket t = tickets.value(doneOrder.at(k));
            QVERIFY(!t.isNull());
            t.done();
            t.done(); // once is enough
            rig.settle();
            if (hAfterEachDone.at(k) < 0) {
                QCOMPARE(acks(rig.server).size(), before);
            } else {
                QTRY_COMPARE(acks(rig.server).size(), before + 1);
                QCOMPARE(acks(rig.server).last(), hAfterEachDone.at(k));
            }
        }
        // The server's next request gets the count as it stands.
        const int expected = int(rig.client->inboundHandled());
        rig.server.sendText(QStringLiteral("<r xmlns='urn:xmpp:sm:3'/>"));
        QTRY_VERIFY(!acks(rig.server).isEmpty() && rig.server.received.last().startsWith("<a"));
        QCOMPARE(acks(rig.server).last(), expected);
        QVERIFY(!rig.lost());
    }

    // One acknowledgement request is out at a time: messages sent while it is out are asked for
    // once it is answered, with one more request.
    void oneRequestAtATime()
    {
        Rig rig;
        QVERIFY(rig.start());
        auto message = [&](int i) {
            return rig.client->sendRaw(
                QStringLiteral("<message to='p@localhost' type='chat' id='m%1'><body>hi</body>"
                               "</message>")
                    .arg(i));
        };
        QVERIFY(message(1));
        QTRY_COMPARE(requests(rig.server), 1);
        QVERIFY(message(2));
        QVERIFY(message(3));
        rig.settle();
        QCOMPARE(requests(rig.server), 1);
        rig.server.sendText(QStringLiteral("<a xmlns='urn:xmpp:sm:3' h='1'/>"));
        QTRY_COMPARE(rig.client->unackedCount(), 2);
        QTRY_COMPARE(requests(rig.server), 2);
        rig.server.sendText(QStringLiteral("<a xmlns='urn:xmpp:sm:3' h='3'/>"));
        QTRY_COMPARE(rig.client->unackedCount(), 0);
        rig.settle();
        QCOMPARE(requests(rig.server), 2);
        QVERIFY(!rig.lost());
    }

    // A ticket of an earlier numbering changes nothing once the session counts anew (here after
    // a refused resumption).
    void staleTicketIsIgnoredAfterANewSession()
    {
        Rig rig;
        QVERIFY(rig.start());
        InboundTicket held;
        QObject::connect(
            rig.client.get(), &Client::message, rig.client.get(),
            [&](const xmpp::Message &) {
                if (held.isNull())
                    held = rig.client->deferInbound();
            },
            Qt::SingleShotConnection);
        rig.server.sendText(messageFrame(QStringLiteral("held")));
        QTRY_COMPARE(rig.client->inboundWaiting(), 1);
        QVERIFY(held.isCurrent());
        QSignalSpy negotiated(rig.client.get(), &Client::streamNegotiated);
        rig.client->connect();
        QVERIFY(negotiated.wait(5000));
        QCOMPARE(negotiated.first().first().toBool(), false);
        QVERIFY(!held.isCurrent());
        rig.server.sendText(messageFrame(QStringLiteral("fresh")));
        QTRY_COMPARE(int(rig.client->inboundHandled()), 1);
        held.done();
        QCOMPARE(int(rig.client->inboundHandled()), 1);
        QCOMPARE(rig.client->inboundWaiting(), 0);
    }

    void deadLinkIsGivenUp_data()
    {
        QTest::addColumn<bool>("streamManagement");
        QTest::addColumn<bool>("sendMessage"); // else: idle until the check
        QTest::addColumn<QString>("answer"); // how the server answers; empty: never
        QTest::addColumn<bool>("expectLost");
        QTest::newRow("message, unanswered request") << true << true << QString() << true;
        QTest::newRow("idle, unanswered request") << true << false << QString() << true;
        QTest::newRow("idle, unanswered ping") << false << false << QString() << true;
        QTest::newRow("message, answered")
            << true << true << QStringLiteral("<a xmlns='urn:xmpp:sm:3' h='1'/>") << false;
        QTest::newRow("idle, answered request")
            << true << false << QStringLiteral("<a xmlns='urn:xmpp:sm:3' h='0'/>") << false;
        QTest::newRow("idle, answered ping") << false << false << QStringLiteral("ping") << false;
    }

    void deadLinkIsGivenUp()
    {
        QFETCH(bool, streamManagement);
        QFETCH(bool, sendMessage);
        QFETCH(QString, answer);
        QFETCH(bool, expectLost);
        Rig rig;
        QVERIFY(rig.start(streamManagement));
        const Client::Liveness limits = rig.client->liveness();
        QCOMPARE(limits.answer, std::chrono::milliseconds(20000));
        QCOMPARE(limits.idle, std::chrono::milliseconds(60000));
        const int before = requests(rig.server);
        if (sendMessage) {
            xmpp::Message m;
            m.setTo(QStringLiteral("p@localhost"));
            m.setBody(QStringLiteral("into the void"));
            rig.client->send(m);
            QTRY_COMPARE(requests(rig.server), before + 1);
        } else {
            // Quiet just short of the limit: nothing asked yet.
            rig.clock.advance(limits.idle.count() - 1);
            rig.settle();
            QCOMPARE(requests(rig.server), before);
            QVERIFY(pingId(rig.server).isEmpty());
            rig.clock.advance(1);
            if (streamManagement)
                QTRY_COMPARE(requests(rig.server), before + 1);
            else
                QTRY_VERIFY(!pingId(rig.server).isEmpty());
        }
        if (answer == QLatin1String("ping"))
            rig.server.sendText(
                QStringLiteral("<iq xmlns='jabber:client' type='result' id='%1' from='localhost'/>")
                    .arg(pingId(rig.server)));
        else if (!answer.isEmpty())
            rig.server.sendText(answer);
        rig.settle();
        rig.clock.advance(limits.answer.count() - 1);
        QVERIFY(!rig.lost());
        rig.clock.advance(1);
        QCOMPARE(rig.lost(), expectLost);
        QCOMPARE(rig.client->isSessionActive(), !expectLost);
    }

    // Frames that keep arriving show the path works, even before the answer itself.
    void trafficPostponesTheVerdict()
    {
        Rig rig;
        QVERIFY(rig.start());
        const Client::Liveness limits = rig.client->liveness();
        xmpp::Message m;
        m.setTo(QStringLiteral("p@localhost"));
        m.setBody(QStringLiteral("slow server"));
        rig.client->send(m);
        QTRY_COMPARE(requests(rig.server), 1);
        rig.clock.advance(limits.answer.count() / 2);
        rig.server.sendText(messageFrame(QStringLiteral("still here")));
        rig.settle();
        rig.clock.advance(limits.answer.count() / 2 + 1);
        QVERIFY(!rig.lost());
        // Then nothing at all: given up a full limit after the last frame.
        rig.clock.advance(limits.answer.count() / 2);
        QVERIFY(rig.lost());
    }

    // A path that accepts the connection and then swallows everything fails the attempt.
    void stalledNegotiationFails()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&silent, &QTcpServer::newConnection, &silent, [&] {
            while (QTcpSocket *s = silent.nextPendingConnection())
                s->setParent(&silent);
        });
        test::TempDir dir;
        ManualScheduler clock;
        Client client(QStringLiteral("localhost"), dir.path(), QStringLiteral("u@localhost/r"),
                      nullptr, QStringLiteral("pw"), &clock);
        client.setEndpoint(
            QUrl(QStringLiteral("ws://127.0.0.1:%1/xmpp-websocket").arg(silent.serverPort())));
        Client::Liveness limits = client.liveness();
        QCOMPARE(limits.negotiation, std::chrono::milliseconds(30000));
        limits.negotiation = std::chrono::milliseconds(5000);
        client.setLiveness(limits);
        QSignalSpy st(&client, &Client::state);
        client.connect();
        QTest::qWait(200);
        clock.advance(4999);
        QVERIFY(!states(st).contains(Client::TransportState::ConnectionFailed));
        clock.advance(1);
        QCOMPARE(states(st).count(Client::TransportState::ConnectionFailed), 1);
        QVERIFY(!client.isSessionActive());
    }
};

QTEST_MAIN(TestXmppLiveness)
#include "tst_xmpp_liveness.moc"
