#pragma once

// The values the store's operations take and give besides the domain records.

#include "domain/chat_records.h"

#include <QList>
#include <QString>

#include <optional>

namespace morvex {

// A position in a conversation's (timestamp, id) order, used as an exclusive paging bound.
struct MessageKey {
    qint64 timestamp = 0;
    qint64 id = 0;
    MessageKey() = default;
    MessageKey(qint64 ts, qint64 rowId) : timestamp(ts), id(rowId) { }
    MessageKey(const ChatMessage &m) : timestamp(m.timestamp), id(m.id) { }
    // Bounds that exclude, or include, every message at exactly ts.
    static MessageKey beforeAllAt(qint64 ts);
    static MessageKey afterAllAt(qint64 ts);
};

// Restricts id lookups to one conversation, direction and sender.
struct MessageScope {
    QString chatJid;
    bool isOutgoing = false;
    QString fromJid;
};

// A retraction or correction of an own message that the server has not confirmed yet; sent again
// at the next session. The text of a correction is the stored row's.
struct PendingEdit {
    QString localId; // the changed message
    QString peer;
    QString targetId; // the id the stanza names
    bool retraction = false;
    bool operator==(const PendingEdit &) const = default;
};

// What storeOutgoing did: whether it lifted a deletion marker of the conversation, and the
// write serial of its transaction (the row stays as stored while writeSerial() still equals it;
// 0 when nothing was stored).
struct StoredOutgoing {
    bool wasDeleted = false;
    quint64 writeSerial = 0;
};

// A received copy of a message, as storeIncoming looks it up.
struct IncomingCopy {
    MessageScope scope; // its conversation, direction and sender
    std::optional<QString> originId;
    std::optional<QString> stanzaId;
    QString body;
    qint64 timestamp = 0;
};

// The stored rows a received copy matches within its scope: the row with its origin id; failing
// that, for an own copy, the unsent own row with the same text; and the row with its server id.
struct IncomingMatch {
    std::optional<ChatMessage> byLocalId;
    std::optional<ChatMessage> pendingEcho;
    std::optional<ChatMessage> byStanzaId;
};

// A row to store for a received copy, and by how much its conversation's unread count grows.
struct IncomingWrite {
    ChatMessage message;
    int unreadDelta = 0;
};

struct StoredIncoming {
    bool known = false; // a row had the copy's origin id or server id
    std::optional<ChatMessage> stored; // as stored (with its id), when something was
};

struct MessagesAround {
    QList<ChatMessage> messages; // newest first
    bool olderExhausted = true;
};

} // namespace morvex
