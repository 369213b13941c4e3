#include "presentation/chat_bloc/chat_bloc_context.h"

#include <QPointer>

namespace morvex {

ChatBlocContext::ChatBlocContext(QObject *owner, ChatDatabase *database, XmppService *service,
                                 Scheduler *scheduler, Deliver deliver)
    : owner(owner), db(database), xmpp(service), scheduler(scheduler),
      state(std::make_shared<const ChatState>()), m_deliver(std::move(deliver)), m_delivered(state)
{ }

void ChatBlocContext::close()
{
    closed = true;
    tasks.close();
    m_outbox.clear();
}

void ChatBlocContext::publish(const Mutation &mutate)
{
    if (closed)
        return;
    ChatState next = *state;
    mutate(next);
    next.isLoading = false;
    next.reservedFlag = false;
    if (next == *state)
        return;
    auto previous = state;
    state = std::make_shared<const ChatState>(std::move(next));
    m_outbox.emplace_back(state, previous);
    if (!m_delivering)
        deliverQueued();
}

void ChatBlocContext::deliverQueued()
{
    m_delivering = true;
    QPointer<QObject> self(owner);
    while (!m_outbox.empty()) {
        auto [next, previous] = std::move(m_outbox.front());
        m_outbox.pop_front();
        m_delivered = next;
        m_deliver(*next, *previous);
        if (!self)
            return; // a receiver deleted the holder
        if (closed)
            break;
    }
    m_delivering = false;
}

MessagePtr ChatBlocContext::internMessage(const ChatMessage &m)
{
    auto it = messageCache.find(m.localId);
    if (it != messageCache.end() && **it == m)
        return *it;
    auto ptr = std::make_shared<const ChatMessage>(m);
    messageCache.insert(m.localId, ptr);
    return ptr;
}

QList<MessagePtr> ChatBlocContext::internMessages(const QList<ChatMessage> &list)
{
    QList<MessagePtr> out;
    out.reserve(list.size());
    for (const ChatMessage &m : list)
        out.append(internMessage(m));
    return out;
}

QString ChatBlocContext::ownBare() const
{
    return xmpp->ownBareJid();
}

bool ChatBlocContext::isOpen(const QString &jid) const
{
    return state->activeChatJid && *state->activeChatJid == jid;
}

} // namespace morvex
