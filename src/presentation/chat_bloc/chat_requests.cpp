/*
 * Turns the views' requests into calls on the messaging service, the database and the open chat.
 * The methods share the ChatBlocContext: they read the open chat, reply and edit from its state
 * and change that state through publish. A typical request checks its input, copies what it needs,
 * awaits the service through guarded and updates the state only once that succeeded. The user can
 * switch chats during an await, so the send methods note selectGeneration beforehand and
 * clearReplyOf compares it afterwards. Most errors travel on to the caller, while failed voice
 * sends and deletions end here and go out through the Failures callbacks.
 */
#include "presentation/chat_bloc/chat_requests.h"

#include "data/network/state_error.h"
#include "domain/jid_helpers.h"
#include "presentation/chat_bloc/chat_bloc_rules.h"
#include "presentation/chat_bloc/message_predicates.h"
#include "presentation/chat_bloc/open_chat.h"

namespace morvex {

namespace {

// The service stored the message but could not hand it to the wire yet; it goes out with the
// next session. For the sender that is a sent message, not a failure to report.
bool isQueuedForLater(const StateError &e)
{
    // The match is on the exact text, so it must stay identical to what the service throws;
    // otherwise a queued message would count as failed and its reply would stay open.
    return e.message() == u"message still on wire queue";
}

} // namespace

// Context and open chat are held by reference and must outlive this object and its running
// coroutines. Both callbacks must be set, as they are called without a check.
ChatRequests::ChatRequests(ChatBlocContext &context, OpenChat &openChat, Failures failures)
    : m_ctx(context), m_openChat(openChat), m_failures(std::move(failures))
{ }

void ChatRequests::clearReplyAndEdit()
{
    m_ctx.publish([](ChatState &s) {
        s.replyingTo.reset();
        s.editingMessage.reset();
    });
}

QCoro::Task<void> ChatRequests::submitMessage(QString text, std::optional<QString> replyToStanzaId)
{
    co_await guarded(m_ctx.tasks,
                     sendMessageTo(std::move(text), std::nullopt, std::move(replyToStanzaId)));
}

QCoro::Task<void> ChatRequests::sendMessageTo(QString text, std::optional<QString> jid,
                                              std::optional<QString> replyToStanzaId)
{
    if (m_ctx.closed)
        co_return;
    // A given jid wins even when it is empty, which then ends the request instead of falling back
    // to the open chat. Trimming serves the check only; the text goes out with its spaces.
    const std::optional<QString> target = jid ? jid : m_ctx.state->activeChatJid;
    if (!target || target->isEmpty() || text.trimmed().isEmpty())
        co_return;
    // Must be read before the await: if it is 4 here and 5 afterwards, clearReplyOf leaves the
    // reply alone.
    const qint64 generation = m_ctx.selectGeneration;
    try {
        co_await guarded(m_ctx.tasks,
                         m_ctx.xmpp->sendMessage(*target, text, std::nullopt, std::nullopt,
                                                 replyToStanzaId, {}));
    } catch (const StateError &e) {
        // A queued message falls through and clears the reply like a sent one. Any other error
        // leaves the method here, so the reply is kept.
        if (!isQueuedForLater(e))
            throw;
    }
    clearReplyOf(*target, generation);
}

void ChatRequests::clearReplyOf(const QString &jid, qint64 generation)
{
    // Another chat opened meanwhile has a reply of its own, which this send did not use.
    if (generation == m_ctx.selectGeneration && m_ctx.isOpen(jid))
        clearReplyAndEdit();
}

QCoro::Task<void> ChatRequests::sendMedia(SendMedia request)
{
    if (!m_ctx.state->activeChatJid || request.bytes.isEmpty())
        co_return;
    // A copy, because the state may name another chat once the upload is done.
    const QString jid = *m_ctx.state->activeChatJid;
    const qint64 generation = m_ctx.selectGeneration;
    XmppService::SendMediaOptions options;
    options.body = request.caption;
    if (m_ctx.state->replyingTo)
        options.replyToStanzaId = m_ctx.state->replyingTo->stanzaId;
    co_await guarded(m_ctx.tasks,
                     m_ctx.xmpp->sendMedia(jid, request.bytes, request.fileName, request.localPath,
                                           request.mime, options));
    clearReplyOf(jid, generation);
}

QCoro::Task<void> ChatRequests::sendVoiceMessage(QString path)
{
    if (!m_ctx.state->activeChatJid)
        co_return;
    const QString jid = *m_ctx.state->activeChatJid;
    const qint64 generation = m_ctx.selectGeneration;
    bool sent = false;
    QString failure;
    try {
        // There are two ways to fail: an empty result, which gets its own text, and an exception,
        // which brings one. Both end in the same report below.
        sent = (co_await guarded(m_ctx.tasks, m_ctx.xmpp->sendVoiceMessage(jid, path))).has_value();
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
    m_failures.voiceFailed(path);
}

QCoro::Task<void> ChatRequests::editMessage(QString text)
{
    const MessagePtr editing = m_ctx.state->editingMessage;
    if (!m_ctx.state->activeChatJid || text.trimmed().isEmpty() || !editing)
        co_return;
    // The stanzaId is preferred; when it is unset or empty, the localId takes its place. With
    // stanzaId "s1" and localId "a7" the target is "s1", without a stanzaId it is "a7".
    const QString target =
        editing->stanzaId && !editing->stanzaId->isEmpty() ? *editing->stanzaId : editing->localId;
    co_await guarded(
        m_ctx.tasks,
        m_ctx.xmpp->editMessage(*m_ctx.state->activeChatJid, text, target, editing->localId));
    // Reached only after a successful send; an exception leaves the edit open.
    m_ctx.publish([](ChatState &s) { s.editingMessage.reset(); });
}

QCoro::Task<void> ChatRequests::deleteMessage(MessagePtr message)
{
    // Here message must not be null, unlike in retryMessage: it is dereferenced for the call and
    // again for the failure report.
    if (!m_ctx.state->activeChatJid)
        co_return;
    QString failure;
    try {
        co_await guarded(m_ctx.tasks,
                         m_ctx.xmpp->deleteMessage(*m_ctx.state->activeChatJid, *message));
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure.isEmpty()) {
        clearReplyAndEdit();
        co_return;
    }
    // The message is still there: the list brings its row back and the user is told.
    reportTaskFailure("[chat] delete message", failure);
    m_failures.deleteFailed(message->localId);
}

void ChatRequests::retryMessage(const MessagePtr &message)
{
    // Only an own message with status 3 is sent again; null, incoming messages and other statuses
    // are ignored.
    if (!message || !message->isOutgoing || message->deliveryStatus != 3)
        return;
    m_ctx.xmpp->resendMessage(*message);
}

QCoro::Task<void> ChatRequests::deleteConversation(std::optional<QString> jid)
{
    const std::optional<QString> target = jid ? jid : m_ctx.state->activeChatJid;
    if (!target || target->isEmpty())
        co_return;
    co_await guarded(m_ctx.tasks, m_ctx.xmpp->deleteConversation(*target));
    // Asked after the await, so a chat the user has switched to meanwhile stays open.
    if (m_ctx.isOpen(*target))
        m_openChat.closeChat();
}

QCoro::Task<void> ChatRequests::forwardMessage(MessagePtr message, QString targetJid,
                                               QString comment)
{
    const QString target = m_ctx.xmpp->normalizeJid(targetJid);
    if (target.isEmpty())
        co_return;
    // The labels describe the chat the message comes from, not the target, so they are worked out
    // before the target is opened.
    const std::optional<QString> from = m_ctx.state->activeChatJid;
    const QString chatTitle = displayNameFor(*m_ctx.state, from);
    const bool group = isGroupChatJid(from.value_or(QString()));
    const chat_rules::ForwardPlan plan =
        chat_rules::planForward(*message, comment, chatTitle, group);
    co_await guarded(m_ctx.tasks,
                     m_ctx.xmpp->forwardMessage(target, *message, plan.body, plan.comment,
                                                plan.originLabel, plan.senderLabel));
    // Spawned rather than awaited: the forward is complete at this point and does not wait for the
    // chat to open.
    m_ctx.tasks.spawn("[chat] select chat", m_openChat.selectChat(target));
}

QCoro::Task<void> ChatRequests::createChat(QString jid, std::optional<QString> name,
                                           std::optional<QString> draft,
                                           std::optional<QString> logPath)
{
    const QString peer = m_ctx.xmpp->normalizeJid(jid);
    if (peer.isEmpty())
        co_return;
    // Runs for known and new peers alike, so a conversation deleted earlier comes back.
    co_await guarded(m_ctx.tasks, m_ctx.db->clearConversationDeleted(peer));
    // An existing conversation keeps what it has (preview, unread count, presence, pins).
    const std::optional<ChatSession> existing =
        co_await guarded(m_ctx.tasks, m_ctx.db->getSession(peer));
    if (!existing) {
        ChatSession session;
        session.remoteJid = peer;
        // A missing name or one of only spaces falls back to the localpart of the peer; "  Ann "
        // becomes "Ann".
        const QString trimmed = name.value_or(QString()).trimmed();
        session.displayName = trimmed.isEmpty() ? localpart(peer) : trimmed;
        session.lastActivityAt = m_ctx.scheduler->nowMs();
        co_await guarded(m_ctx.tasks, m_ctx.db->upsertSession(session));
    }
    m_ctx.xmpp->subscribePresence(peer);
    // Opened only after the session is stored, and awaited, so an error while opening reaches the
    // caller.
    co_await guarded(m_ctx.tasks,
                     m_openChat.selectChat(peer, std::move(draft), std::move(logPath)));
}

} // namespace morvex
