/*
 * Builds a chat stack for tests in one process: secret stores, a push host that records its calls,
 * a database under m_dir, an XMPP service that is never connected and, if asked for, a ChatBloc on
 * top. The constructor works from the bottom up, and the destructor takes the layers down the
 * other way because the upper ones hold raw pointers to the lower. Seed messages are computed from
 * an index and m_options.now, so the same options give the same data. Tests drive the bloc through
 * waiting helpers that keep the event loop running, and can hold a database commit or message
 * count half way through two flag and semaphore sets.
 */
#include "chat_fixture.h"

#include "data/network/features/morvex_push.h"
#include "domain/jid_helpers.h"
#include "wait_task.h"

#include <QDeadlineTimer>
#include <QTest>

namespace morvex::test {

// --- RecordingPushHost ------------------------------------------------------------------------

QCoro::Task<QVariant> RecordingPushHost::invoke(QString method, QVariant argument)
{
    // A QCoro::Task starts running at once and nothing here suspends, so the call is on record by
    // the time invoke() returns. The result is an empty QVariant whatever the method.
    calls.append({method, argument});
    co_return QVariant();
}

// Filters the call log afresh each time, in call order and with repeats kept. An argument that
// does not hold a map shows up as an empty map, not as a missing entry.
QList<QVariantMap> RecordingPushHost::shownNotifications() const
{
    QList<QVariantMap> out;
    for (const auto &[method, arg] : calls)
        if (method == u"showLocal")
            out.append(arg.toMap());
    return out;
}

// A chat cleared twice is listed twice, so tests can also check how often it happened.
QStringList RecordingPushHost::clearedChats() const
{
    QStringList out;
    for (const auto &[method, arg] : calls)
        if (method == u"clearChat")
            out.append(arg.toString());
    return out;
}

// --- Seed data --------------------------------------------------------------------------------

namespace {

// The order matters: seed() picks session previews by index, and they must name the same text as
// the chat's last message.
const QStringList kTexts = {
    QStringLiteral("Morning! Did the build go through last night?"),
    QStringLiteral("Yes, all green. The store bench is a bit faster too."),
    QStringLiteral("Nice. Can you send me the numbers when you have a minute?"),
    QStringLiteral("Sure, after lunch."),
    QStringLiteral("I pushed the fix for the reconnect loop :smile:"),
    QStringLiteral("Looks good to me, merging."),
    QStringLiteral("Are we still on for the review at three?"),
    QStringLiteral("Let's move it to four, I'm stuck in a call."),
    QStringLiteral("Here is the link: https://example.org/notes/march"),
    QStringLiteral("Thanks, reading it now."),
    QStringLiteral("This one is a longer message, to see how the rows wrap once the text no longer "
                   "fits on one line of the conversation view, even on a wide window."),
    QStringLiteral("ok"),
};

// Wraps round the twelve texts, so index 12 gives the first one again. The index must not be
// negative.
QString textAt(int i)
{
    return kTexts.at(i % kTexts.size());
}

// Fills the fields the seed messages share, as an already read message with no body. The stanza id
// is "s-" plus the local id, which lets a reply name its target without looking it up. An incoming
// message gets the chat's bare address as sender, so group messages need theirs set afterwards.
ChatMessage base(const QString &chat, const QString &localId, qint64 ts, bool outgoing)
{
    ChatMessage m;
    m.chatJid = chat;
    m.localId = localId;
    m.stanzaId = QStringLiteral("s-") + localId;
    m.timestamp = ts;
    m.serverTimestamp = ts;
    m.isOutgoing = outgoing;
    m.fromJid = outgoing ? ChatSeed::own() : bareJid(chat);
    m.toJid = outgoing ? bareJid(chat) : ChatSeed::own();
    m.deliveryStatus = outgoing ? 2 : 1;
    m.isRead = true;
    return m;
}

ArchiveUpsert item(ChatMessage m)
{
    return ArchiveUpsert {std::move(m), 0};
}

} // namespace

// Unlike base(), leaves the message unread. It is only built here; store() puts it in the
// database.
ChatMessage ChatFixture::incoming(const QString &chat, const QString &localId, qint64 ts,
                                  const QString &body)
{
    ChatMessage m = base(chat, localId, ts, false);
    m.body = body;
    m.isRead = false;
    return m;
}

ChatMessage ChatFixture::outgoing(const QString &chat, const QString &localId, qint64 ts,
                                  const QString &body, qint64 deliveryStatus)
{
    ChatMessage m = base(chat, localId, ts, true);
    m.body = body;
    m.deliveryStatus = deliveryStatus;
    return m;
}

// Depends on its arguments alone, so seed() can call it again for the last index and get the very
// message it stored.
ChatMessage ChatFixture::aliceHistoryMessage(int i, int size, qint64 now, qint64 spacing)
{
    const QString chat = ChatSeed::alice();
    // Counts back from the newest: with size 10 and a spacing of 60000 ms, index 9 falls on now
    // and index 0 lies 540000 ms earlier.
    const qint64 ts = now - qint64(size - 1 - i) * spacing;
    const int kind = i % ChatSeed::kindCount;
    const bool out = kind == ChatSeed::outgoingText || kind == ChatSeed::outgoingReply ||
        kind == ChatSeed::outgoingText2 || kind == ChatSeed::outgoingVideo ||
        kind == ChatSeed::outgoingForward;
    ChatMessage m = base(chat, ChatSeed::aliceLocalId(i), ts, out);
    m.body = textAt(i);
    switch (kind) {
    case ChatSeed::outgoingReply:
        // The first message has nothing before it to reply to, so it would keep its plain text.
        if (i > 0) {
            m.replyToLocalId = ChatSeed::aliceLocalId(i - 1);
            // Must be built the way base() builds stanzaId, or the reply would point at no
            // message.
            m.replyToStanzaId = QStringLiteral("s-") + ChatSeed::aliceLocalId(i - 1);
            m.body = QStringLiteral("Replying to that: agreed.");
        }
        break;
    case ChatSeed::incomingEdited:
        m.isEdited = true;
        m.editedAt = ts + 30'000;
        m.body = QStringLiteral("Corrected: the meeting is on Thursday, not Wednesday.");
        break;
    case ChatSeed::incomingImage:
        m.body.clear();
        m.attachmentUrl = QStringLiteral("https://media.morvex.test/photos/img-%1.jpg").arg(i);
        m.attachmentMime = QStringLiteral("image/jpeg");
        m.attachmentWidth = 1200;
        m.attachmentHeight = 800;
        break;
    case ChatSeed::incomingNudge:
        m.body = QStringLiteral("*nudge*");
        break;
    case ChatSeed::outgoingVideo:
        m.body = QStringLiteral("The demo recording");
        m.attachmentUrl = QStringLiteral("https://media.morvex.test/video/demo-%1.mp4").arg(i);
        m.attachmentMime = QStringLiteral("video/mp4");
        m.attachmentWidth = 1280;
        m.attachmentHeight = 720;
        break;
    case ChatSeed::incomingVoice:
        m.body.clear();
        m.attachmentUrl = QStringLiteral("https://media.morvex.test/voice/voice-%1.m4a").arg(i);
        m.attachmentMime = QStringLiteral("audio/mp4");
        break;
    case ChatSeed::outgoingForward:
        m.body = QStringLiteral("Release notes are up for review.");
        m.forwardFromName = QStringLiteral("bob");
        // Copied after the body is set, so the forwarded text and the visible text are the same.
        m.forwardBody = m.body;
        break;
    case ChatSeed::incomingFile:
        m.body.clear();
        m.attachmentUrl = QStringLiteral("https://media.morvex.test/files/report-%1.pdf").arg(i);
        m.attachmentMime = QStringLiteral("application/pdf");
        break;
    default:
        break;
    }
    // The newest two are unread incoming messages, the one before them a failed own message.
    if (i >= size - 2) {
        // Starting again from base() drops the attachment, reply, edit or forward given by the
        // kind above; only the id and the time carry over. With size 10 this replaces indexes 8
        // and 9, and the branch below replaces 7.
        m = base(chat, m.localId, ts, false);
        m.body = i == size - 1 ? QStringLiteral("Are you around? :wink:")
                               : QStringLiteral("I have a question about the release.");
        m.isRead = false;
    } else if (i == size - 3) {
        m = base(chat, m.localId, ts, true);
        m.body = QStringLiteral("Sending this while the network is down");
        m.deliveryStatus = 3;
    }
    return m;
}

// --- ChatFixture ------------------------------------------------------------------------------

ChatFixture::ChatFixture() : ChatFixture(Options {}) { }

ChatFixture::ChatFixture(Options options) : m_options(std::move(options))
{
    m_secrets = std::make_unique<InMemorySecretStore>();
    m_presenceSecrets = std::make_shared<InMemorySecretStore>();
    m_push = std::make_unique<RecordingPushHost>();
    // The push host is set for the whole process, not per fixture. State left by an earlier test
    // is cleared first, and two fixtures alive at once would replace each other's host.
    MorvexPush::resetForTesting();
    MorvexPush::setHost(m_push.get());

    ChatDatabaseOptions dbOptions;
    dbOptions.secrets = m_secrets.get();
    // The refusal is tested before the hold, so a refused write leaves the hold armed for a later
    // one. exchange(false) makes the hold work once: the first commit to see it armed reports
    // through entered and blocks on gate until the test releases it, while later commits pass.
    dbOptions.beforeCommitForTest = [fail = m_writesFail, hold = m_hold] {
        if (fail->load())
            throw std::runtime_error("write refused by the test");
        if (hold->armed.exchange(false)) {
            hold->entered.release();
            hold->gate.acquire();
        }
    };
    // Has its own flag and semaphores, so a count can be held while writes go on, and the other
    // way round.
    dbOptions.beforeMessageCountForTest = [hold = m_countHold] {
        if (hold->armed.exchange(false)) {
            hold->entered.release();
            hold->gate.acquire();
        }
    };
    // Opening, backfill and seeding are each waited for before the service and the bloc exist, so
    // the bloc starts on a database that is already filled.
    m_db = waitTask(ChatDatabase::open(m_dir.path(), dbNameForJid(ChatSeed::own()), dbOptions));
    waitTask(m_db->waitForBackfill());
    if (m_options.seed)
        seed();

    // Never connected: connect() is not called, so nothing leaves the process.
    m_xmpp = std::make_unique<XmppService>(m_db.get(), QStringLiteral("morvex.test"), m_dir.path(),
                                           ChatSeed::own(), std::nullopt, nullptr,
                                           QStringLiteral("unused"));
    if (m_options.createBloc)
        createBloc();
}

ChatFixture::~ChatFixture()
{
    // A test that stopped while a write was held must not leave the worker waiting for ever.
    m_hold->armed.store(false);
    // Disarming comes first so that no further commit can stop at the gate; this permit then frees
    // one that already has. If none is held, the permit just stays unused.
    m_hold->gate.release();
    m_countHold->armed.store(false);
    m_countHold->gate.release();
    // The bloc goes first because it was given raw pointers to both the service and the database,
    // then the service, which points to the database.
    destroyBloc();
    if (m_xmpp)
        waitTask(m_xmpp->disconnect());
    m_xmpp.reset();
    // A test may have closed the database itself, so it is closed here only if still open.
    if (m_db && !m_db->isClosed())
        waitTask(m_db->close());
    m_db.reset();
    // m_push is destroyed with the members after this body, so the process-wide state is reset
    // while the host still exists.
    MorvexPush::resetForTesting();
}

// Can be called again after destroyBloc() to act out a restart: the new bloc gets the same
// database, service and presence store. Destroy the old bloc first, since assigning over it would
// skip its close().
void ChatFixture::createBloc()
{
    ChatBlocOptions o;
    o.scheduler = m_options.scheduler;
    o.presenceStorage = m_presenceSecrets;
    m_bloc = std::make_unique<ChatBloc>(m_options.focusProbe, m_db.get(), m_xmpp.get(), o);
}

// Does nothing without a bloc, so the destructor can call it after a test already has.
void ChatFixture::destroyBloc()
{
    if (!m_bloc)
        return;
    m_bloc->close();
    m_bloc.reset();
}

// Polls while events are processed, and takes the permit the hook left. One hold therefore answers
// true once; a second call waits for another hold.
bool ChatFixture::waitCountHeld(int timeoutMs)
{
    return QTest::qWaitFor([this] { return m_countHold->entered.tryAcquire(); }, timeoutMs);
}

bool ChatFixture::waitWriteHeld(int timeoutMs)
{
    return QTest::qWaitFor([this] { return m_hold->entered.tryAcquire(); }, timeoutMs);
}

// Needs a bloc. The predicate is tested before the deadline, so a state that already fits gives
// true even with a timeout of zero.
bool ChatFixture::waitFor(const std::function<bool(const ChatState &)> &pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred(m_bloc->state())) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}

// Returns at once if the epoch has already moved past zero; it does not wait for a further change.
bool ChatFixture::waitForSessions(int timeoutMs)
{
    return waitFor([](const ChatState &s) { return s.rosterEpoch > 0; }, timeoutMs);
}

bool ChatFixture::open(const QString &jid, int timeoutMs)
{
    bool done = false;
    // The lambda captures nothing and takes what it needs as parameters: a coroutine keeps its
    // parameters in its own frame, while captures would live in the lambda object.
    auto run = [](ChatBloc *bloc, QString jid, bool *done) -> QCoro::Task<void> {
        co_await bloc->selectChat(jid);
        *done = true;
    };
    auto task = run(m_bloc.get(), jid, &done);
    QDeadlineTimer deadline(timeoutMs);
    while (!done && !deadline.hasExpired())
        QTest::qWait(5);
    // A finished call is not enough: the chat must also be the active one and be hydrated, so a
    // selection that was overtaken by another counts as a failure.
    return done && m_bloc->state().activeChatJid == jid && m_bloc->hydratedForTesting();
}

// Writes straight to the database, not through the bloc, and returns its argument so a test can
// build, store and keep a message in one expression.
ChatMessage ChatFixture::store(ChatMessage message)
{
    waitTask(m_db->upsertMessage(message));
    return message;
}

// Writes the messages in one batch, then the session rows, then dave's deletion marker. Previews,
// times and unread counts in the sessions are set by hand, so a change to a chat's messages needs
// the same change in its session.
void ChatFixture::seed()
{
    const qint64 now = m_options.now;
    const qint64 minute = 60'000;
    QList<ArchiveUpsert> batch;

    // alice: the long history.
    const int n = std::max(0, m_options.historySize);
    // A negative history size has been raised to zero, so it gives an empty history.
    for (int i = 0; i < n; ++i)
        batch.append(item(aliceHistoryMessage(i, n, now, m_options.historySpacingMs)));

    // The own chat: notes to self.
    {
        ChatMessage a =
            base(ChatSeed::own(), QStringLiteral("me-0000"), now - 3 * 60 * minute, true);
        a.body = QStringLiteral("Ideas for the weekend: hike, new keyboard, call grandma");
        ChatMessage b =
            base(ChatSeed::own(), QStringLiteral("me-0001"), now - 2 * 60 * minute, true);
        b.body = QStringLiteral("Wi-Fi at the office: ask the front desk");
        batch << item(a) << item(b);
    }
    // bob: short and read.
    for (int i = 0; i < 4; ++i) {
        // Indexes 1 and 3 are own messages. The last one is 47 hours old with text 6, as bob's
        // session says.
        const bool out = i % 2 == 1;
        ChatMessage m =
            base(ChatSeed::bob(), QStringLiteral("bob-%1").arg(i, 4, 10, QLatin1Char('0')),
                 now - (50 - i) * 60 * minute, out);
        m.body = textAt(i + 3);
        batch << item(m);
    }
    // carol: five unread at the end.
    for (int i = 0; i < 8; ++i) {
        // Indexes 0 and 2 are own and 1 is a read incoming message, which leaves 3 to 7 as the
        // five unread.
        const bool out = i < 3 && i % 2 == 0;
        ChatMessage m =
            base(ChatSeed::carol(), QStringLiteral("carol-%1").arg(i, 4, 10, QLatin1Char('0')),
                 now - (40 - i) * minute, out);
        m.body = textAt(i + 5);
        m.isRead = out || i < 3;
        batch << item(m);
    }
    // The group: three senders and own messages, three unread.
    const QStringList members = {ChatSeed::alice(), ChatSeed::bob(), ChatSeed::carol()};
    for (int i = 0; i < 9; ++i) {
        const bool out = i % 4 == 3;
        ChatMessage m =
            base(ChatSeed::group(), QStringLiteral("team-%1").arg(i, 4, 10, QLatin1Char('0')),
                 now - (90 - i * 5) * minute, out);
        // base() put the group's own address here; a group message needs the member who wrote it.
        // Index 4 gives bob, for example, as 4 % 3 is 1.
        if (!out)
            m.fromJid = members.at(i % members.size());
        m.body = textAt(i + 1);
        m.isRead = i < 6;
        batch << item(m);
    }
    // dave: deleted, hidden by its marker.
    {
        ChatMessage m =
            base(ChatSeed::dave(), QStringLiteral("dave-0000"), now - 300 * minute, false);
        m.body = QStringLiteral("This conversation was deleted");
        batch << item(m);
    }
    waitTask(m_db->upsertArchiveBatch(batch));

    const auto session = [&](const QString &jid, const QString &name, qint64 at, bool online,
                             qint64 unread, const QString &last, bool fromMe) {
        ChatSession s;
        s.remoteJid = jid;
        s.displayName = name;
        s.lastActivityAt = at;
        s.isOnline = online;
        s.unreadCount = unread;
        s.lastMessage = last;
        s.lastMessageFromMe = fromMe;
        return s;
    };
    QList<ChatSession> sessions;
    {
        // Rebuilds the newest message for its time and text. With no history the session falls
        // back to ten minutes ago, an empty preview and nothing unread.
        ChatMessage last =
            n > 0 ? aliceHistoryMessage(n - 1, n, now, m_options.historySpacingMs) : ChatMessage();
        ChatSession a = session(ChatSeed::alice(), QStringLiteral("Alice Martin"),
                                n > 0 ? last.timestamp : now - 10 * minute, true, n > 0 ? 2 : 0,
                                last.body, false);
        a.standardId = QStringLiteral("online");
        a.statusText = QStringLiteral("Working from home");
        sessions << a;
    }
    sessions << session(ChatSeed::own(), QString(), now - 2 * 60 * minute, true, 0,
                        QStringLiteral("Wi-Fi at the office: ask the front desk"), true);
    sessions << session(ChatSeed::bob(), QStringLiteral("Bob Stone"), now - 47 * 60 * minute, false,
                        0, textAt(6), true);
    {
        // Matches index 7 of the batch: 40 - 7 gives 33 minutes, and text 7 + 5 = 12 wraps round
        // to the first.
        ChatSession c = session(ChatSeed::carol(), QStringLiteral("Carol"), now - 33 * minute, true,
                                5, textAt(12), false);
        c.standardId = QStringLiteral("away");
        c.show = QStringLiteral("away");
        c.xstatusId = QStringLiteral("status_038");
        c.xstatusDesc = QStringLiteral("Second cup today");
        sessions << c;
    }
    {
        // Matches index 8 of the batch: 90 - 40 gives 50 minutes, with text 9.
        ChatSession g = session(ChatSeed::group(), QStringLiteral("Team"), now - 50 * minute, false,
                                3, textAt(9), false);
        g.groupSubject = QStringLiteral("Release 2.4");
        sessions << g;
    }
    sessions << session(ChatSeed::dave(), QStringLiteral("Dave"), now - 300 * minute, false, 0,
                        QStringLiteral("This conversation was deleted"), false);
    for (ChatSession &s : sessions)
        waitTask(m_db->upsertSession(s));
    // The marker is set at 200 minutes ago, later than the chat's only message at 300, so that
    // message falls before the deletion.
    waitTask(m_db->markConversationDeleted(ChatSeed::dave(), now - 200 * minute, std::nullopt));
}

} // namespace morvex::test
