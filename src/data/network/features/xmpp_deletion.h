#pragma once

// Conversation deletion for both sides: the local wipe with its marker, the server's list of
// deleted conversations with revisions, and the notices the server relays.

#include "data/network/features/xmpp_service_context.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace morvex {

class XmppDeletionSync {
public:
    // wiped is told of each conversation wiped here (the open one is then closed).
    XmppDeletionSync(XmppServiceContext &context, std::function<void(const QString &peer)> wiped);

    QCoro::Task<void> deleteConversation(QString jid);
    QCoro::Task<void> syncDeletedConversationsFromServer();
    QCoro::Task<void> reconcileLocalDeletion(QString jid);
    std::optional<QString>
    conversationPeerFromDeleted(const std::optional<QString> &id,
                                const std::optional<QString> &fallback) const;
    QCoro::Task<void> wipeConversation(QString peer, qint64 at, std::optional<qint64> revision);
    QCoro::Task<bool> applyDeletionNotice(XmppEvent event);

    QSet<QString> serverDeletedPeers() const { return m_serverDeletedPeers; }
    bool serverDeletionsSynced() const { return m_serverDeletionsSynced; }

private:
    QCoro::Task<void> sendPendingServerDeletions();
    QCoro::Task<void> deleteConversationSteps(QString peer);
    enum class DeleteAnswer { Confirmed, Refused, NoReply };
    QCoro::Task<DeleteAnswer> requestServerDeletion(QString peer, qint64 at);

    XmppServiceContext &m_ctx;
    std::function<void(const QString &)> m_wiped;
    QSet<QString> m_serverDeletedPeers;
    bool m_serverDeletionsSynced = false;
    // Local deletions still being sent, and when each last ended (in deletion order): one that
    // runs across a list request may reach the server after the list was made.
    QHash<QString, int> m_deletionsRunning;
    QHash<QString, quint64> m_deletionEndedAt;
    quint64 m_deletionSeq = 0;
};

} // namespace morvex
