#pragma once

// What a message is (a nudge, a lone smiley, a voice message, an image or video), whether two
// neighbouring messages form one visual group, and the labels of senders and chats. Pure
// functions without widgets: the chat state holder, the conversation view, the composer and the
// contact list share them.

#include "domain/attachment_predicates.h" // isImageAttachment, isVideoAttachment, isLocalMediaPath
#include "domain/chat_records.h"

#include <QString>

#include <optional>

namespace morvex {

struct ChatState;

// The body of a nudge: "*nudge*", ignoring case and surrounding blanks.
bool isNudgeBody(const QString &body);
// A roster preview that stands for a nudge: a nudge body, or the bare word "nudge".
bool isNudgePreview(const QString &preview);
// The attachment is audio ("audio/" prefix, case-sensitive).
bool isVoiceMessage(const ChatMessage &message);
// The trimmed body is exactly one token naming a classic smiley (index 0..48 or name) or a
// smiley of the maker's set.
bool isSmileyOnlyBody(const QString &body);

// Whether two neighbouring messages start separate groups: a retraction, a reply, a voice
// message, a change of direction, or incoming messages of different senders. Symmetric.
bool messageBreaksGroup(const ChatMessage &a, const ChatMessage &b);
bool messageSameGroup(const ChatMessage &a, const ChatMessage &b);

// "you" for an own message; in a group the sender's local part; else the chat's title.
QString incomingSenderLabel(const QString &chatTitle, bool isGroup, const ChatMessage &message);
// The source chat a forward from a group names: the chat's title when it differs from the sender
// label (trimmed, ignoring case); none outside groups.
std::optional<QString> forwardFromChatLabel(const QString &senderLabel, bool isGroup,
                                            const QString &chatTitle);
// Whether a forwarded message shown in a group names its source chat.
bool shouldShowForwardFromChat(const std::optional<QString> &sourceChat, const QString &author,
                               bool isGroup);
// The title of a chat: "Saved messages" for the own JID, the conversation's display label, else
// the JID's local part; the empty text without a JID.
QString displayNameFor(const ChatState &state, const std::optional<QString> &jid);
// The avatar letter: the first grapheme of the trimmed name, upper-cased; "?" for a blank name.
QString initialOf(const QString &name);

} // namespace morvex
