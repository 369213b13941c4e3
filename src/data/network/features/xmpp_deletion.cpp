// Conversation deletion for both sides: the local wipe with its marker, the server's list of
// deleted conversations with revisions, and the notices the server relays.

#include "data/network/features/xmpp_deletion.h"
#include "async/scheduler.h"
#include "data/local/chat_database.h"
#include "data/network/stanzas/conversation_delete.h"
#include "domain/jid_helpers.h"
#include "xmpp/logger.h"

namespace morvex {

// Local deletions, listed ones and relayed notices all end in wipeConversation, which dates a
// marker and removes only messages up to that date. A local deletion is wiped first and then asked
// of the server; if no reply comes it is stored as pending, and the next list sync sends it again
// before reading the list. That sync also clears markers the server does not name, so the running
// counts and end numbers kept by deleteConversation tell it which deletions overlapped its
// request. Connection and database state can change during a wait, so they are tested again
// between steps.
XmppDeletionSync::XmppDeletionSync(XmppServiceContext &context,
                                   std::function<void(const QString &peer)> wiped)
    : m_ctx(context), m_wiped(std::move(wiped))
{ }

// Takes the first side of a piped id that is not our own address: with own a@x, "a@x|b@x" gives
// b@x. An id without a pipe counts if it is an address other than ours, and after it the fallback
// is tried under the same rule.
std::optional<QString>
XmppDeletionSync::conversationPeerFromDeleted(const std::optional<QString> &id,
                                              const std::optional<QString> &fallback) const
{
    const QString own = m_ctx.ownBareJid();
    if (id && id->contains(QLatin1Char('|'))) {
        // Each side is normalised first, so a listed id in other letter case still matches.
        const QStringList parts = id->split(QLatin1Char('|'));
        for (const QString &part : parts) {
            const QString n = m_ctx.normalizeJid(part);
            if (!n.isEmpty() && n != own)
                return n;
        }
        // Reached when no side names anyone else, as in "a@x|a@x": the conversation with
        // ourselves.
        return m_ctx.normalizeJid(parts.first());
    }
    if (id && id->contains(QLatin1Char('@'))) {
        const QString n = m_ctx.normalizeJid(*id);
        if (n != own)
            return n;
    }
    if (fallback && fallback->contains(QLatin1Char('@'))) {
        const QString n = m_ctx.normalizeJid(*fallback);
        if (n != own)
            return n;
    }
    // The id goes back as it came, not normalised: it may be our own address, a text without an @,
    // or nullopt, which callers must handle.
    return id;
}

// The marker is written before the messages go, so a failure between the two steps still leaves
// the deletion on record. The wiped callback runs only after both steps succeeded.
QCoro::Task<void> XmppDeletionSync::wipeConversation(QString peer, qint64 at,
                                                     std::optional<qint64> revision)
{
    if (m_ctx.database->isClosed())
        co_return;
    co_await guarded(m_ctx.tasks, m_ctx.database->markConversationDeleted(peer, at, revision));
    // Only what the deletion covers: a message from after it may have been stored meanwhile.
    co_await guarded(m_ctx.tasks, m_ctx.database->deleteChatUpTo(peer, at));
    m_wiped(peer);
}

// The answer tells callers whether to ask again: only NoReply leaves the outcome open, while
// Refused and Confirmed both settle it.
QCoro::Task<XmppDeletionSync::DeleteAnswer> XmppDeletionSync::requestServerDeletion(QString peer,
                                                                                    qint64 at)
{
    const std::optional<xmpp::XmlElement> reply = co_await guarded(
        m_ctx.tasks, m_ctx.sendIq(stanzas::conversationDelete::deleteRequest(
                         m_ctx.newId(), m_ctx.ownBareJid(), peer)));
    if (!reply) {
        m_ctx.logger->warning(QStringLiteral("[deleteConversation] ") + peer +
                              QStringLiteral(" IQ timeout"));
        co_return DeleteAnswer::NoReply;
    }
    if (reply->attribute(QStringLiteral("type")) == QLatin1String("error")) {
        m_ctx.logger->warning(QStringLiteral("[deleteConversation] ") + peer +
                              QStringLiteral(" IQ error"));
        co_return DeleteAnswer::Refused;
    }
    // Rewrites the marker with the same time, now with the server's revision. A reply that is no
    // error but has no confirmation still counts as Confirmed and leaves the marker as it was.
    if (const auto confirmed = stanzas::conversationDelete::confirmation(*reply)) {
        if (!m_ctx.database->isClosed())
            co_await guarded(m_ctx.tasks,
                             m_ctx.database->markConversationDeleted(peer, at, confirmed->revision));
    }
    co_return DeleteAnswer::Confirmed;
}

QCoro::Task<void> XmppDeletionSync::deleteConversation(QString jid)
{
    const QString peer = m_ctx.normalizeJid(jid);
    // A count, not a flag: two overlapping deletions of one peer make it 2, and the entry must
    // stay until the second has ended.
    ++m_deletionsRunning[peer];
    std::exception_ptr failure;
    try {
        co_await guarded(m_ctx.tasks, deleteConversationSteps(peer));
    } catch (const ScopeClosed &) {
        throw;
    } catch (...) {
        // Held back so that the bookkeeping below also runs for a failed deletion; otherwise the
        // peer would count as running for good.
        failure = std::current_exception();
    }
    if (--m_deletionsRunning[peer] <= 0)
        m_deletionsRunning.remove(peer);
    // Numbers grow with each ended deletion, so a sync can tell by comparison which ones ended
    // after it noted m_deletionSeq, without relying on the clock.
    m_deletionEndedAt.insert(peer, ++m_deletionSeq);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> XmppDeletionSync::deleteConversationSteps(QString peer)
{
    // One time serves the marker, the message cut-off and the pending entry, so a later resend
    // still dates the deletion from this moment.
    const qint64 at = m_ctx.now();
    TaskScope &tasks = m_ctx.tasks;
    co_await guarded(tasks, wipeConversation(peer, at, std::nullopt));
    if (m_ctx.isSelf(peer) || m_ctx.database->isClosed())
        co_return;
    if (!m_ctx.initialized || !m_ctx.sessionReady) {
        // Sent at the next negotiated stream, before the server's list is read.
        co_await guarded(tasks, m_ctx.database->addPendingServerDeletion(peer, at));
        co_return;
    }
    // The local wipe is already done, so a failure of the server step is logged and does not fail
    // the whole deletion.
    try {
        const DeleteAnswer answer = co_await guarded(tasks, requestServerDeletion(peer, at));
        if (answer == DeleteAnswer::NoReply && !m_ctx.database->isClosed())
            co_await guarded(tasks, m_ctx.database->addPendingServerDeletion(peer, at));
    } catch (const std::exception &e) {
        m_ctx.logger->warning(QStringLiteral("[deleteConversation] ") + peer +
                              QStringLiteral(" failed: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> XmppDeletionSync::sendPendingServerDeletions()
{
    TaskScope &tasks = m_ctx.tasks;
    const auto pending = co_await guarded(tasks, m_ctx.database->pendingServerDeletions());
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        // Tested for each entry because the previous request waited; entries not reached stay
        // stored for the next sync.
        if (!m_ctx.sessionReady || m_ctx.database->isClosed())
            co_return;
        const QString peer = it.key();
        const DeleteAnswer answer =
            co_await guarded(tasks, requestServerDeletion(peer, it.value()));
        if (m_ctx.database->isClosed())
            co_return;
        // A refusal clears the entry too, or the same rejected request would go out with every
        // sync.
        if (answer != DeleteAnswer::NoReply)
            co_await guarded(tasks, m_ctx.database->clearPendingServerDeletion(peer));
    }
}

QCoro::Task<void> XmppDeletionSync::syncDeletedConversationsFromServer()
{
    if (!m_ctx.initialized || !m_ctx.sessionReady || m_ctx.database->isClosed())
        co_return;
    TaskScope &tasks = m_ctx.tasks;
    try {
        co_await guarded(tasks, sendPendingServerDeletions());
        if (!m_ctx.sessionReady || m_ctx.database->isClosed())
            co_return;
        // Deletions made from here on are newer than the list and must survive its reconcile.
        const qint64 listRequestedAt = m_ctx.now();
        const quint64 deletionsBeforeList = m_deletionSeq;
        const std::optional<xmpp::XmlElement> reply = co_await guarded(
            tasks,
            m_ctx.sendIq(
                stanzas::conversationDelete::listRequest(m_ctx.newId(), m_ctx.ownBareJid())));
        // Without a usable list nothing is reconciled: treating it as empty would clear markers
        // the server may still hold.
        if (!reply || reply->attribute(QStringLiteral("type")) == QLatin1String("error"))
            co_return;
        const auto list = stanzas::conversationDelete::listed(*reply);
        if (!list)
            co_return;
        QSet<QString> listed;
        for (const stanzas::conversationDelete::Listed &item : *list) {
            const auto peer = conversationPeerFromDeleted(item.conversationId, m_ctx.ownBareJid());
            if (!peer)
                continue;
            // Added before the database decides whether to wipe, so a listed deletion that was
            // already applied keeps its marker as well.
            listed.insert(m_ctx.normalizeJid(*peer));
            const qint64 revision = item.revision.value_or(0);
            // A listed deletion without a time is dated now, so its wipe covers everything stored
            // up to this moment.
            const qint64 at = item.deletedAt.value_or(m_ctx.now());
            if (m_ctx.database->isClosed())
                co_return;
            if (co_await guarded(tasks,
                                 m_ctx.database->shouldApplyServerDeletion(*peer, at, revision)))
                co_await guarded(tasks, wipeConversation(*peer, at, revision));
        }
        m_serverDeletedPeers = listed;
        m_serverDeletionsSynced = true;
        // Deletions the server has not confirmed yet keep their markers.
        QSet<QString> keep = listed;
        const auto pending = co_await guarded(tasks, m_ctx.database->pendingServerDeletions());
        for (auto it = pending.begin(); it != pending.end(); ++it)
            keep.insert(it.key());
        // A deletion begun before the list request may have reached the server after it: its
        // marker is older than the request, yet the list cannot name it.
        for (auto it = m_deletionsRunning.cbegin(); it != m_deletionsRunning.cend(); ++it)
            keep.insert(it.key());
        // If the number was 4 before the request, a deletion that ended as 5 is kept, while 3 or 4
        // is dropped: it ended before the request, so the list speaks for it. This also keeps the
        // map from growing.
        for (auto it = m_deletionEndedAt.begin(); it != m_deletionEndedAt.end();) {
            if (it.value() > deletionsBeforeList) {
                keep.insert(it.key());
                ++it;
            } else {
                it = m_deletionEndedAt.erase(it);
            }
        }
        if (!m_ctx.database->isClosed())
            co_await guarded(tasks,
                             m_ctx.database->clearLocalDeletionsExcept(keep, listRequestedAt));
    } catch (const std::exception &e) {
        m_ctx.logger->warning(QStringLiteral("[syncDeletedConversations] ") +
                              QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> XmppDeletionSync::reconcileLocalDeletion(QString jid)
{
    const QString peer = m_ctx.normalizeJid(jid);
    // Until a sync has read a list, the empty set says nothing about the server, so no marker may
    // be cleared on its account.
    if (!m_serverDeletionsSynced || m_serverDeletedPeers.contains(peer) ||
        m_ctx.database->isClosed())
        co_return;
    const bool deleted = co_await guarded(m_ctx.tasks, m_ctx.database->isConversationDeleted(peer));
    if (deleted)
        co_await guarded(m_ctx.tasks, m_ctx.database->clearConversationDeleted(peer));
}

QCoro::Task<bool> XmppDeletionSync::applyDeletionNotice(XmppEvent event)
{
    // The sender is the fallback, so a notice that names only our own address is taken to mean the
    // conversation with its sender.
    const auto peer = conversationPeerFromDeleted(event.peer, event.originId);
    if (!peer || peer->isEmpty())
        co_return false;
    const QString own = m_ctx.ownBareJid();
    const QString domain = domainOf(own);
    const QString sender = event.originId ? m_ctx.normalizeJid(*event.originId) : QString();
    const QString rawSender = event.originId.value_or(QString()).trimmed();
    // Our side is a notice without a sender, from our own account, or from the bare domain of our
    // server.
    const bool fromOwnSide =
        rawSender.isEmpty() || sender == own || rawSender.compare(domain, Qt::CaseInsensitive) == 0;
    const bool fromPeer = !fromOwnSide && sender == m_ctx.normalizeJid(*peer);
    // Anyone else is turned away: a third party must not delete a conversation it has no part in.
    if (!fromOwnSide && !fromPeer)
        co_return false;

    // A notice our server kept for us carries the time it got it: later messages from the peer
    // are newer than the deletion, though we read them at the same moment.
    const qint64 arrived = event.timestamp ? std::min(*event.timestamp, m_ctx.now()) : m_ctx.now();
    qint64 at = event.deletedAt.value_or(arrived);
    std::optional<qint64> revision = event.revision;
    // For a notice that arrived at 1000, a peer's time of 5000 becomes 1000, while 800 stays 800.
    // With the revision dropped, the check below sees 0 and the marker gets none.
    if (fromPeer) {
        // A peer cannot date a deletion past its arrival nor outbid the server's revisions.
        at = std::min(at, arrived);
        revision.reset();
    }
    if (m_ctx.database->isClosed())
        co_return false;
    if (!(co_await guarded(
            m_ctx.tasks,
            m_ctx.database->shouldApplyServerDeletion(*peer, at, revision.value_or(0)))))
        co_return false;
    co_await guarded(m_ctx.tasks, wipeConversation(*peer, at, revision));
    co_return true;
}

} // namespace morvex
