/*
 * Turns the row's inputs into the content, quote and forward panel that the other parts read.
 * These are stored results, so derive() must run again whenever the inputs change.
 */
#include "presentation/chat/rows/message_row_host.h"

#include "async/scheduler.h"
#include "presentation/chat/rows/message_id_index.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_layout.h"

namespace morvex {

Scheduler &MessageRowHost::scheduler() const
{
    return ctx && ctx->scheduler ? *ctx->scheduler : Scheduler::system();
}

const ChatMessage &MessageRowHost::message() const
{
    // Static, so that the reference returned for a row without a message stays valid.
    static const ChatMessage empty;
    return in.message ? *in.message : empty;
}

void MessageRowHost::derive()
{
    const ChatMessage &m = message();
    const MessageRowFacts facts = messageRowFactsFor(m, in.albumUrls, in.chatTitle, in.isGroup);
    content = deriveMessageRowContent(m, facts, in.exiting);
    // Both this and the forward panel depend on flags in content, so content has to be derived
    // first. A retracted message drops its quote.
    quote = content.retracted ? std::nullopt
                              : replyQuoteFor(m, in.messageIndex.get(), in.chatTitle, in.isGroup);
    forward = content.showForwardPanel ? forwardPanelFor(m, in.isGroup) : std::nullopt;
}

QString MessageRowHost::headerSender() const
{
    return content.outgoing ? AppLocalizations::of(q).rowSenderYou() : content.senderLabel;
}

QString MessageRowHost::avatarInitial() const
{
    return content.outgoing ? in.ownInitial : initialFor(content.senderLabel);
}

MessageRowMetrics MessageRowHost::metrics() const
{
    return MessageRowMetrics::of(ScreenMetrics::of(q));
}

} // namespace morvex
