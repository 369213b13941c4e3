/*
 * Feeds incoming XMPP events and stanzas to a service that writes to a real message store, then
 * checks the stored rows, the conversation's unread count and the events published. A test enters
 * either through Rig::handle(), which waits for the service's task, or by emitting the client's
 * own signals, where nothing can be awaited and the result has to be polled for. Delays run on a
 * hand-driven clock, while qWait() and the QTRY macros only let the real event loop and the
 * store's thread make progress, so timed behaviour often needs both. Decryptions can be held and
 * ended one by one to force an order.
 */
#include "live_rig.h"

#include "async/completer.h"
#include "data/network/features/xmpp_presence.h"
#include "domain/jid_helpers.h"
#include "manual_scheduler.h"
#include "xmpp/stanza.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

const QString kMe = QStringLiteral("me@localhost");
const QString kBob = QStringLiteral("bob@localhost");
const QString kCarol = QStringLiteral("carol@localhost");

// The origin id doubles as the message id, and tests later find the stored row by it through
// byLocal(). No timestamp is set, so a test that needs an older message fills it in itself.
XmppEvent messageFrom(const QString &peer, const QString &body, const QString &originId,
                      std::optional<QString> stanzaId = {})
{
    XmppEvent e;
    e.type = XmppEventType::message;
    e.peer = peer;
    e.body = body;
    e.originId = originId;
    e.messageId = originId;
    e.stanzaId = std::move(stanzaId);
    return e;
}

// The stanzaId field carries the id of the message acted upon, not an id of the event itself.
// Tests pass a local id such as "theirs" or a server id such as "sid-theirs". With outgoing set,
// the peer is still the other side of the conversation, not the sender.
XmppEvent targeted(XmppEventType type, const QString &peer, const QString &target,
                   std::optional<QString> body = {}, bool outgoing = false)
{
    XmppEvent e;
    e.type = type;
    e.peer = peer;
    e.stanzaId = target;
    e.body = std::move(body);
    e.outgoing = outgoing;
    return e;
}

// The stanza id is derived from the local one, so "o1" can also be addressed as "sid-o1";
// editsFollowTheSender() undoes this by cutting the prefix. Rows made here share one fixed
// timestamp, so a test must not rely on their order unless it sets the times itself.
ChatMessage storedRow(const QString &chat, const QString &localId, bool outgoing,
                      const QString &body, qint64 status = 1)
{
    ChatMessage m;
    m.chatJid = chat;
    m.localId = localId;
    m.stanzaId = QStringLiteral("sid-") + localId;
    m.isOutgoing = outgoing;
    m.fromJid = outgoing ? kMe : chat;
    m.toJid = outgoing ? chat : kMe;
    m.body = body;
    m.timestamp = 1'700'000'000'000;
    m.deliveryStatus = status;
    return m;
}

// Decryptions the test ends by hand, in the order it likes: the cipher text names the message.
struct HeldDecrypts {
    // One decryption: the signal that it has ended and the text it gave. It is shared between the
    // map and the waiting coroutine, so whichever goes first leaves the other with a valid object.
    struct Held {
        std::unique_ptr<Completer> done = std::make_unique<Completer>();
        std::optional<QString> plain;
    };
    QHash<QString, std::shared_ptr<Held>> byCipher;

    // The entry is made by whichever side asks first, so finish() may run before the service
    // starts to decrypt that text, and the result is then already waiting. The pointer is returned
    // by value because a later insertion can move the hash's entries.
    std::shared_ptr<Held> held(const QString &cipher)
    {
        std::shared_ptr<Held> &h = byCipher[cipher];
        if (!h)
            h = std::make_shared<Held>();
        return h;
    }
    // What the message reads as from now on; nothing when it does not decrypt.
    void finish(const QString &cipher, std::optional<QString> plain)
    {
        const std::shared_ptr<Held> h = held(cipher);
        // The text has to be in place before complete(), since the waiting coroutine reads it as
        // soon as it resumes.
        h->plain = std::move(plain);
        h->done->complete();
    }
};

// Stands in for the service's decryption and returns whatever finish() left behind. The held entry
// is taken by value so that the coroutine's frame keeps it alive across both waits; the clock is
// only referenced and must outlive the task.
QCoro::Task<std::optional<QString>> heldDecrypt(std::shared_ptr<HeldDecrypts::Held> held,
                                                QCoro::Task<std::optional<QString>> decrypting,
                                                Scheduler &clock)
{
    // The service's own: the account holds no key, so it reads nothing.
    co_await std::move(decrypting);
    // The end of this wait belongs to the test, not to the clock. In the stuck decryption test the
    // first message still yields its text after the clock has passed the service's own limit,
    // which a wait that ran out by itself would spoil.
    co_await waitForCompleter(held->done.get(), clock, std::chrono::milliseconds(-1));
    co_return held->plain;
}

// The decrypted content of a message with that body.
QString signcrypted(const QString &body)
{
    // The body goes into the XML unescaped, so it must not contain markup characters such as "<"
    // or "&".
    return QStringLiteral("<signcrypt xmlns=\"urn:xmpp:openpgp:0\"><to jid=\"bob@localhost\"/>"
                          "<time stamp=\"1700000000\"/><payload><body>%1</body></payload>"
                          "</signcrypt>")
        .arg(body);
}

// An encrypted message as it comes off the stream: from the peer, or as the carbon of one sent
// from another own device.
xmpp::Message encryptedStanza(const QString &from, const QString &id, const QString &cipher,
                              bool sentCarbon)
{
    // For a carbon the "from" argument names the conversation, not the sender:
    // "bob@localhost/phone" becomes to="bob@localhost", and the sender is the account's other
    // device. The arguments are filled in by a single arg() call, so a percent sign inside one of
    // them is not expanded again.
    const QString inner =
        QStringLiteral("<message xmlns=\"jabber:client\" from=\"%1\" to=\"%2\" "
                       "type=\"chat\" id=\"%3\"><origin-id xmlns=\"urn:xmpp:sid:0\" "
                       "id=\"%3\"/><openpgp xmlns=\"urn:xmpp:openpgp:0\">%4</openpgp>"
                       "</message>")
            .arg(sentCarbon ? QStringLiteral("me@localhost/laptop") : from,
                 sentCarbon ? bareJid(from) : QStringLiteral("me@localhost/x"), id, cipher);
    // A carbon is wrapped in an outer message from the account's own bare address; the real sender
    // and recipient stand only in the forwarded message.
    const QString xml = sentCarbon
        ? QStringLiteral("<message xmlns=\"jabber:client\" from=\"me@localhost\" "
                         "to=\"me@localhost/x\" type=\"chat\"><sent xmlns=\"urn:xmpp:carbons:2\">"
                         "<forwarded xmlns=\"urn:xmpp:forward:0\">%1</forwarded></sent></message>")
              .arg(inner)
        : inner;
    const auto stanza = xmpp::Message::fromXml(xml);
    // QVERIFY returns without a value and so cannot be used in a function that returns a stanza.
    // Aborting keeps a broken fixture from looking like a message the service dropped.
    if (!stanza)
        qFatal("test stanza does not parse");
    return *stanza;
}

} // namespace

// Incoming processing against a real store; the client never reaches a server.
class TestIncoming : public QObject {
    Q_OBJECT

    struct Rig {
        // Members are destroyed in reverse order: the spy goes first, then the account, and the
        // server and clock that the service was given go last. Keep the clock and server above the
        // account. The svc pointer does not own the service.
        ManualScheduler clock;
        SilentServer server;
        Account account;
        XmppService *svc = nullptr;
        std::unique_ptr<QSignalSpy> events;
        // Both hooks are handed to the account before make() builds the service. The decryption
        // hook captures this rig and the raw decrypts pointer, so the rig must stay where it was
        // built and the HeldDecrypts object must outlive it.
        explicit Rig(std::function<void(ChatDatabaseOptions &)> tuneStore = {},
                     HeldDecrypts *decrypts = nullptr)
        {
            account.tuneStore = std::move(tuneStore);
            if (decrypts) {
                // A real OpenPGP service, so that encrypted messages are read at all.
                account.keyed = true;
                account.tuneService = [this, decrypts](XmppServiceOptions &o) {
                    // The service passes in its own decryption as an unfinished task and uses the
                    // returned task instead. The cipher text is the key, so each message in a test
                    // needs a different one.
                    o.interceptDecrypt = [this, decrypts](QString cipher, QString,
                                                          QCoro::Task<std::optional<QString>> d) {
                        return heldDecrypt(decrypts->held(cipher), std::move(d), clock);
                    };
                };
            }
            svc = &account.make(kMe, QStringLiteral("pw"), server.url(), &clock);
            // The spy is attached before connecting, so that an event published during the
            // connection is recorded too.
            events = std::make_unique<QSignalSpy>(svc, &XmppService::events);
            waitTask(svc->connect());
        }
        ChatDatabase &db() { return *account.db; }
        // Returns when the service's task has ended, which is not always when the effect is
        // visible: events are emitted a turn later, and archived messages, receipts and markers
        // are only queued until the clock moves on.
        void handle(const XmppEvent &e) { waitTask(svc->handleIncoming(e)); }
        QList<ChatMessage> rows(const QString &chat)
        {
            // The newest message comes first, and at most 50 are returned. A test that stores more
            // than that cannot count them this way.
            return waitTask(db().getMessages(chat, 50));
        }
        std::optional<ChatSession> session(const QString &chat)
        {
            return waitTask(db().getSession(chat));
        }
        // Writes straight to the store, past the service, so no event is published and the
        // service's caches do not learn of it. The row is handed back so that a test can alter it
        // and store it again.
        ChatMessage store(ChatMessage m)
        {
            waitTask(db().upsertMessage(m));
            return m;
        }
        std::optional<ChatMessage> byLocal(const QString &id)
        {
            return waitTask(db().getByLocalId(id));
        }
        XmppEvent lastEvent()
        {
            // Events are published a turn after the store's write, so handle() can return before
            // the last one is out. The event loop is run twice to let it through; if nothing was
            // published, a default event is returned.
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            return events->isEmpty() ? XmppEvent {} : events->last().at(0).value<XmppEvent>();
        }
    };

private Q_SLOTS:
    // The spy keeps signal arguments as QVariant, which needs the event type to be known to the
    // meta-type system before the first spy is made.
    void initTestCase() { qRegisterMetaType<XmppEvent>(); }

    // Whether a new message counts as unread depends on the open conversation and reads on
    // other own devices.
    void unreadCounting_data()
    {
        QTest::addColumn<QString>("open");
        QTest::addColumn<bool>("readElsewhereAfter");
        QTest::addColumn<bool>("stored_read");
        QTest::addColumn<int>("unread");
        QTest::newRow("other conversation open") << kCarol << false << false << 1;
        QTest::newRow("none open") << QString() << false << false << 1;
        QTest::newRow("its conversation open") << kBob << false << true << 0;
        // The open conversation is matched by bare address without regard to case:
        // "BOB@localhost/res" has to count as "bob@localhost", or the message would be stored as
        // unread although the user is looking at it.
        QTest::newRow("open, other spelling")
            << QStringLiteral("BOB@localhost/res") << false << true << 0;
        QTest::newRow("read on another device later") << QString() << true << true << 0;
    }
    void unreadCounting()
    {
        QFETCH(QString, open);
        QFETCH(bool, readElsewhereAfter);
        QFETCH(bool, stored_read);
        QFETCH(int, unread);
        Rig rig;
        if (!open.isEmpty())
            rig.svc->setActiveConversation(open);
        XmppEvent e = messageFrom(kBob, QStringLiteral("hi"), QStringLiteral("m1"));
        // The read comes first and covers everything up to the clock's current time T. The message
        // that follows is stamped T - 1000, so it has to be stored as read and leave the count at
        // 0, although it arrives after the read was applied.
        if (readElsewhereAfter) {
            QVERIFY(waitTask(rig.svc->applyRemoteRead(kBob)));
            e.timestamp = rig.clock.nowMs() - 1000; // a delayed message older than the read
        }
        rig.handle(e);
        const auto rows = rig.rows(kBob);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().isRead, stored_read);
        QCOMPARE(rows.first().deliveryStatus, 1);
        QCOMPARE(rows.first().fromJid, kBob);
        QCOMPARE(rig.session(kBob)->unreadCount, unread);
        QCOMPARE(int(rig.lastEvent().type), int(XmppEventType::message));
    }

    // The message handler of the client: parse, store, then emit; twice the same stanza gives one
    // row and a second event marked as known.
    void stanzaStoredOnceAndEmittedAfterStore()
    {
        Rig rig;
        const QString xml = QStringLiteral(
            "<message xmlns=\"jabber:client\" from=\"bob@localhost/phone\" to=\"me@localhost\" "
            "type=\"chat\" id=\"x1\"><body>hello</body><origin-id xmlns=\"urn:xmpp:sid:0\" "
            "id=\"x1\"/><request xmlns=\"urn:xmpp:receipts:0\"/></message>");
        const auto stanza = xmpp::Message::fromXml(xml);
        QVERIFY(stanza);
        for (int i = 0; i < 2; ++i) {
            Q_EMIT rig.svc->clientForTesting()->message(*stanza);
            // The event may already be there when the emit returns or may come in a later turn, so
            // the count is checked before waiting. On the second pass it must exceed 1, which the
            // first event alone does not satisfy.
            QVERIFY(rig.events->count() > i || rig.events->wait(5000));
            // Stored before the event is published.
            QCOMPARE(rig.rows(kBob).size(), 1);
        }
        QCOMPARE(rig.events->size(), 2);
        const auto first = rig.events->at(0).at(0).value<XmppEvent>();
        const auto second = rig.events->at(1).at(0).value<XmppEvent>();
        QCOMPARE(first.body.value_or(QString()), QStringLiteral("hello"));
        QVERIFY(!first.fromArchive);
        // A live stanza whose message is already stored is published with the archive flag set.
        // The flag therefore means "already known" to a listener, not only "came from the
        // archive".
        QVERIFY(second.fromArchive);
        QCOMPARE(rig.rows(kBob).first().body, QStringLiteral("hello"));
        QCOMPARE(rig.session(kBob)->unreadCount, 1);
    }

    // A peer's client sends a message again after a lost acknowledgement: same origin id, a new
    // stanza id from the server. Both copies arrive before either is stored.
    void resentCopyArrivingTogetherCountsOnce()
    {
        Rig rig;
        const XmppEvent first =
            messageFrom(kBob, QStringLiteral("hi"), QStringLiteral("o1"), QStringLiteral("s1"));
        const XmppEvent again =
            messageFrom(kBob, QStringLiteral("hi"), QStringLiteral("o1"), QStringLiteral("s2"));
        // A QCoro task starts running when it is created, so both copies are under way before
        // either is awaited. Using handle() here would finish the first before the second began
        // and would no longer test the overlap.
        auto a = rig.svc->handleIncoming(first);
        auto b = rig.svc->handleIncoming(again);
        waitTask(std::move(a));
        waitTask(std::move(b));
        QCOMPARE(rig.rows(kBob).size(), 1);
        QCOMPARE(rig.session(kBob)->unreadCount, 1);
    }

    // Live messages of one conversation that arrive while the store's thread is busy share one
    // commit; each still sees the rows before it, and the events keep their order.
    void liveCopiesWaitingTogetherShareACommit_data()
    {
        QTest::addColumn<QStringList>("origins"); // one copy each, in arrival order
        QTest::addColumn<int>("rows");
        QTest::newRow("distinct messages")
            << QStringList {QStringLiteral("o1"), QStringLiteral("o2"), QStringLiteral("o3"),
                            QStringLiteral("o4"), QStringLiteral("o5")}
            << 5;
        QTest::newRow("a resent copy among them")
            << QStringList {QStringLiteral("o1"), QStringLiteral("o2"), QStringLiteral("o3"),
                            QStringLiteral("o2"), QStringLiteral("o4")}
            << 4;
        QTest::newRow("a copy of the one that holds the commit")
            << QStringList {QStringLiteral("o1"), QStringLiteral("o1"), QStringLiteral("o2")} << 2;
    }
    void liveCopiesWaitingTogetherShareACommit()
    {
        QFETCH(QStringList, origins);
        QFETCH(int, rows);
        // The commit hook runs on the store's thread while the test reads these from its own,
        // hence the atomics and semaphores. They are declared before the rig because the hook
        // refers to them for as long as the store lives.
        std::atomic<int> commits {0};
        std::atomic<bool> holding {false};
        QSemaphore entered;
        QSemaphore release;
        Rig rig([&](ChatDatabaseOptions &o) {
            o.beforeCommitForTest = [&] {
                ++commits;
                // The exchange lets exactly one commit block, and later ones pass straight
                // through. The wait for release is limited to ten seconds, so a test that fails
                // early does not leave the store's thread stuck for good.
                if (holding.exchange(false)) {
                    entered.release();
                    release.tryAcquire(1, 10000);
                }
            };
        });
        // Setting up the rig may commit as well, so only the difference from this point counts.
        // The hold is armed after the setup for the same reason: otherwise the setup's own commit
        // could be the one that blocks.
        const int commitsBefore = commits;
        holding = true;
        std::vector<QCoro::Task<void>> handling;
        handling.push_back(
            rig.svc->handleIncoming(messageFrom(kBob, QStringLiteral("body o1"), origins.first())));
        // The first copy's commit holds the thread while the others arrive.
        QVERIFY(QTest::qWaitFor([&] { return entered.tryAcquire(); }, 10000));
        for (qsizetype i = 1; i < origins.size(); ++i)
            handling.push_back(rig.svc->handleIncoming(
                messageFrom(kBob, QStringLiteral("body ") + origins.at(i), origins.at(i))));
        // Gives the later copies time to queue up while the store's thread is still held. Released
        // too early, they could be spread over several commits.
        QTest::qWait(20);
        release.release();
        for (QCoro::Task<void> &t : handling)
            waitTask(std::move(t));
        // One commit for the copy that held the thread and one for all that waited. With o1 to o5
        // that is o1 alone, then o2 to o5 together. In the resent case the second o2 shares a
        // commit with the first and must still find it, giving 4 rows from 5 copies.
        QCOMPARE(commits - commitsBefore, 2);
        const QList<ChatMessage> stored = rig.rows(kBob);
        QCOMPARE(stored.size(), rows);
        QCOMPARE(rig.session(kBob)->unreadCount, rows);
        // Events are emitted a turn after their store: wait for all of them.
        const auto emitted = [&] {
            QStringList seen;
            for (const QList<QVariant> &args : std::as_const(*rig.events)) {
                const XmppEvent e = args.at(0).value<XmppEvent>();
                if (e.type == XmppEventType::message)
                    seen << e.originId.value_or(QString());
            }
            return seen;
        };
        // A copy that adds no row is still announced: the resent case ends with 4 rows but 5
        // events, in arrival order, so the events are compared with the full list of origins.
        QVERIFY(QTest::qWaitFor([&] { return emitted().size() >= origins.size(); }, 10000));
        QCOMPARE(emitted(), origins);
    }

    // Messages of one sender are decrypted side by side, but stored (and announced) in the order
    // they arrived, however their decryptions end: the pictures of an album keep their order.
    void oneSendersMessagesAreStoredInArrivalOrder_data()
    {
        QTest::addColumn<QList<int>>("finishOrder"); // arrivals, in the order they are decrypted
        QTest::addColumn<int>("unreadable"); // the arrival that does not decrypt, or -1
        QTest::addColumn<bool>("carbons"); // sent from another own device instead
        QTest::newRow("in order") << QList<int> {0, 1, 2, 3, 4, 5, 6} << -1 << false;
        QTest::newRow("fifth before fourth") << QList<int> {0, 1, 2, 4, 3, 5, 6} << -1 << false;
        // The hardest order: c6 to c1 are all decrypted while c0 is still open, so nothing may be
        // stored until c0 ends last, and then all seven go in from 0 to 6.
        QTest::newRow("reversed") << QList<int> {6, 5, 4, 3, 2, 1, 0} << -1 << false;
        QTest::newRow("last first") << QList<int> {6, 0, 1, 2, 3, 4, 5} << -1 << false;
        QTest::newRow("odd ones first") << QList<int> {1, 3, 5, 0, 2, 4, 6} << -1 << false;
        // Arrival 1 ends last and gives no text. Arrivals 2 to 6 have to wait for it all the same,
        // and its failure must then let them go rather than block them.
        QTest::newRow("one unreadable, last") << QList<int> {0, 2, 3, 4, 5, 6, 1} << 1 << false;
        QTest::newRow("one unreadable, first") << QList<int> {3, 6, 5, 4, 2, 1, 0} << 3 << false;
        QTest::newRow("own carbons reversed") << QList<int> {6, 5, 4, 3, 2, 1, 0} << -1 << true;
    }
    void oneSendersMessagesAreStoredInArrivalOrder()
    {
        QFETCH(QList<int>, finishOrder);
        QFETCH(int, unreadable);
        QFETCH(bool, carbons);
        // Declared before the rig, and so destroyed after it, because the rig's decryption hook
        // keeps a plain pointer to this object.
        HeldDecrypts decrypts;
        Rig rig({}, &decrypts);
        const qsizetype n = finishOrder.size();
        for (qsizetype i = 0; i < n; ++i)
            Q_EMIT rig.svc->clientForTesting()->message(
                encryptedStanza(QStringLiteral("bob@localhost/phone"), QStringLiteral("e%1").arg(i),
                                QStringLiteral("c%1").arg(i), carbons));
        for (const int i : std::as_const(finishOrder)) {
            decrypts.finish(QStringLiteral("c%1").arg(i),
                            i == unreadable
                                ? std::nullopt
                                : std::optional(signcrypted(QStringLiteral("photo %1").arg(i))));
            // Each one as far as it goes before the next ends.
            QTest::qWait(20);
        }
        QStringList arrived;
        // The message that does not decrypt is left out of the expected list. With 1 unreadable,
        // six texts remain: photo 0, then photo 2 to photo 6. Were it published as a message
        // without a body, it would show up among the announced ones as an empty entry.
        for (qsizetype i = 0; i < n; ++i)
            if (i != unreadable)
                arrived << QStringLiteral("photo %1").arg(i);
        const auto announced = [&] {
            QStringList seen;
            for (const QList<QVariant> &args : std::as_const(*rig.events)) {
                const XmppEvent e = args.at(0).value<XmppEvent>();
                if (e.type == XmppEventType::message)
                    seen << e.body.value_or(QString());
            }
            return seen;
        };
        QVERIFY(QTest::qWaitFor([&] { return announced().size() >= arrived.size(); }, 10000));
        QCOMPARE(announced(), arrived);
        QStringList stored;
        for (const ChatMessage &m : rig.rows(kBob)) {
            QCOMPARE(m.isOutgoing, carbons);
            // The rows come newest first, so prepending turns them back into arrival order.
            stored.prepend(m.body);
        }
        QCOMPARE(stored, arrived);
    }

    // A decryption that does not end holds back its sender's later messages only so long, and
    // another sender's not at all.
    void aStuckDecryptionHoldsBackOnlyItsSenderForALimitedTime()
    {
        HeldDecrypts decrypts;
        Rig rig({}, &decrypts);
        auto *client = rig.svc->clientForTesting();
        Q_EMIT client->message(encryptedStanza(QStringLiteral("bob@localhost/phone"),
                                               QStringLiteral("b0"), QStringLiteral("cb0"), false));
        // The second message comes from another device of bob's and still has to wait for the
        // first: the order is kept per bare address, not per device.
        Q_EMIT client->message(encryptedStanza(QStringLiteral("bob@localhost/tablet"),
                                               QStringLiteral("b1"), QStringLiteral("cb1"), false));
        Q_EMIT client->message(encryptedStanza(QStringLiteral("carol@localhost/phone"),
                                               QStringLiteral("k0"), QStringLiteral("ck0"), false));
        decrypts.finish(QStringLiteral("cb1"), signcrypted(QStringLiteral("bob later")));
        decrypts.finish(QStringLiteral("ck0"), signcrypted(QStringLiteral("carol")));
        // Carol's message is awaited first because it shows that finished decryptions do reach the
        // store. Only then does an empty conversation with bob mean that his message is being held
        // back rather than merely late.
        QTRY_COMPARE_WITH_TIMEOUT(rig.rows(kCarol).size(), 1, 10000);
        QTest::qWait(100);
        QCOMPARE(rig.rows(kBob).size(), 0);
        // Checks both sides of the limit: one millisecond short of it bob's second message is
        // still held, and at exactly the limit it is released. The clock has not moved since the
        // stanzas arrived, so the whole wait is measured from there.
        rig.clock.advance(XmppIncoming::kArrivalOrderWait - std::chrono::milliseconds(1));
        QTest::qWait(100);
        QCOMPARE(rig.rows(kBob).size(), 0);
        rig.clock.advance(std::chrono::milliseconds(1));
        QTRY_COMPARE_WITH_TIMEOUT(rig.rows(kBob).size(), 1, 10000);
        QCOMPARE(rig.rows(kBob).first().body, QStringLiteral("bob later"));
        // The late one is still stored when it ends, and a new one waits for nothing.
        decrypts.finish(QStringLiteral("cb0"), signcrypted(QStringLiteral("bob first")));
        QTRY_COMPARE_WITH_TIMEOUT(rig.rows(kBob).size(), 2, 10000);
        Q_EMIT client->message(encryptedStanza(QStringLiteral("bob@localhost/phone"),
                                               QStringLiteral("b2"), QStringLiteral("cb2"), false));
        decrypts.finish(QStringLiteral("cb2"), signcrypted(QStringLiteral("bob again")));
        QTRY_COMPARE_WITH_TIMEOUT(rig.rows(kBob).size(), 3, 10000);
    }

    // A message that arrives live while a counting archive pass stores its archived copy.
    void liveCopyAndArchivedCopyTogetherCountOnce()
    {
        Rig rig;
        rig.svc->setInBackgroundSyncForTesting(true); // archived messages count as unread
        const XmppEvent live =
            messageFrom(kBob, QStringLiteral("hi"), QStringLiteral("o1"), QStringLiteral("s1"));
        XmppEvent archived = live;
        archived.fromArchive = true;
        // Awaiting the archived copy only puts it in the queue; it is written after a delay on the
        // clock. That leaves the live copy to arrive after the advance below has started the
        // round, when neither copy can count on the other being stored.
        auto queued = rig.svc->handleIncoming(archived);
        waitTask(std::move(queued));
        rig.clock.advance(XmppArchivePersister::kArchivePersistDelay); // the archive round starts
        auto stored = rig.svc->handleIncoming(live);
        waitTask(std::move(stored));
        QTRY_COMPARE(rig.svc->archivePersistQueuedForTesting(), 0);
        // An empty queue does not yet mean that the last write has landed, so a late second row or
        // count gets a moment to show itself.
        QTest::qWait(50);
        QCOMPARE(rig.rows(kBob).size(), 1);
        QCOMPARE(rig.session(kBob)->unreadCount, 1);
    }

    // A copy of a message this device sent: stanza id and delivery status, no unread.
    void ownEchoMergesIntoPendingRow()
    {
        Rig rig;
        ChatMessage pending =
            storedRow(kBob, QStringLiteral("out1"), true, QStringLiteral("yo"), 0);
        // The helper fills in a stanza id for every row. It is cleared here, with the status at 0,
        // to model a message the server has not confirmed, so that the echo can be seen to supply
        // both.
        pending.stanzaId.reset();
        rig.store(pending);
        // The origin id differs from the pending row's id on purpose, and that row has no stanza
        // id. No id can link the two; what they share is the conversation, the direction and the
        // text.
        XmppEvent echo = messageFrom(kBob, QStringLiteral("yo"), QStringLiteral("other-origin"),
                                     QStringLiteral("srv-1"));
        echo.outgoing = true;
        rig.handle(echo);
        const auto rows = rig.rows(kBob);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().stanzaId.value_or(QString()), QStringLiteral("srv-1"));
        QCOMPARE(rows.first().deliveryStatus, 1);
        QCOMPARE(rig.session(kBob)->unreadCount, 0);
    }

    // Corrections and retractions change a message only in the sender's conversation and only
    // when that sender wrote it.
    void editsFollowTheSender_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("outgoing");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("expectBody");
        QTest::addColumn<bool>("expectRetracted");
        const int edit = int(XmppEventType::edited);
        const int retract = int(XmppEventType::retracted);
        // Rows: "theirs" (bob wrote it, in bob's chat), "mine" (we wrote it, in bob's chat),
        // "carols" (carol wrote it, in carol's chat).
        QTest::newRow("peer corrects own message") << edit << kBob << false << "theirs"
                                                   << "fixed" << false;
        QTest::newRow("peer corrects by stanza id") << edit << kBob << false << "sid-theirs"
                                                    << "fixed" << false;
        // Being in the right conversation is not enough: bob names a message that does stand in
        // his chat, but he did not write it. The "other chat" rows cover an id that exists in a
        // different conversation, which must not be found from bob's.
        QTest::newRow("peer corrects ours") << edit << kBob << false << "mine"
                                            << "mine text" << false;
        QTest::newRow("peer corrects other chat") << edit << kBob << false << "carols"
                                                  << "carols text" << false;
        QTest::newRow("own carbon corrects ours") << edit << kBob << true << "mine"
                                                  << "fixed" << false;
        QTest::newRow("peer retracts own message") << retract << kBob << false << "theirs"
                                                   << "" << true;
        QTest::newRow("peer retracts ours") << retract << kBob << false << "mine"
                                            << "mine text" << false;
        QTest::newRow("peer retracts other chat") << retract << kBob << false << "carols"
                                                  << "carols text" << false;
    }
    void editsFollowTheSender()
    {
        QFETCH(int, type);
        QFETCH(QString, from);
        QFETCH(bool, outgoing);
        QFETCH(QString, target);
        QFETCH(QString, expectBody);
        QFETCH(bool, expectRetracted);
        Rig rig;
        rig.store(storedRow(kBob, QStringLiteral("theirs"), false, QStringLiteral("theirs text")));
        rig.store(storedRow(kBob, QStringLiteral("mine"), true, QStringLiteral("mine text")));
        rig.store(
            storedRow(kCarol, QStringLiteral("carols"), false, QStringLiteral("carols text")));
        rig.handle(targeted(XmppEventType(type), from, target, QStringLiteral("fixed"), outgoing));
        // Rows are looked up by local id, so the four characters of "sid-" are cut off:
        // "sid-theirs" becomes "theirs".
        const QString local = target.startsWith(QLatin1String("sid-")) ? target.mid(4) : target;
        const auto row = rig.byLocal(local);
        QVERIFY(row);
        QCOMPARE(row->body, expectBody);
        QCOMPARE(row->isRetracted, expectRetracted);
        // The edited mark must go with the text: a refused correction leaves both alone, and a
        // retraction never sets the mark.
        QCOMPARE(row->isEdited, type == int(XmppEventType::edited) && expectBody == "fixed");
        // Emitted whether or not it changed anything.
        QCOMPARE(int(rig.lastEvent().type), type);
    }

    void correctionWithoutBodyKeepsTextAndRetractedStays()
    {
        Rig rig;
        ChatMessage gone = storedRow(kBob, QStringLiteral("g"), false, QStringLiteral("x"));
        gone.retract();
        rig.store(gone);
        rig.store(storedRow(kBob, QStringLiteral("k"), false, QStringLiteral("keep")));
        rig.handle(targeted(XmppEventType::edited, kBob, QStringLiteral("k")));
        rig.handle(
            targeted(XmppEventType::edited, kBob, QStringLiteral("g"), QStringLiteral("new")));
        // A correction without a body marks the message as edited but must not wipe its text.
        QCOMPARE(rig.byLocal(QStringLiteral("k"))->body, QStringLiteral("keep"));
        QVERIFY(rig.byLocal(QStringLiteral("k"))->isEdited);
        // A correction of a retracted message replaces the stored text without lifting the
        // retraction. The value "new" then also serves as the marker for the last step, where a
        // fresh copy with the body "again" must leave the row as it is.
        QCOMPARE(rig.byLocal(QStringLiteral("g"))->body, QStringLiteral("new"));
        QVERIFY(rig.byLocal(QStringLiteral("g"))->isRetracted);
        // A later copy of a retracted message changes nothing.
        rig.handle(messageFrom(kBob, QStringLiteral("again"), QStringLiteral("g")));
        QCOMPARE(rig.byLocal(QStringLiteral("g"))->body, QStringLiteral("new"));
    }

    // Receipts and markers raise our message's status, never lower it, and only in the
    // conversation of their sender.
    void receiptsRaiseStatus_data()
    {
        QTest::addColumn<QList<int>>("sequence");
        QTest::addColumn<QString>("from");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("expect");
        const int d = int(XmppEventType::delivered);
        const int m = int(XmppEventType::displayed);
        QTest::newRow("receipt") << QList<int> {d} << kBob << qint64(0) << qint64(1);
        QTest::newRow("marker") << QList<int> {m} << kBob << qint64(0) << qint64(2);
        // The marker raises the status from 0 to 2, and the receipt that follows would mean 1, so
        // it is ignored. Comparing numbers alone would also protect the failed state, 3, in the
        // next row, which neither a receipt nor a marker may change.
        QTest::newRow("marker then receipt") << QList<int> {m, d} << kBob << qint64(0) << qint64(2);
        QTest::newRow("failed stays failed") << QList<int> {d, m} << kBob << qint64(3) << qint64(3);
        QTest::newRow("other conversation")
            << QList<int> {d, m} << kCarol << qint64(0) << qint64(0);
    }
    void receiptsRaiseStatus()
    {
        QFETCH(QList<int>, sequence);
        QFETCH(QString, from);
        QFETCH(qint64, start);
        QFETCH(qint64, expect);
        Rig rig;
        rig.store(storedRow(kBob, QStringLiteral("o1"), true, QStringLiteral("t"), start));
        for (int type : sequence)
            rig.handle(targeted(XmppEventType(type), from, QStringLiteral("o1")));
        QCOMPARE(rig.byLocal(QStringLiteral("o1"))->deliveryStatus, expect);
    }

    // A carbon of our own displayed marker: the whole conversation is read, whatever it named.
    void ownMarkerCarbonMarksConversationRead()
    {
        Rig rig;
        rig.handle(messageFrom(kBob, QStringLiteral("a"), QStringLiteral("i1")));
        rig.handle(messageFrom(kBob, QStringLiteral("b"), QStringLiteral("i2")));
        QCOMPARE(rig.session(kBob)->unreadCount, 2);
        // The marker names the older message, i1, yet i2 has to become read as well. Compare
        // replayedOwnMarkerReadsUpToItsTarget(), where the same marker from the archive stops at
        // the message it names.
        rig.handle(targeted(XmppEventType::displayed, kBob, QStringLiteral("i1"), {}, true));
        QCOMPARE(rig.session(kBob)->unreadCount, 0);
        for (const ChatMessage &m : rig.rows(kBob))
            QVERIFY(m.isRead);
        QCOMPARE(rig.svc->readUpTo(kBob).value_or(0), rig.clock.nowMs());
        // In unreadCounting() the same call succeeds for bob while nothing is stored, so a missing
        // conversation is not what makes it fail. This name is no user@host address.
        QVERIFY(!waitTask(rig.svc->applyRemoteRead(QStringLiteral("nobody"))));
    }

    // Replayed receipts and markers are batched 120 ms after the last one and filtered through
    // the skip caches of an archive pass; only the first one per message in a batch applies.
    void archivedReceiptsBatch_data()
    {
        QTest::addColumn<bool>("warm");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("storedAfterWarm");
        QTest::addColumn<QList<int>>("sequence");
        QTest::addColumn<qint64>("expect");
        const int d = int(XmppEventType::delivered);
        const int m = int(XmppEventType::displayed);
        QTest::newRow("receipt, no caches")
            << false << qint64(0) << qint64(0) << QList<int> {d} << qint64(1);
        // Within one batch the receipt takes the message's only turn and the marker behind it is
        // dropped, so the status ends at 1. Live events in the same order would each be applied.
        QTest::newRow("receipt then marker: first wins")
            << false << qint64(0) << qint64(0) << QList<int> {d, m} << qint64(1);
        QTest::newRow("marker then receipt")
            << false << qint64(0) << qint64(0) << QList<int> {m, d} << qint64(2);
        // The store is changed behind the cache's back to show that the cache alone decides.
        QTest::newRow("known delivered: receipt dropped")
            << true << qint64(1) << qint64(0) << QList<int> {d} << qint64(0);
        // The cache knows the message as delivered, which rules out a further receipt but not a
        // marker, so the status still rises from 1 to 2.
        QTest::newRow("known delivered: marker applied")
            << true << qint64(1) << qint64(1) << QList<int> {m, m} << qint64(2);
    }
    void archivedReceiptsBatch()
    {
        QFETCH(bool, warm);
        QFETCH(qint64, start);
        QFETCH(qint64, storedAfterWarm);
        QFETCH(QList<int>, sequence);
        QFETCH(qint64, expect);
        Rig rig;
        ChatMessage row =
            rig.store(storedRow(kBob, QStringLiteral("o1"), true, QStringLiteral("t"), start));
        if (warm) {
            waitTask(rig.svc->warmReceiptSkipCaches());
            // The caches were filled while the row had its starting status. Writing another one
            // directly to the store leaves them out of date, and the outcome then shows which of
            // the two was consulted.
            row.deliveryStatus = storedAfterWarm;
            rig.store(row);
        }
        for (int type : sequence) {
            XmppEvent e = targeted(XmppEventType(type), kBob, QStringLiteral("o1"));
            e.fromArchive = true;
            rig.handle(e);
            // Each event restarts the 120 ms wait. With two events, at 0 and 100, the loop ends at
            // 200, only 100 after the last, so nothing may be applied yet; the further 20 make it
            // due at 220. A wait counted from the first event would have fired at 120 and failed
            // the check below.
            rig.clock.advance(100);
        }
        QCOMPARE(rig.byLocal(QStringLiteral("o1"))->deliveryStatus, warm ? storedAfterWarm : start);
        rig.clock.advance(20);
        QTRY_COMPARE(rig.byLocal(QStringLiteral("o1"))->deliveryStatus, expect);
        // Replayed receipts are never published.
        QCOMPARE(rig.events->size(), 0);
        rig.svc->clearReceiptSkipCaches();
    }

    // A replayed own marker covers only what it named: newer messages stay unread.
    void replayedOwnMarkerReadsUpToItsTarget()
    {
        Rig rig;
        // The messages carry no time of their own and take the clock's: i1 is stored at t0 and i2
        // at t0 + 5000. The marker for i1 must therefore move the read position to t0, not to the
        // time at which it is replayed.
        const qint64 t0 = rig.clock.nowMs();
        rig.handle(messageFrom(kBob, QStringLiteral("old"), QStringLiteral("i1")));
        rig.clock.advance(5000);
        rig.handle(messageFrom(kBob, QStringLiteral("new"), QStringLiteral("i2")));
        QCOMPARE(rig.session(kBob)->unreadCount, 2);
        XmppEvent marker = targeted(XmppEventType::displayed, kBob, QStringLiteral("i1"), {}, true);
        marker.fromArchive = true;
        rig.handle(marker);
        // Applies the queued markers at once and waits for them, so the batch delay need not be
        // played out on the clock.
        waitTask(rig.svc->flushArchiveReceipts());
        QVERIFY(rig.byLocal(QStringLiteral("i1"))->isRead);
        QVERIFY(!rig.byLocal(QStringLiteral("i2"))->isRead);
        QCOMPARE(rig.session(kBob)->unreadCount, 1);
        QCOMPARE(rig.svc->readUpTo(kBob).value_or(0), t0);
    }

    void typingExpiresAfterSixSeconds()
    {
        Rig rig;
        // The typing state is kept on the conversation, so a message has to create one before the
        // state can be stored or read.
        rig.handle(messageFrom(kBob, QStringLiteral("x"), QStringLiteral("t0")));
        auto state = [&](const QString &name) {
            XmppEvent e;
            e.type = XmppEventType::chatState;
            e.peer = kBob;
            e.body = name;
            rig.handle(e);
        };
        state(QStringLiteral("composing"));
        QCOMPARE(rig.session(kBob)->chatState.value_or(QString()), QStringLiteral("composing"));
        rig.clock.advance(5999);
        QCOMPARE(rig.session(kBob)->chatState.value_or(QString()), QStringLiteral("composing"));
        rig.clock.advance(1);
        // The expiry is started by the clock and its write finishes later, so the result is polled
        // for. The checks directly after state() need no polling, because handle() has waited for
        // the write.
        QTRY_COMPARE(rig.session(kBob)->chatState.value_or(QStringLiteral("none")),
                     QStringLiteral("none"));

        // A newer state restarts the timer; "paused" clears at once.
        state(QStringLiteral("composing"));
        // The second "composing" comes at 4000 and the check at 8000. That is past six seconds
        // from the first but only four from the second, so the state must still be there.
        rig.clock.advance(4000);
        state(QStringLiteral("composing"));
        rig.clock.advance(4000);
        QCOMPARE(rig.session(kBob)->chatState.value_or(QString()), QStringLiteral("composing"));
        state(QStringLiteral("paused"));
        QCOMPARE(rig.session(kBob)->chatState.value_or(QStringLiteral("none")),
                 QStringLiteral("none"));
        // Clearing the state has to cancel its timer too, or the old timer could cut a later
        // typing state short. Timers that belong to the client itself are left out of the count.
        QCOMPARE(rig.clock.pendingCountExcept(rig.svc->clientForTesting()), 0);

        // A message from the peer ends its typing state.
        state(QStringLiteral("composing"));
        rig.handle(messageFrom(kBob, QStringLiteral("y"), QStringLiteral("t1")));
        QTRY_COMPARE(rig.session(kBob)->chatState.value_or(QStringLiteral("none")),
                     QStringLiteral("none"));

        // One from a peer who is not typing is one write: there is no state to clear.
        QSignalSpy commits(&rig.db(), &ChatDatabase::committed);
        rig.handle(messageFrom(kBob, QStringLiteral("z"), QStringLiteral("t2")));
        QTest::qWait(100);
        QCOMPARE(commits.count(), 1);
        QCOMPARE(rig.rows(kBob).size(), 3);
    }

    // A peer's deletion notice that our server held while we were away dates from when the
    // server got it: what the peer wrote after it survives, what came before goes.
    void deletionNoticeFromOfflineStore_data()
    {
        QTest::addColumn<QString>("deletedAt"); // the notice's own claim, "" for none
        QTest::newRow("no time") << QString();
        // Taken at its word, this claim would also delete what bob wrote after the notice. The
        // server's delay stamp has to limit it.
        QTest::newRow("claims the far future") << QStringLiteral("4102444800000");
        QTest::newRow("honest") << QStringLiteral("notice");
    }
    void deletionNoticeFromOfflineStore()
    {
        QFETCH(QString, deletedAt);
        Rig rig;
        const qint64 now = rig.clock.nowMs();
        ChatMessage old = storedRow(kBob, QStringLiteral("before"), false, QStringLiteral("old"));
        old.timestamp = now - 120'000;
        waitTask(rig.db().upsertMessage(old));
        // The three times lie 120, 60 and 30 seconds in the past: the old message, the notice and
        // the later message. The cut is at 60, so the first goes and the last stays, whatever the
        // notice itself claims.
        const qint64 noticeAt = now - 60'000;
        const qint64 laterAt = now - 30'000;
        auto stamp = [](qint64 ms) { return XmppService::isoMs(ms); };
        const QString claim = deletedAt.isEmpty() ? QString()
            : deletedAt == QLatin1String("notice")
            ? QStringLiteral(" deleted-at='%1'").arg(noticeAt)
            : QStringLiteral(" deleted-at='%1'").arg(deletedAt);
        xmpp::Client *client = rig.svc->clientForTesting();
        Q_EMIT client->message(*xmpp::Message::fromXml(
            QStringLiteral("<message from='bob@localhost/phone' to='me@localhost' id='cd'>"
                           "<conversation-deleted xmlns='urn:yourapp:conversation-delete:1' "
                           "conversation-id='me@localhost|bob@localhost'%1/>"
                           "<delay xmlns='urn:xmpp:delay' from='localhost' stamp='%2'/>"
                           "</message>")
                .arg(claim, stamp(noticeAt))));
        // Sent without waiting for the deletion to finish, as messages from the offline store come
        // one right after the other. The deletion must not take this one with it, even if both are
        // being processed at the same time.
        Q_EMIT client->message(*xmpp::Message::fromXml(
            QStringLiteral("<message from='bob@localhost/phone' to='me@localhost' type='chat' "
                           "id='after'><body>written after</body>"
                           "<delay xmlns='urn:xmpp:delay' from='localhost' stamp='%1'/>"
                           "</message>")
                .arg(stamp(laterAt))));
        QTRY_VERIFY(!waitTask(rig.db().getByLocalId(QStringLiteral("before"))));
        QTRY_VERIFY(waitTask(rig.db().getByLocalId(QStringLiteral("after"))).has_value());
        QTest::qWait(50);
        QCOMPARE(rig.rows(kBob).size(), 1);
        QCOMPARE(rig.rows(kBob).first().body, QStringLiteral("written after"));
        QVERIFY(rig.session(kBob).has_value());
    }

    // Presences are kept for contacts we have a conversation with, a bounded number of devices
    // each, with statuses cut to a bound; strangers' presences are only held, for a bounded number
    // of senders, until a conversation with them exists.
    void presenceKeptBoundedForContactsOnly()
    {
        Rig rig;
        // The conversation has to exist before bob's presences arrive; without it they would be
        // held like those of a stranger and never reach a session.
        ChatSession bob;
        bob.remoteJid = kBob;
        waitTask(rig.db().upsertSession(bob));
        xmpp::Client *client = rig.svc->clientForTesting();
        auto send = [&](const QString &from, const QString &inner = {}) {
            Q_EMIT client->presence(*xmpp::Presence::fromXml(
                QStringLiteral("<presence from='%1'>%2</presence>").arg(from, inner)));
        };
        // Each loop has to exceed the bound it tests. If the limit on held senders is raised above
        // 300, or the one on devices above the 41 sent for bob, the expected sum can no longer be
        // reached and these counts must grow with it.
        for (int i = 0; i < 300; ++i)
            send(QStringLiteral("stranger%1@localhost/r%1").arg(i));
        for (int i = 0; i < 40; ++i)
            send(QStringLiteral("bob@localhost/device%1").arg(i));
        const QString longText(5000, QLatin1Char('s'));
        // This device comes after forty others and its status must still be shown, so a full
        // device list may not shut out the newest one. Both 5000 character texts have to arrive
        // cut to 1024.
        send(QStringLiteral("bob@localhost/last"),
             QStringLiteral("<status>%1</status><xstatus xmlns='morvex:xstatus' id='x1' "
                            "desc='%1'/>")
                 .arg(longText));
        QTRY_COMPARE_WITH_TIMEOUT(rig.session(kBob)->statusText.value_or(QString()).size(), 1024,
                                  10000);
        QCOMPARE(rig.session(kBob)->xstatusDesc.value_or(QString()).size(), 1024);
        QTest::qWait(50);
        // Each stranger announced one device.
        QCOMPARE(rig.svc->presenceResourceCountForTesting(),
                 int(XmppPresence::kMaxResourcesPerContact + XmppPresence::kMaxHeldSenders));
        // Holding a stranger's presence must not create a conversation.
        QVERIFY(!rig.session(QStringLiteral("stranger1@localhost")));
    }

    void typingIgnoredRightAfterReadyAndFromSelf()
    {
        Rig rig;
        rig.handle(messageFrom(kBob, QStringLiteral("x"), QStringLiteral("t0")));
        // Announcing the stream as ready starts the period in which typing is ignored: at 7999 ms
        // the state is still dropped, and from 8000 ms it counts. The message before it creates
        // the conversation that holds the state.
        Q_EMIT rig.svc->clientForTesting()->streamNegotiated(false);
        XmppEvent e;
        e.type = XmppEventType::chatState;
        e.peer = kBob;
        e.body = QStringLiteral("composing");
        rig.clock.advance(7999);
        rig.handle(e);
        QCOMPARE(rig.session(kBob)->chatState.value_or(QStringLiteral("none")),
                 QStringLiteral("none"));
        // Sent once the quiet period is over, so only the outgoing flag can be the reason it is
        // ignored. The same event without the flag is accepted right after, at the same clock
        // time.
        XmppEvent carbon = e;
        carbon.outgoing = true;
        rig.clock.advance(1);
        rig.handle(carbon);
        QCOMPARE(rig.session(kBob)->chatState.value_or(QStringLiteral("none")),
                 QStringLiteral("none"));
        rig.handle(e);
        QCOMPARE(rig.session(kBob)->chatState.value_or(QString()), QStringLiteral("composing"));
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The moc output is included below
// because the test class is declared in this source file rather than in a header.
QTEST_GUILESS_MAIN(TestIncoming)
#include "tst_incoming.moc"
