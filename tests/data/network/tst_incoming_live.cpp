#include "live_rig.h"

#include "data/network/stanza_builder.h"
#include "data/network/stanzas/namespaces.h"
#include "manual_scheduler.h"
#include "prosody_fixture.h"

#include <QSignalSpy>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

// Waits for an event of the type on the spy; returns it.
std::optional<XmppEvent> waitEvent(QSignalSpy &spy, XmppEventType type, int from = 0)
{
    for (int round = 0; round < 40; ++round) {
        for (int i = from; i < spy.size(); ++i) {
            const auto e = spy.at(i).at(0).value<XmppEvent>();
            if (e.type == type)
                return e;
        }
        spy.wait(250);
    }
    return std::nullopt;
}

} // namespace

// Two accounts on the test server: B writes to A.
class TestIncomingLive : public QObject {
    Q_OBJECT

    struct Pair {
        ProsodyFixture fixture = ProsodyFixture::fromEnvironment();
        QString a = fixture.createUser(QStringLiteral("ina"));
        QString b = fixture.createUser(QStringLiteral("inb"));
        Account accountA;
        Account accountB;
        std::unique_ptr<QSignalSpy> eventsA;
        std::unique_ptr<QSignalSpy> eventsB;

        bool start(Scheduler *clockA = nullptr)
        {
            XmppService &sa =
                accountA.make(a, ProsodyFixture::passwordFor(a), fixture.wssUrl(), clockA);
            XmppService &sb = accountB.make(b, ProsodyFixture::passwordFor(b), fixture.wssUrl());
            eventsA = std::make_unique<QSignalSpy>(&sa, &XmppService::events);
            eventsB = std::make_unique<QSignalSpy>(&sb, &XmppService::events);
            QSignalSpy statesA(&sa, &XmppService::state);
            QSignalSpy statesB(&sb, &XmppService::state);
            QSignalSpy syncingA(&sa, &XmppService::archiveSyncing);
            waitTask(sa.connect());
            waitTask(sb.connect());
            if (!waitConnected(sa, statesA) || !waitConnected(sb, statesB))
                return false;
            // A's archive pass after connecting is over before B writes, so that its events
            // do not mix with the live ones.
            if (!QTest::qWaitFor(
                    [&] { return !syncingA.isEmpty() && !syncingA.last().at(0).toBool(); }, 10000))
                return false;
            // B's session-start flush would send the rows that storeSentByB puts in its queue.
            for (int i = 0; i < 100 && sb.flushRunsForTesting() == 0; ++i)
                QTest::qWait(50);
            return sb.flushRunsForTesting() > 0;
        }
        XmppService &svcA() { return *accountA.service; }
        XmppService &svcB() { return *accountB.service; }
        // B's copy of what it sends, as the send path stores it: queued, no stanza id yet.
        void storeSentByB(const QString &id, const QString &body)
        {
            ChatMessage m;
            m.chatJid = a;
            m.localId = id;
            m.fromJid = b;
            m.toJid = a;
            m.body = body;
            m.isOutgoing = true;
            m.timestamp = QDateTime::currentMSecsSinceEpoch();
            m.deliveryStatus = 0;
            waitTask(accountB.db->upsertMessage(m));
        }
        // A's full JID: a message to it needs no wait for A's presence to reach the server.
        QString toA() { return svcA().clientForTesting()->boundJid(); }
        void sendFromB(const QString &xml) { QVERIFY(svcB().clientForTesting()->sendRaw(xml)); }
    };

    StanzaBuilder builder {StanzaCrypto {}};

private Q_SLOTS:
    void initTestCase() { QVERIFY(useTestServer()); }

    void messageStoredOnceThenReceiptAndMarkerReachSender()
    {
        Pair p;
        QVERIFY(p.start());
        p.storeSentByB(QStringLiteral("live-1"), QStringLiteral("hello A"));
        p.sendFromB(
            builder.plainMessage(p.toA(), QStringLiteral("hello A"), QStringLiteral("live-1")));

        const auto got = waitEvent(*p.eventsA, XmppEventType::message);
        QVERIFY(got);
        QCOMPARE(got->body.value_or(QString()), QStringLiteral("hello A"));
        const auto rows = waitTask(p.accountA.db->getMessages(p.b, 10));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().localId, QStringLiteral("live-1"));
        QVERIFY(!rows.first().isRead);
        QCOMPARE(waitTask(p.accountA.db->getSession(p.b))->unreadCount, 1);

        // A's receipt raises B's row to 1.
        QVERIFY(waitEvent(*p.eventsB, XmppEventType::delivered));
        QCOMPARE(waitTask(p.accountB.db->getByLocalId(QStringLiteral("live-1")))->deliveryStatus,
                 1);

        // Reading it on A raises it to 2.
        const int seen = p.eventsB->size();
        p.svcA().markRead(p.b, QStringLiteral("live-1"));
        QVERIFY(waitEvent(*p.eventsB, XmppEventType::displayed, seen));
        QCOMPARE(waitTask(p.accountB.db->getByLocalId(QStringLiteral("live-1")))->deliveryStatus,
                 2);
    }

    void correctionAppliesRetractionOfOursDoesNot()
    {
        Pair p;
        QVERIFY(p.start());
        // A's own message to B, as A's store holds it.
        ChatMessage mine;
        mine.chatJid = p.b;
        mine.localId = QStringLiteral("a-own");
        mine.stanzaId = QStringLiteral("a-own-sid");
        mine.fromJid = p.a;
        mine.toJid = p.b;
        mine.body = QStringLiteral("A wrote this");
        mine.isOutgoing = true;
        mine.timestamp = QDateTime::currentMSecsSinceEpoch();
        mine.deliveryStatus = 1;
        waitTask(p.accountA.db->upsertMessage(mine));

        p.sendFromB(builder.plainMessage(p.toA(), QStringLiteral("tpyo"), QStringLiteral("b-1")));
        QVERIFY(waitEvent(*p.eventsA, XmppEventType::message));
        MessageOptions fix;
        fix.editOfStanzaId = QStringLiteral("b-1");
        p.sendFromB(
            builder.plainMessage(p.toA(), QStringLiteral("typo"), QStringLiteral("b-2"), fix));
        QVERIFY(waitEvent(*p.eventsA, XmppEventType::edited));
        const auto edited = waitTask(p.accountA.db->getByLocalId(QStringLiteral("b-1")));
        QCOMPARE(edited->body, QStringLiteral("typo"));
        QVERIFY(edited->isEdited);

        p.sendFromB(
            StanzaBuilder::retraction(p.toA(), QStringLiteral("b-3"), QStringLiteral("a-own-sid")));
        QVERIFY(waitEvent(*p.eventsA, XmppEventType::retracted));
        const auto kept = waitTask(p.accountA.db->getByLocalId(QStringLiteral("a-own")));
        QCOMPARE(kept->body, QStringLiteral("A wrote this"));
        QVERIFY(!kept->isRetracted);
    }

    // A resend after a refused resumption can bring a second copy of a message: same sender and
    // origin id, the same or a new stanza id, a new server id.
    void secondCopyStoresNothingAndGetsNoReceipt_data()
    {
        QTest::addColumn<bool>("newStanzaId");
        QTest::newRow("same stanza id") << false;
        QTest::newRow("new stanza id") << true;
    }

    void secondCopyStoresNothingAndGetsNoReceipt()
    {
        QFETCH(bool, newStanzaId);
        Pair p;
        QVERIFY(p.start());
        int receiptsAtB = 0;
        QObject::connect(p.svcB().clientForTesting(), &xmpp::Client::message,
                         p.svcB().clientForTesting(), [&](const xmpp::Message &m) {
                             const xmpp::XmlElement r = m.element().firstChild(
                                 QStringLiteral("received"), QString(ns::receipts));
                             if (!r.isNull() && r.attribute(QStringLiteral("id")) == "dup-1")
                                 ++receiptsAtB;
                         });
        const QString first =
            builder.plainMessage(p.toA(), QStringLiteral("only once"), QStringLiteral("dup-1"));
        QString second = first;
        if (newStanzaId) {
            auto e = xmpp::XmlElement::parse(first, xmpp::kClientNs);
            QVERIFY(e);
            e->setAttribute(QStringLiteral("id"), QStringLiteral("dup-1b"));
            second = e->toString();
        }
        QCOMPARE(second.contains(QStringLiteral("\"dup-1b\"")), newStanzaId);
        p.sendFromB(first);
        QVERIFY(waitEvent(*p.eventsA, XmppEventType::message));
        QTRY_COMPARE(receiptsAtB, 1);
        const int seen = p.eventsA->size();
        p.sendFromB(second);
        const auto again = waitEvent(*p.eventsA, XmppEventType::message, seen);
        QVERIFY(again);
        // Announced as known, so that it raises no notification.
        QVERIFY(again->fromArchive);
        QTest::qWait(1000);
        QCOMPARE(receiptsAtB, 1);
        const auto rows = waitTask(p.accountA.db->getMessages(p.b, 10));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().localId, QStringLiteral("dup-1"));
        QCOMPARE(waitTask(p.accountA.db->getSession(p.b))->unreadCount, 1);
    }

    // A's clock is manual so that the quiet time after login and the expiry need no waiting.
    void composingReachesPeerAndExpires()
    {
        ManualScheduler clockA(QDateTime::currentMSecsSinceEpoch());
        Pair p;
        QVERIFY(p.start(&clockA));
        // B's conversation exists on A once B has written.
        p.sendFromB(builder.plainMessage(p.toA(), QStringLiteral("hey"), QStringLiteral("c-1")));
        QVERIFY(waitEvent(*p.eventsA, XmppEventType::message));
        clockA.setNow(clockA.nowMs() + 8001);

        p.svcB().sendChatState(p.a, QStringLiteral("composing"));
        QVERIFY(waitEvent(*p.eventsA, XmppEventType::chatState));
        QCOMPARE(waitTask(p.accountA.db->getSession(p.b))->chatState.value_or(QString()),
                 QStringLiteral("composing"));
        clockA.advance(6000);
        QTRY_COMPARE(
            waitTask(p.accountA.db->getSession(p.b))->chatState.value_or(QStringLiteral("none")),
            QStringLiteral("none"));
    }
};

QTEST_GUILESS_MAIN(TestIncomingLive)
#include "tst_incoming_live.moc"
