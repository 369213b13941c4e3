#pragma once

// ChatEvent: the requests that views and the app controller hand to ChatBloc::dispatch, one
// struct per request, all in one std::variant. Events compare by their fields; messages inside
// them compare by identity, like in ChatState.

#include "data/network/xmpp_event.h"
#include "presentation/chat_bloc/chat_state.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

namespace morvex {

// The connection as shown changed (the holder's own subscription sends it).
struct ConnectionChanged {
    ConnectionStatus status = ConnectionStatus::disconnected;
    bool operator==(const ConnectionChanged &) const = default;
};

// One event of the messaging service (the holder's own subscription sends it).
struct XmppEventReceived {
    XmppEvent event;
    bool operator==(const XmppEventReceived &) const = default;
};

// Store, broadcast and publish the own presence.
struct SetOwnPresence {
    std::optional<QString> standardId;
    std::optional<QString> xStatus;
    bool birthday = false;
    std::optional<QString> xstatusId;
    std::optional<QString> xstatusDesc;
    bool operator==(const SetOwnPresence &) const = default;
};

// Forward a message to another chat (with an optional comment), then open that chat.
struct ForwardMessage {
    MessagePtr message;
    QString targetJid;
    QString comment;
    bool operator==(const ForwardMessage &) const = default;
};

// Send a failed own message again.
struct RetryMessage {
    MessagePtr message;
    bool operator==(const RetryMessage &) const = default;
};

// Delete a conversation; none: the open chat.
struct DeleteConversation {
    std::optional<QString> jid;
    bool operator==(const DeleteConversation &) const = default;
};

// Retract a message of the open chat. A failure is reported by ChatBloc::messageDeleteFailed.
struct DeleteMessage {
    MessagePtr message;
    bool operator==(const DeleteMessage &) const = default;
};

// Send the correction of the message being edited.
struct EditMessage {
    QString text;
    bool operator==(const EditMessage &) const = default;
};

// Leave reply and edit.
struct CancelReply {
    bool operator==(const CancelReply &) const = default;
};

// Start editing an own message.
struct StartEdit {
    MessagePtr message;
    bool operator==(const StartEdit &) const = default;
};

// Reply to a message with the next text or file.
struct ReplyMessage {
    MessagePtr message;
    bool operator==(const ReplyMessage &) const = default;
};

// Upload and send one file to the open chat.
struct SendMedia {
    QByteArray bytes;
    QString fileName;
    QString mime;
    std::optional<QString> localPath;
    std::optional<QString> caption;
    bool operator==(const SendMedia &) const = default;
};

// Send a recorded voice file to the open chat. A failure is reported by
// ChatBloc::voiceMessageFailed; the file is kept.
struct SendVoiceMessage {
    QString path;
    bool operator==(const SendVoiceMessage &) const = default;
};

// Send a text; jid none: the open chat.
struct SendMessage {
    QString text;
    std::optional<QString> jid;
    bool operator==(const SendMessage &) const = default;
};

// The composer took the report / the draft.
struct ClearFeedbackLog {
    bool operator==(const ClearFeedbackLog &) const = default;
};
struct ClearComposerSeed {
    bool operator==(const ClearComposerSeed &) const = default;
};

// Create (or restore) a conversation, then open it.
struct CreateChat {
    QString jid;
    std::optional<QString> draft;
    std::optional<QString> name;
    std::optional<QString> logPath;
    bool operator==(const CreateChat &) const = default;
};

// Open a chat, optionally seeding the composer with a draft and a report to attach.
struct SelectChat {
    QString jid;
    std::optional<QString> draft;
    std::optional<QString> logPath;
    bool operator==(const SelectChat &) const = default;
};

using ChatEvent =
    std::variant<ConnectionChanged, XmppEventReceived, SetOwnPresence, ForwardMessage, RetryMessage,
                 DeleteConversation, DeleteMessage, EditMessage, CancelReply, StartEdit,
                 ReplyMessage, SendMedia, SendVoiceMessage, SendMessage, ClearFeedbackLog,
                 ClearComposerSeed, CreateChat, SelectChat>;

} // namespace morvex
