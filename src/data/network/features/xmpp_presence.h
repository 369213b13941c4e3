#pragma once

// The presence of contacts as this session hears it: each contact's devices with what they last
// said, written to the store in arrival order once the sender is known to be a contact, and the
// answers to subscription requests. Also builds the own presence.
//
// A presence can come before the conversation it belongs to (a new contact's presence follows the
// approved subscription, its first message comes later): it is held, for a bounded number of
// senders, and written once that conversation exists.

#include "data/network/features/xmpp_service_context.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace morvex {

struct StoreChange;

namespace xmpp {
class Presence;
} // namespace xmpp

class XmppPresence {
public:
    // A contact's status text and extended-status description are kept to this many units; at
    // most this many of its devices are remembered.
    static constexpr qsizetype kMaxPeerStatusText = 1024;
    static constexpr qsizetype kMaxResourcesPerContact = 16;
    // Senders without a conversation whose presence is held; the one heard from longest ago
    // makes room.
    static constexpr qsizetype kMaxHeldSenders = 64;

    // subscribeBack asks for the presence of a contact whose request was approved.
    XmppPresence(XmppServiceContext &context, std::function<void(const QString &)> subscribeBack);

    // The own presence; buildPresenceXml is its text.
    static xmpp::XmlElement buildPresence(const std::optional<QString> &show,
                                          const std::optional<QString> &standardId,
                                          const std::optional<QString> &statusText, bool birthday,
                                          const std::optional<QString> &xstatusDesc,
                                          const std::optional<QString> &xstatusId);
    static QString buildPresenceXml(const std::optional<QString> &show,
                                    const std::optional<QString> &standardId,
                                    const std::optional<QString> &statusText, bool birthday,
                                    const std::optional<QString> &xstatusDesc,
                                    const std::optional<QString> &xstatusId);
    void broadcastStatus(const std::optional<QString> &show,
                         const std::optional<QString> &standardId,
                         const std::optional<QString> &statusText, bool birthday,
                         const std::optional<QString> &xstatusDesc,
                         const std::optional<QString> &xstatusId);
    void onPresence(const xmpp::Presence &presence);
    // A new session gets every contact's presence again.
    void forgetResources()
    {
        m_resources.clear();
        m_held.clear();
    }
    // The store's conversations changed: a held presence whose conversation now exists is
    // written. A conversation begins with its first message, in the same change, or through a
    // change to the conversations alone: other senders are not looked up again.
    void conversationsChanged(const StoreChange &change);
    const QStringList &heldSenders() const { return m_held; }
    // Senders with presences not yet written or held.
    int queuedSenderCount() const { return int(m_presenceUpdates.size()); }
    int resourceCount() const
    {
        int n = 0;
        for (const auto &resources : m_resources)
            n += int(resources.size());
        return n;
    }

private:
    struct ResourcePresence {
        quint64 seq = 0; // order in which resources became available
        bool clearStatus = false;
        std::optional<QString> show, standardId, statusText, xstatusDesc, xstatusId;
        bool birthday = false;
        std::optional<QString> mood, moodText;
    };
    struct PresenceWrite {
        bool available = false;
        bool clearStatus = false;
        ResourcePresence values;
    };
    // One presence as received, applied once its sender is known to be a contact.
    struct PresenceUpdate {
        QString resource;
        bool available = false;
        ResourcePresence values;
        bool replayHeld = false; // no presence: writes what is held, once the sender is known
    };
    PresenceWrite applyPresence(const QString &from, const PresenceUpdate &update);
    // What the sender's devices say together: the newest available one, else offline.
    PresenceWrite currentPresence(const QString &from) const;
    void hold(const QString &from);
    void enqueue(const QString &from, const PresenceUpdate &update);
    void approveSubscription(const QString &bareJid);
    QCoro::Task<void> drainPresenceWrites(QString bareJid);

    XmppServiceContext &m_ctx;
    std::function<void(const QString &)> m_subscribeBack;
    QHash<QString, QHash<QString, ResourcePresence>> m_resources; // bare JID -> resource
    QHash<QString, QList<PresenceUpdate>> m_presenceUpdates; // per bare JID, in arrival order
    quint64 m_presenceSeq = 0;
    // Senders whose presence is held until their conversation exists, oldest first.
    QStringList m_held;
};

} // namespace morvex
