// Received messages: every message stanza is parsed into at most one event, whose effect is
// stored before the event is published. Decides new / duplicate / echo / silent edit, counts
// unread messages, applies corrections and retractions, and keeps the peers' typing states.
#include "data/network/features/xmpp_incoming.h"

#include "async/scheduler.h"
#include "crypto/open_pgp_service.h"
#include "data/local/chat_database.h"
#include "data/network/features/morvex_push.h"
#include "data/network/stanza_parser.h"
#include "data/network/features/xmpp_receipts.h"
#include "data/network/features/xmpp_store_health.h"
#include "domain/jid_helpers.h"
#include "domain/url_helpers.h"
#include "xmpp/client.h"
#include "xmpp/stanza.h"

#include <QScopeGuard>
#include <QUuid>

#include <exception>

namespace morvex {

using namespace std::chrono_literals;

namespace {

constexpr qint64 kChatStateQuietAfterReadyMs = 8000;

bool hasAt(const std::optional<QString> &peer)
{
    return peer && peer->contains(QLatin1Char('@'));
}

// A detached task: a failure ends that one piece of work and is logged, never thrown further.
QCoro::Task<void> detached(QCoro::Task<void> task, GuardedPtr<XmppIncoming> self, const char *what)
{
    try {
        co_await guarded(self, std::move(task));
    } catch (const std::exception &e) {
        self->logger().warning(QStringLiteral("[incoming] %1 failed: %2")
                                   .arg(QLatin1String(what), QString::fromUtf8(e.what())));
    }
}

QCoro::Task<std::optional<QString>> noPlaintext()
{
    co_return std::nullopt;
}

// A silent edit through a new copy: the first one marks the row edited, keeping an edit time.
void markEdited(ChatMessage &m, qint64 nowMs)
{
    if (m.isEdited)
        return;
    m.isEdited = true;
    if (!m.editedAt)
        m.editedAt = nowMs;
}

} // namespace

XmppIncoming::XmppIncoming(XmppServiceContext &context, Session session, Archive archive,
                           XmppStoreHealth &health)
    : m_ctx(context), m_session(std::move(session)), m_archive(std::move(archive)), m_health(health)
{ }

// One storing chain per conversation: copies of one message can differ in origin id or stanza id
// (a resend after a lost acknowledgement gets a new stanza id), and two copies prepared at once
// would both count as unread. Archive rounds take the chains of their conversations too.
QString XmppIncoming::persistChainKey(const XmppEvent &event)
{
    return bareJid(event.peer.value_or(QString()));
}

void XmppIncoming::onMessageStanza(const xmpp::XmlElement &stanza, xmpp::InboundTicket ticket)
{
    m_ctx.tasks.spawn("[incoming] stanza", receiveStanza(stanza, std::move(ticket)));
}

QString XmppIncoming::arrivalOrderKey(const xmpp::XmlElement &stanza) const
{
    const QString from = bareJid(stanza.attribute(QStringLiteral("from")));
    return (from.isEmpty() ? m_ctx.ownBareJid() : from).toLower();
}

QCoro::Task<void> XmppIncoming::receiveStanza(xmpp::XmlElement stanza, xmpp::InboundTicket ticket)
{
    const auto self = m_ctx.tasks.guard(this);
    const qint64 receivedAt = m_ctx.now();
    std::shared_ptr<void> archiveParse = m_archive.trackParse(stanza);
    // The place among the sender's arrivals, taken before a decryption can finish out of turn.
    // It is given up however this ends; the next arrival waits for it, and this one for the one
    // before, so that every earlier arrival has been handed on first.
    const QString arrivalKey = arrivalOrderKey(stanza);
    const QPointer<Completer> before = m_arrivalTails.value(arrivalKey);
    CompleteOnExit place(new Completer(m_ctx.owner));
    m_arrivalTails.insert(arrivalKey, place.completer());
    const auto leave = qScopeGuard([self, arrivalKey, mine = place.completer()]() {
        if (self && self->m_arrivalTails.value(arrivalKey) == mine)
            self->m_arrivalTails.remove(arrivalKey);
    });
    StanzaParserContext ctx;
    ctx.ownBareJid = m_ctx.ownBareJid();
    if (m_session.pgp) {
        ctx.decrypt = [self](QString cipher, QString sender) {
            return self ? self->m_session.decrypt(std::move(cipher), std::move(sender))
                        : noPlaintext();
        };
    }
    std::optional<XmppEvent> event;
    std::optional<QString> unreadable;
    try {
        const StanzaParser parser(std::move(ctx));
        event = co_await guarded(self, parser.fromMessage(std::move(stanza)));
    } catch (const std::exception &e) {
        unreadable = QString::fromUtf8(e.what());
    }
    // An earlier arrival that never finishes holds this one back only so long.
    if (before && !before->isCompleted())
        co_await guarded(self, waitForCompleter(before, m_ctx.scheduler, kArrivalOrderWait));
    if (unreadable) {
        m_ctx.logger->warning(
            QStringLiteral("[incoming] unreadable message dropped: %1").arg(*unreadable));
        // It will not read better when the server sends it again.
        ticket.done();
        co_return;
    }
    if (!event) {
        ticket.done();
        co_return;
    }
    m_archive.noteEvent(*event);
    if (m_health.holding()) {
        // The store cannot take it: the server keeps it, and the gap fill brings it. A typing
        // state is only of the moment.
        if (event->type == XmppEventType::chatState) {
            ticket.done();
        } else {
            oweReceipt(*event);
            m_health.hold(std::move(ticket));
        }
        co_return;
    }
    // Started at once: an archived message is queued for storing, and a live one holds its
    // conversation's storing chain, before the parse counts done and the next arrival goes on.
    auto handling = handleReceived(std::move(*event), std::move(ticket), receivedAt, archiveParse);
    archiveParse.reset();
    place.complete();
    co_await guarded(self, std::move(handling));
}

QCoro::Task<void> XmppIncoming::handleReceived(XmppEvent event, xmpp::InboundTicket ticket,
                                               qint64 receivedAt, std::weak_ptr<void> archiveResult)
{
    // A delayed copy carries its time; a live one was sent about when it arrived.
    const qint64 from = std::min(receivedAt, event.timestamp.value_or(receivedAt));
    const XmppEvent received = event;
    try {
        co_await guarded(m_ctx.tasks,
                         handleIncoming(std::move(event), ticket, std::move(archiveResult)));
    } catch (const StoreError &e) {
        if (m_ctx.database->isClosed())
            co_return;
        oweReceipt(received);
        m_health.reportFailure(from, e.message(), {ticket});
    } catch (const std::exception &e) {
        m_ctx.logger->warning(QStringLiteral("[incoming] message handling failed: %1")
                                  .arg(QString::fromUtf8(e.what())));
        // A fault of this one stanza must not hold back every later one.
        if (!m_ctx.database->isClosed())
            ticket.done();
    }
}

QString XmppIncoming::receiptKey(const XmppEvent &event, QString *peer, QString *id)
{
    const std::optional<QString> receiptId = event.originId ? event.originId : event.stanzaId;
    if (event.type != XmppEventType::message || !event.receiptRequested || event.outgoing ||
        !receiptId || receiptId->isEmpty() || !hasAt(event.peer))
        return {};
    const QString bare = bareJid(*event.peer);
    if (peer)
        *peer = bare;
    if (id)
        *id = *receiptId;
    return bare + QLatin1Char('\n') + *receiptId;
}

void XmppIncoming::oweReceipt(const XmppEvent &event)
{
    // Only a live copy: an archived one never gets a receipt of its own.
    if (event.fromArchive)
        return;
    const QString key = receiptKey(event);
    if (key.isEmpty() || m_owedReceipts.contains(key))
        return;
    m_owedReceipts.insert(key);
    m_owedReceiptOrder.append(key);
    while (m_owedReceiptOrder.size() > kOwedReceipts)
        m_owedReceipts.remove(m_owedReceiptOrder.takeFirst());
}

void XmppIncoming::archivedMessageStored(const XmppEvent &event)
{
    if (m_owedReceipts.isEmpty())
        return;
    QString peer, id;
    const QString key = receiptKey(event, &peer, &id);
    if (key.isEmpty() || !m_owedReceipts.remove(key))
        return;
    m_owedReceiptOrder.removeOne(key);
    m_session.receipts.sendReceipt(peer, id);
}

QCoro::Task<void> XmppIncoming::handleIncoming(XmppEvent event, xmpp::InboundTicket ticket,
                                               std::weak_ptr<void> archiveResult)
{
    if (event.fromArchive &&
        (event.type == XmppEventType::displayed || event.type == XmppEventType::delivered)) {
        m_session.receipts.queueArchiveReceipt(event);
        ticket.done();
        co_return;
    }
    const bool queued =
        co_await guarded(m_ctx.tasks, dispatchIncoming(event, ticket, std::move(archiveResult)));
    if (queued)
        co_return;
    // A store that closed meanwhile kept nothing: the server keeps the stanza.
    if (m_ctx.database->isClosed())
        co_return;
    ticket.done();
    m_ctx.emitEvent(event);
}

QCoro::Task<bool> XmppIncoming::dispatchIncoming(XmppEvent &event, xmpp::InboundTicket ticket,
                                                 std::weak_ptr<void> archiveResult)
{
    TaskScope &tasks = m_ctx.tasks;
    switch (event.type) {
    case XmppEventType::message: {
        if (event.fromArchive) {
            m_archive.queuePersist(event, ticket, archiveResult);
            co_return true;
        }
        const bool known = co_await guarded(tasks, persistIncoming(event));
        if (known)
            event.fromArchive = true;
        const std::optional<QString> id = event.originId ? event.originId : event.stanzaId;
        if (!event.outgoing && !event.fromArchive && id && hasAt(event.peer)) {
            const QString peer = bareJid(*event.peer);
            if (event.receiptRequested) {
                m_session.receipts.sendReceipt(peer, *id);
                // Answered here: the archive's copy needs none.
                if (const QString key = receiptKey(event); m_owedReceipts.remove(key))
                    m_owedReceiptOrder.removeOne(key);
            }
            if (m_session.activeConversation && *m_session.activeConversation == peer) {
                m_session.receipts.markRead(peer, *id);
                tasks.spawn("[incoming] clear notifications",
                            detached(MorvexPush::clearChat(peer), tasks.guard(this),
                                     "clearing notifications"));
            }
        }
        co_return false;
    }
    case XmppEventType::edited:
    case XmppEventType::retracted:
        // Archived ones go in line with the archived messages, after the one they change.
        if (event.fromArchive) {
            m_archive.queuePersist(event, ticket, archiveResult);
            co_return true;
        }
        co_await guarded(tasks, applyEdit(event, event.type == XmppEventType::retracted));
        co_return false;
    case XmppEventType::chatState:
        co_await guarded(tasks, applyChatState(event));
        co_return false;
    case XmppEventType::delivered:
        co_await guarded(tasks, m_session.receipts.applyReceipt(event, 1));
        co_return false;
    case XmppEventType::displayed:
        if (event.outgoing)
            co_await guarded(tasks,
                             m_session.receipts.applyOwnRead(event.peer.value_or(QString())));
        else
            co_await guarded(tasks, m_session.receipts.applyReceipt(event, 2));
        co_return false;
    case XmppEventType::conversationDeleted:
        co_await guarded(tasks, m_session.applyDeletionNotice(event));
        co_return false;
    default:
        co_return false;
    }
}

QCoro::Task<bool> XmppIncoming::persistIncoming(XmppEvent event)
{
    if (!hasAt(event.peer))
        co_return false;
    TaskScope &tasks = m_ctx.tasks;
    const QString key = persistChainKey(event);
    QPointer<Completer> previous = m_persistChains.value(key);
    const LiveStore before = m_liveStores.value(key);
    const bool afterLive = previous && before.done == previous;
    // Completed however this ends, so that the next copy of the conversation goes on.
    CompleteOnExit mine(new Completer(m_ctx.owner));
    CompleteOnExit queued(new Completer(m_ctx.owner));
    m_persistChains.insert(key, mine.completer());
    m_liveStores.insert(key, {mine.completer(), queued.completer()});
    // Messages of one conversation are stored one after the other; a copy sees the first's row.
    // After a live copy it is enough that the copy's transaction is queued: the store's thread
    // runs this one after it, in the same commit when they wait together.
    if (previous && !previous->isCompleted()) {
        const QPointer<Completer> wait = afterLive ? before.queued : previous;
        co_await guarded(tasks, waitForCompleter(wait, m_ctx.scheduler, -1ms));
    }
    std::exception_ptr failure;
    bool known = false;
    try {
        known = co_await guarded(tasks, persistIncomingBody(event, [q = queued.completer()]() {
                                     if (q)
                                         q->complete();
                                 }));
    } catch (const ScopeClosed &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    queued.complete();
    // Receipts and events keep the conversation's order.
    if (afterLive && previous && !previous->isCompleted())
        co_await guarded(tasks, waitForCompleter(previous, m_ctx.scheduler, -1ms));
    if (m_persistChains.value(key) == mine.completer())
        m_persistChains.remove(key);
    if (m_liveStores.value(key).done == mine.completer())
        m_liveStores.remove(key);
    mine.complete();
    if (failure)
        std::rethrow_exception(failure);
    co_return known;
}

QCoro::Task<bool> XmppIncoming::persistIncomingBody(XmppEvent event, std::function<void()> queued)
{
    if (!hasAt(event.peer) || m_ctx.database->isClosed())
        co_return false;
    if (!event.fromArchive && !event.outgoing)
        clearComposing(*event.peer);
    IncomingCopy copy;
    copy.scope = senderScope(event);
    copy.originId = event.originId;
    copy.stanzaId = event.stanzaId;
    copy.body = event.body.value_or(QString());
    copy.timestamp = event.timestamp.value_or(m_ctx.now());
    // Look-ups, decision and writes in one store transaction.
    auto decide = incomingDecision(event, copy.timestamp);
    auto write = [decide](const IncomingMatch &match) -> std::optional<IncomingWrite> {
        std::optional<PreparedIncoming> prepared = decide(match);
        if (!prepared)
            return std::nullopt;
        return IncomingWrite {std::move(prepared->message), prepared->unreadDelta};
    };
    const StoredIncoming stored = co_await guarded(
        m_ctx.tasks,
        m_ctx.database->storeIncoming(std::move(copy), std::move(write), std::move(queued)));
    if (stored.stored)
        prefetchLinkPreview(event);
    co_return stored.known;
}

MessageScope XmppIncoming::senderScope(const XmppEvent &event) const
{
    MessageScope scope;
    scope.chatJid = bareJid(event.peer.value_or(QString()));
    scope.isOutgoing = event.outgoing;
    scope.fromJid = event.outgoing ? m_ctx.ownBareJid() : scope.chatJid;
    return scope;
}

QCoro::Task<std::optional<PreparedIncoming>>
XmppIncoming::prepareIncoming(XmppEvent event, std::optional<bool> incrementUnread,
                              std::optional<bool> inBackgroundSync)
{
    if (!hasAt(event.peer) || m_ctx.database->isClosed())
        co_return std::nullopt;
    TaskScope &tasks = m_ctx.tasks;
    ChatDatabase *db = m_ctx.database;
    const QString chat = bareJid(*event.peer);
    const qint64 ts = event.timestamp.value_or(m_ctx.now());
    if (co_await guarded(tasks, db->shouldDropDeletedConversationMessage(chat, ts)))
        co_return std::nullopt;

    // Copies of a stored message merge only within its conversation, direction and sender.
    const MessageScope scope = senderScope(event);
    IncomingMatch match;
    if (event.originId && !event.originId->isEmpty())
        match.byLocalId = co_await guarded(tasks, db->getByLocalId(*event.originId, scope));
    if (!match.byLocalId && event.outgoing)
        match.pendingEcho =
            co_await guarded(tasks, db->findPendingOutgoing(chat, event.body.value_or(QString())));
    if (!match.byLocalId && !match.pendingEcho && event.stanzaId && !event.stanzaId->isEmpty())
        match.byStanzaId = co_await guarded(tasks, db->getByStanzaId(*event.stanzaId, scope));
    co_return incomingDecision(event, ts, incrementUnread, inBackgroundSync)(match);
}

std::function<std::optional<PreparedIncoming>(const IncomingMatch &)>
XmppIncoming::incomingDecision(const XmppEvent &event, qint64 ts,
                               std::optional<bool> incrementUnread,
                               std::optional<bool> inBackgroundSync) const
{
    const bool countArchived = incrementUnread.value_or(m_archive.incrementUnread()) ||
        inBackgroundSync.value_or(m_session.inBackgroundSync);
    const QString chat = bareJid(event.peer.value_or(QString()));
    const QString own = m_ctx.ownBareJid();
    const bool open = m_session.activeConversation && *m_session.activeConversation == chat;
    const std::optional<qint64> readAt = m_session.receipts.readUpTo(chat);
    const bool readElsewhere = readAt && *readAt >= ts;
    const qint64 at = m_ctx.now();
    // Only values: it may run on the store's thread.
    return [event, ts, countArchived, chat, own, open, readElsewhere,
            at](const IncomingMatch &match) -> std::optional<PreparedIncoming> {
        const QString body = event.body.value_or(QString());
        std::optional<ChatMessage> a = match.byLocalId;
        if (a) {
            if (a->isRetracted)
                return std::nullopt;
            if (a->pushPreview) {
                a->pushPreview = false;
                if (event.stanzaId)
                    a->stanzaId = event.stanzaId;
                if (event.timestamp) {
                    a->serverTimestamp = event.timestamp;
                    a->timestamp = *event.timestamp;
                }
                if (!body.isEmpty())
                    a->body = body;
                if (event.mediaUrl) {
                    a->attachmentUrl = event.mediaUrl;
                    a->attachmentMime = event.mediaMime;
                    a->attachmentWidth = event.mediaWidth;
                    a->attachmentHeight = event.mediaHeight;
                }
                return PreparedIncoming {*a, 0};
            }
            bool changed = false;
            if (event.stanzaId && event.stanzaId != a->stanzaId) {
                a->stanzaId = event.stanzaId;
                changed = true;
            }
            if (event.timestamp && event.timestamp != a->serverTimestamp) {
                a->serverTimestamp = event.timestamp;
                changed = true;
            }
            if (event.outgoing && a->raiseDeliveryStatus(1))
                changed = true;
            if (!body.isEmpty() && body != a->body) {
                a->body = body;
                markEdited(*a, at);
                changed = true;
            }
            if (changed)
                return PreparedIncoming {*a, 0};
            return std::nullopt;
        }

        if (event.outgoing) {
            if (std::optional<ChatMessage> p = match.pendingEcho) {
                // The server's echo of a message that this device sent.
                p->stanzaId = event.stanzaId;
                p->serverTimestamp = event.timestamp;
                p->raiseDeliveryStatus(1);
                if (!body.isEmpty() && body != p->body) {
                    p->body = body;
                    markEdited(*p, at);
                }
                return PreparedIncoming {*p, 0};
            }
        }

        std::optional<ChatMessage> b = match.byStanzaId;
        if (b) {
            if (b->isRetracted || body.isEmpty() || body == b->body)
                return std::nullopt;
            b->body = body;
            b->isEdited = true;
            b->editedAt = at;
            return PreparedIncoming {*b, 0};
        }

        ChatMessage m;
        m.localId = event.originId ? *event.originId
            : event.messageId      ? *event.messageId
                                   : QUuid::createUuid().toString(QUuid::WithoutBraces);
        m.chatJid = chat;
        m.fromJid = event.outgoing ? own : chat;
        m.toJid = event.outgoing ? chat : own;
        m.body = body;
        m.timestamp = ts;
        m.serverTimestamp = event.timestamp;
        m.stanzaId = event.stanzaId;
        m.isOutgoing = event.outgoing;
        m.attachmentUrl = event.mediaUrl;
        m.attachmentMime = event.mediaMime;
        if (event.mediaWidth)
            m.attachmentWidth = *event.mediaWidth;
        if (event.mediaHeight)
            m.attachmentHeight = *event.mediaHeight;
        m.mamId = event.archiveId;
        m.replyToStanzaId = event.replyToId;
        m.forwardFromName = event.forwardFromName;
        m.forwardFromChat = event.forwardFromChat;
        m.forwardBody = event.forwardBody;
        m.deliveryStatus = 1;
        m.isRead = !event.outgoing && (open || readElsewhere);

        const bool counts =
            !event.outgoing && !open && !readElsewhere && (!event.fromArchive || countArchived);
        return PreparedIncoming {m, counts ? 1 : 0};
    };
}

QCoro::Task<void> XmppIncoming::applyEdit(XmppEvent event, bool retraction)
{
    if (!hasAt(event.peer) || m_ctx.database->isClosed())
        co_return;
    // Only the sender's own messages in its own conversation: a peer changes what the peer
    // wrote, an own carbon what we wrote.
    auto target = co_await guarded(
        m_ctx.tasks, m_session.receipts.findByReceiptId(event.stanzaId, senderScope(event)));
    if (!target)
        co_return;
    if (retraction) {
        target->retract();
    } else {
        if (event.body)
            target->body = *event.body;
        target->isEdited = true;
        target->editedAt = m_ctx.now();
    }
    co_await guarded(m_ctx.tasks, m_ctx.database->upsertMessage(*target));
}

bool XmppIncoming::applyEditToPending(QList<ArchiveUpsert> &rows, const XmppEvent &event,
                                      bool retraction) const
{
    if (!event.stanzaId || event.stanzaId->isEmpty() || !hasAt(event.peer))
        return false;
    const MessageScope scope = senderScope(event);
    // The newest matching row, as the store's look-up would find the stored one.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        ChatMessage &m = it->message;
        if (m.chatJid != scope.chatJid || m.isOutgoing != scope.isOutgoing ||
            m.fromJid != scope.fromJid)
            continue;
        if (m.localId != *event.stanzaId && m.stanzaId != event.stanzaId)
            continue;
        if (retraction) {
            m.retract();
            it->unreadDelta = 0;
        } else {
            if (event.body)
                m.body = *event.body;
            m.isEdited = true;
            m.editedAt = m_ctx.now();
        }
        return true;
    }
    return false;
}

QCoro::Task<void> XmppIncoming::applyChatState(XmppEvent event)
{
    if (event.fromArchive || event.outgoing || m_session.inBackgroundSync)
        co_return;
    if (m_session.sessionReadyAt &&
        m_ctx.now() - *m_session.sessionReadyAt < kChatStateQuietAfterReadyMs)
        co_return;
    if (!event.peer || event.peer->isEmpty() || !event.body || *event.peer == m_ctx.ownBareJid())
        co_return;
    const QString peer = *event.peer;
    if (auto t = m_typingTimers.take(peer))
        t->cancel();
    if (m_ctx.database->isClosed())
        co_return;
    const bool composing = *event.body == QLatin1String("composing");
    if (composing)
        m_mayBeComposing.insert(bareJid(peer));
    else
        m_mayBeComposing.remove(bareJid(peer));
    co_await guarded(
        m_ctx.tasks,
        m_ctx.database->setSessionState(
            peer, composing ? std::optional<QString>(QStringLiteral("composing")) : std::nullopt));
    if (!composing)
        co_return;
    auto timer = std::make_shared<OneShotTimer>(m_ctx.scheduler, m_ctx.owner);
    std::weak_ptr<OneShotTimer> weak = timer;
    if (auto old = m_typingTimers.take(peer))
        old->cancel();
    m_typingTimers.insert(peer, timer);
    timer->start(kTypingExpiry, [this, peer, weak]() {
        // Only when this timer is still the peer's current one.
        auto current = m_typingTimers.value(peer);
        if (!current || current != weak.lock())
            return;
        clearComposing(peer);
    });
}

void XmppIncoming::clearComposing(const QString &peer)
{
    if (auto t = m_typingTimers.take(peer))
        t->cancel();
    // A message from a peer that is not typing writes nothing.
    if (!m_mayBeComposing.remove(bareJid(peer)) || m_ctx.database->isClosed())
        return;
    m_ctx.tasks.spawn("[incoming] clear typing",
                      detached(m_ctx.database->setSessionState(peer, std::nullopt),
                               m_ctx.tasks.guard(this), "clearing the typing state"));
}

void XmppIncoming::cancelComposingTimers()
{
    for (auto &t : m_typingTimers)
        t->cancel();
    m_typingTimers.clear();
}

// Previews are fetched only for what the user is looking at.
void XmppIncoming::prefetchLinkPreview(const XmppEvent &event)
{
    if (!m_session.prefetchLinkPreview || !event.body || event.body->isEmpty() ||
        !m_session.activeConversation)
        return;
    if (bareJid(*m_session.activeConversation) != bareJid(event.peer.value_or(QString())))
        return;
    if (!firstUrlInText(*event.body))
        return;
    m_session.prefetchLinkPreview(*event.body, event.fromArchive);
}

} // namespace morvex
