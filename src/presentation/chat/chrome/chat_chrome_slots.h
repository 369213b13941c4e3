#pragma once

// Fills the chat pane's header and in-chat search places with the chat header and the search
// panel over the holder's store.

#include "presentation/chat/ulvo_chat_pane_slots.h"

namespace morvex {

class ChatBloc;
class Scheduler;

ChatPaneSlots withChatChrome(ChatPaneSlots paneSlots, ChatBloc *bloc,
                             Scheduler *scheduler = nullptr);

} // namespace morvex
