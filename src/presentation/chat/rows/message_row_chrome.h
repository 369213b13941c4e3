#pragma once

#include "domain/chat_records.h"

namespace morvex {

// Whether a row draws its message in a bubble, and on whose side. Shared by the row and the
// row height estimate so that both agree.
struct MessageRowChrome {
    bool outgoingBubble = false;
    bool incomingBubble = false;
    bool bubble = false;

    // No bubble for a retracted, nudge or smiley-only message.
    static MessageRowChrome forMessage(bool isOutgoing, bool isNudge, const ChatMessage &message,
                                       bool smileyOnly);

    bool operator==(const MessageRowChrome &) const = default;
};

} // namespace morvex
