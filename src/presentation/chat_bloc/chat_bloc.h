#pragma once

// ChatBloc: the chat state holder of one signed-in account and the only writer of ChatState.
//
// It listens to the store's conversation watch and the open chat's message watch (each delivery
// comes in a later turn of the event loop) and to the messaging service's state, events and
// archiveSyncing streams, and turns the views' requests (dispatch, submitMessage and the window
// calls below) into calls on the service and the store. Every change is published as a new
// immutable state through stateChanged; a state equal to the current one is not published.
//
// Publication is not re-entrant: a state published while an earlier one is being delivered (a
// receiver dispatched something that publishes at once) is queued and delivered after it, to
// every receiver, in order. Receivers should use the state they are given; state() is already
// the newest one.
//
// One holder per login: the app controller creates it and calls close() at the teardown, after
// which nothing is published and late results of its requests are dropped.
//
// Split by concern: chat_bloc.cpp (construction, subscriptions, publication, routing, close),
// chat_bloc_sessions.cpp (conversation list, own presence, presence events, nudges and local
// notifications), chat_bloc_requests.cpp (sending, editing, deleting, forwarding, new chats),
// chat_bloc_window.cpp (opening and closing chats, the message window, paging, reveals) and
// chat_bloc_archive.cpp (archive catch-up, older server pages, gap filling).

#include "async/scheduler.h"
#include "async/task_scope.h"
#include "data/local/chat_database.h"
#include "data/local/presence_store.h"
#include "data/network/session/xmpp_service.h"
#include "presentation/chat_bloc/chat_event.h"
#include "presentation/chat_bloc/chat_state.h"
#include "presentation/chat_bloc/chat_window.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace morvex {

class SecretStore;

// Something the user should be told that is not part of the state; the views show it in the
// active language (chatNoticeText).
enum class ChatNotice {
    deleteFailed, // a message could not be deleted; its row comes back
    voiceSendFailed, // a voice message could not be sent; the recording is kept
};

struct ChatBlocOptions {
    Scheduler *scheduler = nullptr; // Scheduler::system() when null (debounces, read marker)
    // Protected storage of the own presence; the system keychain when null.
    std::shared_ptr<SecretStore> presenceStorage;
    // A stored presence that names no account is this account's (the login is the one whose
    // credentials were stored, as before stored presences named their account).
    bool takeUnownedPresence = false;
};

class ChatBloc : public QObject {
    Q_OBJECT
public:
    // Whether the program's window is focused; none, a failure or no probe count as focused.
    using FocusProbe = std::function<QCoro::Task<std::optional<bool>>()>;

    static constexpr std::chrono::milliseconds kWatchDebounce {120};
    static constexpr std::chrono::milliseconds kReadMarkerDelay {400};

    ChatBloc(FocusProbe focusProbe, ChatDatabase *database, XmppService *xmpp,
             ChatBlocOptions options = {});
    ~ChatBloc() override;

    const ChatState &state() const { return *m_state; }
    ChatDatabase *database() const { return m_db; }
    XmppService *xmpp() const { return m_xmpp; }

    // Routes one request; returns at once, the work completes later. Failures of the service
    // calls it starts end that request and reach the task failure sink.
    void dispatch(ChatEvent event);

    // The composer's send to the open chat: completes once the message is stored and its
    // delivery has started (a message kept for the next session counts as sent). Fails with the
    // service's failure; blank text sends nothing.
    QCoro::Task<void> submitMessage(QString text, std::optional<QString> replyToStanzaId = {});

    // Ends the holder: timers and subscriptions are cancelled and nothing is published any more.
    void close();
    bool isClosed() const { return m_closed; }

    // --- The open chat's window -----------------------------------------------------------------
    // Opens a chat (also dispatched as SelectChat); completes when its first page is published
    // or the opening was overtaken.
    QCoro::Task<void> selectChat(QString jid, std::optional<QString> draft = {},
                                 std::optional<QString> logPath = {});
    // Closes the open chat.
    void closeChat();
    // Older history of the open chat: the next page from the store, else from the server
    // archive. The list calls it when canRequestOlderHistory() holds. Completes when the local
    // page is in (a server page continues on its own).
    QCoro::Task<void> loadOlderMessages();
    bool canLoadOlderHistory() const;
    bool canFetchOlderFromServer() const;
    bool canRequestOlderHistory() const;
    // Brings a message of the open chat into the window and asks the list to scroll to it.
    QCoro::Task<void> revealSearchHit(QString localId);
    // Leaves a detached window for the newest messages again.
    QCoro::Task<void> returnToLatest();
    // The message list's scroll gate: while it scrolls, windows that would reorder its rows are
    // held back, and the gap scan waits.
    void setListScrolling(bool scrolling);
    // Whether a message that arrives unseen shows a desktop notification (the options' switch).
    void setDesktopNotifications(bool on) { m_desktopNotifs = on; }
    // The window was jumped to a search hit and does not follow the newest messages.
    bool detachedWindow() const { return m_detachedWindow; }
    // ---------------------------------------------------------------------------------------------

    // Test access.
    int runningTasksForTesting() const { return m_tasks.running(); }
    // Starts the older archive page of jid, as the window does once the store has nothing older.
    void fetchOlderFromServerForTesting(const QString &jid)
    {
        m_tasks.spawn("[chat] older archive page", fetchOlderFromServer(jid));
    }
    bool hydratedForTesting() const { return m_hydrated; }
    bool localExhaustedForTesting() const { return m_localExhausted; }
    bool archiveCompleteForTesting() const { return m_archiveComplete; }
    bool listScrollingForTesting() const { return m_listScrolling; }
    std::optional<QList<MessagePtr>> heldBackWindowForTesting() const { return m_heldBackWindow; }
    const chat_window::RememberedWindows &rememberedWindowsForTesting() const
    {
        return m_remembered;
    }
    qint64 selectGenerationForTesting() const { return m_selectGeneration; }
    // Hands the holder a conversation list as the store's watch would.
    void rosterDeliveryForTesting(const QList<ChatSession> &list) { onRosterWatch(list); }
    // Conversation lists taken so far: read from the store or delivered by its watch.
    quint64 rosterListsForTesting() const { return m_rosterSeq; }

Q_SIGNALS:
    // Every published state, with the one delivered before it.
    void stateChanged(const morvex::ChatState &state, const morvex::ChatState &previous);
    // A DeleteMessage failed: the message is still there (restore its row).
    void messageDeleteFailed(const QString &localId);
    // A SendVoiceMessage failed: the recording at path was not sent and is kept for a retry.
    void voiceMessageFailed(const QString &path);
    void noticeRaised(morvex::ChatNotice notice);

private:
    using Mutation = std::function<void(ChatState &)>;
    // Copies the current state, applies the mutation and publishes the result unless equal.
    void publish(const Mutation &mutate);
    void deliverQueued();
    // Interned records: an unchanged record keeps the object the views already hold.
    MessagePtr internMessage(const ChatMessage &m);
    QList<MessagePtr> internMessages(const QList<ChatMessage> &list);
    SessionPtr internSession(const ChatSession &s);
    QString ownBare() const;
    bool isOpen(const QString &jid) const;

    // chat_bloc.cpp
    void subscribe();
    void onServiceState(const XmppEvent &event);
    void onArchiveSyncing(bool syncing);

    // chat_bloc_sessions.cpp
    QCoro::Task<void> hydrateFromDisk();
    QCoro::Task<void> reloadSessions();
    QCoro::Task<void> emitVisibleSessions(QList<ChatSession> list, quint64 seq);
    void emitSessions(const QList<ChatSession> &list);
    void onRosterWatch(const QList<morvex::ChatSession> &list);
    void applyRosterWatch(const QList<ChatSession> &list, quint64 seq);
    void flushRosterWatch();
    void cancelRosterDebounce();
    void handleXmppEvent(const XmppEvent &event);
    QCoro::Task<void> setOwnPresence(SetOwnPresence request);
    QCoro::Task<void> restoreOwnPresence();
    void broadcastPresence(const StoredPresence &presence);
    QCoro::Task<void> handlePresenceEvent(XmppEvent event);
    QCoro::Task<void> maybeRetryOutboundForPeer(QString peer,
                                                std::optional<qint64> selectGen = std::nullopt);
    void maybeNudgeSignal(const XmppEvent &event);
    QCoro::Task<void> maybeLocalPush(XmppEvent event);

    // chat_bloc_requests.cpp
    QCoro::Task<void> sendMessageTo(QString text, std::optional<QString> jid,
                                    std::optional<QString> replyToStanzaId);
    QCoro::Task<void> sendMedia(SendMedia request);
    QCoro::Task<void> sendVoiceMessage(QString path);
    QCoro::Task<void> editMessage(QString text);
    QCoro::Task<void> deleteMessage(MessagePtr message);
    void retryMessage(const MessagePtr &message);
    QCoro::Task<void> deleteConversation(std::optional<QString> jid);
    QCoro::Task<void> forwardMessage(MessagePtr message, QString targetJid, QString comment);
    QCoro::Task<void> createChat(QString jid, std::optional<QString> name,
                                 std::optional<QString> draft, std::optional<QString> logPath);
    void clearReplyAndEdit();
    // Clears the reply and edit when the chat is still open as it was at generation.
    void clearReplyOf(const QString &jid, qint64 generation);

    // chat_bloc_window.cpp
    void emitFeedbackPack(std::optional<QString> draft, std::optional<QString> logPath);
    QCoro::Task<void> prefetchPeerKey(QString jid, qint64 generation);
    QCoro::Task<void> markReadLatest(QString jid);
    void subscribeMessages(const QString &jid);
    void cancelMessagesSubscription();
    void onMessagesWatch(quint64 watchId, const QList<morvex::ChatMessage> &list);
    void flushMessagesWatch();
    void cancelMessagesDebounce();
    QCoro::Task<void> applyMessagesWatch(QList<MessagePtr> delivered);
    enum class WindowSource { watch, own };
    void emitActiveMessages(const QString &jid, const QList<MessagePtr> &list, WindowSource source,
                            std::optional<QString> scrollToLocalId = {},
                            std::optional<QList<MessagePtr>> delivery = {});
    void publishActiveMessages(const QList<MessagePtr> &list, std::optional<QString> scrollTo,
                               WindowSource source);
    void mergeIntoActive(const QString &jid, const QList<MessagePtr> &messages);
    void requestScroll(const QString &localId);
    QCoro::Task<void> loadOlderPage();
    QCoro::Task<void> hydrateAllLocal(QString jid, qint64 generation);
    QCoro::Task<void> widenLocalWindow(QString jid);

    // chat_bloc_archive.cpp
    QCoro::Task<void> catchUpHistory(QString jid, qint64 generation);
    QCoro::Task<void> fetchOlderFromServer(QString jid);
    QCoro::Task<void> scanAndFillHoles(QString jid);
    void markArchiveComplete(const QString &jid, MamCursor cursor);

    FocusProbe m_focusProbe;
    ChatDatabase *m_db;
    XmppService *m_xmpp;
    Scheduler *m_scheduler;
    std::shared_ptr<SecretStore> m_presenceStorage;
    PresenceStore m_presenceStore;
    bool m_takeUnownedPresence = false;
    OwnPresence m_ownPresence;
    TaskScope m_tasks;
    bool m_closed = false;
    bool m_desktopNotifs = true;

    // Publication.
    std::shared_ptr<const ChatState> m_state;
    std::deque<std::pair<std::shared_ptr<const ChatState>, std::shared_ptr<const ChatState>>>
        m_outbox;
    bool m_delivering = false;
    std::shared_ptr<const ChatState> m_delivered; // the last state handed to receivers

    // Conversation list.
    std::unique_ptr<SessionsWatch> m_rosterWatch;
    QList<QMetaObject::Connection> m_serviceConnections;
    OneShotTimer m_rosterTimer;
    std::optional<QList<ChatSession>> m_pendingRoster;
    quint64 m_pendingRosterSeq = 0;
    // Every list is numbered when it is read (or arrives from the watch), so that a read that
    // started earlier never replaces a newer list, however late it finishes.
    quint64 m_rosterSeq = 0;
    quint64 m_rosterShownSeq = 0; // the newest list published
    QHash<QString, SessionPtr> m_sessionCache;

    // The open chat's window.
    qint64 m_selectGeneration = 0;
    // Whether a conversation list has held the open chat since it opened. A list read before
    // a just-created conversation was stored can arrive after the chat opened; only a chat that
    // was listed can leave the list.
    bool m_openChatListed = false;
    std::optional<QString> m_watchedJid;
    std::unique_ptr<MessagesWatch> m_messagesWatch;
    quint64 m_messagesWatchId = 0;
    OneShotTimer m_messagesTimer;
    std::optional<QList<ChatMessage>> m_pendingMessages;
    quint64 m_watchApplySeq = 0;
    bool m_hydrated = false;
    bool m_localExhausted = false;
    bool m_loadingOlder = false;
    bool m_archiveComplete = false;
    bool m_serverFetchRunning = false;
    bool m_holeFillRunning = false;
    bool m_detachedWindow = false;
    bool m_listScrolling = false;
    std::optional<QList<MessagePtr>> m_heldBackWindow;
    std::optional<QList<MessagePtr>> m_heldBackDelivery; // the watch delivery it came from
    std::optional<QString> m_heldBackJid;
    bool m_holeScanPending = false;
    chat_window::RememberedWindows m_remembered;
    QHash<QString, bool> m_archiveCompleteByChat;
    QHash<QString, MessagePtr> m_messageCache; // by local id, the records the window holds
};

// The text of a notice in the active language.
QString chatNoticeText(ChatNotice notice);

} // namespace morvex

Q_DECLARE_METATYPE(morvex::ChatNotice)
