#include "live_rig.h"

#include "prosody_fixture.h"
#include "xmpp/stanza.h"

#include <QSignalSpy>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

XmppEventType typeAt(const QSignalSpy &spy, int i)
{
    return spy.at(i).at(0).value<XmppEvent>().type;
}

bool waitForType(QSignalSpy &spy, XmppEventType type, int timeoutMs = 10000)
{
    auto has = [&]() {
        for (int i = 0; i < spy.size(); ++i)
            if (typeAt(spy, i) == type)
                return true;
        return false;
    };
    QElapsedTimer t;
    t.start();
    while (!has() && t.elapsed() < timeoutMs)
        spy.wait(100);
    return has();
}

QString eventName(XmppEventType t)
{
    return toString(t);
}

} // namespace

// The service against a real server: connection states, carbons and conversation deletion.
class TestXmppServiceServer : public QObject {
    Q_OBJECT

    ProsodyFixture fx;

    XmppService &online(Account &a, const QString &jid, const QString &password = {})
    {
        XmppService &svc = a.make(
            jid, password.isEmpty() ? ProsodyFixture::passwordFor(jid) : password, fx.wssUrl());
        QSignalSpy states(&svc, &XmppService::state);
        waitTask(svc.connect());
        if (!waitForType(states, XmppEventType::connected))
            qWarning("account %s did not connect", qPrintable(jid));
        return svc;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(ProsodyFixture::available());
        fx = ProsodyFixture::fromEnvironment();
        QVERIFY(addTestCaToDefaultSslConfiguration(fx.caFile()));
    }

    void connectsThenRecoversFromLoss()
    {
        const QString jid = fx.createUser(QStringLiteral("life"));
        Account a;
        XmppService &svc = a.make(jid, ProsodyFixture::passwordFor(jid), fx.wssUrl());
        QSignalSpy states(&svc, &XmppService::state);
        waitTask(svc.connect());
        QVERIFY(waitForType(states, XmppEventType::connected));
        QCOMPARE(eventName(typeAt(states, 0)), eventName(XmppEventType::reconnecting));
        QVERIFY(svc.sessionReady());

        states.clear();
        svc.clientForTesting()->abortTransportForTesting();
        QVERIFY(waitForType(states, XmppEventType::connected, 15000));
        QStringList seen;
        for (int i = 0; i < states.size(); ++i)
            seen << eventName(typeAt(states, i));
        QCOMPARE(seen,
                 (QStringList {eventName(XmppEventType::disconnected),
                               eventName(XmppEventType::reconnecting),
                               eventName(XmppEventType::connected)}));
    }

    void wrongPasswordStopsAfterDisconnect()
    {
        const QString jid = fx.createUser(QStringLiteral("badpw"));
        Account a;
        XmppService &svc = a.make(jid, QStringLiteral("not-the-password"), fx.wssUrl());
        QSignalSpy states(&svc, &XmppService::state);
        waitTask(svc.connect());
        QVERIFY(waitForType(states, XmppEventType::authFailed));
        QVERIFY(!svc.sessionReady());
        waitTask(svc.disconnect());
        QTest::qWait(100);
        states.clear();
        // Longer than the first back-off delay: nothing may try again.
        QTest::qWait(2500);
        QVERIFY(!svc.reconnectPendingForTesting());
        for (int i = 0; i < states.size(); ++i)
            QVERIFY(typeAt(states, i) != XmppEventType::reconnecting);
    }

    void rawIqReturnsErrorReplies()
    {
        const QString jid = fx.createUser(QStringLiteral("raw"));
        Account a;
        XmppService &svc = online(a, jid);
        const QString id = QStringLiteral("raw-1");
        const auto reply = waitTask(svc.sendRawIq(
            QStringLiteral(
                "<iq type=\"get\" id=\"%1\" to=\"%2\"><nothing xmlns=\"urn:example:none\"/></iq>")
                .arg(id, jid),
            id));
        QVERIFY(reply.has_value());
        QCOMPARE(reply->attribute(QStringLiteral("type")), QStringLiteral("error"));
    }

    void secondSessionReceivesCarbon()
    {
        const QString a = fx.createUser(QStringLiteral("carba"));
        const QString b = fx.createUser(QStringLiteral("carbb"));
        Account a1, a2, bb;
        XmppService &s1 = online(a1, a);
        XmppService &s2 = online(a2, a);
        XmppService &sb = online(bb, b);
        QSignalSpy carbons(s2.clientForTesting(), &xmpp::Client::message);
        QTest::qWait(300); // carbons enabled on both sessions
        const QString to = s1.clientForTesting()->boundJid();
        QVERIFY(sb.clientForTesting()->sendRaw(
            QStringLiteral("<message type=\"chat\" to=\"%1\" id=\"c1\"><body>hi</body></message>")
                .arg(to)));
        QTRY_VERIFY_WITH_TIMEOUT(!carbons.isEmpty(), 5000);
        const auto m = carbons.first().at(0).value<xmpp::Message>();
        QVERIFY(
            m.element().hasChild(QStringLiteral("received"), QStringLiteral("urn:xmpp:carbons:2")));
    }

    void deletionReachesPeerAndSurvivesNewDevice()
    {
        const QString a = fx.createUser(QStringLiteral("dela"));
        const QString b = fx.createUser(QStringLiteral("delb"));
        Account aa, bb;
        bb.openStore(b);
        ChatSession withA;
        withA.remoteJid = a;
        withA.lastActivityAt = 1000;
        waitTask(bb.db->upsertSession(withA));
        XmppService &sb = online(bb, b);
        // The incoming pipeline applies the notice, then publishes it.
        bool applied = false;
        QObject::connect(&sb, &XmppService::events, &sb, [&](const XmppEvent &ev) {
            if (ev.type == XmppEventType::conversationDeleted)
                applied = true;
        });

        // Deleted right after connecting, while the connect-time work still runs.
        XmppService &sa = online(aa, a);
        waitTask(sa.deleteConversation(b));
        QTRY_VERIFY_WITH_TIMEOUT(applied, 5000);
        QVERIFY(!waitTask(bb.db->getSession(a)).has_value());
        QVERIFY(waitTask(bb.db->isConversationDeleted(a)));
        const auto markA = waitTask(aa.db->getConversationDeleted(b));
        QVERIFY(markA && markA->rev && *markA->rev >= 1);

        // A new device of A with an empty store learns the deletion from the server's list.
        Account fresh;
        XmppService &sf = online(fresh, a);
        QTRY_VERIFY_WITH_TIMEOUT(sf.serverDeletionsSynced(), 10000);
        QVERIFY(sf.serverDeletedPeers().contains(b));
        const auto mark = waitTask(fresh.db->getConversationDeleted(b));
        QVERIFY(mark.has_value());
        QCOMPARE(mark->rev, markA->rev);
    }

    void offlineDeletionIsSentAtNextConnect()
    {
        const QString a = fx.createUser(QStringLiteral("offa"));
        const QString b = fx.createUser(QStringLiteral("offb"));
        Account aa;
        XmppService &sa = aa.make(a, ProsodyFixture::passwordFor(a), fx.wssUrl());
        waitTask(sa.deleteConversation(b));
        QCOMPARE(waitTask(aa.db->pendingServerDeletions()).keys(), QStringList {b});
        QVERIFY(waitTask(aa.db->isConversationDeleted(b)));

        QSignalSpy states(&sa, &XmppService::state);
        waitTask(sa.connect());
        QVERIFY(waitForType(states, XmppEventType::connected));
        QTRY_VERIFY_WITH_TIMEOUT(sa.serverDeletionsSynced(), 10000);
        QVERIFY(waitTask(aa.db->pendingServerDeletions()).isEmpty());
        QVERIFY(sa.serverDeletedPeers().contains(b));
        // The marker stays and now carries the server's revision.
        const auto mark = waitTask(aa.db->getConversationDeleted(b));
        QVERIFY(mark && mark->rev);

        // The peer's list names the conversation too.
        Account bb;
        XmppService &sb = online(bb, b);
        QTRY_VERIFY_WITH_TIMEOUT(sb.serverDeletionsSynced(), 10000);
        QVERIFY(sb.serverDeletedPeers().contains(a));
    }
};

QTEST_GUILESS_MAIN(TestXmppServiceServer)
#include "tst_xmpp_service_server.moc"
