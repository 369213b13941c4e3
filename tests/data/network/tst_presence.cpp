/*
 * Feeds presences into a running XmppService and checks how they end up as emitted events and as
 * fields of the stored session row. Presences come in by two routes: parsed XML emitted on the
 * client's own signal, or other accounts that really sign in to the test server. Results are read
 * back from a spy on the events signal and from the database. The service works asynchronously, so
 * a test first waits for an event or an emptied queue and only then reads the row. User search is
 * tested here too, partly on a manually advanced clock.
 */
#include "live_rig.h"
#include "manual_scheduler.h"
#include "prosody_fixture.h"
#include "xmpp/stanza.h"

#include <QSignalSpy>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

// Keeps the order of emission, so last() on the result is the newest match. The peer has to match
// exactly: for a stanza from b/desk the callers ask for the bare b.
QList<XmppEvent> eventsFor(const QSignalSpy &spy, XmppEventType type, const QString &peer)
{
    QList<XmppEvent> out;
    for (const auto &args : spy) {
        const auto ev = args.at(0).value<XmppEvent>();
        if (ev.type == type && ev.peer == peer)
            out.append(ev);
    }
    return out;
}

// Emits the client's presence signal directly, so the service handles the stanza as if it had
// arrived while the server knows nothing of it. Senders and devices therefore need not be signed
// in. It returns without waiting for the outcome, which the caller has to await.
void feed(XmppService &s, const QString &xml)
{
    const auto p = xmpp::Presence::fromXml(xml);
    QVERIFY2(p, qPrintable(xml));
    Q_EMIT s.clientForTesting()->presence(*p);
}

// Writes the session row a presence is stored on; without one the peer's presence yields neither
// an event nor a row. The write is awaited, so the row is there on return.
void addConversation(ChatDatabase &db, const QString &peer)
{
    ChatSession s;
    s.remoteJid = peer;
    s.lastActivityAt = 1000;
    waitTask(db.upsertSession(s));
}

} // namespace

// Only the fixture is shared between tests. Each test makes its own Account objects, with their
// own service and store, so rows and held presences do not carry over.
class TestPresence : public QObject {
    Q_OBJECT
    ProsodyFixture fx;

    // The returned service belongs to acc and is valid only as long as acc keeps it. A failed
    // connect ends the run through qFatal, because QVERIFY returns without a value and cannot be
    // used in a function that returns a reference.
    XmppService &online(Account &acc, const QString &jid)
    {
        if (!connectAccount(acc, jid, ProsodyFixture::passwordFor(jid), fx.wssUrl()))
            qFatal("account did not connect");
        return *acc.service;
    }

private Q_SLOTS:
    void initTestCase()
    {
        qRegisterMetaType<XmppEvent>();
        fx = ProsodyFixture::fromEnvironment();
        // Has to come before the first wss connection, since sockets take their CA list from the
        // default configuration.
        QVERIFY(addTestCaToDefaultSslConfiguration(fx.caFile()));
    }

    // A contact on two devices stays online while either is, showing the newest one's status.
    void contactWithTwoResources()
    {
        const QString a = fx.createUser(QStringLiteral("pra"));
        const QString b = fx.createUser(QStringLiteral("prb"));
        Account acc;
        XmppService &s = online(acc, a);
        // Added after connecting, so no subscription request makes the server answer for B.
        addConversation(*acc.db, b);
        QSignalSpy events(&s, &XmppService::events);
        // Feeds one presence and returns the row as it stands after it. The events are counted
        // first, so one left from an earlier step cannot end the wait: with two recorded before,
        // it waits for three. The row is read only after the event, when the change has to be
        // stored already.
        auto step = [&](const QString &xml) -> ChatSession {
            const qsizetype before = eventsFor(events, XmppEventType::presence, b).size();
            const auto p = xmpp::Presence::fromXml(xml);
            if (!p)
                qFatal("bad presence");
            Q_EMIT s.clientForTesting()->presence(*p);
            if (!QTest::qWaitFor(
                    [&] {
                        return eventsFor(events, XmppEventType::presence, b).size() == before + 1;
                    },
                    5000))
                qFatal("no presence event");
            return waitTask(acc.db->getSession(b)).value();
        };

        ChatSession row =
            step(QStringLiteral("<presence from='%1/desk'><status>one</status>"
                                "<standard xmlns='morvex:standard' show='lunch'/></presence>")
                     .arg(b));
        QVERIFY(row.isOnline);
        QCOMPARE(row.statusText, QStringLiteral("one"));

        // The phone is now the newest device and its presence is shown as a whole. It sends no
        // standard element, so standardId becomes empty and is not filled in with the desk's
        // "lunch".
        row = step(QStringLiteral(
                       "<presence from='%1/phone'><show>dnd</show><status>two</status>"
                       "<mood xmlns='http://jabber.org/protocol/mood'><happy/></mood></presence>")
                       .arg(b));
        QVERIFY(row.isOnline);
        QCOMPARE(row.statusText, QStringLiteral("two"));
        QCOMPARE(row.standardId, std::nullopt);
        QCOMPARE(row.mood, QStringLiteral("happy"));

        // With the phone gone the row goes back to what the desk sent earlier: "one" and "lunch"
        // return without a new stanza from it, and the phone's dnd and mood disappear.
        row = step(QStringLiteral("<presence from='%1/phone' type='unavailable'/>").arg(b));
        QVERIFY(row.isOnline);
        QCOMPARE(row.statusText, QStringLiteral("one"));
        QCOMPARE(row.standardId, QStringLiteral("lunch"));
        QCOMPARE(row.show, std::nullopt);
        QCOMPARE(row.mood, std::nullopt);
        // The event describes the contact, not the device that left, so it still says available
        // while the desk remains.
        QVERIFY(eventsFor(events, XmppEventType::presence, b).last().available);

        // Repeating a bare presence keeps that device's statuses.
        row = step(QStringLiteral("<presence from='%1/desk'/>").arg(b));
        QCOMPARE(row.statusText, QStringLiteral("one"));

        // The last device leaves. Its statuses are cleared along with the online flag rather than
        // kept as the last known ones.
        row = step(QStringLiteral("<presence from='%1/desk' type='unavailable'/>").arg(b));
        QVERIFY(!row.isOnline);
        QCOMPARE(row.statusText, std::nullopt);
        QCOMPARE(row.standardId, std::nullopt);
        QVERIFY(!eventsFor(events, XmppEventType::presence, b).last().available);
    }

    // The same over the server: B signs in on two devices, then leaves one by one.
    void twoDevicesOverServer()
    {
        const QString a = fx.createUser(QStringLiteral("pda"));
        const QString b = fx.createUser(QStringLiteral("pdb"));
        Account acc, desk, phone;
        // The row has to be stored before connecting, as the subscription request goes out to
        // conversations found at that point. contactWithTwoResources uses the reverse order to
        // avoid that request.
        addConversation(acc.openStore(a), b);
        online(acc, a); // asks B for a subscription, approved once B signs in
        auto row = [&] { return waitTask(acc.db->getSession(b)).value(); };
        // Polls the row until flag and text match in the same read, as there is no telling when
        // the server delivers. It gives up with false after ten seconds, so the failure is
        // reported at the calling line.
        auto shows = [&](bool on, const std::optional<QString> &text) {
            return QTest::qWaitFor(
                [&] {
                    const ChatSession r = row();
                    return r.isOnline == on && r.statusText == text;
                },
                10000);
        };
        XmppService &d = online(desk, b);
        // Waiting for the plain online state first shows that the subscription works, so a later
        // mismatch can only concern the status.
        QVERIFY(QTest::qWaitFor([&] { return row().isOnline; }, 10000));
        d.broadcastStatus({}, {}, QStringLiteral("one"), false, {}, {});
        QVERIFY(shows(true, QStringLiteral("one")));
        // A second login of the same user, which the server tells apart by its resource.
        XmppService &ph = online(phone, b);
        ph.broadcastStatus(QStringLiteral("away"), {}, QStringLiteral("two"), false, {}, {});
        QVERIFY(shows(true, QStringLiteral("two")));
        // The newest device leaves and the desk sends nothing new, so "one" can only come from
        // what was remembered of the desk.
        waitTask(ph.disconnect());
        QVERIFY(shows(true, QStringLiteral("one")));
        waitTask(d.disconnect());
        QVERIFY(shows(false, std::nullopt));
    }

    void statusParsing_data()
    {
        // The column holds the inner XML of the second presence; the other four are the row's
        // expected values after it.
        QTest::addColumn<QString>("second");
        QTest::addColumn<std::optional<QString>>("standardId");
        QTest::addColumn<std::optional<QString>>("statusText");
        QTest::addColumn<std::optional<QString>>("xstatusId");
        QTest::addColumn<std::optional<QString>>("mood");
        // The first presence always sets standard "work", text "first", x-status 014 and a mood.
        const std::optional<QString> none;
        // Naming only a standard status still replaces the whole set: "first" and status_014 go
        // together with "work".
        QTest::newRow("standard replaces")
            << "<standard xmlns='morvex:standard' show='lunch'/>" << std::optional<QString>("lunch")
            << none << none << none;
        // A standard element without show empties the set, and the text sent beside it is not
        // stored either.
        QTest::newRow("standard without show clears")
            << "<status>ignored</status><standard xmlns='morvex:standard'/>" << none << none << none
            << none;
        // The clear flag reaches beyond the x-status: the standard status and the text are removed
        // too.
        QTest::newRow("x-status clear")
            << "<xstatus xmlns='morvex:xstatus' clear='true'/>" << none << none << none << none;
        // Statuses and mood follow different rules. An empty presence leaves "work", "first" and
        // status_014 in place, while the mood is taken from the latest presence alone and so
        // becomes empty.
        QTest::newRow("bare keeps statuses, drops mood")
            << "" << std::optional<QString>("work") << std::optional<QString>("first")
            << std::optional<QString>("status_014") << none;
        // The text is trimmed, from "  Coffee " to "Coffee", and the new x-status pushes out
        // "work". The mood is the name of the child element, sad; the free text "meh" does not
        // become part of it.
        QTest::newRow("x-status and mood")
            << "<status>  Coffee </status><xstatus xmlns='morvex:xstatus' id='status_038'/>"
               "<mood xmlns='http://jabber.org/protocol/mood'><sad/><text>meh</text></mood>"
            << none << std::optional<QString>("Coffee") << std::optional<QString>("status_038")
            << std::optional<QString>("sad");
    }
    // A second presence of the same device over stored statuses.
    void statusParsing()
    {
        QFETCH(QString, second);
        QFETCH(std::optional<QString>, standardId);
        QFETCH(std::optional<QString>, statusText);
        QFETCH(std::optional<QString>, xstatusId);
        QFETCH(std::optional<QString>, mood);
        const QString a = fx.createUser(QStringLiteral("prp"));
        const QString b = fx.createUser(QStringLiteral("prpb"));
        Account acc;
        XmppService &s = online(acc, a);
        addConversation(*acc.db, b);
        QSignalSpy events(&s, &XmppService::events);
        // Both presences use the resource /r, so the second one updates the state of that device
        // instead of adding another device.
        feed(s,
             QStringLiteral("<presence from='%1/r'><status>first</status>"
                            "<standard xmlns='morvex:standard' show='work'/>"
                            "<xstatus xmlns='morvex:xstatus' id='status_014'/>"
                            "<mood xmlns='http://jabber.org/protocol/mood'><happy/></mood>"
                            "</presence>")
                 .arg(b));
        // Passing both values to one arg() call fills them in a single pass, so a percent sign
        // inside second would not be taken for a placeholder.
        feed(s, QStringLiteral("<presence from='%1/r'>%2</presence>").arg(b, second));
        // One event is due for each presence. Reading the row after the first would still show the
        // starting statuses.
        QTRY_COMPARE_WITH_TIMEOUT(eventsFor(events, XmppEventType::presence, b).size(), 2, 5000);
        const ChatSession row = waitTask(acc.db->getSession(b)).value();
        QVERIFY(row.isOnline);
        QCOMPARE(row.standardId, standardId);
        QCOMPARE(row.statusText, statusText);
        QCOMPARE(row.xstatusId, xstatusId);
        QCOMPARE(row.mood, mood);
    }

    void strangers_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("approved");
        QTest::newRow("other domain") << QStringLiteral("mallory@elsewhere.example") << false;
        // The empty peer is replaced in strangers() by a newly created user of the test server.
        QTest::newRow("own domain") << QString() << true;
    }
    // Subscription requests are answered only for the own server's users; presences of unknown
    // JIDs add no conversation.
    void strangers()
    {
        QFETCH(QString, peer);
        QFETCH(bool, approved);
        if (peer.isEmpty())
            peer = fx.createUser(QStringLiteral("prs"));
        const QString a = fx.createUser(QStringLiteral("prq"));
        const QString known = fx.createUser(QStringLiteral("prk"));
        const QString sentinel = fx.createUser(QStringLiteral("prt"));
        Account acc;
        // This contact needs a row, because its presence event serves as one of the end markers
        // below.
        addConversation(acc.openStore(a), known);
        XmppService &s = online(acc, a);
        QSignalSpy events(&s, &XmppService::events);

        // Two stanzas from the same peer test two separate things: the request whether it is
        // granted, the plain presence whether it starts a conversation.
        feed(s, QStringLiteral("<presence from='%1/x' type='subscribe'/>").arg(peer));
        feed(s,
             QStringLiteral("<presence from='%1/x'><status>hello</status></presence>").arg(peer));
        // Later presences of an own-server user and of a known contact mark the end.
        feed(s, QStringLiteral("<presence from='%1/x' type='subscribe'/>").arg(sentinel));
        feed(s, QStringLiteral("<presence from='%1/x'/>").arg(known));
        // Both markers are needed: a request ends in subscriptionGranted and a plain presence in a
        // presence event. Once both have come, the lack of events for peer is a result and not
        // just a delay.
        QTRY_VERIFY_WITH_TIMEOUT(
            !eventsFor(events, XmppEventType::subscriptionGranted, sentinel).isEmpty() &&
                !eventsFor(events, XmppEventType::presence, known).isEmpty(),
            5000);
        // Counting, rather than looking for one, also catches a request that is granted twice.
        QCOMPARE(eventsFor(events, XmppEventType::subscriptionGranted, peer).size(),
                 approved ? 1 : 0);
        // This holds for the approved peer as well: granting a subscription does not create a
        // conversation.
        QVERIFY(eventsFor(events, XmppEventType::presence, peer).isEmpty());
        QVERIFY(!waitTask(acc.db->getSession(peer)).has_value());
        QVERIFY(s.sessionReady());
    }

    // A presence that comes before the conversation (a new contact's presence follows the
    // approved subscription, the first message later) shows once the conversation begins; one
    // that went offline meanwhile does not.
    void presenceBeforeTheConversation()
    {
        const QString a = fx.createUser(QStringLiteral("prb"));
        const QString early = fx.createUser(QStringLiteral("pre"));
        const QString gone = fx.createUser(QStringLiteral("prg"));
        Account acc;
        XmppService &s = online(acc, a);
        QSignalSpy events(&s, &XmppService::events);
        feed(s,
             QStringLiteral("<presence from='%1/x'><show>dnd</show>"
                            "<standard xmlns='morvex:standard' show='occupied'/></presence>")
                 .arg(early));
        // Online and offline again before there is a conversation. The pair has to cancel out, so
        // once the queue is empty this sender must not be among the held ones.
        feed(s, QStringLiteral("<presence from='%1/y'/>").arg(gone));
        feed(s, QStringLiteral("<presence from='%1/y' type='unavailable'/>").arg(gone));
        // The own presence, echoed by the server, may be held as well.
        QTRY_VERIFY_WITH_TIMEOUT(s.queuedPresenceSendersForTesting() == 0 &&
                                     s.heldPresenceSendersForTesting().contains(early) &&
                                     !s.heldPresenceSendersForTesting().contains(gone),
                                 5000);
        QVERIFY(eventsFor(events, XmppEventType::presence, early).isEmpty());
        QVERIFY(!waitTask(acc.db->getSession(early)).has_value());

        // Adding the row is all it takes to release a held presence; nothing more is fed, yet the
        // event and the stored fields follow. The row for gone is added as well, to show that it
        // stays offline.
        addConversation(*acc.db, early);
        addConversation(*acc.db, gone);
        QTRY_VERIFY_WITH_TIMEOUT(!eventsFor(events, XmppEventType::presence, early).isEmpty(),
                                 5000);
        const ChatSession row = waitTask(acc.db->getSession(early)).value();
        QVERIFY(row.isOnline);
        QCOMPARE(row.show, std::optional<QString>(QStringLiteral("dnd")));
        QCOMPARE(row.standardId, std::optional<QString>(QStringLiteral("occupied")));
        // A presence that has been delivered is no longer held, so its place is free for another
        // sender.
        QVERIFY(!s.heldPresenceSendersForTesting().contains(early));
        QVERIFY(!waitTask(acc.db->getSession(gone)).value().isOnline);
        QVERIFY(eventsFor(events, XmppEventType::presence, gone).isEmpty());
    }

    // Held presences are bounded: the sender heard from longest ago makes room.
    void heldPresencesAreBounded()
    {
        const QString a = fx.createUser(QStringLiteral("prh"));
        Account acc;
        XmppService &s = online(acc, a);
        // The server's echo of the own presence is held too; taken in first, so that it cannot
        // push out one of the senders below after they are counted.
        QTRY_VERIFY_WITH_TIMEOUT(s.heldPresenceSendersForTesting().contains(a), 10000);
        // Five senders more than fit, so room has to be made at least five times.
        const int n = int(XmppPresence::kMaxHeldSenders) + 5;
        const auto sender = [](int i) { return QStringLiteral("held%1@localhost").arg(i); };
        for (int i = 0; i < n; ++i)
            feed(s, QStringLiteral("<presence from='%1/r'/>").arg(sender(i)));
        // The size alone could be right while later presences are still waiting, and those would
        // change who is held. The empty queue rules that out.
        QTRY_VERIFY_WITH_TIMEOUT(s.queuedPresenceSendersForTesting() == 0 &&
                                     s.heldPresenceSendersForTesting().size() ==
                                         XmppPresence::kMaxHeldSenders,
                                 10000);
        // The own presence may take one of the places.
        int held = 0;
        // Has to be counted before the conversations are added below, since each delivery takes
        // its sender out of the held set.
        for (int i = 0; i < n; ++i)
            held += s.heldPresenceSendersForTesting().contains(sender(i)) ? 1 : 0;
        QVERIFY(held >= int(XmppPresence::kMaxHeldSenders) - 1);
        // Senders that were pushed out get a row too. Theirs stay offline, and that is how the
        // count below tells them from the held ones.
        for (int i = 0; i < n; ++i)
            addConversation(*acc.db, sender(i));
        // Hides the member function online() for the rest of this test. It reads each sender's
        // row, so value() relies on the rows added just above.
        const auto online = [&] {
            int count = 0;
            for (int i = 0; i < n; ++i)
                count += waitTask(acc.db->getSession(sender(i))).value().isOnline ? 1 : 0;
            return count;
        };
        // The comparison is repeated while deliveries come in one after another. It asks for
        // exactly the held number: fewer means a held presence was lost, more that a dropped one
        // came back.
        QTRY_COMPARE_WITH_TIMEOUT(online(), held, 10000);
    }

    // The same over the server, from a user of another domain: left unanswered.
    void strangerOverServer()
    {
        const QString a = fx.createUser(QStringLiteral("prx"));
        const QString sentinel = fx.createUser(QStringLiteral("prxs"));
        const QString strangerJid = QStringLiteral("stranger@elsewhere.localhost");
        Account acc, stranger, own;
        XmppService &s = online(acc, a);
        QSignalSpy events(&s, &XmppService::events);
        // Watches the client below the service, so the arrival of a request can be seen even when
        // the service leaves it unanswered.
        QSignalSpy arrived(s.clientForTesting(), &xmpp::Client::presence);
        XmppService &st = online(stranger, strangerJid);
        QSignalSpy toStranger(st.clientForTesting(), &xmpp::Client::presence);
        // Sent as a raw stanza without a from attribute, which the server fills in with the
        // sender's address.
        auto subscribeFrom = [&](XmppService &from) {
            QVERIFY(from.clientForTesting()->sendRaw(
                QStringLiteral("<presence to='%1' type='subscribe'/>").arg(a)));
        };
        auto arrivedFrom = [&](const QString &bare) {
            for (const auto &args : arrived) {
                const auto p = args.at(0).value<xmpp::Presence>();
                // The prefix comparison accepts the sender's address with or without a resource.
                if (p.from().startsWith(bare) && p.typeAttribute() == QLatin1String("subscribe"))
                    return true;
            }
            return false;
        };
        subscribeFrom(st);
        // Without this wait, the missing grant further down could simply mean that the request
        // never arrived.
        QTRY_VERIFY_WITH_TIMEOUT(arrivedFrom(strangerJid), 5000);
        // Requests are decided in arrival order: once the later one is granted, the first is done.
        XmppService &ow = online(own, sentinel);
        subscribeFrom(ow);
        QTRY_VERIFY_WITH_TIMEOUT(
            !eventsFor(events, XmppEventType::subscriptionGranted, sentinel).isEmpty(), 5000);
        QVERIFY(eventsFor(events, XmppEventType::subscriptionGranted, strangerJid).isEmpty());
        QVERIFY(!waitTask(acc.db->getSession(strangerJid)).has_value());
        // Looks from the stranger's side as well: a "subscribed" reply on the wire would show here
        // even if no event had been emitted for it.
        for (const auto &args : toStranger) {
            const auto p = args.at(0).value<xmpp::Presence>();
            QVERIFY2(!(p.from().startsWith(a) && p.typeAttribute() == QLatin1String("subscribed")),
                     "the stranger got our presence");
        }
    }

    // A status text with a control character goes out without it and the stream stays up.
    void controlCharacterInStatus()
    {
        const QString a = fx.createUser(QStringLiteral("prc"));
        // Two sessions of the same account. The server passes a user's presence on to their other
        // devices, so s2 sees what s1 sends without any subscription.
        Account one, two;
        XmppService &s1 = online(one, a);
        XmppService &s2 = online(two, a);
        // The full address tells s1's presences from s2's own, as both share the bare JID.
        const QString from = s1.clientForTesting()->boundJid();
        QSignalSpy seen(s2.clientForTesting(), &xmpp::Client::presence);
        QSignalSpy lost(s1.clientForTesting(), &xmpp::Client::state);
        // XML 1.0 has no way to carry U+0001, U+0002 or U+001F, not even escaped, so these must be
        // dropped. The quote, the angle bracket and the ampersand only need escaping and have to
        // arrive unchanged in desc.
        s1.broadcastStatus(QStringLiteral("dnd"), QStringLiteral("occupied"),
                           QStringLiteral("bad\x01text\x1f"), false, QStringLiteral("d\"<&\x02"),
                           QStringLiteral("status_038"));
        // Skips presences without a status text, such as one sent on signing in, so that only the
        // broadcast one counts.
        auto received = [&]() -> std::optional<xmpp::Presence> {
            for (const auto &args : seen) {
                const auto p = args.at(0).value<xmpp::Presence>();
                if (p.from() == from && !p.status().isEmpty())
                    return p;
            }
            return std::nullopt;
        };
        QTRY_VERIFY_WITH_TIMEOUT(received().has_value(), 5000);
        const xmpp::Presence p = *received();
        QCOMPARE(p.status(), QStringLiteral("badtext"));
        QCOMPARE(p.show(), QStringLiteral("dnd"));
        const auto x = p.extension(QStringLiteral("xstatus"), QStringLiteral("morvex:xstatus"));
        QCOMPARE(x.attribute(QStringLiteral("desc")), QStringLiteral("d\"<&"));
        QCOMPARE(x.attribute(QStringLiteral("id")), QStringLiteral("status_038"));
        // Still the same stream: a request round-trips and nothing dropped it.
        QVERIFY(waitTask(s1.searchUsers(QStringLiteral("prc"))).size() >= 1);
        QVERIFY(s1.sessionReady());
        // Goes through all recorded states, because sessionReady() would also be true after a lost
        // stream had been replaced by a new one.
        for (const auto &args : lost)
            QVERIFY(args.at(0).value<xmpp::Client::TransportState>() !=
                    xmpp::Client::TransportState::ConnectionLost);
    }

    void searchUsers()
    {
        const QString a = fx.createUser(QStringLiteral("prsearch"));
        const QString x = fx.createUser(QStringLiteral("findzq"));
        const QString y = fx.createUser(QStringLiteral("findzq"));
        Account acc;
        XmppService &s = online(acc, a);
        // Joins each hit into one string, so that a comparison covers address, name and order at
        // once. An empty name leaves the bar at the end, as in "r3@localhost|".
        auto names = [](const QList<SearchResult> &list) {
            QStringList out;
            for (const auto &r : list)
                out.append(r.jid + QLatin1Char('|') + r.name);
            return out;
        };
        const auto local = [](const QString &jid) { return jid.section(QLatin1Char('@'), 0, 0); };
        // Only this run's accounts: the server may hold those of earlier runs.
        const QString query =
            QStringLiteral("  FINDZQ%1X ").arg(QCoreApplication::applicationPid());
        // The query is padded and in capitals, yet finds the lower-case accounts: spaces are
        // trimmed and case is ignored. For these accounts the name is the part before the @.
        QCOMPARE(names(waitTask(s.searchUsers(query))),
                 (QStringList {x + QLatin1Char('|') + local(x), y + QLatin1Char('|') + local(y)}));
        QCOMPARE(waitTask(s.searchUsers(QStringLiteral("nobody-matches-this"))).size(), 0);
        // Escaped: the server answers and the stream stays up.
        QCOMPARE(waitTask(s.searchUsers(QStringLiteral("<&zq"))).size(), 0);
        QVERIFY(s.sessionReady());
        // Four fixed entries come back for this query. Those of r3 and r4 have an empty name and
        // must still be listed rather than skipped.
        QCOMPARE(names(waitTask(s.searchUsers(QStringLiteral("morvex-edge-items")))),
                 (QStringList {QStringLiteral("r1@localhost|Nick"),
                               QStringLiteral("r2@localhost|Full Name"),
                               QStringLiteral("r3@localhost|"), QStringLiteral("r4@localhost|")}));
    }

    // Short queries send nothing; without an answer the search ends empty at its time limit.
    void searchWithoutAnswer()
    {
        SilentServer silent;
        ManualScheduler clock;
        Account acc;
        // The service takes its time from this clock, so its time limits pass only through
        // advance() and the test need not wait for real seconds.
        XmppService &s =
            acc.make(QStringLiteral("quiet@localhost"), QStringLiteral("x"), silent.url(), &clock);
        waitTask(s.connect());

        // After trimming, these have one, one and no characters. The search for " ab " further
        // down has two, and that one is sent.
        for (const QString &q : {QStringLiteral("a"), QStringLiteral(" b "), QStringLiteral("")}) {
            bool done = false;
            // The closure is kept in a named variable because a coroutine lambda reaches its
            // captures through it; a temporary would be gone if the coroutine were resumed later.
            auto run = [&]() -> QCoro::Task<void> {
                const auto r = co_await s.searchUsers(q);
                done = r.isEmpty();
            };
            // A QCoro task starts running when it is called. If nothing in it suspends, done is
            // already set here, without a turn of the event loop.
            auto t = run();
            QVERIFY2(done, qPrintable(q)); // answered at once, nothing to wait for
        }

        bool done = false;
        // Starts with one entry, so that the empty list at the end must have come from the search.
        QList<SearchResult> result {SearchResult {QStringLiteral("x"), {}}};
        auto run = [&]() -> QCoro::Task<void> {
            result = co_await s.searchUsers(QStringLiteral(" ab "));
            done = true;
        };
        auto t = run();
        QCoreApplication::processEvents();
        // Brackets the time limit: after 7000 ms the search must still be pending, and after 8100
        // ms in total it must have ended. Events are processed before the check so that a search
        // ending too early would be noticed.
        clock.advance(7000);
        QCoreApplication::processEvents();
        QVERIFY(!done);
        clock.advance(1100);
        QTRY_VERIFY_WITH_TIMEOUT(done, 2000);
        QVERIFY(result.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPresence)
#include "tst_presence.moc"
