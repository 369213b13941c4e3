// Delivery receipts, displayed markers, chat states and the read sync between the own devices:
// what we send, and how received ones raise the delivery status of our messages.

#include "data/network/features/xmpp_receipts.h"
#include "data/local/chat_database.h"
#include "data/network/features/morvex_push.h"
#include "data/network/stanzas/chat_markers.h"
#include "data/network/stanzas/chat_states.h"
#include "data/network/stanzas/push.h"
#include "data/network/stanzas/receipts.h"
#include "domain/jid_helpers.h"
#include "xmpp/client.h"

namespace morvex {

XmppReceipts::XmppReceipts(XmppServiceContext &context) : m_ctx(context) { }

void XmppReceipts::sendReceipt(const QString &peer, const QString &id)
{
    // A receipt is dropped, not queued, when no session is ready to carry it.
    if (!m_ctx.initialized || !m_ctx.sessionReady || !m_ctx.client)
        return;
    m_ctx.client->sendRaw(stanzas::receipts::receiptStanza(peer, id));
}

void XmppReceipts::markRead(const QString &peer, const QString &id)
{
    if (!m_ctx.initialized || !m_ctx.sessionReady || !m_ctx.client)
        return;
    // The setting governs only the marker sent to the peer; the sync between the own devices below
    // runs either way.
    if (m_readMarkers)
        m_ctx.client->sendRaw(stanzas::markers::displayedStanza(peer, m_ctx.newId(), id));
    m_ctx.tasks.spawn("[receipts] read sync", fanoutReadLogged(peer));
}

// Takes the peer by value because the task runs on after markRead has returned and its reference
// may be gone. As nobody awaits this task, an exception ends here in the log.
QCoro::Task<void> XmppReceipts::fanoutReadLogged(QString peer)
{
    try {
        co_await guarded(m_ctx.tasks, fanoutRead(std::move(peer)));
    } catch (const std::exception &e) {
        m_ctx.logger->warning(
            QStringLiteral("[receipts] read sync failed: %1").arg(QString::fromUtf8(e.what())));
    }
}

QCoro::Task<void> XmppReceipts::fanoutRead(QString peer)
{
    if (!m_ctx.initialized || !m_ctx.sessionReady || m_ctx.database->isClosed())
        co_return;
    const QString jid = m_ctx.normalizeJid(peer);
    if (jid.isEmpty() || !jid.contains(QLatin1Char('@')))
        co_return;
    const int badge = co_await guarded(m_ctx.tasks, m_ctx.database->unreadTotal(jid));
    // The session may have ended while the store was counting, so the state checked at the top is
    // checked again before the client is used.
    if (!m_ctx.sessionReady || !m_ctx.client)
        co_return;
    // The reply is of no interest.
    m_ctx.client->sendRaw(stanzas::push::syncReadRequest(badge, jid, m_ctx.newId()));
}

// Passes no time, so applyOwnRead takes its live branch and marks the whole conversation read as
// of now.
QCoro::Task<bool> XmppReceipts::applyRemoteRead(QString jid)
{
    co_return co_await guarded(m_ctx.tasks, applyOwnRead(std::move(jid)));
}

void XmppReceipts::sendChatState(const QString &peer, const QString &state)
{
    // Besides needing a ready session, a state is not sent to the own account, nor when its name
    // is not a known chat state.
    if (!m_ctx.initialized || !m_ctx.sessionReady || !m_ctx.client || m_ctx.isSelf(peer) ||
        !stanzas::chatStates::isState(state))
        return;
    if (const auto message = stanzas::chatStates::stanza(peer, m_ctx.newId(), state))
        m_ctx.client->sendRaw(*message);
}

std::optional<qint64> XmppReceipts::readUpTo(const QString &bare) const
{
    const auto it = m_readUpTo.constFind(bare);
    if (it == m_readUpTo.constEnd())
        return std::nullopt;
    return *it;
}

// With upTo, only incoming messages up to that time are marked read; without it the whole
// conversation is, and its session entry too. False means that the address has no '@' or the store
// is closed, and nothing was changed.
QCoro::Task<bool> XmppReceipts::applyOwnRead(QString jid, std::optional<qint64> upTo)
{
    if (!jid.contains(QLatin1Char('@')) || m_ctx.database->isClosed())
        co_return false;
    const QString bare = m_ctx.normalizeJid(jid);
    TaskScope &tasks = m_ctx.tasks;
    // The remembered time only moves forward: with 500 remembered, a replayed read up to 300
    // leaves 500, though the store is still asked to mark up to 300. With nothing remembered, the
    // default passed to value() makes the result upTo itself.
    if (upTo) {
        // A replayed read covers what was there when it happened, not what came since.
        m_readUpTo.insert(bare, std::max(*upTo, m_readUpTo.value(bare, *upTo)));
        co_await guarded(tasks, m_ctx.database->markIncomingReadUpTo(bare, *upTo));
    } else {
        m_readUpTo.insert(bare, m_ctx.now());
        co_await guarded(tasks, m_ctx.database->markIncomingRead(bare));
        co_await guarded(tasks, m_ctx.database->setSessionRead(bare));
    }
    co_await guarded(tasks, MorvexPush::clearChat(bare));
    co_return true;
}

// Turns an archived read from another own device into a time limit. If the marker names a stored
// message with time 700 and the event itself has time 900, the read covers messages up to 700; 900
// counts only when that message is not found.
QCoro::Task<bool> XmppReceipts::applyReplayedOwnRead(XmppEvent event)
{
    if (!event.peer || !event.peer->contains(QLatin1Char('@')))
        co_return false;
    const QString bare = m_ctx.normalizeJid(*event.peer);
    // The own account read what the peer wrote, so the id is looked up among incoming messages
    // from the peer in that chat.
    MessageScope scope;
    scope.chatJid = bare;
    scope.isOutgoing = false;
    scope.fromJid = bare;
    const auto target = co_await guarded(m_ctx.tasks, findByReceiptId(event.stanzaId, scope));
    const std::optional<qint64> upTo =
        target ? std::optional<qint64>(target->timestamp) : event.timestamp;
    // Without a known message or a time there is nothing it can safely cover.
    if (!upTo)
        co_return false;
    co_return co_await guarded(m_ctx.tasks, applyOwnRead(bare, upTo));
}

QCoro::Task<std::optional<ChatMessage>>
XmppReceipts::findByReceiptId(std::optional<QString> id, std::optional<MessageScope> scope)
{
    if (!id || id->isEmpty() || m_ctx.database->isClosed())
        co_return std::nullopt;
    // The local id wins; the stanza id is tried only when no message in the scope has that local
    // id.
    auto byLocal = co_await guarded(m_ctx.tasks, m_ctx.database->getByLocalId(*id, scope));
    if (byLocal)
        co_return byLocal;
    co_return co_await guarded(m_ctx.tasks, m_ctx.database->getByStanzaId(*id, scope));
}

// The status is 1 for delivered and 2 for displayed. The result is true only when a matching
// message was found, its status rose and the row was written; the archive batch remembers an id
// only then.
QCoro::Task<bool> XmppReceipts::applyReceipt(XmppEvent event, qint64 status)
{
    if (!event.peer || !event.peer->contains(QLatin1Char('@')))
        co_return false;
    // This shortcut holds for status 1 alone: a displayed marker can still raise a message already
    // known to be sent, so it goes on to the store.
    if (status == 1 && event.stanzaId && m_knownSent && m_knownSent(*event.stanzaId))
        co_return false;
    // A receipt or marker speaks for the messages its sender received: in that conversation,
    // written by the other side.
    MessageScope scope;
    scope.chatJid = bareJid(*event.peer);
    // The direction is flipped between the event and its target. A receipt from the peer (outgoing
    // false) looks for an outgoing message written by the own account; one sent by the own account
    // looks for an incoming message written by the peer.
    scope.isOutgoing = !event.outgoing;
    scope.fromJid = event.outgoing ? scope.chatJid : m_ctx.ownBareJid();
    auto target = co_await guarded(m_ctx.tasks, findByReceiptId(event.stanzaId, scope));
    if (!target || !target->raiseDeliveryStatus(status))
        co_return false;
    co_await guarded(m_ctx.tasks, m_ctx.database->upsertMessage(*target));
    co_return true;
}

// Skips known ids early to keep the queue short. The flush checks again, because an id can become
// known while its event waits.
void XmppReceipts::queueArchiveReceipt(const XmppEvent &event)
{
    if (shouldSkipArchiveReceipt(event))
        return;
    m_archiveReceiptQueue.append(event);
    // Each new one pushes the flush back, so that a page of replayed receipts is one batch.
    const auto self = m_ctx.tasks.guard(this);
    m_archiveReceiptTimer.start(kArchiveReceiptDelay, [self]() {
        // The store may be gone with the closed scope: the batch must not even start.
        if (self)
            self->m_ctx.tasks.spawn("[receipts] archive batch", self->flushArchiveReceiptsLogged());
    });
}

QCoro::Task<void> XmppReceipts::flushArchiveReceiptsLogged()
{
    try {
        co_await guarded(m_ctx.tasks, flushArchiveReceipts());
    } catch (const std::exception &e) {
        m_ctx.logger->warning(
            QStringLiteral("[receipts] archive batch failed: %1").arg(QString::fromUtf8(e.what())));
    }
}

bool XmppReceipts::shouldSkipArchiveReceipt(const XmppEvent &event) const
{
    if (!event.stanzaId || event.stanzaId->isEmpty())
        return true;
    // A cache that is not loaded skips nothing, so each receipt then goes through the store.
    const auto &cache =
        event.type == XmppEventType::displayed ? m_displayedReceiptIds : m_deliveredReceiptIds;
    return cache && cache->contains(*event.stanzaId);
}

// A displayed id enters both sets, so a later delivery receipt for it is skipped too. A delivered
// id enters only the delivered set, which leaves a later displayed marker free to raise the status
// further.
void XmppReceipts::rememberReceiptId(const QString &id, XmppEventType type)
{
    if (type == XmppEventType::displayed && m_displayedReceiptIds)
        m_displayedReceiptIds->insert(id);
    // A read message is a delivered one too.
    if (m_deliveredReceiptIds)
        m_deliveredReceiptIds->insert(id);
}

QCoro::Task<void> XmppReceipts::flushArchiveReceipts()
{
    // The flush can also be called directly, so a pending timer is stopped before it starts a
    // second one for the same events.
    m_archiveReceiptTimer.cancel();
    if (m_archiveReceiptQueue.isEmpty())
        co_return;
    // The queue is emptied before the first wait: receipts arriving while this batch is applied
    // collect in a new one, and the loop's references into the batch stay valid.
    const QList<XmppEvent> batch = std::exchange(m_archiveReceiptQueue, {});
    TaskScope &tasks = m_ctx.tasks;
    QSet<QString> seen;
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const XmppEvent &event = batch.at(i);
        if (!event.stanzaId || event.stanzaId->isEmpty() || seen.contains(*event.stanzaId) ||
            shouldSkipArchiveReceipt(event))
            continue;
        const QString id = *event.stanzaId;
        // The first receipt or marker for a message in a batch is the one applied.
        seen.insert(id);
        bool applied = false;
        // A displayed marker sent by the own account is a read on another own device and marks the
        // peer's messages; the other events raise a delivery status.
        if (event.type == XmppEventType::displayed && event.outgoing)
            applied = co_await guarded(tasks, applyReplayedOwnRead(event));
        else if (event.type == XmppEventType::displayed)
            applied = co_await guarded(tasks, applyReceipt(event, 2));
        else
            applied = co_await guarded(tasks, applyReceipt(event, 1));
        if (applied)
            rememberReceiptId(id, event.type);
        // A long batch pauses for zero milliseconds after entries such as 40 and 80, giving other
        // work a turn.
        if (i > 0 && i % 40 == 0)
            co_await guarded(tasks, m_ctx.scheduler.sleep(std::chrono::milliseconds(0)));
    }
}

// Loads the ids of outgoing messages whose status is already at least 1, then those at least 2.
// Each set replaces its cache only once its query has returned.
QCoro::Task<void> XmppReceipts::warmReceiptSkipCaches()
{
    if (m_ctx.database->isClosed())
        co_return;
    auto delivered = co_await guarded(m_ctx.tasks, m_ctx.database->outgoingReceiptIdsAtOrAbove(1));
    m_deliveredReceiptIds = std::move(delivered);
    auto displayed = co_await guarded(m_ctx.tasks, m_ctx.database->outgoingReceiptIdsAtOrAbove(2));
    m_displayedReceiptIds = std::move(displayed);
}

void XmppReceipts::clearReceiptSkipCaches()
{
    // Unset differs from empty: rememberReceiptId adds nothing to an unset cache until it is
    // warmed again.
    m_deliveredReceiptIds.reset();
    m_displayedReceiptIds.reset();
}

} // namespace morvex
