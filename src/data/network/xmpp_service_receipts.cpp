// Delivery receipts, displayed markers, chat states and the read sync between the own devices:
// what we send, and how received ones raise the delivery status of our messages.

#include "data/local/chat_database.h"
#include "data/network/stanza_builder.h"
#include "data/network/stanza_namespaces.h"
#include "data/network/xmpp_service.h"
#include "domain/jid_helpers.h"
#include "xmpp/client.h"

namespace morvex {

namespace {

// An element name cannot be escaped, so only the known chat states go out.
bool isChatState(const QString &state)
{
    // The comparison is exact, case included: "composing" passes, "Composing" does not.
    static const QStringList known {QStringLiteral("active"), QStringLiteral("composing"),
                                    QStringLiteral("paused"), QStringLiteral("inactive"),
                                    QStringLiteral("gone")};
    return known.contains(state);
}

} // namespace

// Without a ready session the receipt is dropped, not queued. The three values go into one arg
// call, which replaces them in a single pass, so a "%2" inside an address is not taken for a
// placeholder.
void XmppService::sendReceipt(const QString &peer, const QString &id)
{
    if (!m_initialized || !m_sessionReady || !m_client)
        return;
    m_client->sendRaw(
        QStringLiteral("<message to=\"%1\"><received xmlns=\"%2\" id=\"%3\"/></message>")
            .arg(escapeXmlAttr(peer), QString(ns::receipts), escapeXmlAttr(id)));
}

// Does two separate things: the marker for the peer goes out only if read markers are on, while
// the read sync is started either way.
void XmppService::markRead(const QString &peer, const QString &id)
{
    if (!m_initialized || !m_sessionReady || !m_client)
        return;
    if (m_readMarkers)
        m_client->sendRaw(QStringLiteral("<message to=\"%1\" type=\"chat\" id=\"%2\"><displayed "
                                         "xmlns=\"%3\" id=\"%4\"/></message>")
                              .arg(escapeXmlAttr(peer), escapeXmlAttr(newId()),
                                   QString(ns::chatMarkers), escapeXmlAttr(id)));
    const auto self = m_tasks.guard(this);
    // The lambda captures nothing and takes its data as parameters. Parameters are copied into the
    // coroutine's frame, whereas captures would die with the lambda when markRead returns, while
    // the task may still be waiting.
    auto fanout = [](GuardedPtr<XmppService> self, QString peer) -> QCoro::Task<void> {
        try {
            co_await self->fanoutRead(peer);
        } catch (const std::exception &e) {
            if (self)
                self->logger().warning(QStringLiteral("[receipts] read sync failed: %1")
                                           .arg(QString::fromUtf8(e.what())));
        }
    };
    m_tasks.spawn("[receipts] read sync", fanout(self, peer));
}

QCoro::Task<void> XmppService::fanoutRead(QString peer)
{
    if (!m_initialized || !m_sessionReady || m_database->isClosed())
        co_return;
    const QString jid = normalizeJid(peer);
    // An address without "@", such as a bare domain, has no read sync.
    if (jid.isEmpty() || !jid.contains(QLatin1Char('@')))
        co_return;
    const auto self = m_tasks.guard(this);
    const int badge = co_await m_database->unreadTotal(jid);
    // The session may have ended during the database query, so it is checked again along with the
    // client.
    if (!self || !m_sessionReady || !m_client)
        co_return;
    // The reply is of no interest.
    if (const auto iq = pushSyncReadIq(badge, jid, newId()))
        m_client->sendRaw(*iq);
}

QCoro::Task<bool> XmppService::applyRemoteRead(QString jid)
{
    co_return co_await applyOwnRead(std::move(jid));
}

// A state that is not in the known list is dropped without a word, as is one addressed to
// ourselves.
void XmppService::sendChatState(const QString &peer, const QString &state)
{
    if (!m_initialized || !m_sessionReady || !m_client || isSelf(peer) || !isChatState(state))
        return;
    m_client->sendRaw(
        QStringLiteral("<message to=\"%1\" type=\"chat\" id=\"%2\"><%3 "
                       "xmlns=\"%4\"/></message>")
            .arg(escapeXmlAttr(peer), escapeXmlAttr(newId()), state, QString(ns::chatStates)));
}

// The key must be a normalised address, as applyOwnRead stores it. No value means that no own read
// has been noted for the chat, which is not the same as a mark at 0.
std::optional<qint64> XmppService::readUpTo(const QString &bare) const
{
    const auto it = m_readUpTo.constFind(bare);
    if (it == m_readUpTo.constEnd())
        return std::nullopt;
    return *it;
}

// Has two modes. Without upTo the chat was read just now and is marked read as a whole; with upTo
// only messages up to that time are. True means the read was carried out, not that some message
// changed.
QCoro::Task<bool> XmppService::applyOwnRead(QString jid, std::optional<qint64> upTo)
{
    if (!jid.contains(QLatin1Char('@')) || m_database->isClosed())
        co_return false;
    const QString bare = normalizeJid(jid);
    const auto self = m_tasks.guard(this);
    if (upTo) {
        // A replayed read covers what was there when it happened, not what came since.
        m_readUpTo.insert(bare, std::max(*upTo, m_readUpTo.value(bare, *upTo)));
        co_await m_database->markIncomingReadUpTo(bare, *upTo);
        if (!self)
            co_return false;
    } else {
        // Only this branch also marks the session read: after a replayed read, newer messages may
        // still be unread.
        m_readUpTo.insert(bare, now());
        co_await m_database->markIncomingRead(bare);
        if (!self)
            co_return false;
        co_await m_database->setSessionRead(bare);
        if (!self)
            co_return false;
    }
    co_await pushClearChat(bare);
    co_return true;
}

// Turns a replayed marker from an own device into a time. If the message it names is stored, that
// message's timestamp counts, else the time of the event: a message of 1000 with a marker of 1500
// gives 1000, an unknown message gives 1500.
QCoro::Task<bool> XmppService::applyReplayedOwnRead(XmppEvent event)
{
    if (!event.peer || !event.peer->contains(QLatin1Char('@')))
        co_return false;
    const QString bare = normalizeJid(*event.peer);
    MessageScope scope;
    scope.chatJid = bare;
    scope.isOutgoing = false;
    scope.fromJid = bare;
    const auto self = m_tasks.guard(this);
    const auto target = co_await findByReceiptId(event.stanzaId, scope);
    if (!self)
        co_return false;
    const std::optional<qint64> upTo =
        target ? std::optional<qint64>(target->timestamp) : event.timestamp;
    // Without a known message or a time there is nothing it can safely cover.
    if (!upTo)
        co_return false;
    co_return co_await applyOwnRead(bare, upTo);
}

// Tries the id as a local id first and as a stanza id only if that finds nothing. The scope
// applies to both lookups, so an equal id outside it does not match.
QCoro::Task<std::optional<ChatMessage>>
XmppService::findByReceiptId(std::optional<QString> id, std::optional<MessageScope> scope)
{
    if (!id || id->isEmpty() || m_database->isClosed())
        co_return std::nullopt;
    const auto self = m_tasks.guard(this);
    auto byLocal = co_await m_database->getByLocalId(*id, scope);
    if (byLocal || !self)
        co_return byLocal;
    co_return co_await m_database->getByStanzaId(*id, scope);
}

QCoro::Task<bool> XmppService::applyReceipt(XmppEvent event, qint64 status)
{
    if (!event.peer || !event.peer->contains(QLatin1Char('@')))
        co_return false;
    // A receipt or marker speaks for the messages its sender received: in that conversation,
    // written by the other side.
    MessageScope scope;
    // A receipt from the peer has outgoing false and looks for our own message, so isOutgoing
    // becomes true. One sent by us looks for a message the peer wrote.
    scope.chatJid = bareJid(*event.peer);
    scope.isOutgoing = !event.outgoing;
    scope.fromJid = event.outgoing ? scope.chatJid : ownBareJid();
    const auto self = m_tasks.guard(this);
    auto target = co_await findByReceiptId(event.stanzaId, scope);
    // If raiseDeliveryStatus returns false the row is not written, and the false result keeps
    // flushArchiveReceipts from remembering the id.
    if (!self || !target || !target->raiseDeliveryStatus(status))
        co_return false;
    co_await m_database->upsertMessage(*target);
    co_return true;
}

void XmppService::queueArchiveReceipt(const XmppEvent &event)
{
    if (shouldSkipArchiveReceipt(event))
        return;
    m_archiveReceiptQueue.append(event);
    // Each new one pushes the flush back, so that a page of replayed receipts is one batch.
    const auto self = m_tasks.guard(this);
    m_archiveReceiptTimer.start(kArchiveReceiptDelay, [self]() {
        // The timer may fire after the service is gone, so the callback tests the guard before
        // touching a member.
        if (!self)
            return;
        auto run = [](GuardedPtr<XmppService> self) -> QCoro::Task<void> {
            try {
                co_await self->flushArchiveReceipts();
            } catch (const std::exception &e) {
                if (self)
                    self->logger().warning(QStringLiteral("[receipts] archive batch failed: %1")
                                               .arg(QString::fromUtf8(e.what())));
            }
        };
        self->m_tasks.spawn("[receipts] archive batch", run(self));
    });
}

// True means there is nothing to do: the event has no id, or its id is in the set for its type. An
// id known only as delivered skips another receipt but lets a displayed marker through. A set that
// is not loaded skips nothing.
bool XmppService::shouldSkipArchiveReceipt(const XmppEvent &event) const
{
    if (!event.stanzaId || event.stanzaId->isEmpty())
        return true;
    const auto &cache =
        event.type == XmppEventType::displayed ? m_displayedReceiptIds : m_deliveredReceiptIds;
    return cache && cache->contains(*event.stanzaId);
}

// A displayed id goes into both sets, a received one only into the delivered set. A set that is
// not loaded stays so and is not started here.
void XmppService::rememberReceiptId(const QString &id, XmppEventType type)
{
    if (type == XmppEventType::displayed && m_displayedReceiptIds)
        m_displayedReceiptIds->insert(id);
    // A read message is a delivered one too.
    if (m_deliveredReceiptIds)
        m_deliveredReceiptIds->insert(id);
}

QCoro::Task<void> XmppService::flushArchiveReceipts()
{
    m_archiveReceiptTimer.cancel();
    if (m_archiveReceiptQueue.isEmpty())
        co_return;
    // Takes the whole queue at once. Events arriving during the waits below land in a fresh list
    // with its own timer, and the references into batch stay valid.
    const QList<XmppEvent> batch = std::exchange(m_archiveReceiptQueue, {});
    const auto self = m_tasks.guard(this);
    QSet<QString> seen;
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const XmppEvent &event = batch.at(i);
        // The skip test runs again because the sets may have been loaded or extended since the
        // event was queued.
        if (!event.stanzaId || event.stanzaId->isEmpty() || seen.contains(*event.stanzaId) ||
            shouldSkipArchiveReceipt(event))
            continue;
        const QString id = *event.stanzaId;
        // The first receipt or marker for a message in a batch is the one applied.
        seen.insert(id);
        bool applied = false;
        // A displayed marker we sent ourselves means another own device read the chat. One from
        // the peer raises our message to 2, and the remaining events raise to 1.
        if (event.type == XmppEventType::displayed && event.outgoing)
            applied = co_await applyReplayedOwnRead(event);
        else if (event.type == XmppEventType::displayed)
            applied = co_await applyReceipt(event, 2);
        else
            applied = co_await applyReceipt(event, 1);
        if (!self)
            co_return;
        // An id whose event changed nothing is not remembered, so a later replay can try again,
        // for instance once its message is stored.
        if (applied)
            rememberReceiptId(id, event.type);
        // Pauses at index 40, 80 and so on, unless that entry was skipped above, so that a long
        // batch does not hold the thread in one go.
        if (i > 0 && i % 40 == 0) {
            co_await m_scheduler->sleep(std::chrono::milliseconds(0));
            if (!self)
                co_return;
        }
    }
}

// Loads the sets with the same levels applyReceipt uses, 1 and 2. While the second query runs only
// the delivered set may be loaded, and displayed markers are then simply not skipped.
QCoro::Task<void> XmppService::warmReceiptSkipCaches()
{
    if (m_database->isClosed())
        co_return;
    const auto self = m_tasks.guard(this);
    auto delivered = co_await m_database->outgoingReceiptIdsAtOrAbove(1);
    if (!self)
        co_return;
    m_deliveredReceiptIds = std::move(delivered);
    auto displayed = co_await m_database->outgoingReceiptIdsAtOrAbove(2);
    if (!self)
        co_return;
    m_displayedReceiptIds = std::move(displayed);
}

// Resets to "not loaded", not to empty sets: rememberReceiptId then collects nothing until the
// sets are loaded again.
void XmppService::clearReceiptSkipCaches()
{
    m_deliveredReceiptIds.reset();
    m_displayedReceiptIds.reset();
}

} // namespace morvex
