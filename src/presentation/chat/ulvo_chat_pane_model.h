#pragma once

// What the chat pane selects from the chat state, and its small decisions, without widgets.

#include "presentation/chat_bloc/chat_state.h"

#include <QString>

#include <optional>

class QKeyEvent;

namespace morvex {

struct ChatHeaderModel {
    QString title;
    bool isSelf = false;
    QString chatJid;
    bool operator==(const ChatHeaderModel &) const = default;
};

struct ChatViewportModel {
    qint64 nudgeEpoch = 0;
    QString chatJid;
    bool isSelf = false;
    QString title;
    bool operator==(const ChatViewportModel &) const = default;
};

ChatHeaderModel chatHeaderModel(const ChatState &state);
ChatViewportModel chatViewportModel(const ChatState &state);

// The composer strip is built again only for these changes: the open chat, the reply or edit
// (another object), the own JID, the composer seed, or the open chat's typing state.
bool composerBuildWhen(const ChatState &previous, const ChatState &next);
// The chat state ("composing", "paused", ...) of the open chat's conversation, or none.
std::optional<QString> activeSessionTyping(const ChatState &state);
// "Someone is typing" in a group, "<name> typing" otherwise; none for the own chat and for any
// state but "composing".
std::optional<QString> composerTypingText(const ChatState &state, const QString &peerName);

// Ctrl+F or Meta+F pressed (not repeated), without Alt.
bool isFindKey(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat);

} // namespace morvex
