// The delivery pipeline end to end: real accounts with real keys on the test server.
#include "black_hole_proxy.h"
#include "live_rig.h"

#include "data/network/state_error.h"
#include "xmpp/client.h"

#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

// The raw text of every message stanza the account's client receives.
struct RawMessages {
    std::shared_ptr<QStringList> xml = std::make_shared<QStringList>();
    void attach(XmppService &svc)
    {
        auto list = xml;
        QObject::connect(svc.clientForTesting(), &xmpp::Client::message, svc.clientForTesting(),
                         [list](const xmpp::Message &m) { list->append(m.toXml()); });
    }
    QStringList containing(const QString &text) const
    {
        QStringList out;
        for (const QString &x : *xml)
            if (x.contains(text))
                out << x;
        return out;
    }
};

} // namespace

class TestDeliveryLive : public QObject {
    Q_OBJECT

    ProsodyFixture fx = ProsodyFixture::fromEnvironment();

    void signedIn(KeyedAccount &a, const QString &prefix) { QVERIFY(a.signIn(fx, prefix)); }
    // After this round trip the server has seen the account's initial presence, so messages to
    // its bare JID reach the live session.
    static void presenceSettled(KeyedAccount &a)
    {
        QVERIFY(a.iq(
            QStringLiteral("<iq type=\"get\" id=\"%1\"><ping xmlns=\"urn:xmpp:ping\"/></iq>")));
    }
    static qint64 statusOf(KeyedAccount &a, const QString &localId)
    {
        const auto row = waitTask(a.db->getByLocalId(localId));
        return row ? row->deliveryStatus : -1;
    }
    static ChatMessage send(KeyedAccount &a, const QString &to, const QString &body)
    {
        return waitTask(
            a.service->sendMessage(to, body, std::nullopt, std::nullopt, std::nullopt, {}));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(useTestServer());
        QVERIFY(isPgpNativeAvailable());
    }

    void encryptedMessageArrivesIsReadAndArchivedWithoutBody()
    {
        KeyedAccount a, b;
        signedIn(a, QStringLiteral("da"));
        signedIn(b, QStringLiteral("db"));
        presenceSettled(b);
        const QString text = QStringLiteral("hello <&> \U0001F44B");

        const ChatMessage sent = send(a, b.jid, text);
        QVERIFY(eventually([&] { return statusOf(a, sent.localId) == 1; }));
        QVERIFY(eventually([&] { return rowsWith(b, a.jid, text).size() == 1; }));
        const ChatMessage got = rowsWith(b, a.jid, text).first();
        QCOMPARE(got.body, text);
        QCOMPARE(got.localId, sent.localId);

        b.service->markRead(a.jid, got.localId);
        QVERIFY(eventually([&] { return statusOf(a, sent.localId) == 2; }));

        // The server's copy is the encrypted one: no body in clear.
        RawMessages raw;
        raw.attach(*a.service);
        const auto fin =
            a.iq(QStringLiteral("<iq type=\"set\" id=\"%1\"><query xmlns=\"urn:xmpp:mam:2\" "
                                "queryid=\"dq\"><x xmlns=\"jabber:x:data\" type=\"submit\">"
                                "<field var=\"FORM_TYPE\"><value>urn:xmpp:mam:2</value></field>"
                                "<field var=\"with\"><value>%2</value></field></x></query></iq>")
                     .arg(QStringLiteral("%1"), b.jid));
        QVERIFY(fin);
        QCOMPARE(fin->attribute(QStringLiteral("type")), QStringLiteral("result"));
        // A's message itself, not B's receipt or marker that name its id.
        const QString origin =
            QStringLiteral("<origin-id xmlns=\"urn:xmpp:sid:0\" id=\"%1\"/>").arg(sent.localId);
        QVERIFY(eventually([&] { return !raw.containing(origin).isEmpty(); }));
        for (const QString &x : raw.containing(origin)) {
            QVERIFY(x.contains(QStringLiteral("urn:xmpp:openpgp:0")));
            QVERIFY(!x.contains(QStringLiteral("<body")));
            QVERIFY(!x.contains(QStringLiteral("hello")));
        }
    }

    // Without the peer's key only a copy encrypted to ourselves goes out; once the peer's key is
    // back the real message follows.
    void missingPeerKeyGivesSenderCopyUntilKeyReturns()
    {
        KeyedAccount a, b;
        signedIn(a, QStringLiteral("dsa"));
        signedIn(b, QStringLiteral("dsb"));
        presenceSettled(b);
        const auto removed = b.iq(QStringLiteral(
            "<iq type=\"set\" id=\"%1\"><pubsub xmlns=\"http://jabber.org/protocol/pubsub#owner\">"
            "<delete node=\"urn:xmpp:openpgp:public-keys:0\"/></pubsub></iq>"));
        QVERIFY(removed);
        QCOMPARE(removed->attribute(QStringLiteral("type")), QStringLiteral("result"));

        const QString text = QStringLiteral("waiting for your key");
        const ChatMessage sent = send(a, b.jid, text);
        QVERIFY(eventually([&] { return statusOf(a, sent.localId) == 1; }));
        QVERIFY(waitTask(a.db->isPendingPeerDelivery(sent.localId)));
        QVERIFY(a.waitLog(QStringLiteral("sender-copy archived, peer key still missing")));
        // A second attempt sends nothing more.
        waitTask(a.service->deliver(b.jid, sent));
        QVERIFY(waitTask(a.db->isPendingPeerDelivery(sent.localId)));

        // A correction to a peer without a key is not sent at all; the row keeps the new text.
        const QString fixed = QStringLiteral("waiting for your key, still");
        waitTask(a.service->editMessage(b.jid, fixed, sent.localId, sent.localId));
        QCOMPARE(waitTask(a.db->getByLocalId(sent.localId))->body, fixed);
        QVERIFY(a.waitLog(QStringLiteral("[edit] %1 failed: no peer key for %1").arg(b.jid)));

        QVERIFY(waitTask(b.service->publishOwnKey()));
        QVERIFY(waitTask(a.service->ensurePeerKey(b.jid)));
        waitTask(a.service->flushPendingForPeer(b.jid));
        // The real message is what the row holds now.
        QVERIFY(eventually([&] { return rowsWith(b, a.jid, fixed).size() == 1; }));
        QVERIFY(eventually([&] { return !waitTask(a.db->isPendingPeerDelivery(sent.localId)); }));
        QTest::qWait(500);
        QCOMPARE(rowsWith(b, a.jid, fixed).size(), 1);
        QVERIFY(rowsWith(b, a.jid, text).isEmpty());
    }

    void messageSentWhileServerDownArrivesOnceAfterRestart()
    {
        KeyedAccount a, b;
        signedIn(a, QStringLiteral("dwa"));
        signedIn(b, QStringLiteral("dwb"));
        QVERIFY(waitTask(a.service->ensurePeerKey(b.jid)));

        QVERIFY(fx.stop());
        QVERIFY(
            eventually([&] { return !a.service->sessionReady() && !b.service->sessionReady(); }));
        const QString text = QStringLiteral("queued while offline");
        QString error;
        try {
            send(a, b.jid, text);
        } catch (const StateError &e) {
            error = e.message();
        }
        QCOMPARE(error, QStringLiteral("message still on wire queue"));
        const QList<ChatMessage> queued = rowsWith(a, b.jid, text);
        QCOMPARE(queued.size(), 1);
        QCOMPARE(queued.first().deliveryStatus, 0);

        // A's next session starts only once B is back, so the message meets B's live session.
        waitTask(a.service->disconnect());
        QVERIFY(fx.restart());
        QVERIFY(eventually([&] { return b.service->sessionReady(); }, 60000));
        presenceSettled(b);
        QVERIFY(a.start(a.jid, fx));
        QVERIFY(eventually([&] { return rowsWith(b, a.jid, text).size() == 1; }));
        QVERIFY(eventually([&] { return statusOf(a, queued.first().localId) >= 1; }));
        waitTask(a.service->flushPendingOutbound());
        QTest::qWait(500);
        QCOMPARE(rowsWith(b, a.jid, text).size(), 1);
    }

    // The network dies right after a send and the user quits: the message was never confirmed,
    // so it is not shown as sent, and the next start delivers it exactly once.
    void unconfirmedMessageAtQuitArrivesOnceAfterRestart()
    {
        KeyedAccount a, b;
        signedIn(b, QStringLiteral("bhb"));
        const QString aJid = fx.createUser(QStringLiteral("bha"));
        BlackHoleProxy proxy(quint16(fx.httpPort()));
        a.launch(aJid, proxy.wsUrl());
        QVERIFY(eventually([&] { return a.service->sessionReady(); }));
        QVERIFY(a.keySetupDone());
        QVERIFY(waitTask(a.service->ensurePeerKey(b.jid)));
        presenceSettled(b);
        RawMessages atB;
        atB.attach(*b.service);

        proxy.blackHole();
        const QString text = QStringLiteral("sent into a dead network");
        const ChatMessage sent = send(a, b.jid, text); // handed over: no "still queued" error
        QTest::qWait(1500);
        QCOMPARE(statusOf(a, sent.localId), 0);
        QVERIFY(proxy.swallowed() > 0);

        // Quit: the close goes unanswered too; then the program starts again.
        waitTask(a.service->disconnect());
        a.service.reset();
        a.pgp.reset();
        waitTask(a.db->close());
        a.db.reset();
        a.openStore(aJid);
        QCOMPARE(statusOf(a, sent.localId), 0);
        a.launch(aJid, fx.wsUrl());
        QVERIFY(eventually([&] { return rowsWith(b, aJid, text).size() == 1; }));
        QVERIFY(eventually([&] { return statusOf(a, sent.localId) == 1; }));
        const QString id = QStringLiteral("id=\"%1\"").arg(sent.localId);
        QTest::qWait(1000);
        QCOMPARE(atB.containing(id).size(), 1);
        QCOMPARE(rowsWith(b, aJid, text).size(), 1);
    }

    void correctionAndRetractionReachThePeer()
    {
        KeyedAccount a, b;
        signedIn(a, QStringLiteral("dea"));
        signedIn(b, QStringLiteral("deb"));
        presenceSettled(b);

        const ChatMessage sent = send(a, b.jid, QStringLiteral("frist"));
        QVERIFY(
            eventually([&] { return rowsWith(b, a.jid, QStringLiteral("frist")).size() == 1; }));
        waitTask(
            a.service->editMessage(b.jid, QStringLiteral("first"), sent.localId, sent.localId));
        QCOMPARE(waitTask(a.db->getByLocalId(sent.localId))->body, QStringLiteral("first"));
        QVERIFY(eventually([&] {
            const auto row = waitTask(b.db->getByLocalId(sent.localId));
            return row && row->body == QLatin1String("first") && row->isEdited;
        }));

        waitTask(a.service->deleteMessage(b.jid, *waitTask(a.db->getByLocalId(sent.localId))));
        QVERIFY(waitTask(a.db->getByLocalId(sent.localId))->isRetracted);
        QVERIFY(eventually([&] {
            const auto row = waitTask(b.db->getByLocalId(sent.localId));
            return row && row->isRetracted && row->body.isEmpty();
        }));

        // A retraction made before the client exists goes out at the next session start.
        const ChatMessage second = send(a, b.jid, QStringLiteral("second"));
        QVERIFY(
            eventually([&] { return rowsWith(b, a.jid, QStringLiteral("second")).size() == 1; }));
        waitTask(a.service->disconnect());
        XmppServiceOptions o;
        const QUrl endpoint = fx.wssUrl();
        o.configureClient = [endpoint](xmpp::Client &c) { c.setEndpoint(endpoint); };
        a.service = std::make_unique<XmppService>(a.db.get(), QStringLiteral("localhost"),
                                                  a.dir.path(), a.jid, std::nullopt, a.pgp.get(),
                                                  ProsodyFixture::passwordFor(a.jid), o);
        waitTask(a.service->deleteMessage(b.jid, *waitTask(a.db->getByLocalId(second.localId))));
        QCOMPARE(waitTask(a.db->pendingEdits()).size(), 1);
        waitTask(a.service->connect());
        QVERIFY(eventually([&] {
            const auto row = waitTask(b.db->getByLocalId(second.localId));
            return row && row->isRetracted;
        }));
        // Gone once the server has confirmed it.
        QVERIFY(eventually([&] { return waitTask(a.db->pendingEdits()).isEmpty(); }));
    }

    // Writing into a conversation deleted before restores it at the server; the feedback inbox,
    // which has no key, gets every message in clear with the restore element.
    void restoreElementForDeletedConversationAndFeedbackInbox()
    {
        KeyedAccount a, b;
        signedIn(a, QStringLiteral("dra"));
        signedIn(b, QStringLiteral("drb"));
        presenceSettled(b);
        RawMessages rawB;
        rawB.attach(*b.service);
        waitTask(a.db->markConversationDeleted(b.jid, QDateTime::currentMSecsSinceEpoch() - 1000,
                                               std::nullopt));
        const ChatMessage back = send(a, b.jid, QStringLiteral("talking again"));
        QVERIFY(!waitTask(a.db->isConversationDeleted(b.jid)));
        QVERIFY(eventually([&] { return !rawB.containing(back.localId).isEmpty(); }));
        const QString toB = rawB.containing(back.localId).first();
        QVERIFY(toB.contains(QStringLiteral("conversation-restore")));
        QVERIFY(toB.contains(QStringLiteral("urn:xmpp:openpgp:0")));
        const ChatMessage plain = send(a, b.jid, QStringLiteral("and again"));
        QVERIFY(eventually([&] { return !rawB.containing(plain.localId).isEmpty(); }));
        QVERIFY(!rawB.containing(plain.localId)
                     .first()
                     .contains(QStringLiteral("conversation-restore")));

        const QString inboxJid = QStringLiteral("feedback@localhost");
        fx.addUser(QStringLiteral("feedback"), QStringLiteral("feedbackpass"));
        Account inbox;
        XmppService &svc = inbox.make(inboxJid, QStringLiteral("feedbackpass"), fx.wssUrl());
        waitTask(svc.connect());
        QVERIFY(eventually([&] { return svc.sessionReady(); }));
        RawMessages rawInbox;
        rawInbox.attach(svc);
        const QString ping = QStringLiteral("ping-%1").arg(QUuid::createUuid().toString());
        QVERIFY(waitTask(svc.sendRawIq(
            QStringLiteral("<iq type=\"get\" id=\"%1\"><ping xmlns=\"urn:xmpp:ping\"/></iq>")
                .arg(ping),
            ping)));

        const QString report = QStringLiteral("report <1>");
        const ChatMessage toInbox = send(a, QStringLiteral("FeedBack"), report);
        QCOMPARE(toInbox.chatJid, inboxJid);
        QVERIFY(eventually([&] { return statusOf(a, toInbox.localId) == 1; }));
        QVERIFY(eventually([&] { return !rawInbox.containing(toInbox.localId).isEmpty(); }));
        const QString wire = rawInbox.containing(toInbox.localId).first();
        QVERIFY(wire.contains(QStringLiteral("conversation-restore")));
        QVERIFY(wire.contains(QStringLiteral("<body>report &lt;1&gt;</body>")));
        QVERIFY(!wire.contains(QStringLiteral("urn:xmpp:openpgp:0")));
        QVERIFY(eventually([&] {
            const auto rows = waitTask(inbox.db->getMessages(a.jid, 10));
            return rows.size() == 1 && rows.first().body == report;
        }));
    }

    // A row still holding a local file is never sent, by a direct attempt nor by a flush.
    void localFileNeverGoesOnTheWire()
    {
        KeyedAccount a, b;
        signedIn(a, QStringLiteral("dla"));
        signedIn(b, QStringLiteral("dlb"));
        presenceSettled(b);
        RawMessages rawB;
        rawB.attach(*b.service);
        ChatMessage row;
        row.chatJid = row.toJid = b.jid;
        row.fromJid = a.jid;
        row.localId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        row.isOutgoing = true;
        row.timestamp = QDateTime::currentMSecsSinceEpoch();
        row.attachmentUrl = QStringLiteral("/home/someone/private/photo.png");
        row.attachmentMime = QStringLiteral("image/png");
        waitTask(a.db->upsertMessage(row));
        waitTask(a.service->deliver(b.jid, row));
        waitTask(a.service->flushPendingForTesting());
        waitTask(a.service->flushPendingOutbound());
        // A later message overtakes it, so everything before has reached B.
        const ChatMessage after = send(a, b.jid, QStringLiteral("after"));
        QVERIFY(eventually([&] { return !rawB.containing(after.localId).isEmpty(); }));
        QVERIFY(rawB.containing(row.localId).isEmpty());
        // Queued, or failed by the upload retry that cannot read the file; never sent.
        QVERIFY(statusOf(a, row.localId) == 0 || statusOf(a, row.localId) == 3);
    }

    void forwardArrivesEncryptedAsNewMessage()
    {
        KeyedAccount a, b, c;
        signedIn(a, QStringLiteral("dfa"));
        signedIn(b, QStringLiteral("dfb"));
        signedIn(c, QStringLiteral("dfc"));
        presenceSettled(a);
        presenceSettled(c);
        RawMessages rawC;
        rawC.attach(*c.service);

        const ChatMessage original = send(b, a.jid, QStringLiteral("worth passing on"));
        QVERIFY(eventually(
            [&] { return rowsWith(a, b.jid, QStringLiteral("worth passing on")).size() == 1; }));
        const ChatMessage source = rowsWith(a, b.jid, QStringLiteral("worth passing on")).first();

        const ChatMessage fwd =
            waitTask(a.service->forwardMessage(c.jid, source, source.body, QStringLiteral(" look "),
                                               QStringLiteral("dfb"), QStringLiteral("dfb")));
        QVERIFY(eventually([&] { return statusOf(a, fwd.localId) == 1; }));
        QVERIFY(eventually([&] { return rowsWith(c, a.jid, QStringLiteral("look")).size() == 1; }));
        const ChatMessage got = rowsWith(c, a.jid, QStringLiteral("look")).first();
        QCOMPARE(got.forwardBody.value_or(QString()), QStringLiteral("worth passing on"));
        // Named after its first sender, inside the encrypted payload.
        QCOMPARE(got.forwardFromName.value_or(QString()), b.jid.section(u'@', 0, 0));
        QVERIFY(got.localId != original.localId);
        QCOMPARE(got.localId, fwd.localId);
        QVERIFY(!waitTask(c.db->getByLocalId(original.localId)));

        const QStringList wire = rawC.containing(fwd.localId);
        QVERIFY(!wire.isEmpty());
        for (const QString &x : wire) {
            QVERIFY(x.contains(QStringLiteral("urn:xmpp:openpgp:0")));
            QVERIFY(!x.contains(QStringLiteral("urn:xmpp:forward:0")));
            QVERIFY(!x.contains(QStringLiteral("worth passing on")));
        }
    }
};

QTEST_GUILESS_MAIN(TestDeliveryLive)
#include "tst_delivery_live.moc"
