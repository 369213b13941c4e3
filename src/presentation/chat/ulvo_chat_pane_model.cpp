/*
 * Pure functions that reduce a chat state to the values the pane's parts are built from; nothing
 * is kept between calls. The typing state runs from the session list through activeSessionTyping,
 * which both composerBuildWhen and composerTypingText read, so the rebuild test and the text
 * follow the same value.
 */
#include "presentation/chat/ulvo_chat_pane_model.h"

#include "domain/jid_helpers.h"
#include "presentation/chat_bloc/message_predicates.h"

namespace morvex {

namespace {
bool isSelfChat(const ChatState &s)
{
    // Both JIDs must be present, or two missing ones would compare equal and pass for the own
    // chat.
    return s.activeChatJid && s.ownJid && *s.activeChatJid == *s.ownJid;
}
} // namespace

ChatHeaderModel chatHeaderModel(const ChatState &state)
{
    return ChatHeaderModel {displayNameFor(state, state.activeChatJid), isSelfChat(state),
                            state.activeChatJid.value_or(QString())};
}

ChatViewportModel chatViewportModel(const ChatState &state)
{
    return ChatViewportModel {safeNudgeViewportEpoch(state), state.activeChatJid.value_or(QString()),
                              isSelfChat(state), displayNameFor(state, state.activeChatJid)};
}

std::optional<QString> activeSessionTyping(const ChatState &state)
{
    if (!state.activeChatJid)
        return std::nullopt;
    // Null entries are skipped; the first session of the open chat decides, even when it has no
    // chat state.
    for (const SessionPtr &s : state.sessions) {
        if (s && s->remoteJid == *state.activeChatJid)
            return s->chatState;
    }
    return std::nullopt;
}

bool composerBuildWhen(const ChatState &previous, const ChatState &next)
{
    return previous.activeChatJid != next.activeChatJid
        || previous.replyingTo != next.replyingTo
        || previous.editingMessage != next.editingMessage || previous.ownJid != next.ownJid
        || previous.composerSeed != next.composerSeed
        || activeSessionTyping(previous) != activeSessionTyping(next);
}

std::optional<QString> composerTypingText(const ChatState &state, const QString &peerName)
{
    if (isSelfChat(state) || activeSessionTyping(state) != QStringLiteral("composing"))
        return std::nullopt;
    if (isGroupChatJid(state.activeChatJid.value_or(QString())))
        return QStringLiteral("Someone is typing");
    return peerName + QStringLiteral(" typing");
}

bool isFindKey(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat)
{
    if (autoRepeat || key != Qt::Key_F || (modifiers & Qt::AltModifier))
        return false;
    // Either modifier is enough, as Qt reports Command on macOS as Control. Shift is not looked
    // at.
    return (modifiers & (Qt::ControlModifier | Qt::MetaModifier)) != 0;
}

} // namespace morvex
