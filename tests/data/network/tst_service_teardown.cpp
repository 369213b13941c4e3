// The messaging service (and then its store) destroyed while its operations run, as a sign-out
// does: every operation must end without touching a destroyed object (run under the sanitizer
// build). No server: the session is reported by hand, so sends stay in the client. The keyed
// case also has the service go while the store writes a sender copy's mark.
#include "live_rig.h"
#include "teardown_probe.h"

#include "xmpp/stanza.h"

#include <QDateTime>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

const QString kTeardownOwn = QStringLiteral("alice@localhost");
const QString kTeardownBob = QStringLiteral("bob@localhost");
const QString kTeardownCarol = QStringLiteral("carol@localhost");

ChatMessage row(const QString &peer, const QString &localId, bool outgoing, qint64 status)
{
    ChatMessage m;
    m.chatJid = peer;
    m.localId = localId;
    m.stanzaId = QStringLiteral("s-") + localId;
    m.fromJid = outgoing ? kTeardownOwn : peer;
    m.toJid = outgoing ? peer : kTeardownOwn;
    m.body = QStringLiteral("text ") + localId;
    m.isOutgoing = outgoing;
    m.timestamp = QDateTime::currentMSecsSinceEpoch() - 1000;
    m.deliveryStatus = status;
    return m;
}

XmppEvent event(XmppEventType type, const QString &peer, const QString &id)
{
    XmppEvent e;
    e.type = type;
    e.peer = peer;
    e.stanzaId = id;
    e.originId = id;
    e.body = QStringLiteral("body of ") + id;
    return e;
}

QCoro::Task<> send(XmppService *svc)
{
    co_await svc->sendMessage(kTeardownBob, QStringLiteral("hello"), std::nullopt, std::nullopt,
                              std::nullopt, {});
}

QCoro::Task<> deliverIntoDeleted(XmppService *svc)
{
    co_await svc->deliver(kTeardownCarol, row(kTeardownCarol, QStringLiteral("c-out"), true, 0));
}

QCoro::Task<> incoming(XmppService *svc)
{
    XmppEvent e = event(XmppEventType::message, kTeardownBob, QStringLiteral("in-new"));
    e.receiptRequested = true;
    co_await svc->handleIncoming(e);
}

QCoro::Task<> incomingDuplicate(XmppService *svc)
{
    co_await svc->handleIncoming(
        event(XmppEventType::message, kTeardownBob, QStringLiteral("b-in")));
}

QCoro::Task<> retraction(XmppService *svc)
{
    co_await svc->handleIncoming(
        event(XmppEventType::retracted, kTeardownBob, QStringLiteral("b-in")));
}

QCoro::Task<> receipt(XmppService *svc)
{
    co_await svc->handleIncoming(
        event(XmppEventType::delivered, kTeardownBob, QStringLiteral("b-out")));
}

QCoro::Task<> typing(XmppService *svc)
{
    XmppEvent e = event(XmppEventType::chatState, kTeardownBob, QStringLiteral("t"));
    e.body = QStringLiteral("composing");
    co_await svc->handleIncoming(e);
}

QCoro::Task<> wipe(XmppService *svc)
{
    co_await svc->wipeConversation(kTeardownBob, QDateTime::currentMSecsSinceEpoch(), std::nullopt);
}

QCoro::Task<> deleteConversation(XmppService *svc)
{
    co_await svc->deleteConversation(kTeardownBob);
}

QCoro::Task<> deletionNotice(XmppService *svc)
{
    XmppEvent e;
    e.type = XmppEventType::conversationDeleted;
    e.peer = kTeardownBob;
    e.originId = kTeardownBob;
    e.deletedAt = QDateTime::currentMSecsSinceEpoch();
    co_await svc->applyDeletionNotice(e);
}

QCoro::Task<> edit(XmppService *svc)
{
    co_await svc->editMessage(kTeardownBob, QStringLiteral("changed"), QStringLiteral("s-b-out"),
                              QStringLiteral("b-out"));
}

QCoro::Task<> deleteMessage(XmppService *svc)
{
    co_await svc->deleteMessage(kTeardownBob, row(kTeardownBob, QStringLiteral("b-out"), true, 1));
}

QCoro::Task<> flush(XmppService *svc)
{
    co_await svc->flushPendingForTesting();
}

QCoro::Task<> history(XmppService *svc)
{
    co_await svc->requestHistory({});
}

QCoro::Task<> peerKey(XmppService *svc)
{
    co_await svc->fetchPeerPubkey(kTeardownBob);
}

QCoro::Task<> presence(XmppService *svc)
{
    const auto p = xmpp::Presence::fromXml(
        QStringLiteral("<presence from=\"bob@localhost/phone\"><status>out</status></presence>"));
    Q_EMIT svc->clientForTesting()->presence(*p);
    co_return;
}

QCoro::Task<> stanza(XmppService *svc)
{
    const auto m = xmpp::Message::fromXml(
        QStringLiteral("<message from=\"bob@localhost/phone\" to=\"alice@localhost\" "
                       "type=\"chat\" id=\"w1\"><body>on the wire</body></message>"));
    Q_EMIT svc->clientForTesting()->message(*m);
    co_return;
}

QCoro::Task<> startOperation(const QString &op, XmppService *svc)
{
    static const QHash<QString, QCoro::Task<> (*)(XmppService *)> ops {
        {QStringLiteral("send"), send},
        {QStringLiteral("deliver into deleted"), deliverIntoDeleted},
        {QStringLiteral("incoming"), incoming},
        {QStringLiteral("incoming duplicate"), incomingDuplicate},
        {QStringLiteral("retraction"), retraction},
        {QStringLiteral("receipt"), receipt},
        {QStringLiteral("typing"), typing},
        {QStringLiteral("wipe"), wipe},
        {QStringLiteral("delete conversation"), deleteConversation},
        {QStringLiteral("deletion notice"), deletionNotice},
        {QStringLiteral("edit"), edit},
        {QStringLiteral("delete message"), deleteMessage},
        {QStringLiteral("flush"), flush},
        {QStringLiteral("history"), history},
        {QStringLiteral("peer key"), peerKey},
        {QStringLiteral("presence"), presence},
        {QStringLiteral("stanza"), stanza},
    };
    return ops.value(op)(svc);
}

// A signed-in account with a session reported by hand and some history.
struct Rig {
    SilentServer server;
    Account account;
    XmppService *svc = nullptr;

    Rig()
    {
        account.openStore(kTeardownOwn);
        ChatDatabase &db = *account.db;
        ChatSession bob;
        bob.remoteJid = kTeardownBob;
        waitTask(db.upsertSession(bob));
        for (const ChatMessage &m : {row(kTeardownBob, QStringLiteral("b-in"), false, 1),
                                     row(kTeardownBob, QStringLiteral("b-out"), true, 1),
                                     row(kTeardownBob, QStringLiteral("b-queued"), true, 0),
                                     row(kTeardownCarol, QStringLiteral("c-old"), false, 1)}) {
            ChatMessage copy = m;
            waitTask(db.upsertMessage(copy));
        }
        waitTask(db.markConversationDeleted(kTeardownCarol, QDateTime::currentMSecsSinceEpoch(),
                                            std::nullopt));
        svc = &account.make(kTeardownOwn, QStringLiteral("pw"), server.url());
        waitTask(svc->connect());
        Q_EMIT svc->clientForTesting()->streamNegotiated(false);
    }

    void destroy(bool store)
    {
        account.service.reset();
        if (store)
            account.db.reset();
    }
};

const QString kSenderCopyTrace = QStringLiteral("sender-copy archived, peer key still missing");

// A keyed account whose peer has no key: its queued message goes out as a sender copy, and the
// row is marked as waiting for the peer's key. Nothing answers (the endpoint refuses the
// connection), so every request ends at once and the session is reported by hand. Each store
// write takes a while, so that a write spans many turns of the event loop.
struct KeyedRig {
    static constexpr int kWriteMs = 30;
    Account account;
    XmppService *svc = nullptr;
    ChatMessage queued = row(kTeardownBob, QStringLiteral("b-queued"), true, 0);

    KeyedRig()
    {
        account.keyed = true;
        account.tuneStore = [](ChatDatabaseOptions &o) {
            o.beforeCommitForTest = [] { QThread::msleep(kWriteMs); };
        };
        account.openStore(kTeardownOwn);
        // One key for every rig: generating a key takes far longer than the rest of a rig.
        static std::optional<MyKey> key;
        if (key) {
            MyKey copy = *key;
            copy.id = kUnassignedId;
            waitTask(account.db->saveMyKey(copy));
        }
        waitTask(account.pgp->ensureKey(kTeardownOwn, QStringLiteral("pw")));
        if (!key)
            key = waitTask(account.db->getMyKey(kTeardownOwn));
        ChatSession bob;
        bob.remoteJid = kTeardownBob;
        waitTask(account.db->upsertSession(bob));
        waitTask(account.db->upsertMessage(queued));
        svc = &account.make(kTeardownOwn, QStringLiteral("pw"), refusingEndpoint());
        waitTask(svc->connect());
        QTest::qWait(50);
        Q_EMIT svc->clientForTesting()->streamNegotiated(false);
    }

    static QUrl refusingEndpoint()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        return QUrl(QStringLiteral("ws://127.0.0.1:%1/xmpp-websocket").arg(port));
    }
};

} // namespace

class TestServiceTeardown : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void destroyedAtEachAwait_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<bool>("withStore");
        for (const char *op :
             {"send", "deliver into deleted", "incoming", "incoming duplicate", "retraction",
              "receipt", "typing", "wipe", "delete conversation", "deletion notice", "edit",
              "delete message", "flush", "history", "peer key", "presence", "stanza"}) {
            QTest::addRow("%s/service", op) << QString::fromLatin1(op) << false;
            QTest::addRow("%s/service and store", op) << QString::fromLatin1(op) << true;
        }
    }
    void destroyedAtEachAwait()
    {
        QFETCH(QString, op);
        QFETCH(bool, withStore);
        // Operations that wait for an answer from the network never end here by themselves;
        // their early await points are the ones of interest.
        int needed = 0;
        {
            Rig rig;
            TeardownProbe probe;
            probe.start(startOperation(op, rig.svc));
            needed = probe.turnsUntilEnded(24);
        }
        for (int k = 0; k <= needed + 2; ++k) {
            Rig rig;
            TeardownProbe probe;
            probe.start(startOperation(op, rig.svc));
            TeardownProbe::turns(k);
            rig.destroy(withStore);
            probe.turnsUntilEnded(3000);
            QVERIFY2(probe.ended(), qPrintable(QStringLiteral("still running after %1").arg(k)));
            // Work the operation left behind gets its turns too.
            TeardownProbe::turns(20);
        }
    }

    // The sender copy of a message to a peer without a key, with the service destroyed at each
    // await point around the store's write of the row's "waiting for the peer's key" mark (the
    // store stays): the delivery used to go on into the destroyed service after that write.
    void senderCopyWithTheServiceGone()
    {
        // The turn by which the copy is out and marked (its trace line follows the mark).
        int marked = -1;
        {
            KeyedRig rig;
            TeardownProbe probe;
            probe.start(rig.svc->deliver(kTeardownBob, rig.queued));
            for (int turn = 0; turn < 3000 && !probe.ended(); ++turn) {
                TeardownProbe::turn();
                if (marked < 0 && !rig.account.log.lines->filter(kSenderCopyTrace).isEmpty())
                    marked = turn;
            }
            QVERIFY(probe.ended());
            QVERIFY(marked >= 0);
            QCOMPARE(waitTask(rig.account.db->pendingPeerDeliveryIds(kTeardownBob)),
                     QStringList {QStringLiteral("b-queued")});
        }
        // The mark's write ends within the turns before the trace; every few turns of them.
        for (int k = std::max(0, marked - 400); k <= marked; k += 8) {
            KeyedRig rig;
            TeardownProbe probe;
            probe.start(rig.svc->deliver(kTeardownBob, rig.queued));
            TeardownProbe::turns(k);
            rig.account.service.reset();
            probe.turnsUntilEnded(3000);
            QVERIFY2(probe.ended(), qPrintable(QStringLiteral("still running after %1").arg(k)));
            TeardownProbe::turns(20);
        }
    }
};

QTEST_GUILESS_MAIN(TestServiceTeardown)
#include "tst_service_teardown.moc"
