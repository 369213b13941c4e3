#pragma once

// The decisions of ChatBloc about conversations, notifications, nudges, forwards and the own
// presence, as pure functions.

#include "data/local/stored_presence.h"
#include "data/network/xmpp_event.h"
#include "domain/chat_records.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace morvex::chat_rules {

// The visible conversations: the own chat first, then the rest in the given order; conversations
// whose peer has a deletion marker are left out.
QList<ChatSession> visibleSessions(const QList<ChatSession> &sessions, const QString &ownBareJid,
                                   const QSet<QString> &deletedPeers);

// A message event that happened just now: not own, not from the archive, not an edit.
bool isLiveMessage(const XmppEvent &event);
// A live nudge from a peer.
bool raisesNudge(const XmppEvent &event);
// A live, non-nudge message from a peer outside a background sync may notify; whether it does
// depends on whether its chat is in view.
bool mayNotify(const XmppEvent &event, bool inBackgroundSync);
bool chatInView(const QString &peer, const std::optional<QString> &activeChatJid, bool focused);
// The notification's id: the origin id, else the stanza id, else the peer.
QString notificationId(const XmppEvent &event);
// The most of a message's text a notification shows.
inline constexpr qsizetype kNotificationBodyMax = 400;

// What a forward sends.
struct ForwardPlan {
    QString body;
    QString comment;
    QString senderLabel;
    std::optional<QString> originLabel;
    bool operator==(const ForwardPlan &) const = default;
};
// chatTitle and isGroup describe the chat the message is forwarded from.
ForwardPlan planForward(const ChatMessage &message, const QString &comment,
                        const QString &chatTitle, bool isGroup);

// Nothing set (the description alone does not count).
bool isEmptyPresence(const StoredPresence &presence);
// The presence show value of a standard status; none for online or an unknown id.
std::optional<QString> presenceShow(const std::optional<QString> &standardId);

} // namespace morvex::chat_rules
