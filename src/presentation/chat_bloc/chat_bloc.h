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
// The holder routes; its parts do the work, over what they share (ChatBlocContext: the state, its
// publication, the task scope, the open chat's generation): ChatSessions (conversation list, own
// presence, presence events, nudges and local notifications), ChatRequests (sending, editing,
// deleting, forwarding, new chats), OpenChat (opening and closing chats, the message window,
// paging, reveals) and ArchiveCatchUp (archive catch-up, older server pages, gap filling).

#include "async/scheduler.h"
#include "async/task_scope.h"
#include "data/local/chat_database.h"
#include "data/network/session/xmpp_service.h"
#include "presentation/chat_bloc/archive_catch_up.h"
#include "presentation/chat_bloc/chat_bloc_context.h"
#include "presentation/chat_bloc/chat_event.h"
#include "presentation/chat_bloc/chat_requests.h"
#include "presentation/chat_bloc/chat_sessions.h"
#include "presentation/chat_bloc/chat_state.h"
#include "presentation/chat_bloc/chat_window.h"
#include "presentation/chat_bloc/open_chat.h"

#include <QObject>
#include <QString>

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

class ChatBloc : public QObject, private OpenChatFollowUps {
    Q_OBJECT
public:
    // Whether the program's window is focused; none, a failure or no probe count as focused.
    using FocusProbe = ChatSessions::FocusProbe;

    static constexpr std::chrono::milliseconds kWatchDebounce = ChatBlocContext::kWatchDebounce;
    static constexpr std::chrono::milliseconds kReadMarkerDelay = ChatBlocContext::kReadMarkerDelay;

    ChatBloc(FocusProbe focusProbe, ChatDatabase *database, XmppService *xmpp,
             ChatBlocOptions options = {});
    ~ChatBloc() override;

    const ChatState &state() const { return *m_ctx.state; }
    ChatDatabase *database() const { return m_ctx.db; }
    XmppService *xmpp() const { return m_ctx.xmpp; }

    // Routes one request; returns at once, the work completes later. Failures of the service
    // calls it starts end that request and reach the task failure sink.
    void dispatch(ChatEvent event);

    // The composer's send to the open chat: completes once the message is stored and its
    // delivery has started (a message kept for the next session counts as sent). Fails with the
    // service's failure; blank text sends nothing.
    QCoro::Task<void> submitMessage(QString text, std::optional<QString> replyToStanzaId = {});

    // Ends the holder: timers and subscriptions are cancelled and nothing is published any more.
    void close();
    bool isClosed() const { return m_ctx.closed; }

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
    void setDesktopNotifications(bool on) { m_sessions.setDesktopNotifications(on); }
    // The window was jumped to a search hit and does not follow the newest messages.
    bool detachedWindow() const { return m_openChat.detachedWindow(); }
    // ---------------------------------------------------------------------------------------------

    // Test access.
    int runningTasksForTesting() const { return m_ctx.tasks.running(); }
    // Starts the older archive page of jid, as the window does once the store has nothing older.
    void fetchOlderFromServerForTesting(const QString &jid)
    {
        m_ctx.tasks.spawn("[chat] older archive page", m_archive.fetchOlderFromServer(jid));
    }
    bool hydratedForTesting() const { return m_openChat.hydrated(); }
    bool localExhaustedForTesting() const { return m_ctx.localExhausted; }
    bool archiveCompleteForTesting() const { return m_ctx.archiveComplete; }
    bool listScrollingForTesting() const { return m_ctx.listScrolling; }
    std::optional<QList<MessagePtr>> heldBackWindowForTesting() const
    {
        return m_openChat.heldBackWindow();
    }
    const chat_window::RememberedWindows &rememberedWindowsForTesting() const
    {
        return m_openChat.rememberedWindows();
    }
    qint64 selectGenerationForTesting() const { return m_ctx.selectGeneration; }
    // Hands the holder a conversation list as the store's watch would.
    void rosterDeliveryForTesting(const QList<ChatSession> &list)
    {
        m_sessions.onRosterWatch(list);
    }
    // Conversation lists taken so far: read from the store or delivered by its watch.
    quint64 rosterListsForTesting() const { return m_sessions.rosterLists(); }

Q_SIGNALS:
    // Every published state, with the one delivered before it.
    void stateChanged(const morvex::ChatState &state, const morvex::ChatState &previous);
    // A DeleteMessage failed: the message is still there (restore its row).
    void messageDeleteFailed(const QString &localId);
    // A SendVoiceMessage failed: the recording at path was not sent and is kept for a retry.
    void voiceMessageFailed(const QString &path);
    void noticeRaised(morvex::ChatNotice notice);

private:
    void subscribe();
    void onServiceState(const XmppEvent &event);
    void onArchiveSyncing(bool syncing);

    QCoro::Task<void> catchUpHistory(QString jid, qint64 generation) override;
    QCoro::Task<void> fetchOlderFromServer(QString jid) override;
    QCoro::Task<void> scanAndFillHoles(QString jid) override;
    QCoro::Task<void> retryOutboundForPeer(QString peer, qint64 generation) override;

    ChatBlocContext m_ctx;
    OpenChat m_openChat;
    ArchiveCatchUp m_archive;
    ChatSessions m_sessions;
    ChatRequests m_requests;
    QList<QMetaObject::Connection> m_serviceConnections;
};

// The text of a notice in the active language.
QString chatNoticeText(ChatNotice notice);

} // namespace morvex

Q_DECLARE_METATYPE(morvex::ChatNotice)
