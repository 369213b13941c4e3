#pragma once

// The conversation list of the chat state holder, with the own presence, presence events and
// the deliveries they release, nudge signals and local notifications.
//
// The list is read from the store and follows its watch; during an archive sync the watch's
// lists are taken at most once per debounce, the newest one. Every list is numbered when it is
// read, so that a read that started earlier never replaces a newer list.

#include "async/scheduler.h"
#include "data/local/presence_store.h"
#include "presentation/chat_bloc/chat_bloc_context.h"
#include "presentation/chat_bloc/chat_event.h"

#include <QCoroTask>
#include <QHash>
#include <QList>

#include <functional>
#include <memory>
#include <optional>

namespace morvex {

class OpenChat;
class SecretStore;

class ChatSessions {
public:
    // Whether the program's window is focused; none, a failure or no probe count as focused.
    using FocusProbe = std::function<QCoro::Task<std::optional<bool>>()>;

    // presenceStorage: where the own presence is kept. takeUnownedPresence: a stored presence
    // that names no account is this account's.
    ChatSessions(ChatBlocContext &context, OpenChat &openChat, FocusProbe focusProbe,
                 std::shared_ptr<SecretStore> presenceStorage, bool takeUnownedPresence);

    // Follows the store's conversation watch.
    void watchSessions();
    // The stored list, then the account's JID.
    QCoro::Task<void> hydrateFromDisk();
    // A list as the store's watch delivers it.
    void onRosterWatch(const QList<morvex::ChatSession> &list);
    // Applies the list the debounce holds.
    void flushRosterWatch();
    // Stops following the watch; a held list is dropped.
    void cancelRosterDebounce();
    void stopWatching() { m_rosterWatch.reset(); }

    void handleXmppEvent(const XmppEvent &event);
    QCoro::Task<void> setOwnPresence(SetOwnPresence request);
    QCoro::Task<void> restoreOwnPresence();
    // Sends what waits for peer once its key is known; not when another chat opened since
    // selectGen.
    QCoro::Task<void> maybeRetryOutboundForPeer(QString peer,
                                                std::optional<qint64> selectGen = std::nullopt);

    void setDesktopNotifications(bool on) { m_desktopNotifs = on; }
    // Conversation lists taken so far: read from the store or delivered by its watch.
    quint64 rosterLists() const { return m_rosterSeq; }

private:
    QCoro::Task<void> reloadSessions();
    QCoro::Task<void> emitVisibleSessions(QList<ChatSession> list, quint64 seq);
    void emitSessions(const QList<ChatSession> &list);
    void applyRosterWatch(const QList<ChatSession> &list, quint64 seq);
    SessionPtr internSession(const ChatSession &s);
    void broadcastPresence(const StoredPresence &presence);
    QCoro::Task<void> handlePresenceEvent(XmppEvent event);
    void maybeNudgeSignal(const XmppEvent &event);
    QCoro::Task<void> maybeLocalPush(XmppEvent event);

    ChatBlocContext &m_ctx;
    OpenChat &m_openChat;
    FocusProbe m_focusProbe;
    std::shared_ptr<SecretStore> m_presenceStorage;
    PresenceStore m_presenceStore;
    bool m_takeUnownedPresence = false;
    OwnPresence m_ownPresence;
    bool m_desktopNotifs = true;

    std::unique_ptr<SessionsWatch> m_rosterWatch;
    OneShotTimer m_rosterTimer;
    std::optional<QList<ChatSession>> m_pendingRoster;
    quint64 m_pendingRosterSeq = 0;
    quint64 m_rosterSeq = 0;
    quint64 m_rosterShownSeq = 0; // the newest list published
    QHash<QString, SessionPtr> m_sessionCache;
};

} // namespace morvex
