/*
 * Gives a message no bubble or a bubble on exactly one side, the side chosen by isOutgoing alone.
 */
#include "presentation/chat/rows/message_row_chrome.h"

namespace morvex {

MessageRowChrome MessageRowChrome::forMessage(bool isOutgoing, bool isNudge,
                                              const ChatMessage &message, bool smileyOnly)
{
    if (message.isRetracted || isNudge || smileyOnly)
        return {};
    return {isOutgoing, !isOutgoing, true};
}

} // namespace morvex
