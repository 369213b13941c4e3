#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <limits>
#include <optional>

namespace morvex {

// A record that was never stored carries this id; the store assigns a real one on first store.
inline constexpr qint64 kUnassignedId = std::numeric_limits<qint64>::min();

// One conversation: the row of the contact list, unique by bare remoteJid.
struct ChatSession {
    qint64 id = kUnassignedId;
    QString remoteJid;
    std::optional<QString> displayName;
    std::optional<QString> groupSubject;
    std::optional<QString> avatarUrl;
    qint64 lastActivityAt = 0;
    bool isOnline = false;
    std::optional<QString> chatState;
    std::optional<QString> mood;
    std::optional<QString> moodText;
    std::optional<QString> standardId;
    std::optional<QString> show;
    std::optional<QString> statusText;
    std::optional<QString> xstatusId;
    bool xstatusBirthday = false;
    std::optional<QString> xstatusDesc;
    qint64 unreadCount = 0;
    bool isMuted = false;
    bool isPinned = false;
    std::optional<QString> lastMessage;
    bool lastMessageFromMe = false;
    bool lastMessageForwarded = false;

    QString toString() const
    {
        return QStringLiteral("ChatSession(") + remoteJid + QLatin1Char(')');
    }
    bool operator==(const ChatSession &) const = default;
};

// One stored message. deliveryStatus: 0 queued, 1 sent/received, 2 displayed, 3 failed.
struct ChatMessage {
    qint64 id = kUnassignedId;
    QString chatJid;
    QString localId;
    std::optional<QString> stanzaId;
    QString fromJid;
    QString toJid;
    QString body;
    qint64 timestamp = 0;
    std::optional<qint64> serverTimestamp;
    bool isRead = false;
    bool isOutgoing = false;
    bool pushPreview = false;
    qint64 deliveryStatus = 0;
    std::optional<QString> attachmentUrl;
    std::optional<QString> attachmentMime;
    std::optional<qint64> attachmentWidth;
    std::optional<qint64> attachmentHeight;
    std::optional<QString> mamId;
    std::optional<QString> replyToLocalId;
    std::optional<QString> replyToStanzaId;
    bool isEdited = false;
    bool isRetracted = false;
    std::optional<qint64> editedAt;
    std::optional<QString> forwardFromName;
    std::optional<QString> forwardFromChat;
    std::optional<QString> forwardBody;

    // Raises the status only upwards, never out of 3 (failed) and never above 2. Does not store.
    bool raiseDeliveryStatus(qint64 status);
    // Marks retracted and empties the body; attachment, reply, forward and edit fields stay.
    void retract();

    bool operator==(const ChatMessage &) const = default;
};

// The account's own OpenPGP key pair, one row per bare JID.
struct MyKey {
    qint64 id = kUnassignedId;
    QString jid;
    std::optional<QString> publicKey;
    std::optional<QString> privateKeyEncrypted;
    std::optional<QString> recoveryCode;
    std::optional<QString> fingerprint;
    bool operator==(const MyKey &) const = default;
};

// A contact's OpenPGP public key, one row per bare JID.
struct PeerKey {
    qint64 id = kUnassignedId;
    QString jid;
    std::optional<QString> publicKey;
    std::optional<qint64> lastFetchedAt;
    bool operator==(const PeerKey &) const = default;
};

// One stored link preview, unique by url (case-sensitive).
struct LinkPreviewCache {
    qint64 id = kUnassignedId;
    QString url;
    QString site;
    QString title;
    QString description = QStringLiteral("");
    std::optional<QString> imageUrl;
    qint64 fetchedAt = 0;
    bool operator==(const LinkPreviewCache &) const = default;
};

// A link preview as callers see it.
struct LinkPreviewData {
    QString url;
    QString site;
    QString title;
    QString description;
    std::optional<QString> imageUrl;
    bool operator==(const LinkPreviewData &) const = default;
};

// One archive message of a batch and how much it adds to the conversation's unread count.
struct ArchiveUpsert {
    ChatMessage message;
    int unreadDelta = 0;
};

// A deletion tombstone of one conversation.
struct DeletedConversationMarker {
    qint64 at = 0;
    std::optional<qint64> rev;
    bool operator==(const DeletedConversationMarker &) const = default;
};

// The archive paging state of one conversation. covered holds inclusive [from, to] intervals.
struct MamCursor {
    struct Interval {
        qint64 from = 0;
        qint64 to = 0;
        bool operator==(const Interval &) const = default;
    };
    struct Hole {
        qint64 older = 0;
        qint64 newer = 0;
        bool operator==(const Hole &) const = default;
    };

    std::optional<qint64> tailTs;
    std::optional<qint64> headTs;
    bool archiveComplete = false;
    QList<Interval> covered;

    // Adds [min(a,b), max(a,b)] and merges intervals that overlap or touch.
    void addCover(qint64 a, qint64 b);
    // True when one interval holds both times.
    bool covers(qint64 a, qint64 b) const;
    // The first run of uncovered gaps in a newest-first list of message times.
    std::optional<Hole> firstUncoveredHole(const QList<qint64> &timestamps) const;

    bool operator==(const MamCursor &) const = default;
};

} // namespace morvex
