#pragma once

#include "domain/chat_records.h"

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <optional>

namespace morvex {

// The incoming dispatcher branches on the numeric value, so every value is pinned.
enum class XmppEventType : int {
    connected = 0,
    disconnected = 1,
    reconnecting = 2,
    authFailed = 3,
    message = 4,
    edited = 5,
    retracted = 6,
    presence = 7,
    chatState = 8,
    delivered = 9,
    displayed = 10,
    subscriptionGranted = 11,
    conversationDeleted = 12,
    keyBackupRequired = 13,
};

// "XmppEventType.<name>"; an out-of-range value gives "XmppEventType.<number>".
QString toString(XmppEventType type);

// What the messaging service tells the rest of the app: connection states and chat events.
// The creator sets the fields that apply to the kind; the rest stay empty / false.
// Note that `body` of keyBackupRequired is a recovery code: never log event bodies.
struct XmppEvent {
    XmppEventType type = XmppEventType::connected;
    // Bare JID of the other party; for conversationDeleted the "conversation-id" as received.
    std::optional<QString> peer;
    // Text; chat state name for chatState; the recovery code for keyBackupRequired.
    std::optional<QString> body;
    // message: server id else stanza id. edited/retracted/delivered/displayed: the target id.
    std::optional<QString> stanzaId;
    // message/edited: the sender's origin id else stanza id. conversationDeleted: sender bare JID.
    std::optional<QString> originId;
    std::optional<QString> messageId;
    std::optional<QString> replyToId;
    std::optional<QString> mediaUrl;
    std::optional<QString> mediaMime;
    std::optional<int> mediaWidth;
    std::optional<int> mediaHeight;
    std::optional<QString> archiveId;
    // The "queryid" of the archive query that returned this result (archive results only).
    std::optional<QString> archiveQueryId;
    bool available = false;
    bool outgoing = false;
    bool edited = false;
    // Milliseconds since the epoch from a delay stamp; empty for live stanzas.
    std::optional<qint64> timestamp;
    bool fromArchive = false;
    bool receiptRequested = false;
    std::optional<QString> forwardFromName;
    std::optional<QString> forwardFromChat;
    std::optional<QString> forwardBody;
    std::optional<qint64> deletedAt;
    std::optional<qint64> revision;

    bool operator==(const XmppEvent &) const = default;
};

// What incoming processing decided for one event: the message to store (new or changed) and by
// how much the conversation's unread count grows (0 or 1).
struct PreparedIncoming {
    ChatMessage message;
    int unreadDelta = 0;
};

} // namespace morvex

Q_DECLARE_METATYPE(morvex::XmppEvent)
