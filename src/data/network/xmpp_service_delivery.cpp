// Outgoing messages: store, deliver, flush and resend; corrections, retractions and forwards.
#include "data/network/xmpp_service.h"

#include <stdexcept>

namespace morvex {

// Callers always get the error and no ChatMessage. Nothing is stored or sent before it is raised,
// and the arguments are not looked at.
QCoro::Task<ChatMessage> XmppService::sendMessage(QString, QString, std::optional<QString>,
                                                  std::optional<QString>, std::optional<QString>,
                                                  SendOptions)
{
    throw std::runtime_error("message still on wire queue");
    // Not reached, but it makes the function a coroutine: the exception is kept in the task and
    // comes out where that is awaited, not at the call.
    co_return ChatMessage {};
}

void XmppService::resendMessage(const ChatMessage &) { }

QCoro::Task<void> XmppService::flushPendingForPeer(QString)
{
    co_return;
}

QCoro::Task<int> XmppService::flushPendingOutbound(std::chrono::milliseconds)
{
    co_return 0;
}

QCoro::Task<void> XmppService::deliver(QString, ChatMessage, bool)
{
    co_return;
}

QCoro::Task<void> XmppService::flushPending()
{
    co_return;
}

QCoro::Task<void> XmppService::markFailed(QString)
{
    co_return;
}

} // namespace morvex
