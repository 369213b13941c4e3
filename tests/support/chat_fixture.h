#pragma once

// ChatFixture: a real account store in a temporary folder, seeded with conversations and
// messages, and a ChatBloc over it with an XmppService that never connects. For the tests and
// screens of every view that reads ChatState.
//
//     ChatFixture fx;                      // seeded store, holder running
//     QVERIFY(fx.waitForSessions());       // the conversation list is published
//     QVERIFY(fx.open(ChatSeed::alice())); // the chat is open and its first page published
//     const ChatState &s = fx.state();     // s.activeMessages: the newest 50 of alice's history
//
// The seed (names are bare JIDs on the domain "morvex.test"):
//   own "me@morvex.test"       the saved-messages chat (two notes); always first in sessions
//   alice                      online; the long history (historySize messages, see below);
//                              2 unread; the newest messages are the newest of all chats
//   bob                        offline, nothing unread, a short chat
//   carol                      online, "away" with the extended status "status_038" (Coffee)
//                              and a description, 5 unread
//   group "team@conference.morvex.test"
//                              three senders (alice, bob, carol) and own messages, 3 unread
//   dave                       has a deletion marker: in the store, never in sessions
//
// alice's history, oldest to newest, cycles through twelve kinds (see HistoryKind): incoming and
// outgoing texts, a reply, an edited message, an image, a video, a voice message, a file, a
// nudge and a forward. The two newest messages are incoming and unread, the one before them an
// own message that failed (delivery status 3); every other own message is delivered or read.
// Local ids are "alice-0000" (oldest) upwards; times are historySpacingMs apart, the newest at
// `now`.
//
// Everything runs on the caller's event loop; the waits below run it until their condition holds.

#include "data/local/chat_database.h"
#include "data/local/secret_store.h"
#include "data/network/push_host.h"
#include "data/network/session/xmpp_service.h"
#include "presentation/chat_bloc/chat_bloc.h"
#include "temp_dir.h"

#include <QList>
#include <QPair>
#include <QSemaphore>
#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>

namespace morvex::test {

struct ChatSeed {
    static QString own() { return QStringLiteral("me@morvex.test"); }
    static QString alice() { return QStringLiteral("alice@morvex.test"); }
    static QString bob() { return QStringLiteral("bob@morvex.test"); }
    static QString carol() { return QStringLiteral("carol@morvex.test"); }
    static QString group() { return QStringLiteral("team@conference.morvex.test"); }
    static QString dave() { return QStringLiteral("dave@morvex.test"); }

    // The kinds of alice's history, by (index from the oldest) % 12.
    enum HistoryKind {
        incomingText,
        incomingText2,
        outgoingText,
        outgoingReply, // replies to the incoming message before it
        incomingEdited,
        incomingImage,
        outgoingText2,
        incomingNudge,
        outgoingVideo,
        incomingVoice,
        outgoingForward,
        incomingFile,
        kindCount
    };
    static QString aliceLocalId(int index) // 0 = the oldest
    {
        return QStringLiteral("alice-%1").arg(index, 4, 10, QLatin1Char('0'));
    }
};

// The push bridge's host end for tests: records every call and answers with nothing.
class RecordingPushHost final : public PushHost {
public:
    QCoro::Task<QVariant> invoke(QString method, QVariant argument) override;
    void setHandler(Handler handler) override { m_handler = std::move(handler); }

    QList<QPair<QString, QVariant>> calls;
    // The arguments of every "showLocal" call (keys "title", "body", "jid", "id").
    QList<QVariantMap> shownNotifications() const;
    QStringList clearedChats() const;

private:
    Handler m_handler;
};

class ChatFixture {
public:
    static constexpr qint64 kDefaultNow = 1'772'706'000'000; // 2026-03-05, 10:20 UTC
    static constexpr qint64 kHistorySpacingMs = 23 * 60 * 1000;

    struct Options {
        bool seed = true; // false: an empty store
        int historySize = 60; // messages in alice's chat
        qint64 now = kDefaultNow; // the time of the newest message
        qint64 historySpacingMs = kHistorySpacingMs;
        Scheduler *scheduler = nullptr; // the holder's timers; the system clock when null
        bool createBloc = true; // false: call createBloc() later (after seeding more)
        ChatBloc::FocusProbe focusProbe; // none: the window counts as focused
    };

    ChatFixture();
    explicit ChatFixture(Options options);
    ~ChatFixture();
    ChatFixture(const ChatFixture &) = delete;
    ChatFixture &operator=(const ChatFixture &) = delete;

    ChatDatabase &db() { return *m_db; }
    XmppService &xmpp() { return *m_xmpp; }
    ChatBloc &bloc() { return *m_bloc; }
    RecordingPushHost &push() { return *m_push; }
    QString dataDir() const { return m_dir.path(); }
    const Options &options() const { return m_options; }
    const ChatState &state() const { return m_bloc->state(); }

    // From now on every store write fails (reads still work), as on a full disk.
    void setWritesFail(bool fail) { m_writesFail->store(fail); }
    // The next store write holds the store's worker just before its commit (every later store
    // call waits behind it) until releaseWrite(). waitWriteHeld runs the event loop until it
    // holds.
    void holdNextWrite() { m_hold->armed.store(true); }
    bool waitWriteHeld(int timeoutMs = 5000);
    void releaseWrite() { m_hold->gate.release(); }
    // The same for the store's next message count.
    void holdNextCount() { m_countHold->armed.store(true); }
    bool waitCountHeld(int timeoutMs = 5000);
    void releaseCount() { m_countHold->gate.release(); }

    void createBloc();
    // Closes and destroys the holder (the store stays open).
    void destroyBloc();

    // Runs the event loop until pred holds for the current state, at most timeoutMs.
    bool waitFor(const std::function<bool(const ChatState &)> &pred, int timeoutMs = 5000);
    // Until the conversation list has been published.
    bool waitForSessions(int timeoutMs = 5000);
    // Opens the chat and waits until it is open with its first page published.
    bool open(const QString &jid, int timeoutMs = 5000);

    // Stores a message (ids assigned) and returns it as stored.
    ChatMessage store(ChatMessage message);
    // Messages for store(): an incoming one from the chat's peer and an own one, at ts.
    static ChatMessage incoming(const QString &chat, const QString &localId, qint64 ts,
                                const QString &body);
    static ChatMessage outgoing(const QString &chat, const QString &localId, qint64 ts,
                                const QString &body, qint64 deliveryStatus = 1);
    // The message of alice's seeded history at index (0 = the oldest), as seeded.
    static ChatMessage aliceHistoryMessage(int index, int historySize, qint64 now,
                                           qint64 spacingMs = kHistorySpacingMs);

private:
    void seed();

    Options m_options;
    TempDir m_dir;
    std::unique_ptr<InMemorySecretStore> m_secrets;
    std::shared_ptr<InMemorySecretStore> m_presenceSecrets;
    std::unique_ptr<RecordingPushHost> m_push;
    std::unique_ptr<ChatDatabase> m_db;
    std::unique_ptr<XmppService> m_xmpp;
    std::unique_ptr<ChatBloc> m_bloc;
    std::shared_ptr<std::atomic<bool>> m_writesFail = std::make_shared<std::atomic<bool>>(false);
    struct WriteHold {
        std::atomic<bool> armed {false};
        QSemaphore entered;
        QSemaphore gate;
    };
    std::shared_ptr<WriteHold> m_hold = std::make_shared<WriteHold>();
    std::shared_ptr<WriteHold> m_countHold = std::make_shared<WriteHold>();
};

} // namespace morvex::test
