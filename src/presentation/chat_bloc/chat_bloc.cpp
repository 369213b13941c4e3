/*
 * Wires the parts of the chat state holder together and routes between them and the views.
 * Construction builds the shared context first, hands it to each part, then subscribes to the
 * service and starts reading the stored list. Service signals arrive queued and end up in
 * dispatch(), which either publishes a small state change itself or starts a task on the part that
 * does the work. The window and archive methods forward straight to their part. close() undoes the
 * subscriptions and closes the context last, and the handlers here test the context's closed flag
 * before they act.
 */
#include "presentation/chat_bloc/chat_bloc.h"

#include "data/local/keychain_secret_store.h"
#include "domain/jid_helpers.h"
#include "presentation/i18n/app_localizations.h"

namespace morvex {

namespace {

// Merges several lambdas into one callable whose call operators overload each other, so std::visit
// picks the handler by the event's type. The deduction guide below lets the bases be deduced from
// the lambdas in the braces.
template<class... F> struct Overloaded : F... {
    using F::operator()...;
};
template<class... F> Overloaded(F...) -> Overloaded<F...>;

// A given storage is used as it is; a KeychainSecretStore is created only when the pointer is
// null.
std::shared_ptr<SecretStore> presenceStorageOr(std::shared_ptr<SecretStore> given)
{
    if (given)
        return given;
    return std::make_shared<KeychainSecretStore>();
}

} // namespace

// The initialisers follow the declaration order in the class, which must stay this way:
// m_openChat, m_archive, m_sessions and m_requests take m_ctx, and the last three also take
// m_openChat. The OpenChatFollowUps base that m_openChat receives through *this is already
// constructed at that point. A null scheduler is replaced by the system one here, so the context
// gets a usable pointer either way.
ChatBloc::ChatBloc(FocusProbe focusProbe, ChatDatabase *database, XmppService *xmpp,
                   ChatBlocOptions options)
    : m_ctx(this, database, xmpp, options.scheduler ? options.scheduler : &Scheduler::system(),
            [this](const ChatState &state, const ChatState &previous) {
                Q_EMIT stateChanged(state, previous);
            }),
      m_openChat(m_ctx, *this), m_archive(m_ctx, m_openChat),
      m_sessions(m_ctx, m_openChat, std::move(focusProbe),
                 presenceStorageOr(std::move(options.presenceStorage)),
                 options.takeUnownedPresence),
      m_requests(m_ctx, m_openChat,
                 {.deleteFailed =
                      [this](const QString &localId) {
                          // A failure raises two signals: this one names the row to restore, the
                          // notice only says what kind of text to show.
                          Q_EMIT messageDeleteFailed(localId);
                          Q_EMIT noticeRaised(ChatNotice::deleteFailed);
                      },
                  .voiceFailed =
                      [this](const QString &path) {
                          Q_EMIT voiceMessageFailed(path);
                          Q_EMIT noticeRaised(ChatNotice::voiceSendFailed);
                      }})
{
    // Qt copies the arguments of a queued signal through its metatype system, so XmppEvent has to
    // be registered before subscribe() makes the queued connections.
    qRegisterMetaType<XmppEvent>();
    qRegisterMetaType<QList<ChatSession>>();
    qRegisterMetaType<QList<ChatMessage>>();
    qRegisterMetaType<ChatState>();
    qRegisterMetaType<ChatNotice>();
    // Comes last because the handlers it connects and the hydration it starts use the parts built
    // above.
    subscribe();
}

// The members are still alive while the destructor body runs, so the parts can be stopped in
// order. After an earlier close() this call returns at once.
ChatBloc::~ChatBloc()
{
    close();
}

// Runs once, from the constructor. The three service connections are queued, so their handlers run
// in a later turn of the event loop and not inside the service's emit. Their handles are kept so
// that close() can cut exactly these.
void ChatBloc::subscribe()
{
    // 1. The conversation list.
    m_sessions.watchSessions();
    // 2. The end of an archive sync applies what the debounces hold.
    m_serviceConnections << connect(m_ctx.xmpp, &XmppService::archiveSyncing, this,
                                    &ChatBloc::onArchiveSyncing, Qt::QueuedConnection);
    // 3. The stored list, without waiting.
    m_ctx.tasks.spawn("[chat] hydrate", m_sessions.hydrateFromDisk());
    // 4. The account's JID at once.
    if (!m_ctx.state->ownJid) {
        const QString own = m_ctx.ownBare();
        m_ctx.publish([&](ChatState &s) { s.ownJid = own; });
    }
    // 5. Service events.
    m_serviceConnections << connect(
        m_ctx.xmpp, &XmppService::events, this,
        [this](const XmppEvent &event) { dispatch(XmppEventReceived {event}); },
        Qt::QueuedConnection);
    // 6. Connection states.
    m_serviceConnections << connect(m_ctx.xmpp, &XmppService::state, this,
                                    &ChatBloc::onServiceState, Qt::QueuedConnection);
}

void ChatBloc::onServiceState(const XmppEvent &event)
{
    // Disconnecting does not withdraw a queued call that is already posted, so one may still
    // arrive after close(); it is dropped here.
    if (m_ctx.closed)
        return;
    // Event types without a matching connection status give an empty result and leave the
    // published status alone.
    const auto status = connectionStatusFor(event.type);
    if (!status)
        return;
    // The other statuses skip this: the own presence is restored on each connected event, and the
    // task is spawned before the new status is dispatched.
    if (event.type == XmppEventType::connected)
        m_ctx.tasks.spawn("[chat] restore presence", m_sessions.restoreOwnPresence());
    dispatch(ConnectionChanged {*status});
}

void ChatBloc::onArchiveSyncing(bool syncing)
{
    // Only the change to false matters, since the held deliveries are applied when the sync ends;
    // the start of a sync returns here.
    if (m_ctx.closed || syncing)
        return;
    m_sessions.flushRosterWatch();
    m_openChat.flushMessagesWatch();
}

void ChatBloc::close()
{
    // Makes a second call harmless, which is needed because the destructor calls close() again
    // after the controller has.
    if (m_ctx.closed)
        return;
    m_sessions.cancelRosterDebounce();
    m_openChat.cancelMessagesDebounce();
    // Debounces are cancelled first, then the sources that could start new ones are cut. as_const
    // keeps the loop from detaching the list.
    for (const QMetaObject::Connection &c : std::as_const(m_serviceConnections))
        disconnect(c);
    m_serviceConnections.clear();
    m_sessions.stopWatching();
    m_openChat.cancelMessagesSubscription();
    // Last, so that the parts above are stopped while the context they share is still open.
    m_ctx.close();
}

// --- The parts' requests --------------------------------------------------------------------

QCoro::Task<void> ChatBloc::submitMessage(QString text, std::optional<QString> replyToStanzaId)
{
    return m_requests.submitMessage(std::move(text), std::move(replyToStanzaId));
}

QCoro::Task<void> ChatBloc::selectChat(QString jid, std::optional<QString> draft,
                                       std::optional<QString> logPath)
{
    return m_openChat.selectChat(std::move(jid), std::move(draft), std::move(logPath));
}

void ChatBloc::closeChat()
{
    m_openChat.closeChat();
}

QCoro::Task<void> ChatBloc::loadOlderMessages()
{
    return m_openChat.loadOlderMessages();
}

bool ChatBloc::canLoadOlderHistory() const
{
    return m_openChat.canLoadOlderHistory();
}

bool ChatBloc::canFetchOlderFromServer() const
{
    return m_openChat.canFetchOlderFromServer();
}

bool ChatBloc::canRequestOlderHistory() const
{
    return m_openChat.canRequestOlderHistory();
}

QCoro::Task<void> ChatBloc::revealSearchHit(QString localId)
{
    return m_openChat.revealSearchHit(std::move(localId));
}

QCoro::Task<void> ChatBloc::returnToLatest()
{
    return m_openChat.returnToLatest();
}

void ChatBloc::setListScrolling(bool scrolling)
{
    m_openChat.setListScrolling(scrolling);
}

// This and the next three are the OpenChatFollowUps calls: the open chat asks for archive work or
// a resend through that interface and need not know which part does it.
QCoro::Task<void> ChatBloc::catchUpHistory(QString jid, qint64 generation)
{
    return m_archive.catchUpHistory(std::move(jid), generation);
}

QCoro::Task<void> ChatBloc::fetchOlderFromServer(QString jid)
{
    return m_archive.fetchOlderFromServer(std::move(jid));
}

QCoro::Task<void> ChatBloc::scanAndFillHoles(QString jid)
{
    return m_archive.scanAndFillHoles(std::move(jid));
}

QCoro::Task<void> ChatBloc::retryOutboundForPeer(QString peer, qint64 generation)
{
    return m_sessions.maybeRetryOutboundForPeer(std::move(peer), generation);
}

// --- Routing --------------------------------------------------------------------------------

void ChatBloc::dispatch(ChatEvent event)
{
    if (m_ctx.closed)
        return;
    // There is no catch-all handler, so a new ChatEvent alternative does not compile until it gets
    // one here. Slow work is spawned under a label, which lets dispatch() return without waiting
    // for it.
    std::visit(
        Overloaded {
            [this](const ConnectionChanged &e) {
                m_ctx.publish([&](ChatState &s) { s.connectionStatus = e.status; });
            },
            [this](const XmppEventReceived &e) { m_sessions.handleXmppEvent(e.event); },
            [this](const SetOwnPresence &e) {
                m_ctx.tasks.spawn("[chat] set presence", m_sessions.setOwnPresence(e));
            },
            [this](const ForwardMessage &e) {
                // An event with a null message is ignored, and so is a DeleteMessage without one
                // below.
                if (e.message)
                    m_ctx.tasks.spawn("[chat] forward",
                                      m_requests.forwardMessage(e.message, e.targetJid, e.comment));
            },
            [this](const RetryMessage &e) { m_requests.retryMessage(e.message); },
            [this](const DeleteConversation &e) {
                m_ctx.tasks.spawn("[chat] delete conversation",
                                  m_requests.deleteConversation(e.jid));
            },
            [this](const DeleteMessage &e) {
                if (e.message)
                    m_ctx.tasks.spawn("[chat] delete message", m_requests.deleteMessage(e.message));
            },
            [this](const EditMessage &e) {
                m_ctx.tasks.spawn("[chat] edit", m_requests.editMessage(e.text));
            },
            [this](const CancelReply &) { m_requests.clearReplyAndEdit(); },
            [this](const StartEdit &e) {
                m_ctx.publish([&](ChatState &s) { s.editingMessage = e.message; });
            },
            [this](const ReplyMessage &e) {
                m_ctx.publish([&](ChatState &s) { s.replyingTo = e.message; });
            },
            [this](const SendMedia &e) {
                m_ctx.tasks.spawn("[chat] send media", m_requests.sendMedia(e));
            },
            [this](const SendVoiceMessage &e) {
                m_ctx.tasks.spawn("[chat] send voice", m_requests.sendVoiceMessage(e.path));
            },
            [this](const SendMessage &e) {
                // Goes to the chat named in the event, which need not be the open one, unlike
                // submitMessage().
                m_ctx.tasks.spawn("[chat] send",
                                  m_requests.sendMessageTo(e.text, e.jid, std::nullopt));
            },
            [this](const ClearFeedbackLog &) {
                // Publishes only if there is a path to clear; the composer seed below is treated
                // the same way.
                if (m_ctx.state->feedbackLogPath)
                    m_ctx.publish([](ChatState &s) { s.feedbackLogPath.reset(); });
            },
            [this](const ClearComposerSeed &) {
                if (m_ctx.state->composerSeed)
                    m_ctx.publish([](ChatState &s) { s.composerSeed.reset(); });
            },
            [this](const CreateChat &e) {
                m_ctx.tasks.spawn("[chat] create chat",
                                  m_requests.createChat(e.jid, e.name, e.draft, e.logPath));
            },
            [this](const SelectChat &e) {
                m_ctx.tasks.spawn("[chat] select chat",
                                  m_openChat.selectChat(e.jid, e.draft, e.logPath));
            },
        },
        event);
}

QString chatNoticeText(ChatNotice notice)
{
    // Looked up on each call, so the text follows the language active at that moment.
    const AppLocalizations &t = AppLocalizations::of();
    switch (notice) {
    case ChatNotice::deleteFailed:
        return t.chatBloc_deleteFailed();
    // Leaves the switch for the return below it, which gives every path a value. Without a default
    // label the compiler can still warn about an enumerator that has no case.
    case ChatNotice::voiceSendFailed:
        break;
    }
    return t.chatBloc_voiceSendFailed();
}

} // namespace morvex
