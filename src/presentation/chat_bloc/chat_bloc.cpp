#include "presentation/chat_bloc/chat_bloc.h"

#include "data/local/keychain_secret_store.h"
#include "domain/jid_helpers.h"
#include "presentation/i18n/app_localizations.h"

#include <QPointer>

namespace morvex {

namespace {

template<class... F> struct Overloaded : F... {
    using F::operator()...;
};
template<class... F> Overloaded(F...) -> Overloaded<F...>;

std::shared_ptr<SecretStore> presenceStorageOr(std::shared_ptr<SecretStore> given)
{
    if (given)
        return given;
    return std::make_shared<KeychainSecretStore>();
}

} // namespace

ChatBloc::ChatBloc(FocusProbe focusProbe, ChatDatabase *database, XmppService *xmpp,
                   ChatBlocOptions options)
    : m_focusProbe(std::move(focusProbe)), m_db(database), m_xmpp(xmpp),
      m_scheduler(options.scheduler ? options.scheduler : &Scheduler::system()),
      m_presenceStorage(presenceStorageOr(std::move(options.presenceStorage))),
      m_presenceStore(m_presenceStorage), m_takeUnownedPresence(options.takeUnownedPresence),
      m_state(std::make_shared<const ChatState>()),
      m_delivered(m_state), m_rosterTimer(*m_scheduler, this), m_messagesTimer(*m_scheduler, this)
{
    qRegisterMetaType<XmppEvent>();
    qRegisterMetaType<QList<ChatSession>>();
    qRegisterMetaType<QList<ChatMessage>>();
    qRegisterMetaType<ChatState>();
    qRegisterMetaType<ChatNotice>();
    subscribe();
}

ChatBloc::~ChatBloc()
{
    close();
}

void ChatBloc::subscribe()
{
    // 1. The conversation list.
    m_rosterWatch = m_db->watchSessions();
    connect(m_rosterWatch.get(), &SessionsWatch::changed, this, &ChatBloc::onRosterWatch,
            Qt::QueuedConnection);
    // 2. The end of an archive sync applies what the debounces hold.
    m_serviceConnections << connect(m_xmpp, &XmppService::archiveSyncing, this,
                                    &ChatBloc::onArchiveSyncing, Qt::QueuedConnection);
    // 3. The stored list, without waiting.
    m_tasks.spawn("[chat] hydrate", hydrateFromDisk());
    // 4. The account's JID at once.
    if (!m_state->ownJid) {
        const QString own = ownBare();
        publish([&](ChatState &s) { s.ownJid = own; });
    }
    // 5. Service events.
    m_serviceConnections << connect(
        m_xmpp, &XmppService::events, this,
        [this](const XmppEvent &event) { dispatch(XmppEventReceived {event}); },
        Qt::QueuedConnection);
    // 6. Connection states.
    m_serviceConnections << connect(m_xmpp, &XmppService::state, this, &ChatBloc::onServiceState,
                                    Qt::QueuedConnection);
}

void ChatBloc::onServiceState(const XmppEvent &event)
{
    if (m_closed)
        return;
    const auto status = connectionStatusFor(event.type);
    if (!status)
        return;
    if (event.type == XmppEventType::connected)
        m_tasks.spawn("[chat] restore presence", restoreOwnPresence());
    dispatch(ConnectionChanged {*status});
}

void ChatBloc::onArchiveSyncing(bool syncing)
{
    if (m_closed || syncing)
        return;
    flushRosterWatch();
    flushMessagesWatch();
}

void ChatBloc::close()
{
    if (m_closed)
        return;
    cancelRosterDebounce();
    cancelMessagesDebounce();
    for (const QMetaObject::Connection &c : std::as_const(m_serviceConnections))
        disconnect(c);
    m_serviceConnections.clear();
    m_rosterWatch.reset();
    cancelMessagesSubscription();
    m_closed = true;
    m_tasks.close();
    m_outbox.clear();
}

// --- Publication ----------------------------------------------------------------------------

void ChatBloc::publish(const Mutation &mutate)
{
    if (m_closed)
        return;
    ChatState next = *m_state;
    mutate(next);
    next.isLoading = false;
    next.reservedFlag = false;
    if (next == *m_state)
        return;
    auto previous = m_state;
    m_state = std::make_shared<const ChatState>(std::move(next));
    m_outbox.emplace_back(m_state, previous);
    if (!m_delivering)
        deliverQueued();
}

void ChatBloc::deliverQueued()
{
    m_delivering = true;
    QPointer<ChatBloc> self(this);
    while (!m_outbox.empty()) {
        auto [next, previous] = std::move(m_outbox.front());
        m_outbox.pop_front();
        m_delivered = next;
        Q_EMIT stateChanged(*next, *previous);
        if (!self)
            return; // a receiver deleted the holder
        if (m_closed)
            break;
    }
    m_delivering = false;
}

MessagePtr ChatBloc::internMessage(const ChatMessage &m)
{
    auto it = m_messageCache.find(m.localId);
    if (it != m_messageCache.end() && **it == m)
        return *it;
    auto ptr = std::make_shared<const ChatMessage>(m);
    m_messageCache.insert(m.localId, ptr);
    return ptr;
}

QList<MessagePtr> ChatBloc::internMessages(const QList<ChatMessage> &list)
{
    QList<MessagePtr> out;
    out.reserve(list.size());
    for (const ChatMessage &m : list)
        out.append(internMessage(m));
    return out;
}

SessionPtr ChatBloc::internSession(const ChatSession &s)
{
    auto it = m_sessionCache.find(s.remoteJid);
    if (it != m_sessionCache.end() && **it == s)
        return *it;
    auto ptr = std::make_shared<const ChatSession>(s);
    m_sessionCache.insert(s.remoteJid, ptr);
    return ptr;
}

QString ChatBloc::ownBare() const
{
    return m_xmpp->ownBareJid();
}

bool ChatBloc::isOpen(const QString &jid) const
{
    return m_state->activeChatJid && *m_state->activeChatJid == jid;
}

// --- Routing --------------------------------------------------------------------------------

void ChatBloc::dispatch(ChatEvent event)
{
    if (m_closed)
        return;
    std::visit(
        Overloaded {
            [this](const ConnectionChanged &e) {
                publish([&](ChatState &s) { s.connectionStatus = e.status; });
            },
            [this](const XmppEventReceived &e) { handleXmppEvent(e.event); },
            [this](const SetOwnPresence &e) {
                m_tasks.spawn("[chat] set presence", setOwnPresence(e));
            },
            [this](const ForwardMessage &e) {
                if (e.message)
                    m_tasks.spawn("[chat] forward",
                                  forwardMessage(e.message, e.targetJid, e.comment));
            },
            [this](const RetryMessage &e) { retryMessage(e.message); },
            [this](const DeleteConversation &e) {
                m_tasks.spawn("[chat] delete conversation", deleteConversation(e.jid));
            },
            [this](const DeleteMessage &e) {
                if (e.message)
                    m_tasks.spawn("[chat] delete message", deleteMessage(e.message));
            },
            [this](const EditMessage &e) { m_tasks.spawn("[chat] edit", editMessage(e.text)); },
            [this](const CancelReply &) { clearReplyAndEdit(); },
            [this](const StartEdit &e) {
                publish([&](ChatState &s) { s.editingMessage = e.message; });
            },
            [this](const ReplyMessage &e) {
                publish([&](ChatState &s) { s.replyingTo = e.message; });
            },
            [this](const SendMedia &e) { m_tasks.spawn("[chat] send media", sendMedia(e)); },
            [this](const SendVoiceMessage &e) {
                m_tasks.spawn("[chat] send voice", sendVoiceMessage(e.path));
            },
            [this](const SendMessage &e) {
                m_tasks.spawn("[chat] send", sendMessageTo(e.text, e.jid, std::nullopt));
            },
            [this](const ClearFeedbackLog &) {
                if (m_state->feedbackLogPath)
                    publish([](ChatState &s) { s.feedbackLogPath.reset(); });
            },
            [this](const ClearComposerSeed &) {
                if (m_state->composerSeed)
                    publish([](ChatState &s) { s.composerSeed.reset(); });
            },
            [this](const CreateChat &e) {
                m_tasks.spawn("[chat] create chat", createChat(e.jid, e.name, e.draft, e.logPath));
            },
            [this](const SelectChat &e) {
                m_tasks.spawn("[chat] select chat", selectChat(e.jid, e.draft, e.logPath));
            },
        },
        event);
}

QString chatNoticeText(ChatNotice notice)
{
    const AppLocalizations &t = AppLocalizations::of();
    switch (notice) {
    case ChatNotice::deleteFailed:
        return t.chatBloc_deleteFailed();
    case ChatNotice::voiceSendFailed:
        break;
    }
    return t.chatBloc_voiceSendFailed();
}

} // namespace morvex
