/*
 * Forwards the composer's and the tray's requests to a ChatBloc, and turns them into harmless
 * defaults once that object is gone or was never given.
 */
#include "presentation/chat/chat_send_port.h"

#include "presentation/chat_bloc/chat_bloc.h"

namespace morvex {

namespace {

// submitMessage is no coroutine itself, so it needs a task that is already complete to return when
// there is no bloc.
QCoro::Task<void> nothingToSend()
{
    co_return;
}

} // namespace

ChatBlocSendPort::ChatBlocSendPort(ChatBloc *bloc) : bloc_(bloc) { }

const ChatState &ChatBlocSendPort::state() const
{
    // Returns a reference, so the fallback has to be a member and not a temporary.
    return bloc_ ? bloc_->state() : empty_;
}

void ChatBlocSendPort::dispatch(ChatEvent event)
{
    if (bloc_)
        bloc_->dispatch(std::move(event));
}

// The port only forwards: what waits is the holder's own operation, under its own guard.
QCoro::Task<void> ChatBlocSendPort::submitMessage(QString text,
                                                  std::optional<QString> replyToStanzaId)
{
    if (!bloc_)
        return nothingToSend();
    return bloc_->submitMessage(std::move(text), std::move(replyToStanzaId));
}

void ChatBlocSendPort::sendChatState(const QString &jid, const QString &state)
{
    if (bloc_ && bloc_->xmpp())
        bloc_->xmpp()->sendChatState(jid, state);
}

std::optional<qint64> ChatBlocSendPort::uploadMaxFileSize() const
{
    // Without a service the limit is unknown, not zero; callers then skip the size check.
    if (bloc_ && bloc_->xmpp())
        return bloc_->xmpp()->uploadMaxFileSize();
    return std::nullopt;
}

} // namespace morvex
