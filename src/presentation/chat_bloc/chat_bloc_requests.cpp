// ChatBloc: sending, editing, deleting, retrying and forwarding messages, deleting
// conversations and starting new chats.

#include "presentation/chat_bloc/chat_bloc.h"

#include "data/network/state_error.h"
#include "domain/jid_helpers.h"
#include "presentation/chat_bloc/chat_bloc_rules.h"
#include "presentation/chat_bloc/message_predicates.h"

namespace morvex {

namespace {

// The service stored the message but could not hand it to the wire yet; it goes out with the
// next session. For the sender that is a sent message, not a failure to report.
bool isQueuedForLater(const StateError &e)
{
    return e.message() == u"message still on wire queue";
}

} // namespace

void ChatBloc::clearReplyAndEdit()
{
    publish([](ChatState &s) {
        s.replyingTo.reset();
        s.editingMessage.reset();
    });
}

QCoro::Task<void> ChatBloc::submitMessage(QString text, std::optional<QString> replyToStanzaId)
{
    co_await guarded(m_tasks,
                     sendMessageTo(std::move(text), std::nullopt, std::move(replyToStanzaId)));
}

QCoro::Task<void> ChatBloc::sendMessageTo(QString text, std::optional<QString> jid,
                                          std::optional<QString> replyToStanzaId)
{
    if (m_closed)
        co_return;
    const std::optional<QString> target = jid ? jid : m_state->activeChatJid;
    if (!target || target->isEmpty() || text.trimmed().isEmpty())
        co_return;
    const qint64 generation = m_selectGeneration;
    try {
        co_await guarded(
            m_tasks,
            m_xmpp->sendMessage(*target, text, std::nullopt, std::nullopt, replyToStanzaId, {}));
    } catch (const StateError &e) {
        if (!isQueuedForLater(e))
            throw;
    }
    clearReplyOf(*target, generation);
}

void ChatBloc::clearReplyOf(const QString &jid, qint64 generation)
{
    // Another chat opened meanwhile has a reply of its own, which this send did not use.
    if (generation == m_selectGeneration && isOpen(jid))
        clearReplyAndEdit();
}

QCoro::Task<void> ChatBloc::sendMedia(SendMedia request)
{
    if (!m_state->activeChatJid || request.bytes.isEmpty())
        co_return;
    const QString jid = *m_state->activeChatJid;
    const qint64 generation = m_selectGeneration;
    XmppService::SendMediaOptions options;
    options.body = request.caption;
    if (m_state->replyingTo)
        options.replyToStanzaId = m_state->replyingTo->stanzaId;
    co_await guarded(m_tasks,
                     m_xmpp->sendMedia(jid, request.bytes, request.fileName, request.localPath,
                                       request.mime, options));
    clearReplyOf(jid, generation);
}

QCoro::Task<void> ChatBloc::sendVoiceMessage(QString path)
{
    if (!m_state->activeChatJid)
        co_return;
    const QString jid = *m_state->activeChatJid;
    const qint64 generation = m_selectGeneration;
    bool sent = false;
    QString failure;
    try {
        sent = (co_await guarded(m_tasks, m_xmpp->sendVoiceMessage(jid, path))).has_value();
        if (!sent)
            failure = QStringLiteral("missing or empty recording");
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (sent) {
        clearReplyOf(jid, generation);
        co_return;
    }
    // Not lost: the reply stays, the recording stays where it is, and the user is told.
    reportTaskFailure("[chat] send voice", failure);
    Q_EMIT voiceMessageFailed(path);
    Q_EMIT noticeRaised(ChatNotice::voiceSendFailed);
}

QCoro::Task<void> ChatBloc::editMessage(QString text)
{
    const MessagePtr editing = m_state->editingMessage;
    if (!m_state->activeChatJid || text.trimmed().isEmpty() || !editing)
        co_return;
    const QString target =
        editing->stanzaId && !editing->stanzaId->isEmpty() ? *editing->stanzaId : editing->localId;
    co_await guarded(m_tasks,
                     m_xmpp->editMessage(*m_state->activeChatJid, text, target, editing->localId));
    publish([](ChatState &s) { s.editingMessage.reset(); });
}

QCoro::Task<void> ChatBloc::deleteMessage(MessagePtr message)
{
    if (!m_state->activeChatJid)
        co_return;
    QString failure;
    try {
        co_await guarded(m_tasks, m_xmpp->deleteMessage(*m_state->activeChatJid, *message));
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure.isEmpty()) {
        clearReplyAndEdit();
        co_return;
    }
    // The message is still there: the list brings its row back and the user is told.
    reportTaskFailure("[chat] delete message", failure);
    Q_EMIT messageDeleteFailed(message->localId);
    Q_EMIT noticeRaised(ChatNotice::deleteFailed);
}

void ChatBloc::retryMessage(const MessagePtr &message)
{
    if (!message || !message->isOutgoing || message->deliveryStatus != 3)
        return;
    m_xmpp->resendMessage(*message);
}

QCoro::Task<void> ChatBloc::deleteConversation(std::optional<QString> jid)
{
    const std::optional<QString> target = jid ? jid : m_state->activeChatJid;
    if (!target || target->isEmpty())
        co_return;
    co_await guarded(m_tasks, m_xmpp->deleteConversation(*target));
    if (isOpen(*target))
        closeChat();
}

QCoro::Task<void> ChatBloc::forwardMessage(MessagePtr message, QString targetJid, QString comment)
{
    const QString target = m_xmpp->normalizeJid(targetJid);
    if (target.isEmpty())
        co_return;
    const std::optional<QString> from = m_state->activeChatJid;
    const QString chatTitle = displayNameFor(*m_state, from);
    const bool group = isGroupChatJid(from.value_or(QString()));
    const chat_rules::ForwardPlan plan =
        chat_rules::planForward(*message, comment, chatTitle, group);
    co_await guarded(m_tasks,
                     m_xmpp->forwardMessage(target, *message, plan.body, plan.comment,
                                            plan.originLabel, plan.senderLabel));
    m_tasks.spawn("[chat] select chat", selectChat(target));
}

QCoro::Task<void> ChatBloc::createChat(QString jid, std::optional<QString> name,
                                       std::optional<QString> draft, std::optional<QString> logPath)
{
    const QString peer = m_xmpp->normalizeJid(jid);
    if (peer.isEmpty())
        co_return;
    co_await guarded(m_tasks, m_db->clearConversationDeleted(peer));
    // An existing conversation keeps what it has (preview, unread count, presence, pins).
    const std::optional<ChatSession> existing = co_await guarded(m_tasks, m_db->getSession(peer));
    if (!existing) {
        ChatSession session;
        session.remoteJid = peer;
        const QString trimmed = name.value_or(QString()).trimmed();
        session.displayName = trimmed.isEmpty() ? localpart(peer) : trimmed;
        session.lastActivityAt = m_scheduler->nowMs();
        co_await guarded(m_tasks, m_db->upsertSession(session));
    }
    m_xmpp->subscribePresence(peer);
    co_await guarded(m_tasks, selectChat(peer, std::move(draft), std::move(logPath)));
}

} // namespace morvex
