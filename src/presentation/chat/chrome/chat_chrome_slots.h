#pragma once

// Fills the chat pane's header, in-chat search, key-verification and forward places over the
// holder's store and service.

#include "presentation/chat/ulvo_chat_pane_slots.h"

namespace morvex {

class ChatBloc;
class Scheduler;

ChatPaneSlots withChatChrome(ChatPaneSlots paneSlots, ChatBloc *bloc,
                             Scheduler *scheduler = nullptr);

} // namespace morvex
