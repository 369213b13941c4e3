#pragma once

namespace morvex {

class ChatBloc;
class LinkPreviewService;
class SessionSettings;

// Makes the features that honour the session's options follow them: desktop notifications and
// read markers through the bloc, link previews through the preview service, the nudge sound.
// They take the current values at once and every later commit; a follower that goes first is
// simply no longer told.
void followSessionSettings(SessionSettings &settings, ChatBloc *bloc,
                           LinkPreviewService *previews);

} // namespace morvex
