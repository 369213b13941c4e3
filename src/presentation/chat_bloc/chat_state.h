#pragma once

// ChatState: the one immutable snapshot of the chat UI. ChatBloc publishes it; every view of the
// main window reads it, keeps the parts it needs (see StateSelector) and compares them with ==.
//
// Conversations, messages and the own presence are shared pointers to const records: two states
// are equal only when they hold the very same objects, so an equality test of a long window costs
// one pointer compare per message, and a re-read copy of a message always counts as a change.
// The holder hands out the same object again for a record whose contents did not change.

#include "data/local/stored_presence.h"
#include "domain/chat_records.h"
#include "presentation/chat_bloc/connection_status.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <memory>
#include <optional>

namespace morvex {

using MessagePtr = std::shared_ptr<const ChatMessage>;
using SessionPtr = std::shared_ptr<const ChatSession>;
using PresencePtr = std::shared_ptr<const StoredPresence>;

struct ChatState {
    ConnectionStatus connectionStatus = ConnectionStatus::disconnected;
    // The visible conversations: the own saved-messages chat first, then the store's order
    // (latest activity first); conversations with a deletion marker are left out.
    QList<SessionPtr> sessions;
    // Bare JID of the open chat.
    std::optional<QString> activeChatJid;
    // The open chat's window, newest first (timestamp, then the order of storing), each local id
    // once.
    QList<MessagePtr> activeMessages;
    bool isLoading = false; // always false
    MessagePtr replyingTo; // null: none
    MessagePtr editingMessage; // null: none
    PresencePtr ownPresence; // null until set or restored
    bool reservedFlag = false; // always false
    std::optional<QString> ownJid; // the account's bare JID
    // Counters that only grow while one holder lives; a view reacts when one is higher than the
    // value it saw last, never to its absolute value.
    qint64 rosterEpoch = 0; // every publication of sessions
    qint64 messagesEpoch = 0; // the window's sequence of ids changed, or a chat opened or closed
    qint64 contentEpoch = 0; // every publication of the window, and a chat opened or closed
    qint64 unreadBannerCount = 0; // unread count of the open chat when it was opened
    qint64 nudgeSignalEpoch = 0; // every incoming live nudge
    std::optional<QString> nudgeSignalJid; // the peer of the latest incoming nudge
    qint64 nudgeViewportEpoch = 0; // every incoming live nudge from the open chat
    std::optional<QString> composerSeed; // a draft for the composer to take over
    std::optional<QString> feedbackLogPath; // a diagnostic report for the composer to attach
    std::optional<QString> scrollToLocalId; // kept after the scroll; see scrollToEpoch
    qint64 scrollToEpoch = 0; // every request to bring scrollToLocalId into view

    bool operator==(const ChatState &) const = default;

    // No open chat, and no unread banner with it. Leaves activeMessages alone.
    void clearActive()
    {
        activeChatJid.reset();
        unreadBannerCount = 0;
    }
    // The visible conversation of that bare JID, or null.
    SessionPtr sessionFor(const QString &jid) const;
    // The window's message of that local id, or null.
    MessagePtr activeMessage(const QString &localId) const;
};

// The nudge viewport counter as the views read it.
inline qint64 safeNudgeViewportEpoch(const ChatState &state)
{
    return state.nudgeViewportEpoch;
}

} // namespace morvex

Q_DECLARE_METATYPE(morvex::ChatState)
