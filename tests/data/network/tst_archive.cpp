/*
 * Tests how XmppService fetches, orders, stores and announces archived messages, against a
 * scripted archive server and a clock that the tests advance by hand. A Rig connects an Account to
 * a MamServer and waits for the pass that follows connecting; a test then replaces onQuery, starts
 * a request and compares its result, the stored rows and the emitted events. Tests that need no
 * session feed handleIncoming() directly on a service pointed at a SilentServer. Timers run on the
 * manual clock while sockets, the store and decryption take real time, so waits often poll the
 * event loop and advance the clock together.
 */
#include "live_rig.h"
#include "manual_scheduler.h"
#include "temp_dir.h"

#include "data/local/store_error.h"
#include "data/network/stanza_builder.h"
#include "xmpp/xml_element.h"

#include <QSignalSpy>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

#include <deque>

using namespace morvex;
using namespace morvex::test;

namespace {

const QString kMe = QStringLiteral("me@localhost");
const QString kBob = QStringLiteral("bob@localhost");
const QString kMam = QStringLiteral("urn:xmpp:mam:2");
const QString kRsm = QStringLiteral("http://jabber.org/protocol/rsm");
const qint64 kStart = 1'700'000'000'000;

using Outcome = XmppService::HistoryOutcome;

// A loopback WebSocket server that negotiates a stream (PLAIN, bind), answers every IQ with an
// empty result and hands archive queries to the test.
class MamServer : public QObject {
    Q_OBJECT
public:
    MamServer() : m_server(QStringLiteral("mam"), QWebSocketServer::NonSecureMode)
    {
        // XMPP over WebSocket negotiates the subprotocol xmpp in the handshake. Port 0 on the next
        // line lets the system pick a free port, which url() reads back.
        m_server.setSupportedSubprotocols({QStringLiteral("xmpp")});
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QWebSocketServer::newConnection, this, [this]() {
            m_peer = m_server.nextPendingConnection();
            QObject::connect(m_peer, &QWebSocket::textMessageReceived, this, &MamServer::onFrame);
        });
    }
    QUrl url() const
    {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1/xmpp-websocket").arg(m_server.serverPort()));
    }

    // Archive queries in arrival order; onQuery answers them (by default: complete, empty).
    QList<xmpp::XmlElement> queries;
    // A test replaces this after Rig::start(), whose own pass relies on the default, or in
    // start()'s callback. The query is already in queries when the handler runs. A handler that
    // sends nothing leaves the request open until its timeout.
    std::function<void(const xmpp::XmlElement &)> onQuery = [this](const xmpp::XmlElement &q) {
        fin(q, true);
    };

    static QString queryId(const xmpp::XmlElement &iq)
    {
        return iq.firstChild(QStringLiteral("query"), kMam).attribute(QStringLiteral("queryid"));
    }
    // "after:x", "before:x", "before:" or "" for the query's paging element.
    static QString paging(const xmpp::XmlElement &iq)
    {
        // RSM pages backwards with before, and an empty before asks for the last page, which gives
        // "before:" here. A query without either element gives the empty string: a forward request
        // from the beginning.
        const auto set =
            iq.firstChild(QStringLiteral("query"), kMam).firstChild(QStringLiteral("set"), kRsm);
        for (const char *name : {"after", "before"})
            if (set.hasChild(QLatin1String(name)))
                return QLatin1String(name) + QLatin1Char(':') + set.childText(QLatin1String(name));
        return {};
    }
    static QString field(const xmpp::XmlElement &iq, const QString &var)
    {
        const auto form = iq.firstChild(QStringLiteral("query"), kMam)
                              .firstChild(QStringLiteral("x"), QStringLiteral("jabber:x:data"));
        for (const auto &f : form.childElements(QStringLiteral("field")))
            if (f.attribute(QStringLiteral("var")) == var)
                return f.childText(QStringLiteral("value"));
        return QStringLiteral("<none>");
    }

    void send(const QString &text) { m_peer->sendTextMessage(text); }
    void fin(const xmpp::XmlElement &iq, bool complete, const QString &first = {},
             const QString &last = {})
    {
        // Without first and last ids the set is left out, so an incomplete page gives the client
        // no id to go on from. The "no last" row of paging_data() uses this.
        QString set;
        if (!first.isEmpty() || !last.isEmpty())
            set = QStringLiteral("<set xmlns='%1'><first>%2</first><last>%3</last></set>")
                      .arg(kRsm, first, last);
        send(QStringLiteral("<iq xmlns='jabber:client' type='result' id='%1'><fin xmlns='%2'%3>"
                            "%4</fin></iq>")
                 .arg(iq.attribute(QStringLiteral("id")), kMam,
                      complete ? QStringLiteral(" complete='true'") : QString(), set));
    }
    void error(const xmpp::XmlElement &iq)
    {
        send(QStringLiteral("<iq xmlns='jabber:client' type='error' id='%1'><error type='cancel'>"
                            "<internal-server-error xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
                            "</error></iq>")
                 .arg(iq.attribute(QStringLiteral("id"))));
    }
    // One archived message (its stanza as text, in jabber:client), tagged with the query id.
    void resultOf(const QString &queryId, const QString &id, const QString &message, qint64 ms)
    {
        // The five values go through one multi-argument arg() call, which replaces the markers in
        // a single pass. Chained calls would also replace a marker that happened to stand in the
        // message text.
        send(QStringLiteral("<message xmlns='jabber:client' to='me@localhost/r'><result "
                            "xmlns='%1' queryid='%2' id='%3'><forwarded "
                            "xmlns='urn:xmpp:forward:0'><delay xmlns='urn:xmpp:delay' "
                            "stamp='%4'/>%5</forwarded></result></message>")
                 .arg(kMam, queryId, id, XmppService::isoMs(ms), message));
    }
    // One archived chat message from bob, tagged with the query id.
    void result(const QString &queryId, const QString &id, const QString &body, qint64 ms)
    {
        send(QStringLiteral(
                 "<message xmlns='jabber:client' to='me@localhost/r'><result xmlns='%1' "
                 "queryid='%2' id='%3'><forwarded xmlns='urn:xmpp:forward:0'><delay "
                 "xmlns='urn:xmpp:delay' stamp='%4'/><message xmlns='jabber:client' "
                 "from='bob@localhost/x' to='me@localhost' type='chat' id='%3'><body>%5</body>"
                 "</message></forwarded></result></message>")
                 .arg(kMam, queryId, id, XmppService::isoMs(ms), body));
    }

private:
    // Walks the client through two stream openings: the first offers PLAIN, the auth frame sets
    // m_authed, and the next open is offered bind instead. Later frames are stanzas, of which
    // those other than IQs are dropped.
    void onFrame(const QString &frame)
    {
        if (frame.startsWith(QLatin1String("<open"))) {
            send(QStringLiteral("<open xmlns='urn:ietf:params:xml:ns:xmpp-framing' "
                                "from='localhost' id='s1' version='1.0'/>"));
            send(m_authed
                     ? QStringLiteral("<stream:features xmlns:stream='http://etherx.jabber.org/"
                                      "streams'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                                      "</stream:features>")
                     : QStringLiteral("<stream:features xmlns:stream='http://etherx.jabber.org/"
                                      "streams'><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-"
                                      "sasl'><mechanism>PLAIN</mechanism></mechanisms>"
                                      "</stream:features>"));
            return;
        }
        if (frame.startsWith(QLatin1String("<auth"))) {
            m_authed = true;
            send(QStringLiteral("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"));
            return;
        }
        if (frame.startsWith(QLatin1String("<close"))) {
            send(QStringLiteral("<close xmlns='urn:ietf:params:xml:ns:xmpp-framing'/>"));
            return;
        }
        const auto e = xmpp::XmlElement::parse(frame, QStringLiteral("jabber:client"));
        if (!e || e->name() != QLatin1String("iq"))
            return;
        const QString id = e->attribute(QStringLiteral("id"));
        // The order of the branches matters: bind requests and archive queries are IQs of type get
        // or set too, and the last branch would answer them with an empty result, without the JID
        // or the fin the client needs. IQs of type result or error get no reply.
        if (e->hasChild(QStringLiteral("bind"))) {
            send(QStringLiteral("<iq xmlns='jabber:client' type='result' id='%1'><bind "
                                "xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>me@localhost/r"
                                "</jid></bind></iq>")
                     .arg(id));
        } else if (e->hasChild(QStringLiteral("query"), kMam)) {
            queries.append(*e);
            onQuery(*e);
        } else if (e->attribute(QStringLiteral("type")) == QLatin1String("get") ||
                   e->attribute(QStringLiteral("type")) == QLatin1String("set")) {
            send(QStringLiteral("<iq xmlns='jabber:client' type='result' id='%1'/>").arg(id));
        }
    }

    QWebSocketServer m_server;
    QWebSocket *m_peer = nullptr;
    // Set at the first auth frame and not reset, so one MamServer serves one sign-in.
    bool m_authed = false;
};

// The bodies of the announced messages, in announcement order.
QStringList messageBodies(const QSignalSpy &events)
{
    QStringList out;
    for (const QList<QVariant> &args : events) {
        const auto e = args.at(0).value<XmppEvent>();
        if (e.type == XmppEventType::message)
            out << e.body.value_or(QString());
    }
    return out;
}

QList<bool> flags(const QSignalSpy &spy)
{
    QList<bool> out;
    for (const auto &args : spy)
        out << args.at(0).toBool();
    return out;
}

// Runs a request in the background; done and result tell how it ended.
struct Pending {
    bool done = false;
    XmppService::HistoryResult result;
    std::optional<QCoro::Task<void>> task;
    void start(XmppService &svc, XmppService::HistoryRequest request)
    {
        // The coroutine takes what it needs as parameters, which are kept in its frame; captures
        // would belong to this local lambda and be gone once start() returns, while the request
        // still waits. It writes through p, so the Pending must stay where it is until done is
        // set.
        auto run = [](Pending *p, XmppService *svc,
                      XmppService::HistoryRequest request) -> QCoro::Task<void> {
            p->result = co_await svc->requestHistory(request);
            p->done = true;
        };
        task.emplace(run(this, &svc, std::move(request)));
    }
};

// A message from bob whose ids and time derive from n: archived(7) has origin id o-7, archive id
// s-7 and time kStart + 7. The same n gives the same message again, which the tests use to send
// duplicates.
XmppEvent archived(int n)
{
    XmppEvent e;
    e.type = XmppEventType::message;
    e.fromArchive = true;
    e.peer = kBob;
    e.body = QStringLiteral("m%1").arg(n);
    e.originId = e.messageId = QStringLiteral("o-%1").arg(n);
    e.stanzaId = e.archiveId = QStringLiteral("s-%1").arg(n);
    e.timestamp = kStart + n;
    return e;
}

// An archived retraction or correction of message n, by its sender (bob, or us when own).
XmppEvent archivedEdit(int n, bool retraction, bool own = false)
{
    // The target is named by stanzaId, the same s-n that archived(n) carries. The added 500 ms put
    // an edit after the messages it stands among, as the tests number those far below 500.
    XmppEvent e;
    e.type = retraction ? XmppEventType::retracted : XmppEventType::edited;
    e.fromArchive = true;
    e.peer = kBob;
    e.outgoing = own;
    e.stanzaId = QStringLiteral("s-%1").arg(n);
    if (!retraction)
        e.body = QStringLiteral("m%1 corrected").arg(n);
    e.timestamp = kStart + 500 + n;
    return e;
}

} // namespace

class TestArchive : public QObject {
    Q_OBJECT

    // A connected service whose pass after connecting is over.
    struct Rig {
        // acc is declared after the server and the clock, so it is destroyed first, while both
        // still exist for its service. svc points into acc and owns nothing.
        MamServer server;
        ManualScheduler clock {kStart};
        Account acc;
        XmppService *svc = nullptr;

        bool start(const std::function<void(Rig &)> &before = {})
        {
            // The callback runs between make() and connect(), so a test can seed the store, choose
            // the open conversation or replace onQuery for the first pass. Settings that shape the
            // store, such as tuneStore, have to be made before start().
            svc = &acc.make(kMe, QStringLiteral("pw"), server.url(), &clock);
            if (before)
                before(*this);
            QSignalSpy syncing(svc, &XmppService::archiveSyncing);
            waitTask(svc->connect());
            // Success needs the session, exactly one query and one on-and-off of archiveSyncing; a
            // second query would keep this false until the 5 s run out. advance(0) gives timers
            // that are due their turn without moving the clock.
            const bool ok = QTest::qWaitFor(
                [&] {
                    clock.advance(0);
                    return svc->sessionReady() && server.queries.size() == 1 &&
                        flags(syncing) == QList<bool> {true, false};
                },
                5000);
            server.queries.clear();
            return ok;
        }
        int unread()
        {
            const auto s = waitTask(acc.db->getSession(kBob));
            return s ? s->unreadCount : -1;
        }
        // Polls in real time for up to 5 s while the manual clock stands still. A condition that
        // depends on the 16 ms storing timer must advance the clock itself.
        bool waitFor(const std::function<bool()> &cond)
        {
            return QTest::qWaitFor(
                [&] {
                    clock.advance(0);
                    return cond();
                },
                5000);
        }
    };

private Q_SLOTS:
    void initTestCase() { qRegisterMetaType<XmppEvent>(); }

    // How a request pages and what it reports: complete only when the server says so.
    void paging_data()
    {
        // One reply per page, by the names that paging() understands; "silent" sends nothing.
        // maxPages 0 leaves the request's default. pagingSent holds the paging element of each
        // query and so also checks how many were sent.
        QTest::addColumn<QStringList>("replies");
        QTest::addColumn<int>("maxPages");
        QTest::addColumn<bool>("backwards");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QStringList>("pagingSent");

        const int complete = int(Outcome::complete), more = int(Outcome::more),
                  unavailable = int(Outcome::unavailable);
        QTest::newRow("complete at once")
            << QStringList {"complete"} << 0 << false << complete << QStringList {""};
        QTest::newRow("no last") << QStringList {"nolast"} << 0 << false << more
                                 << QStringList {""};
        // The third reply is a spare. With a limit of two pages the queries are "" and after:l1;
        // one query too many would add after:l2 and fail the comparison.
        QTest::newRow("page limit") << QStringList {"more", "more", "more"} << 2 << false << more
                                    << QStringList {"", "after:l1"};
        QTest::newRow("more then complete")
            << QStringList {"more", "more", "complete"} << 0 << false << complete
            << QStringList {"", "after:l1", "after:l2"};
        QTest::newRow("error reply")
            << QStringList {"error"} << 0 << false << unavailable << QStringList {""};
        QTest::newRow("no reply") << QStringList {"silent"} << 0 << false << unavailable
                                  << QStringList {""};
        // Going backwards, the next page is asked for before the first id of the page just
        // received, so the cursor is f1 and not l1.
        QTest::newRow("older page backwards") << QStringList {"more", "more"} << 2 << true << more
                                              << QStringList {"before:", "before:f1"};
        QTest::newRow("backwards to the start") << QStringList {"more", "complete"} << 0 << true
                                                << complete << QStringList {"before:", "before:f1"};
    }
    void paging()
    {
        QFETCH(QStringList, replies);
        QFETCH(int, maxPages);
        QFETCH(bool, backwards);
        QFETCH(int, outcome);
        QFETCH(QStringList, pagingSent);

        Rig rig;
        QVERIFY(rig.start());
        // One entry is taken per query and front() needs one to be there, so a row must list at
        // least as many replies as its request can send queries.
        std::deque<QString> script(replies.begin(), replies.end());
        int page = 0;
        rig.server.onQuery = [&](const xmpp::XmlElement &q) {
            const QString next = script.front();
            script.pop_front();
            ++page;
            if (next == QLatin1String("complete"))
                rig.server.fin(q, true);
            else if (next == QLatin1String("more"))
                rig.server.fin(q, false, QStringLiteral("f%1").arg(page),
                               QStringLiteral("l%1").arg(page));
            else if (next == QLatin1String("nolast"))
                rig.server.fin(q, false);
            else if (next == QLatin1String("error"))
                rig.server.error(q);
        };
        XmppService::HistoryRequest request;
        // Given with a capital and a resource, while the query is expected to filter on the bare
        // lower-case bob@localhost.
        request.chatJid = QStringLiteral("Bob@localhost/desk");
        if (maxPages)
            request.maxPages = maxPages;
        if (backwards)
            request.until = XmppService::isoMs(kStart);
        Pending p;
        p.start(*rig.svc, request);
        // The query must be out before time moves, or the wait for its reply would not have begun.
        // The limit is 8000 ms: at 7999 the request still runs, and 1 ms later it ends as
        // unavailable.
        if (replies.contains(QStringLiteral("silent"))) {
            QTRY_COMPARE(rig.server.queries.size(), 1);
            rig.clock.advance(7999);
            QCoreApplication::processEvents();
            QVERIFY(!p.done);
            rig.clock.advance(1);
        }
        QVERIFY(rig.waitFor([&] { return p.done; }));
        QCOMPARE(int(p.result.outcome), outcome);
        QStringList sent;
        for (const auto &q : std::as_const(rig.server.queries))
            sent << MamServer::paging(q);
        QCOMPARE(sent, pagingSent);
        const xmpp::XmlElement &first = rig.server.queries.first();
        QCOMPARE(MamServer::field(first, QStringLiteral("FORM_TYPE")), kMam);
        QCOMPARE(MamServer::field(first, QStringLiteral("with")), kBob);
        QCOMPARE(MamServer::field(first, QStringLiteral("start")), QStringLiteral("<none>"));
        QCOMPARE(MamServer::field(first, QStringLiteral("end")),
                 backwards ? XmppService::isoMs(kStart) : QStringLiteral("<none>"));
        // Errors and timeouts must bring the depth back to zero just as a completed request does.
        QCOMPARE(rig.svc->archiveSyncDepth(), 0);
    }

    // A page whose rows the store fails to write ends the request as unavailable, never as
    // fetched, whichever page it is: what it brought is asked for again.
    void pageThatCannotBeStoredIsNotFetched_data()
    {
        QTest::addColumn<int>("failingPage");
        QTest::newRow("first of two") << 1;
        QTest::newRow("last of two") << 2;
    }
    void pageThatCannotBeStoredIsNotFetched()
    {
        QFETCH(int, failingPage);
        // Held by the commit hook as well, so it stays valid for as long as the store may call the
        // hook. It starts false so that commits made during start() succeed.
        auto failing = std::make_shared<bool>(false);
        Rig rig;
        rig.acc.tuneStore = [failing](ChatDatabaseOptions &o) {
            o.beforeCommitForTest = [failing]() {
                if (*failing)
                    throw StoreError(QStringLiteral("database or disk is full"));
            };
        };
        QVERIFY(rig.start());
        int page = 0;
        rig.server.onQuery = [&](const xmpp::XmlElement &q) {
            ++page;
            // Set when the failing page is asked for and not cleared, so its rows meet a store
            // that refuses commits. With failingPage 2 the server reports the archive as complete,
            // and the request must still end as unavailable.
            if (page == failingPage)
                *failing = true;
            const QString queryId = MamServer::queryId(q);
            // Ids and times differ between the pages: page 1 has times kStart + 11 to 13, page 2
            // kStart + 21 to 23. No row can pass for a duplicate of another.
            for (int n = 1; n <= 3; ++n)
                rig.server.result(queryId, QStringLiteral("p%1-%2").arg(page).arg(n),
                                  QStringLiteral("page %1 message %2").arg(page).arg(n),
                                  kStart + page * 10 + n);
            if (page < 2)
                rig.server.fin(q, false, QStringLiteral("f1"), QStringLiteral("l1"));
            else
                rig.server.fin(q, true);
        };
        XmppService::HistoryRequest request;
        request.chatJid = kBob;
        Pending p;
        p.start(*rig.svc, request);
        QVERIFY(rig.waitFor([&] { return p.done; }));
        QCOMPARE(int(p.result.outcome), int(Outcome::unavailable));
        QCOMPARE(p.result.error, QStringLiteral("storing archived messages failed"));
        QVERIFY(rig.svc->storageBlocked());
        QCOMPARE(rig.svc->archiveSyncDepth(), 0);
    }

    // With a conversation open, the pass after connecting covers it and leaves the others to a
    // pass that waits until no conversation is open; a day after the last full sync a full
    // reconcile follows 45 s after connecting.
    void deferredPasses_data()
    {
        // The comparison is strict: at 86,400,000 ms, exactly a day, no reconcile follows; one
        // millisecond more brings it.
        QTest::addColumn<qint64>("fullSyncAge");
        QTest::addColumn<bool>("reconcile");
        QTest::newRow("exactly a day") << qint64(86'400'000) << false;
        QTest::newRow("a day and 1 ms") << qint64(86'400'001) << true;
    }
    void deferredPasses()
    {
        QFETCH(qint64, fullSyncAge);
        QFETCH(bool, reconcile);
        // The time of the one stored message, from which both the first pass and the postponed one
        // are expected to start.
        const QString since = XmppService::isoMs(kStart - 1000);
        Rig rig;
        QVERIFY(rig.start([&](Rig &r) {
            ChatMessage m;
            m.chatJid = kBob;
            m.localId = QStringLiteral("stored");
            m.fromJid = kBob;
            m.toJid = kMe;
            m.body = QStringLiteral("hi");
            m.timestamp = kStart - 1000;
            m.deliveryStatus = 1;
            waitTask(r.acc.db->upsertMessage(m));
            waitTask(r.acc.db->setLastFullMamSyncAt(kStart - fullSyncAge));
            r.svc->setActiveConversation(kBob);
            // The pass after connecting is checked here, before start() forgets it.
            r.server.onQuery = [&r, since](const xmpp::XmlElement &q) {
                // A QCOMPARE that fails here leaves only the lambda. The query then stays
                // unanswered, the pass does not end and start() returns false.
                QCOMPARE(MamServer::field(q, QStringLiteral("with")), kBob);
                QCOMPARE(MamServer::field(q, QStringLiteral("start")), since);
                r.server.fin(q, true);
            };
        }));
        rig.server.onQuery = [&](const xmpp::XmlElement &q) { rig.server.fin(q, true); };
        // The pass has ended once it left its timers: the waiting pass and maybe the reconcile
        // (besides the client's watchdog).
        QVERIFY(rig.waitFor([&] {
            return rig.clock.pendingCountExcept(rig.svc->clientForTesting()) == (reconcile ? 2 : 1);
        }));

        // The wait above has to come first: a timer set after this jump would count from the later
        // time and miss the 30 and 45 s marks.
        rig.clock.advance(30000); // the conversation is still open: postponed
        QCoreApplication::processEvents();
        QCOMPARE(rig.server.queries.size(), 0);
        rig.clock.advance(15000); // 45 s after connecting
        QVERIFY(rig.waitFor([&] { return rig.server.queries.size() == (reconcile ? 1 : 0); }));
        if (reconcile) {
            const auto &q = rig.server.queries.first();
            QCOMPARE(MamServer::field(q, QStringLiteral("start")), QStringLiteral("<none>"));
            QCOMPARE(MamServer::field(q, QStringLiteral("with")), QStringLiteral("<none>"));
            // The stamp comes from the manual clock, which has moved 30,000 + 15,000 ms since
            // kStart.
            QVERIFY(rig.waitFor(
                [&] { return waitTask(rig.acc.db->lastFullMamSyncAt()) == kStart + 45000; }));
        }
        const int before = int(rig.server.queries.size());

        // Closing the conversation runs the waiting pass at once, over every conversation.
        rig.svc->setActiveConversation(std::nullopt);
        QVERIFY(rig.waitFor([&] { return rig.server.queries.size() == before + 1; }));
        const auto &q = rig.server.queries.last();
        QCOMPARE(MamServer::field(q, QStringLiteral("start")), since);
        QCOMPARE(MamServer::field(q, QStringLiteral("with")), QStringLiteral("<none>"));
        // Closing the conversation used up the waiting pass, so another minute must not bring a
        // second run.
        rig.clock.advance(60000);
        QCoreApplication::processEvents();
        QCOMPARE(rig.server.queries.size(), before + 1);
    }

    // Without a session, or for a deleted conversation, nothing is asked and nothing concluded
    // wrongly.
    void notReadyOrDeleted()
    {
        {
            // This server accepts the connection but sends nothing, so no session comes up. The
            // request is tried before connect() and again while connecting, and in neither case
            // may it report the history as complete.
            SilentServer silent;
            ManualScheduler clock;
            Account acc;
            XmppService &s = acc.make(kMe, QStringLiteral("pw"), silent.url(), &clock);
            const auto r = waitTask(s.requestHistory({}));
            QCOMPARE(int(r.outcome), int(Outcome::unavailable));
            waitTask(s.connect());
            const auto r2 = waitTask(s.requestHistory({.chatJid = kBob}));
            QCOMPARE(int(r2.outcome), int(Outcome::unavailable));
        }
        Rig rig;
        QVERIFY(rig.start());
        waitTask(rig.acc.db->markConversationDeleted(kBob, kStart, 3));
        // With blanks around it and no domain, the name must still be recognised as bob@localhost.
        // The answer is complete without a query, as a deleted conversation has nothing to fetch.
        const auto r = waitTask(rig.svc->requestHistory({.chatJid = QStringLiteral(" bob ")}));
        QCOMPARE(int(r.outcome), int(Outcome::complete));
        QCOMPARE(rig.server.queries.size(), 0);
    }

    // A background sync whose session does not come up gives up waiting after 15 s and clears
    // its flags; after sign-out it does nothing at all.
    void backgroundSyncTimesOutAndEndsAtSignOut()
    {
        SilentServer silent;
        ManualScheduler clock {kStart};
        Account acc;
        XmppService &s = acc.make(kMe, QStringLiteral("pw"), silent.url(), &clock);
        waitTask(s.connect());
        bool done = false;
        // Captures by reference work here, unlike in Pending: run is a local of the test and
        // outlasts the coroutines started from it, as do the variables it refers to.
        auto run = [&]() -> QCoro::Task<void> {
            co_await s.backgroundSync();
            done = true;
        };
        auto t = run();
        // Checked straight after the call, so the flag must be set before the coroutine first
        // suspends.
        QVERIFY(s.inBackgroundSync());
        clock.advance(14999);
        QCoreApplication::processEvents();
        QVERIFY(!done);
        clock.advance(1);
        QTRY_VERIFY(done);
        QVERIFY(!s.inBackgroundSync());
        QVERIFY(acc.log.lines->filter(QStringLiteral("[bgSync] timed out")).size() == 1);

        waitTask(s.disconnect());
        acc.log.lines->clear();
        done = false;
        // After sign-out the call must finish without suspending, as done is checked with no turn
        // of the event loop between. The empty log and timer list show that no wait was begun.
        auto t2 = run();
        QVERIFY(done);
        QVERIFY(!s.inBackgroundSync());
        QVERIFY(acc.log.lines->isEmpty());
        QCOMPARE(clock.pendingCount(), 0);
    }

    // Archived messages are stored in batches: 39 wait for the 16 ms timer, the 40th stores
    // at once.
    void persistBatching()
    {
        SilentServer silent;
        ManualScheduler clock {kStart};
        Account acc;
        XmppService &s = acc.make(kMe, QStringLiteral("pw"), silent.url(), &clock);
        for (int i = 0; i < 39; ++i)
            s.handleIncoming(archived(i));
        QCOMPARE(s.archivePersistQueuedForTesting(), 39);
        QCOMPARE(clock.nextDelay(), 16);
        clock.advance(15);
        QCOMPARE(s.archivePersistQueuedForTesting(), 39);
        clock.advance(1);
        QCOMPARE(s.archivePersistQueuedForTesting(), 0);
        // The queue empties when the batch is taken, but the rows reach the store later, so their
        // count is polled.
        QTRY_COMPARE(waitTask(acc.db->messageCount(kBob)), 39);

        for (int i = 100; i < 139; ++i)
            s.handleIncoming(archived(i));
        QCOMPARE(s.archivePersistQueuedForTesting(), 39);
        s.handleIncoming(archived(139));
        // Taken at once, without the timer; the earlier batch's run may still be ending on this
        // thread (its rows are in), and then it takes these up before it ends.
        QTRY_COMPARE(s.archivePersistQueuedForTesting(), 0);
        // Filling the batch must also drop the timer that its first message started. The 39 rows
        // from before and these 40 make 79.
        QCOMPARE(clock.pendingCount(), 0);
        QTRY_COMPARE(waitTask(acc.db->messageCount(kBob)), 79);

        // The same messages again change nothing; outside a pass with a start time none counts.
        for (int i = 100; i < 140; ++i)
            s.handleIncoming(archived(i));
        QTRY_COMPARE(s.archivePersistQueuedForTesting(), 0);
        // One new message after them: once it is stored, the round before it is done.
        s.handleIncoming(archived(200));
        // Each poll moves the clock by 16 ms and then counts, so the new message's timer runs out
        // whenever it was set. The 79 rows, none added by the repeats, and this one make 80.
        QTRY_COMPARE((clock.advance(16), waitTask(acc.db->messageCount(kBob))), 80);
        const auto session = waitTask(acc.db->getSession(kBob));
        QVERIFY(session);
        QCOMPARE(session->unreadCount, 0);
    }

    // A retraction or correction in the archive applies where it stands among the messages,
    // whether its message is in the same batch, an earlier one, or both.
    void archivedEditsApplyInStanzaOrder_data()
    {
        // Tokens are separated by single spaces. In "m1 m2 | r2 e1" two messages are stored first;
        // the next batch retracts the second and corrects the first, which gives "m1 corrected -".
        QTest::addColumn<QString>("script"); // m<n> message, r<n> retraction, e<n> correction,
                                             // R<n> our own retraction of bob's, | batch end
        QTest::addColumn<QString>("expected"); // per message: body or "-" for retracted
        QTest::newRow("retraction after its message") << "m1 r1"
                                                      << "-";
        QTest::newRow("correction after its message") << "m1 e1"
                                                      << "m1 corrected";
        QTest::newRow("between other messages") << "m1 m2 r1 m3"
                                                << "- m2 m3";
        QTest::newRow("message in an earlier batch") << "m1 m2 | r2 e1"
                                                     << "m1 corrected -";
        QTest::newRow("correction, then retraction") << "m1 e1 r1"
                                                     << "-";
        QTest::newRow("retraction, later copy of the message") << "m1 r1 | m1"
                                                               << "-";
        // Bob wrote the message and the retraction is marked as ours, so the text must stay.
        QTest::newRow("not the sender's to retract") << "m1 R1"
                                                     << "m1";
    }
    void archivedEditsApplyInStanzaOrder()
    {
        QFETCH(QString, script);
        QFETCH(QString, expected);
        SilentServer silent;
        ManualScheduler clock {kStart};
        Account acc;
        XmppService &s = acc.make(kMe, QStringLiteral("pw"), silent.url(), &clock);
        QSet<int> seen;
        // Retracted rows are left out of counts and pages: each message is looked up by its id.
        auto rowOf = [&](int n) {
            return waitTask(acc.db->getByStanzaId(QStringLiteral("s-%1").arg(n)));
        };
        // Ends a batch: the timer runs out, the queue empties and the messages sent so far can be
        // read back. Without that last wait the next tokens could reach the service while this
        // batch is still being written. Edits are not waited for here; the polled comparison at
        // the end covers them.
        auto flush = [&] {
            clock.advance(16);
            QTRY_COMPARE(s.archivePersistQueuedForTesting(), 0);
            QTRY_VERIFY((clock.advance(16), std::all_of(seen.cbegin(), seen.cend(), [&](int n) {
                             return rowOf(n).has_value();
                         })));
        };
        for (const QString &step : script.split(QLatin1Char(' '))) {
            if (step == QLatin1String("|")) {
                flush();
                continue;
            }
            const int n = step.mid(1).toInt();
            switch (step.at(0).toLatin1()) {
            case 'm':
                s.handleIncoming(archived(n));
                seen.insert(n);
                break;
            case 'r':
                s.handleIncoming(archivedEdit(n, true));
                break;
            case 'e':
                s.handleIncoming(archivedEdit(n, false));
                break;
            case 'R':
                s.handleIncoming(archivedEdit(n, true, true));
                break;
            }
        }
        flush();
        // A set has no order, so the numbers are sorted to line up with the expected text. A
        // question mark shows a message that is missing.
        auto bodies = [&] {
            QList<int> order = seen.values();
            std::sort(order.begin(), order.end());
            QStringList out;
            for (int n : order) {
                const auto m = rowOf(n);
                out << (!m ? QStringLiteral("?") : m->isRetracted ? QStringLiteral("-") : m->body);
            }
            return out.join(QLatin1Char(' '));
        };
        QTRY_COMPARE(bodies(), expected);
        // Nothing later undoes it.
        QTest::qWait(100);
        QCOMPARE(bodies(), expected);
    }

    // A catch-up (with a start time) and an older page overlap: each result keeps the unread
    // rule of the request that asked for it, and archiveSyncing shows one span.
    void overlappingPassesKeepTheirUnreadRule()
    {
        Rig rig;
        QVERIFY(rig.start());
        QSignalSpy syncing(rig.svc, &XmppService::archiveSyncing);
        QList<xmpp::XmlElement> held;
        rig.server.onQuery = [&](const xmpp::XmlElement &q) { held.append(q); };

        Pending catchUp;
        catchUp.start(*rig.svc, {.since = XmppService::isoMs(kStart)});
        Pending older;
        older.start(*rig.svc, {.chatJid = kBob, .until = XmppService::isoMs(kStart)});
        QTRY_COMPARE(held.size(), 2);
        // The catch-up was started first, so its query is the first one held. The ids must differ,
        // because a result carries nothing else that names its request.
        const QString catchUpId = MamServer::queryId(held.at(0));
        const QString olderId = MamServer::queryId(held.at(1));
        QVERIFY(catchUpId != olderId);

        // The older page's result comes first, and the catch-up ends while the older page is still
        // open. Neither the order of arrival nor the latest request can therefore stand in for the
        // query id.
        rig.server.result(olderId, QStringLiteral("old-1"), QStringLiteral("old"), kStart - 5000);
        rig.server.result(catchUpId, QStringLiteral("new-1"), QStringLiteral("new"), kStart + 5000);
        rig.server.fin(held.at(0), true);
        QVERIFY(rig.waitFor([&] { return catchUp.done; }));
        QCOMPARE(int(catchUp.result.outcome), int(Outcome::complete));
        // Counted per request: the older page's message, 5 s before kStart, must change neither
        // this number nor the oldest time.
        QCOMPARE(catchUp.result.messages, 1);
        QCOMPARE(catchUp.result.oldest, std::optional<qint64>(kStart + 5000));
        QVERIFY(!older.done);
        QCoreApplication::processEvents();
        QCOMPARE(flags(syncing), (QList<bool> {true}));

        rig.server.fin(held.at(1), true);
        QVERIFY(rig.waitFor([&] { return older.done; }));
        QCOMPARE(older.result.messages, 1);
        // Stored by the time the last pass reports.
        QCOMPARE(waitTask(rig.acc.db->messageCount(kBob)), 2);
        // Two rows are stored but one is unread: the catch-up counts its new message, the page of
        // older history does not.
        QCOMPARE(rig.unread(), 1);
        QTRY_COMPARE(flags(syncing), (QList<bool> {true, false}));

        // Afterwards no pass counts: a stray archived message is not unread.
        rig.server.result(QStringLiteral("unknown"), QStringLiteral("stray"),
                          QStringLiteral("stray"), kStart + 9000);
        // No request is left to store this message when it ends, so the clock has to move for the
        // storing timer.
        QVERIFY(rig.waitFor([&] {
            rig.clock.advance(16);
            return waitTask(rig.acc.db->messageCount(kBob)) == 3;
        }));
        QCOMPARE(rig.unread(), 1);
    }

    // Archive times are whole seconds and every page comes newest first: messages of one second
    // are stored, announced (after they are stored) and listed in the order they happened.
    void pageOfOneSecondIsStoredOldestFirst()
    {
        Rig rig;
        QVERIFY(rig.start());
        QSignalSpy events(rig.svc, &XmppService::events);
        Pending pass;
        rig.server.onQuery = [&](const xmpp::XmlElement &q) {
            const QString id = MamServer::queryId(q);
            // The messages a and b share one time, so sorting by time cannot order them; their
            // reversed order of arrival has to.
            rig.server.result(id, QStringLiteral("c"), QStringLiteral("third"), kStart + 1000);
            rig.server.result(id, QStringLiteral("b"), QStringLiteral("second"), kStart);
            rig.server.result(id, QStringLiteral("a"), QStringLiteral("first"), kStart);
            rig.server.fin(q, true);
        };
        pass.start(*rig.svc, {.since = XmppService::isoMs(kStart - 1000)});
        // waitFor() leaves the clock still, so the rows must be written as part of the pass and
        // not by the 16 ms timer.
        QVERIFY(rig.waitFor([&] { return pass.done; }));
        QStringList stored;
        const QList<ChatMessage> rows = waitTask(rig.acc.db->getMessages(kBob, 10));
        for (auto it = rows.crbegin(); it != rows.crend(); ++it)
            stored << it->body;
        QCOMPARE(stored, (QStringList {"first", "second", "third"}));
        QTRY_COMPARE(events.size(), 3);
        for (const QList<QVariant> &args : std::as_const(events))
            QVERIFY(args.at(0).value<XmppEvent>().fromArchive);
    }

    // The same when one second's messages reach the storing rounds in pieces: over two pages,
    // with the round's timer running out inside a page, or more of them than one round takes.
    void oneSecondInPiecesIsStoredOldestFirst_data()
    {
        // Per page, the numbers of its messages as the server sends them (newest first); "|"
        // ends a page, "~" lets the storing timer run out before the rest of the page comes.
        QTest::addColumn<QString>("script");
        // Pages go forward in time while each page runs backwards, so "3 2 1 | 6 5 4" must come
        // out as m1 to m6.
        QTest::newRow("two pages") << "3 2 1 | 6 5 4";
        QTest::newRow("timer inside a page") << "5 4 3 ~ 2 1";
        QTest::newRow("timer inside the second page") << "2 1 | 6 5 ~ 4 3";
        QStringList many;
        // Five below the page size keeps the messages in one page. The row needs more than the 40
        // that fill a storing round, and no more than the 100 rows the test reads back.
        for (int n = XmppArchive::kArchivePageSize - 5; n >= 1; --n)
            many << QString::number(n);
        QTest::newRow("more than one round in a page") << many.join(QLatin1Char(' '));
    }

    void oneSecondInPiecesIsStoredOldestFirst()
    {
        QFETCH(QString, script);
        Rig rig;
        QVERIFY(rig.start());
        QSignalSpy events(rig.svc, &XmppService::events);
        const QStringList pages = script.split(QLatin1Char('|'));
        int count = 0;
        // A "~" is a token but not a message: "5 4 3 ~ 2 1" has six tokens, one of them a "~", so
        // five messages.
        for (const QString &page : pages)
            count += int(page.split(QLatin1Char(' '), Qt::SkipEmptyParts).size()) -
                int(page.count(QLatin1Char('~')));
        QStringList rest; // of the page being sent, after a "~"
        std::optional<xmpp::XmlElement> open; // its query
        int page = 0;
        // Sends a page up to the next "~", then parks the remaining tokens and the query in rest
        // and open; with no token left it ends the page. onQuery has raised page by then: of two
        // pages, the first ends at page 1 with the cursor p1, and the second, at 2, is reported
        // complete.
        auto sendTokens = [&](const xmpp::XmlElement &q, QStringList tokens) {
            while (!tokens.isEmpty()) {
                const QString t = tokens.takeFirst();
                if (t == QLatin1String("~")) {
                    rest = tokens;
                    open = q;
                    return;
                }
                rig.server.result(MamServer::queryId(q), QStringLiteral("a") + t,
                                  QStringLiteral("m") + t, kStart);
            }
            const bool last = page == pages.size();
            rig.server.fin(q, last, QStringLiteral("p%1").arg(page),
                           QStringLiteral("p%1").arg(page));
        };
        rig.server.onQuery = [&](const xmpp::XmlElement &q) {
            const QString tokens = pages.value(page++);
            sendTokens(q, tokens.split(QLatin1Char(' '), Qt::SkipEmptyParts));
        };
        Pending pass;
        pass.start(*rig.svc, {.since = XmppService::isoMs(kStart - 1000)});
        while (!pass.done) {
            QVERIFY(rig.waitFor([&] { return pass.done || open; }));
            if (open) {
                // The page's first messages are in; the timer of their round runs out.
                for (int i = 0; i < 10; ++i) {
                    // The clock steps let the timer fire, and the real waits give the store time
                    // to write the round. Ten steps are 160 ms, far below the 8 s after which the
                    // query would be given up.
                    rig.clock.advance(16);
                    QTest::qWait(20);
                }
                // Both are emptied before sending goes on, because sendTokens() may fill them
                // again at a further "~".
                const xmpp::XmlElement q = *std::exchange(open, std::nullopt);
                sendTokens(q, std::exchange(rest, {}));
            }
        }
        QStringList expected;
        for (int n = 1; n <= count; ++n)
            expected << QStringLiteral("m%1").arg(n);
        QStringList stored;
        const QList<ChatMessage> rows = waitTask(rig.acc.db->getMessages(kBob, 100));
        for (auto it = rows.crbegin(); it != rows.crend(); ++it)
            stored << it->body;
        QCOMPARE(stored, expected);
        QTRY_COMPARE(messageBodies(events), expected);
    }

    // Encrypted results are decrypted on worker threads and may be read after the messages
    // that came after them: each still keeps its place in its page.
    void decryptedResultsKeepTheirPlace_data()
    {
        // As in the test above; "e" marks an encrypted message.
        QTest::addColumn<QString>("script");
        QTest::newRow("newest encrypted") << "3e 2 1";
        QTest::newRow("middle encrypted") << "3 2e 1";
        QTest::newRow("all encrypted") << "4e 3e 2e 1e";
        QTest::newRow("over two pages") << "2e 1 | 4 3e";
    }

    void decryptedResultsKeepTheirPlace()
    {
#ifndef MORVEX_TEST_WITH_PGP
        QSKIP("built without the OpenPGP library");
#endif
        QFETCH(QString, script);
        // Bob's keys, on a store of his own.
        TempDir bobDir;
        InMemorySecretStore bobSecrets;
        ChatDatabaseOptions bobOptions;
        bobOptions.secrets = &bobSecrets;
        std::unique_ptr<ChatDatabase> bobDb =
            waitTask(ChatDatabase::open(bobDir.path(), QStringLiteral("bob"), bobOptions));
        auto bobPgp = std::make_unique<OpenPgpService>(bobDb.get());
        QVERIFY(waitTask(bobPgp->ensureKey(kBob, QStringLiteral("bobpass"))));

        Rig rig;
        // keyed is set before the store is opened, and the key is made before start(), so that it
        // exists when the service signs in.
        rig.acc.keyed = true;
        rig.acc.openStore(kMe);
        // The password the service signs in with opens the key.
        QVERIFY(waitTask(rig.acc.pgp->ensureKey(kMe, QStringLiteral("pw"))));
        // Each side is handed the other's public key directly, as MamServer would answer a request
        // for one with an empty result.
        rig.acc.pgp->registerPeerKey(kBob, *bobPgp->publicKey());
        bobPgp->registerPeerKey(kMe, *rig.acc.pgp->publicKey());
        StanzaCrypto crypto;
        // The callbacks hold a plain pointer to bobPgp, so stanzas can be built only until it is
        // reset at the end.
        crypto.encryptTo = [pgp = bobPgp.get()](QString peer, QString plaintext) {
            return pgp->encryptToAsync(peer, plaintext);
        };
        crypto.encryptToSelf = [pgp = bobPgp.get()](QString plaintext) {
            return pgp->encryptToSelfAsync(plaintext);
        };
        crypto.hasOwnPrivateKey = [pgp = bobPgp.get()] { return pgp->privateKey().has_value(); };
        const StanzaBuilder bob(crypto);
        QHash<QString, QString> encrypted; // by number
        int count = 0;
        for (const QString &t : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (t == QLatin1String("|"))
                continue;
            // Plain and encrypted messages both count, the page mark does not: "2e 1 | 4 3e" gives
            // 4, with entries for 2 and 3 in encrypted.
            ++count;
            if (!t.endsWith(QLatin1Char('e')))
                continue;
            const QString n = t.chopped(1);
            xmpp::XmlElement m = waitTask(
                bob.encryptedStanza(kMe, QStringLiteral("m") + n, QStringLiteral("o-") + n));
            // An archived stanza carries its sender's address, which a server stamps on it; here
            // the test adds it.
            m.setAttribute(QStringLiteral("from"), QStringLiteral("bob@localhost/x"));
            encrypted.insert(n, m.toString());
        }
        QVERIFY(rig.start());
        QSignalSpy events(rig.svc, &XmppService::events);

        const QStringList pages = script.split(QLatin1Char('|'));
        int page = 0;
        rig.server.onQuery = [&](const xmpp::XmlElement &q) {
            const QString id = MamServer::queryId(q);
            // page++ is evaluated once, as the loop begins. After the loop page is the number of
            // pages sent, which tells whether this was the last.
            for (QString t : pages.value(page++).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                if (t.endsWith(QLatin1Char('e'))) {
                    t.chop(1);
                    rig.server.resultOf(id, QStringLiteral("a") + t, encrypted.value(t), kStart);
                } else {
                    rig.server.result(id, QStringLiteral("a") + t, QStringLiteral("m") + t, kStart);
                }
            }
            rig.server.fin(q, page == pages.size(), QStringLiteral("p%1").arg(page),
                           QStringLiteral("p%1").arg(page));
        };
        Pending pass;
        pass.start(*rig.svc, {.since = XmppService::isoMs(kStart - 1000)});
        // Unlike in Rig::waitFor(), each poll moves the clock by 16 ms, so a storing timer can run
        // out while messages are still being decrypted. Decryption takes real time, hence the
        // longer limit of 20 s.
        QVERIFY(QTest::qWaitFor(
            [&] {
                rig.clock.advance(16);
                return pass.done;
            },
            20000));
        QStringList expected;
        for (int n = 1; n <= count; ++n)
            expected << QStringLiteral("m%1").arg(n);
        QStringList stored;
        const QList<ChatMessage> rows = waitTask(rig.acc.db->getMessages(kBob, 100));
        for (auto it = rows.crbegin(); it != rows.crend(); ++it)
            stored << it->body;
        QCOMPARE(stored, expected);
        QTRY_COMPARE(messageBodies(events), expected);
        // The OpenPGP service was given a pointer to the store, so it goes before the store is
        // closed.
        bobPgp.reset();
        waitTask(bobDb->close());
    }
};

// MamServer and TestArchive declare Q_OBJECT in a .cpp file, so the moc output has to be included
// below for their meta-objects to be built.
QTEST_GUILESS_MAIN(TestArchive)
#include "tst_archive.moc"
