// Outgoing messages: store, deliver, flush and resend; forwards of stored messages.
#include "data/network/features/xmpp_delivery.h"

#include "async/scheduler.h"
#include "crypto/open_pgp_service.h"
#include "data/local/chat_database.h"
#include "data/network/stanzas/conversation_delete.h"
#include "data/network/state_error.h"
#include "domain/attachment_predicates.h"
#include "domain/feedback_target.h"
#include "domain/jid_helpers.h"
#include "xmpp/client.h"

#include <QDateTime>

namespace morvex {

using namespace std::chrono_literals;

namespace {

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// What a send tells its caller when the service closes after the row was stored.
[[noreturn]] void raiseStillQueued()
{
    throw StateError(QStringLiteral("message still on wire queue"));
}

} // namespace

// The session is moved into m_session first, so the later initializers read m_session.pgp and
// m_session instead of the emptied parameter. m_edits shares the same m_stanzas, so edits and
// messages go out through one stanza sender.
XmppDelivery::XmppDelivery(XmppServiceContext &context, Session session)
    : m_ctx(context), m_session(std::move(session)), m_pgp(m_session.pgp),
      m_stanzas(context, m_pgp), m_edits(context, m_session, m_stanzas)
{ }

QString XmppDelivery::ownDomain() const
{
    return domainOf(m_ctx.ownBareJid());
}

void XmppDelivery::trace(const QString &line) const
{
    m_ctx.logger->debug(line);
}

// Turns a stored row into stanza options. An id in m_pendingForwards replaces the whole set: a
// forward of a picture keeps its width, URL and reply inside the copy, and repeating them on the
// outer message would send them twice. Only the restore flag survives the reset.
MessageOptions XmppDelivery::optionsOf(const ChatMessage &row, bool restore) const
{
    MessageOptions o;
    o.attachmentUrl = row.attachmentUrl;
    o.attachmentMime = row.attachmentMime;
    if (row.attachmentWidth)
        o.attachmentWidth = int(*row.attachmentWidth);
    if (row.attachmentHeight)
        o.attachmentHeight = int(*row.attachmentHeight);
    o.replyToStanzaId = row.replyToStanzaId;
    o.restoreConversation = restore;
    if (const auto it = m_pendingForwards.constFind(row.localId); it != m_pendingForwards.cend()) {
        // A forward carries the copy instead of the row's own media and reply.
        o = MessageOptions {};
        o.restoreConversation = restore;
        o.forwarded = it->copy;
    }
    return o;
}

// Clear-text form of a row. An ordinary row goes through the builder, which gets the restore flag
// with its options; a forward is assembled from the comment and the copy, so its restore element
// has to be appended by hand.
xmpp::XmlElement XmppDelivery::plainFormOf(const QString &peer, const ChatMessage &row,
                                           bool restore) const
{
    const auto it = m_pendingForwards.constFind(row.localId);
    if (it == m_pendingForwards.cend())
        return m_stanzas.builder().plainStanza(peer, row.body, row.localId,
                                               optionsOf(row, restore));
    xmpp::XmlElement stanza =
        StanzaBuilder::forwardStanza(peer, row.localId, it->comment, it->copy);
    if (restore)
        stanza.appendChild(stanzas::conversationDelete::restoreElement());
    return stanza;
}

// Takes its arguments by value because the coroutine may suspend while encrypting, when a caller's
// temporaries could be gone. For a forward the encrypted body is the comment alone, possibly
// empty; the forwarded text travels in the options.
QCoro::Task<xmpp::XmlElement> XmppDelivery::encryptedFormOf(QString peer, ChatMessage row,
                                                            bool restore,
                                                            EncryptOptions encrypt) const
{
    const auto it = m_pendingForwards.constFind(row.localId);
    const QString body = it == m_pendingForwards.cend() ? row.body : it->comment;
    co_return co_await guarded(m_ctx.tasks,
                               m_stanzas.builder().encryptedStanza(
                                   peer, body, row.localId, optionsOf(row, restore), encrypt));
}

// True while the attachment still points to a file on this device, which means that the upload has
// not yet replaced the path with a URL a peer can open.
bool XmppDelivery::holdsLocalMedia(const ChatMessage &row) const
{
    return row.attachmentUrl && isLocalMediaPath(*row.attachmentUrl);
}

// Hands a row with a local attachment back to the upload path instead of deliver(). An installed
// m_localMediaRedelivery callback takes precedence; without one, the session's own retry is
// spawned.
void XmppDelivery::redeliverLocalMedia(const ChatMessage &row)
{
    if (m_localMediaRedelivery)
        m_localMediaRedelivery(row);
    else
        m_ctx.tasks.spawn("[upload] retry",
                          m_session.retryUpload(row)); // ignores rows already uploading
}

// Stores the message first and delivers it afterwards, so a failure after the store leaves a row
// that a later flush can pick up. It returns normally once the row is raised, marked failed or
// handed to a counted stream, and throws StateError when the row still has status 0 with no
// hand-off, for instance because no session was ready.
QCoro::Task<ChatMessage> XmppDelivery::send(QString to, QString body,
                                            std::optional<QString> attachmentMime,
                                            std::optional<QString> attachmentUrl,
                                            std::optional<QString> replyToStanzaId,
                                            SendOptions options)
{
    TaskScope &tasks = m_ctx.tasks;
    ChatDatabase *db = m_ctx.database;
    const QString localId = m_ctx.newId();
    const QString peer = m_ctx.normalizeJid(to);

    ChatMessage message;
    message.localId = localId;
    message.chatJid = peer;
    message.toJid = peer;
    message.fromJid = m_ctx.ownBareJid();
    message.body = body;
    message.timestamp = m_ctx.now();
    message.isOutgoing = true;
    message.attachmentUrl = attachmentUrl;
    message.attachmentMime = attachmentMime;
    if (options.attachmentWidth)
        message.attachmentWidth = *options.attachmentWidth;
    if (options.attachmentHeight)
        message.attachmentHeight = *options.attachmentHeight;
    message.replyToStanzaId = replyToStanzaId;
    // Status 0 means queued, 1 handed over or acknowledged, and 3 failed. The flushes,
    // sendableRow() and the final check below all depend on these values.
    message.deliveryStatus = 0;
    // Writing into a deleted conversation restores it.
    const StoredOutgoing stored =
        co_await guarded(tasks, db->storeOutgoing(message)).orThrow(raiseServiceGone);
    const bool restore = feedbackSendNeedsConversationRestore(peer, stored.wasDeleted, ownDomain());
    // Store-only callers stop here: the row stays at status 0, with no lane entry and no attempt
    // started.
    if (!options.deliver)
        co_return message;

    // Later messages to this peer wait at their hand-off until this one's attempt has run: the
    // waits before the attempt may take longer for it than for them.
    CompleteOnExit written(enterLane(peer, message.id));
    // A fetched peer key flushes that peer at once; that attempt must restore as well.
    if (restore)
        m_restoreOnSend.insert(localId);
    co_await guarded(tasks, waitForCompleter(m_session.cryptoHydration, m_ctx.scheduler, -1ms))
        .orThrow(raiseStillQueued);
    co_await guarded(tasks, waitForCompleter(m_session.ownKeyInit, m_ctx.scheduler, -1ms))
        .orThrow(raiseStillQueued);
    co_await guarded(tasks, m_session.ensurePeerKey(peer)).orThrow(raiseStillQueued);
    // The write serial lets the attempt use this copy of the row without a database read, as long
    // as nothing else has been written since the store.
    co_await guarded(tasks, deliver(peer, message, restore, stored.writeSerial))
        .orThrow(raiseStillQueued);
    // Frees the lane before the read below, so that later messages to this peer do not also wait
    // for a query that has nothing to do with their order.
    written.complete();
    // Handed to a counted stream: its acknowledgement decides, the row need not be read.
    if (awaitingAcknowledgement(localId))
        co_return message;

    const auto row = co_await guarded(tasks, db->getByLocalId(localId)).orThrow(raiseStillQueued);
    if (row && row->deliveryStatus == 0 && !awaitingAcknowledgement(localId))
        throw StateError(QStringLiteral("message still on wire queue"));
    co_return message;
}

// Stores a forward as a row of its own and keeps the original's copy in m_pendingForwards, where
// the stanza builders look it up by the new id. Unlike send(), it does not check the row
// afterwards: the returned row says that the forward was stored, not that it left.
QCoro::Task<ChatMessage> XmppDelivery::forwardMessage(QString to, ChatMessage message,
                                                      QString fallbackBody, QString comment,
                                                      std::optional<QString> forwardFromChat,
                                                      std::optional<QString> forwardFromName)
{
    TaskScope &tasks = m_ctx.tasks;
    ChatDatabase *db = m_ctx.database;
    const QString target = m_ctx.normalizeJid(to);
    const QString id = m_ctx.newId();

    ForwardedCopy copy;
    copy.stanzaId = message.stanzaId;
    copy.localId = message.localId;
    // An own message names this account as the original sender. When the sender is empty,
    // copy.from stays unset instead of carrying an empty address.
    const QString firstSender = message.isOutgoing ? m_ctx.ownBareJid() : message.fromJid;
    if (!firstSender.isEmpty())
        copy.from = m_ctx.normalizeJid(firstSender);
    copy.body = message.body;
    copy.attachmentUrl = message.attachmentUrl;
    copy.attachmentMime = message.attachmentMime;
    if (message.attachmentWidth)
        copy.attachmentWidth = int(*message.attachmentWidth);
    if (message.attachmentHeight)
        copy.attachmentHeight = int(*message.attachmentHeight);
    copy.replyToStanzaId = message.replyToStanzaId;

    const QString trimmedComment = comment.trimmed();
    const QString trimmedBody = message.body.trimmed();

    ChatMessage row;
    row.localId = id;
    row.chatJid = target;
    row.toJid = target;
    row.fromJid = m_ctx.ownBareJid();
    // With the comment " look " the row shows "look" and the original text goes to forwardBody.
    // With a blank comment the row shows fallbackBody and forwardBody stays unset, as it also does
    // when the original has no text, such as a bare picture.
    row.body = trimmedComment.isEmpty() ? fallbackBody : trimmedComment;
    row.timestamp = m_ctx.now();
    row.isOutgoing = true;
    row.attachmentUrl = message.attachmentUrl;
    row.attachmentMime = message.attachmentMime;
    row.attachmentWidth = message.attachmentWidth;
    row.attachmentHeight = message.attachmentHeight;
    row.replyToStanzaId = message.replyToStanzaId;
    row.forwardFromName = forwardFromName;
    row.forwardFromChat = forwardFromChat;
    if (!trimmedComment.isEmpty() && !trimmedBody.isEmpty())
        row.forwardBody = trimmedBody;
    row.deliveryStatus = 0;
    // Like a new message: writing into a deleted conversation restores it.
    const StoredOutgoing stored =
        co_await guarded(tasks, db->storeOutgoing(row)).orThrow(raiseServiceGone);
    const bool restore =
        feedbackSendNeedsConversationRestore(target, stored.wasDeleted, ownDomain());

    // Has to be in place before the first wait below. A flush running during those waits may
    // attempt the stored row, and without this entry it would go out as an ordinary message with
    // the row's body instead of as a forward.
    m_pendingForwards.insert(id, PendingForward {copy, trimmedComment});
    if (restore)
        m_restoreOnSend.insert(id);
    co_await guarded(tasks, waitForCompleter(m_session.cryptoHydration, m_ctx.scheduler, -1ms));
    co_await guarded(tasks, waitForCompleter(m_session.ownKeyInit, m_ctx.scheduler, -1ms));
    co_await guarded(tasks, m_session.ensurePeerKey(target));
    co_await guarded(tasks, deliver(target, row, restore, stored.writeSerial));
    co_return row;
}

// Runs one attempt for a message behind any earlier attempt for the same id. With attempts A, B
// and C, B waits on A's completer and C on B's, because each takes the map's current entry and
// puts its own there. Errors end here as a log line, so callers learn the outcome from the row's
// status and not from an exception.
QCoro::Task<void> XmppDelivery::deliver(QString to, ChatMessage message, bool restoreConversation,
                                        std::optional<quint64> storedAs)
{
    // Copied now because the message is moved into deliverOnce(), while the id is needed again for
    // the cleanup of the chain.
    const QString localId = message.localId;
    // In its peer's lane from now on, also while it waits for the attempt before it.
    std::optional<CompleteOnExit> inLane;
    if (const QPointer<Completer> running = enterLane(m_ctx.normalizeJid(to), message.id))
        inLane.emplace(running);
    // A QPointer, since the earlier attempt deletes its completer when it ends and this one must
    // then see null instead of a dangling pointer.
    QPointer<Completer> previous = m_deliveryChains.value(localId);
    // A child of the service: it goes with it, which also releases the attempts waiting on it.
    Completer *mine = new Completer(m_ctx.owner);
    m_deliveryChains.insert(localId, mine);
    // Attempts for one message never overlap: each waits for the one before it.
    if (previous)
        co_await guarded(m_ctx.tasks, waitForCompleter(previous, m_ctx.scheduler, -1ms));
    try {
        co_await guarded(
            m_ctx.tasks,
            deliverOnce(std::move(to), std::move(message), restoreConversation, storedAs, inLane));
    } catch (const std::exception &e) {
        // Only the store closing underneath gets here; the chain must still move on.
        m_ctx.logger->warning(QStringLiteral("[send] attempt ended: %1").arg(errorText(e)));
    }
    mine->complete();
    // Removes the entry only if it is still this attempt's. If B has queued behind A, the map
    // already holds B's completer, and removing it when A ends would let a third attempt overlap
    // with B.
    if (m_deliveryChains.value(localId) == mine)
        m_deliveryChains.remove(localId);
    // Deleted from the event loop and not at once, so that the object outlives the completion that
    // is releasing its waiters.
    mine->deleteLater();
}

// Reads the row and decides whether it may still go out: status 0 qualifies, and so does status 1
// while the peer delivery is pending. A failed row (3) is refused even when pending, so a retry
// has to set it back to 0 first, as resendStored() does. Retracted, incoming and missing rows give
// nullopt.
QCoro::Task<std::optional<ChatMessage>> XmppDelivery::sendableRow(QString localId)
{
    ChatDatabase *db = m_ctx.database;
    auto row = co_await guarded(m_ctx.tasks, db->getByLocalId(localId));
    if (!row || row->isRetracted || !row->isOutgoing)
        co_return std::nullopt;
    if (row->deliveryStatus == 0)
        co_return row;
    // A row out only as a sender copy waits for the real message.
    if (row->deliveryStatus != 3 &&
        co_await guarded(m_ctx.tasks, db->isPendingPeerDelivery(localId)))
        co_return row;
    co_return std::nullopt;
}

// Skips the read only if the database has not been written to since the store. If the store
// returned serial 41 and the database still reports 41, the passed copy is current; at 42 the row
// is read again, even if the write concerned another row. Serial 0 counts as no serial. The
// message is taken by reference, so the caller has to keep it alive across the wait.
QCoro::Task<std::optional<ChatMessage>> XmppDelivery::currentRow(const ChatMessage &message,
                                                                 std::optional<quint64> storedAs)
{
    // A row just stored as queued is still as stored while no write came after it.
    if (storedAs && *storedAs != 0 && m_ctx.database->writeSerial() == *storedAs &&
        message.deliveryStatus == 0 && message.isOutgoing && !message.isRetracted)
        co_return message;
    co_return co_await guarded(m_ctx.tasks, sendableRow(message.localId));
}

// Called after the real message went out, not after a mere sender copy. The sender-copy path needs
// the forward copy and the restore flag to stay, because the message for the peer is still to be
// built from them.
void XmppDelivery::noteSentThisSession(const QString &localId)
{
    m_sentThisSession.insert(localId);
    m_pendingForwards.remove(localId);
    m_restoreOnSend.remove(localId);
}

// Forgetting what was sent lets the next flush take up rows that are still queued, which it would
// otherwise skip as already sent. m_handedOff is left alone: its ids are removed when they are
// acknowledged or reported as unacknowledged.
void XmppDelivery::resetSession()
{
    m_sentThisSession.clear();
    m_edits.resetSession();
    // Hand-offs held for the queue go on and find the session gone.
    if (m_queueRead)
        m_queueRead->complete();
}

// Opens a gate that makes hand-offs wait in waitForTurn() until the queue has been read. The
// returned completer is meant for flushPending(), which completes it once the queued rows are in
// their lanes. An older gate is completed first, so that its waiters are not left behind on an
// object nobody will finish.
QPointer<Completer> XmppDelivery::holdSendsForQueue()
{
    if (const QPointer<Completer> old = std::exchange(m_queueRead, nullptr))
        old->complete();
    m_queueRead = new Completer(m_ctx.owner);
    return m_queueRead;
}

// Registers a row as on its way to this peer and returns the completer that marks the end of its
// attempt. A row id of 0 or less has no place in the order and gets null. One row may have several
// entries, since send() and deliver() each add one.
QPointer<Completer> XmppDelivery::enterLane(const QString &peer, qint64 rowId)
{
    if (rowId <= 0)
        return {};
    QList<LaneEntry> &lane = m_lanes[peer];
    lane.removeIf([](const LaneEntry &e) { return !e.running || e.running->isCompleted(); });
    // A child of the service: a waiter is released when the service goes, too.
    auto *running = new Completer(m_ctx.owner);
    lane.append({rowId, running});
    return running;
}

// Completes each entry of the row, not just one, because a leftover entry from send() would keep
// later messages waiting after the row is out. An emptied lane is removed, so the map does not
// grow with every peer ever written to.
void XmppDelivery::leaveLane(const QString &peer, qint64 rowId)
{
    const auto it = m_lanes.find(peer);
    if (it == m_lanes.end())
        return;
    for (const LaneEntry &e : std::as_const(*it))
        if (e.rowId == rowId && e.running)
            e.running->complete();
    it->removeIf([](const LaneEntry &e) { return !e.running || e.running->isCompleted(); });
    if (it->isEmpty())
        m_lanes.erase(it);
}

// Waits for the queue gate and then for lower row ids in the lane, with one deadline for both.
// With rows 5, 7 and 9 in the lane, 9 waits for 5, looks again, and waits for 7; its own entries
// do not block it because the comparison is strict. When the time runs out the message goes ahead
// out of order. The result tells whether the session is still usable, not whether the turn was
// reached.
QCoro::Task<bool> XmppDelivery::waitForTurn(QString peer, qint64 rowId)
{
    const qint64 deadline = m_ctx.scheduler.monotonicMs() + kOrderWait.count();
    const auto left = [this, deadline]() {
        // Clamped to zero, as a negative remainder would no longer be a time limit but a different
        // argument to the wait.
        return std::chrono::milliseconds(
            std::max<qint64>(0, deadline - m_ctx.scheduler.monotonicMs()));
    };
    // The queue's flush starts its attempts without waiting for any: this wait always ends.
    if (const QPointer<Completer> read = m_queueRead; read && !read->isCompleted())
        co_await guarded(m_ctx.tasks, waitForCompleter(read, m_ctx.scheduler, left()));
    // Earlier rows only wait for rows earlier still, so no two attempts wait for each other.
    while (rowId > 0) {
        QPointer<Completer> before;
        // Iterates over a copy of the lane and looks it up again after each wait, since entries
        // come and go while this coroutine is suspended.
        for (const LaneEntry &e : m_lanes.value(peer)) {
            if (e.rowId < rowId && e.running && !e.running->isCompleted()) {
                before = e.running;
                break;
            }
        }
        if (!before)
            break;
        if (left().count() <= 0) {
            trace(
                QStringLiteral("[send] %1 leaves before an earlier message still held").arg(peer));
            break;
        }
        co_await guarded(m_ctx.tasks, waitForCompleter(before, m_ctx.scheduler, left()));
    }
    const bool stillReady = m_ctx.initialized && m_ctx.sessionReady && m_ctx.client;
    co_return stillReady;
}

QCoro::Task<void> XmppDelivery::raiseToSent(QString localId)
{
    co_await guarded(m_ctx.tasks, m_ctx.database->raiseOutgoingStatus({localId}, 1));
}

// Raises the row at once when the stream does not count stanzas. Otherwise the id goes to
// m_handedOff, and the row keeps status 0 until raiseAcknowledged() runs.
QCoro::Task<void> XmppDelivery::raiseOnHandOff(QString localId)
{
    // A counted stream makes the hand-off no proof: the server's acknowledgement raises the row.
    if (m_stanzas.streamCounts()) {
        m_handedOff.insert(localId);
        co_return;
    }
    co_await guarded(m_ctx.tasks, raiseToSent(localId));
}

// Asks both sources because they cover different spans: m_handedOff holds an id until its row has
// been raised, also after the client has stopped listing it, while the client's own list covers
// stanzas it still holds unacknowledged.
bool XmppDelivery::awaitingAcknowledgement(const QString &localId) const
{
    return m_handedOff.contains(localId) ||
        (m_ctx.client && m_ctx.client->unackedMessageIds().contains(localId));
}

// Edits get the id first and keep it if it is theirs. The rest are gathered: with three
// acknowledgements in one event loop turn, the first posts the call, the other two only append,
// and one update raises all three rows.
void XmppDelivery::onMessageAcknowledged(const QString &id)
{
    if (m_edits.onAcknowledged(id))
        return;
    // The rows of one turn's acknowledgements are raised together.
    m_acknowledged.append(id);
    if (std::exchange(m_raiseQueued, true))
        return;
    QMetaObject::invokeMethod(
        m_ctx.owner,
        [self = m_ctx.tasks.guard(this)]() {
            // The posted call may run after this object is gone, so it goes through the guard and
            // does nothing when that is null.
            if (self)
                self->m_ctx.tasks.spawn("[send] acknowledged", self->raiseAcknowledged());
        },
        Qt::QueuedConnection);
}

// The flag is cleared and the list taken before the first wait. An acknowledgement that arrives
// during the database write then starts a list and a run of its own instead of being lost.
QCoro::Task<void> XmppDelivery::raiseAcknowledged()
{
    m_raiseQueued = false;
    const QStringList ids = std::exchange(m_acknowledged, {});
    co_await guarded(m_ctx.tasks, m_ctx.database->raiseOutgoingStatus(ids, 1));
    // Held until the rows show it, so that no attempt in between sends them again.
    for (const QString &id : ids) {
        m_handedOff.remove(id);
        if (!m_knownSent.contains(id)) {
            m_knownSent.insert(id);
            m_knownSentOrder.append(id);
        }
    }
    // The set answers lookups and the list remembers the order; dropping the oldest from both
    // keeps them equal and bounded by kKnownSent.
    while (m_knownSentOrder.size() > kKnownSent)
        m_knownSent.remove(m_knownSentOrder.takeFirst());
}

void XmppDelivery::onMessagesUnacknowledged(const QStringList &ids)
{
    // Their rows are still queued (status 0): the next flush sends them again, and a receiver
    // that got a copy after all drops the second one by its id.
    for (const QString &id : ids) {
        // Without this, awaitingAcknowledgement() would go on reporting the id as out, and the
        // next attempt would stop before sending it.
        m_handedOff.remove(id);
        m_edits.onUnacknowledged(id);
    }
    trace(QStringLiteral("[send] %1 message(s) unconfirmed when the stream ended; queued again")
              .arg(ids.size()));
}

// Reads the row afresh and changes only its status, so that an edit made in the meantime is not
// overwritten by an older copy. A row deleted by now is left deleted.
QCoro::Task<void> XmppDelivery::markFailed(QString localId)
{
    if (m_ctx.database->isClosed())
        co_return;
    ChatDatabase *db = m_ctx.database;
    auto row = co_await guarded(m_ctx.tasks, db->getByLocalId(localId));
    if (!row)
        co_return;
    row->deliveryStatus = 3;
    co_await guarded(m_ctx.tasks, db->upsertMessage(*row));
}

// One attempt, from the stored row to the hand-off. Returning early without touching the status
// leaves the row queued for a later flush; this is the outcome for a missing session, key or
// upload. Only a deleted conversation or an exception marks the row as failed. inLane belongs to
// deliver(), so the lane place is given up at the latest when that attempt ends.
QCoro::Task<void> XmppDelivery::deliverOnce(QString to, ChatMessage message,
                                            bool restoreConversation,
                                            std::optional<quint64> storedAs,
                                            std::optional<CompleteOnExit> &inLane)
{
    TaskScope &tasks = m_ctx.tasks;
    ChatDatabase *db = m_ctx.database;
    const QString peer = to;
    const QString localId = message.localId;
    // The feedback inbox is exempt from the deleted-conversation check below, and each message to
    // it carries the restore element.
    const bool feedback = isFeedbackInboxJid(peer, ownDomain());
    const bool restore = restoreConversation || feedback || m_restoreOnSend.contains(localId);

    if (db->isClosed())
        co_return;
    const bool deleted = !feedback && co_await guarded(tasks, db->isConversationDeleted(peer));
    if (deleted) {
        trace(QStringLiteral("[send] skip deleted conv %1 (%2)").arg(peer, localId));
        co_await guarded(tasks, markFailed(localId));
        co_return;
    }

    QString failure;
    try {
        // Sends what is stored now: an edit or retraction made while queued wins.
        const std::optional<ChatMessage> queued =
            co_await guarded(tasks, currentRow(message, storedAs));
        if (!queued)
            co_return;
        // An attempt started without a usable row id got no lane entry in deliver(); the stored
        // row supplies the id, so it joins here.
        const QString lanePeer = m_ctx.normalizeJid(peer);
        const qint64 rowId = queued->id;
        if (!inLane) {
            if (const QPointer<Completer> running = enterLane(lanePeer, rowId))
                inLane.emplace(running);
        }
        co_await guarded(tasks, waitForCompleter(m_session.cryptoHydration, m_ctx.scheduler, -1ms));
        // One deadline for whichever wait applies: for the own key with native PGP, or for the
        // session without it.
        const qint64 deadline = m_ctx.scheduler.monotonicMs() + kOwnKeyWait.count();
        const bool native = m_stanzas.nativePgp();
        if (native) {
            while (!m_stanzas.hasOwnPrivateKey()) {
                if (m_ctx.scheduler.monotonicMs() >= deadline)
                    break;
                if (!m_ctx.initialized)
                    co_return;
                co_await guarded(tasks,
                                 waitForCompleter(m_session.ownKeyInit, m_ctx.scheduler, -1ms));
                // ownKeyInit can be complete without a key being there. Its wait then returns
                // immediately, and the sleep keeps the loop from spinning until the deadline.
                if (!m_stanzas.hasOwnPrivateKey())
                    co_await guarded(tasks, m_ctx.scheduler.sleep(kOwnKeyPoll));
            }
            if (!m_stanzas.hasOwnPrivateKey()) {
                trace(QStringLiteral("[send] %1 waiting for own PGP key").arg(peer));
                co_return;
            }
            if (!m_session.shouldEncryptTo(peer) && !m_ctx.isSelf(peer))
                co_await guarded(tasks, m_session.ensurePeerKey(peer));
        } else if (!m_ctx.sessionReady) {
            const qint64 left = deadline - m_ctx.scheduler.monotonicMs();
            if (left > 0) {
                const auto limit =
                    std::min(std::chrono::milliseconds(left), kSessionWaitWithoutPgp);
                co_await guarded(
                    tasks, waitForCompleter(m_session.sessionCompleter, m_ctx.scheduler, limit));
            }
        }
        // Checked again because the waits above can outlast the session. The row stays queued and
        // the flush of the next session takes it.
        if (!m_ctx.initialized || !m_ctx.sessionReady)
            co_return;

        // The row again: the waits above may have taken long.
        const std::optional<ChatMessage> row =
            co_await guarded(tasks, currentRow(message, storedAs));
        if (!row)
            co_return;
        if (awaitingAcknowledgement(localId)) {
            // Out already (a resumed stream sends it again itself); a sender copy waiting for
            // the real message is the exception.
            const bool senderCopyOnly = co_await guarded(tasks, db->isPendingPeerDelivery(localId));
            if (!senderCopyOnly) {
                trace(QStringLiteral("[send] %1 awaiting the server's confirmation (%2)")
                          .arg(peer, localId));
                co_return;
            }
        }
        if (holdsLocalMedia(*row)) {
            // Never put a local file path on the wire; the upload delivers it.
            trace(QStringLiteral("[send] %1 waiting for upload (%2)").arg(peer, localId));
            co_return;
        }

        // With an own key but no usable key for the peer there are three ways on: a message to
        // oneself is encrypted to the own key, feedback goes out in clear text, and anything else
        // is archived as a sender copy until the peer's key arrives.
        const bool encryptToPeer = m_session.shouldEncryptTo(peer);
        if (native && m_stanzas.hasOwnPrivateKey() && !encryptToPeer) {
            if (m_ctx.isSelf(peer)) {
                const xmpp::XmlElement stanza = co_await guarded(
                    tasks, encryptedFormOf(peer, *row, restore, {.selfEncrypt = true}));
                // The stanza is built before waiting for the turn. Nothing suspends between a true
                // result and the send, so neither the order nor the session can change in between;
                // a slow step placed there would break both.
                if (!co_await guarded(tasks, waitForTurn(lanePeer, rowId)))
                    co_return;
                m_stanzas.send(stanza);
                // Leaves the lane directly after the hand-off, since the order is settled by then
                // and later messages need not wait for the database writes below.
                leaveLane(lanePeer, rowId);
                noteSentThisSession(localId);
                co_await guarded(tasks, raiseOnHandOff(localId));
                co_return;
            }
            if (feedback) {
                if (!co_await guarded(tasks, waitForTurn(lanePeer, rowId)))
                    co_return;
                m_stanzas.send(plainFormOf(peer, *row, true));
                leaveLane(lanePeer, rowId);
                noteSentThisSession(localId);
                co_await guarded(tasks, raiseOnHandOff(localId));
                co_await guarded(tasks, db->clearPendingPeerDelivery(localId));
                co_return;
            }
            if (co_await guarded(tasks, db->isPendingPeerDelivery(localId)))
                co_return; // the sender copy is out; the message waits for the peer's key
            if (!m_pgp->publicKey() || m_pgp->publicKey()->isEmpty()) {
                trace(QStringLiteral("[send] %1 waiting for own public key").arg(peer));
                co_return;
            }
            const xmpp::XmlElement stanza =
                co_await guarded(tasks, encryptedFormOf(peer, *row, restore, {.senderCopy = true}));
            if (!co_await guarded(tasks, waitForTurn(lanePeer, rowId)))
                co_return;
            m_stanzas.send(stanza);
            leaveLane(lanePeer, rowId);
            // Marked as pending before the status is raised. At status 1 the mark alone keeps the
            // row sendable; in the opposite order, an attempt reading between the two writes would
            // take the message as finished.
            co_await guarded(tasks, db->markPendingPeerDelivery(localId, peer));
            co_await guarded(tasks, raiseOnHandOff(localId));
            trace(
                QStringLiteral("[send] %1 sender-copy archived, peer key still missing").arg(peer));
            co_return;
        }

        xmpp::XmlElement stanza;
        // The builder handles ordinary rows and anything encrypted. Only a forward in clear text
        // takes the other branch, because its stanza has a form of its own.
        if (encryptToPeer || !m_pendingForwards.contains(localId)) {
            // Raises (after the "[openpgp] " warning) instead of falling back to clear text.
            const QString body = m_pendingForwards.contains(localId)
                ? m_pendingForwards.value(localId).comment
                : row->body;
            stanza =
                co_await guarded(tasks,
                                 m_stanzas.builder().buildStanza(peer, body, localId, encryptToPeer,
                                                                 optionsOf(*row, restore)));
        } else {
            stanza = plainFormOf(peer, *row, restore);
        }
        if (!co_await guarded(tasks, waitForTurn(lanePeer, rowId)))
            co_return;
        m_stanzas.send(stanza);
        leaveLane(lanePeer, rowId);
        noteSentThisSession(localId);
        co_await guarded(tasks, raiseOnHandOff(localId));
        // Drops the mark left by an earlier sender copy; otherwise sendableRow() would still
        // accept the row at status 1 and it could go out again in a later session.
        co_await guarded(tasks, db->clearPendingPeerDelivery(localId));
    } catch (const ScopeClosed &) {
        // A closing service is no failed send: passing this on leaves the row queued, where the
        // handlers below would mark it as failed.
        throw;
    } catch (const std::exception &e) {
        failure = errorText(e);
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    if (failure.isEmpty())
        co_return;
    const QString tag = m_pendingForwards.contains(localId) ? QStringLiteral("[forward] ")
                                                            : QStringLiteral("[send] ");
    m_ctx.logger->warning(tag + QStringLiteral("%1 failed: %2").arg(peer, failure));
    try {
        co_await guarded(tasks, markFailed(localId));
    } catch (const std::exception &) {
        // The store is closing; nothing left to mark.
    }
}

// Starts an attempt for each queued row without waiting for the outcome. A completer passed in
// marks the call at the ready point; such a call neither uses up the skip flag nor counts in
// m_flushRuns, which are both kept for the flush that ends the session start.
QCoro::Task<void> XmppDelivery::flushPending(QPointer<Completer> queueRead)
{
    // Read before the move on the next line, which empties the pointer.
    const bool atReadyPoint = bool(queueRead);
    // However this ends (a closing service unwinds it at a wait), held hand-offs go on.
    CompleteOnExit read(std::move(queueRead));
    if (m_session.inBackgroundSync || m_skipNextFlush) {
        // The skip is meant for the flush at the end of the session start.
        if (!atReadyPoint)
            m_skipNextFlush = false;
        co_return;
    }
    TaskScope &tasks = m_ctx.tasks;
    ChatDatabase *db = m_ctx.database;

    if (db->isClosed()) {
        if (!atReadyPoint)
            ++m_flushRuns;
        co_return;
    }
    // Retractions first, so that a peer never gets a message after its retraction.
    try {
        co_await guarded(tasks, m_edits.sendPending());
    } catch (const std::exception &e) {
        m_ctx.logger->warning(QStringLiteral("[retract] flush failed: %1").arg(errorText(e)));
    }
    QList<ChatMessage> rows;
    try {
        rows = co_await guarded(tasks, db->getSendingMessages());
    } catch (const std::exception &e) {
        m_ctx.logger->warning(QStringLiteral("[send] flush failed: %1").arg(errorText(e)));
        co_return;
    }
    int retry = 0, stale = 0, deleted = 0;
    // A copy per row, because the stale branch changes the status and the loop suspends between
    // rows.
    for (ChatMessage row : rows) {
        const QString peer = m_ctx.normalizeJid(row.chatJid);
        if (m_sentThisSession.contains(row.localId))
            continue;
        const bool isDeleted = co_await guarded(tasks, db->isConversationDeleted(peer));
        if (isDeleted) {
            co_await guarded(tasks, markFailed(row.localId));
            ++deleted;
        } else if (m_ctx.isSelf(peer) || m_ctx.now() - row.timestamp <= kStaleAgeMs) {
            // deliver() enters the peer's lane before its first wait, so starting the attempts in
            // list order is enough to fix the order in which the messages leave.
            if (holdsLocalMedia(row))
                redeliverLocalMedia(row);
            else
                tasks.spawn("[send] deliver", deliver(peer, row));
            ++retry;
        } else if (row.deliveryStatus == 0) {
            // Too old to send now: shown as failed, so the user can retry it.
            row.deliveryStatus = 3;
            co_await guarded(tasks, db->upsertMessage(row));
            ++stale;
        }
    }
    // Every queued row is in its peer's lane now: what comes later goes behind them.
    read.complete();
    if (!atReadyPoint)
        ++m_flushRuns;
    if (!rows.isEmpty())
        trace(QStringLiteral("[flush] sending=%1 retry=%2 stale=%3 deleted=%4")
                  .arg(rows.size())
                  .arg(retry)
                  .arg(stale)
                  .arg(deleted));
}

// Flush with a time budget that awaits each attempt. The waits draw on one deadline: of 10 s, a
// hydration wait of 4 s leaves 6 s for the key, the session and the rows. The result counts
// attempts that ran, not messages that arrived. An attempt that has begun is not cut off, so the
// call can end after the deadline.
QCoro::Task<int> XmppDelivery::flushPendingOutbound(std::chrono::milliseconds timeout)
{
    if (!m_ctx.initialized || m_session.inBackgroundSync)
        co_return 0;
    TaskScope &tasks = m_ctx.tasks;
    ChatDatabase *db = m_ctx.database;
    const qint64 deadline = m_ctx.scheduler.monotonicMs() + timeout.count();
    const auto remaining = [this, deadline]() {
        return std::chrono::milliseconds(
            std::max<qint64>(0, deadline - m_ctx.scheduler.monotonicMs()));
    };

    co_await guarded(tasks,
                     waitForCompleter(m_session.cryptoHydration, m_ctx.scheduler, remaining()));
    if (m_stanzas.nativePgp() && !m_pgp->isReady())
        co_await guarded(tasks,
                         waitForCompleter(m_session.ownKeyInit, m_ctx.scheduler, remaining()));
    if (!m_ctx.sessionReady) {
        if (m_ctx.client)
            m_ctx.client->connect();
        while (!m_ctx.sessionReady && remaining().count() > 0) {
            const bool ok = co_await guarded(
                tasks, waitForCompleter(m_session.sessionCompleter, m_ctx.scheduler, remaining()));
            if (!ok && remaining().count() <= 0)
                break;
        }
    }
    if (!m_ctx.sessionReady || !m_ctx.initialized || db->isClosed())
        co_return 0;

    const QList<ChatMessage> rows = co_await guarded(tasks, db->getSendingMessages());
    int attempted = 0;
    for (const ChatMessage &row : rows) {
        if (remaining().count() <= 0)
            break;
        const QString peer = m_ctx.normalizeJid(row.chatJid);
        if (co_await guarded(tasks, db->isConversationDeleted(peer))) {
            co_await guarded(tasks, markFailed(row.localId));
            continue;
        }
        // Old rows are only passed over here; marking them as failed is left to flushPending().
        if (!m_ctx.isSelf(peer) && m_ctx.now() - row.timestamp > kStaleAgeMs)
            continue;
        // Joins an attempt already running for this row instead of queueing a second one, and
        // counts it if it ends in time. This comes before the sent check so that an attempt which
        // has handed over but is still writing its status is waited for too.
        if (QPointer<Completer> chain = m_deliveryChains.value(row.localId)) {
            if (co_await guarded(tasks, waitForCompleter(chain, m_ctx.scheduler, remaining())))
                ++attempted;
            continue;
        }
        if (m_sentThisSession.contains(row.localId))
            continue;
        if (holdsLocalMedia(row)) {
            redeliverLocalMedia(row);
            continue;
        }
        co_await guarded(tasks, m_session.ensurePeerKey(peer));
        // Fetching the key may have used up the budget, so the time is checked again before an
        // attempt that could not be interrupted.
        if (remaining().count() <= 0)
            break;
        co_await guarded(tasks, deliver(peer, row));
        ++attempted;
    }
    if (!rows.isEmpty())
        trace(QStringLiteral("[flushOutbound] pending=%1 attempted=%2")
                  .arg(rows.size())
                  .arg(attempted));
    co_return attempted;
}

// Goes over one peer's messages in three groups: queued rows, failed rows, and rows of which only
// the sender copy went out. The own account and deleted conversations are left out, and unlike
// flushPending() this changes no status for stale or deleted ones.
QCoro::Task<void> XmppDelivery::flushPendingForPeer(QString peerText)
{
    if (!m_ctx.initialized || !m_ctx.sessionReady)
        co_return;
    const QString peer = m_ctx.normalizeJid(peerText);
    if (peer.isEmpty() || m_ctx.isSelf(peer))
        co_return;
    TaskScope &tasks = m_ctx.tasks;
    ChatDatabase *db = m_ctx.database;
    if (db->isClosed())
        co_return;
    const QList<ChatMessage> rows = co_await guarded(tasks, db->getSendingMessages());
    const bool deleted = co_await guarded(tasks, db->isConversationDeleted(peer));
    if (deleted)
        co_return;

    for (const ChatMessage &row : rows) {
        if (m_ctx.normalizeJid(row.chatJid) != peer || m_sentThisSession.contains(row.localId) ||
            m_ctx.now() - row.timestamp > kStaleAgeMs)
            continue;
        if (holdsLocalMedia(row))
            redeliverLocalMedia(row);
        else
            tasks.spawn("[send] deliver", deliver(peer, row));
    }

    QStringList pending;
    // Without a key for the peer these rows would only end at the sender-copy check again, so they
    // are not even listed.
    if (m_session.shouldEncryptTo(peer))
        pending = co_await guarded(tasks, db->pendingPeerDeliveryIds(peer));
    const QList<ChatMessage> failed = co_await guarded(tasks, db->getFailedOutgoingForPeer(peer));
    for (const ChatMessage &row : failed) {
        // A failed row that is also pending is left to the loop below, which would otherwise
        // resend it a second time.
        if (!pending.contains(row.localId))
            resendMessage(row);
    }
    // A pending row still at status 0 may already have an attempt from the first loop. The two run
    // one after the other, and the second finds the row raised or awaiting its acknowledgement and
    // stops.
    for (const QString &id : pending) {
        if (m_sentThisSession.contains(id))
            continue;
        const auto row = co_await guarded(tasks, db->getByLocalId(id));
        // A mark whose row is gone is cleared, or it would come up at each flush. A failed row
        // takes the resend path because sendableRow() refuses status 3.
        if (!row)
            co_await guarded(tasks, db->clearPendingPeerDelivery(id));
        else if (row->deliveryStatus == 3)
            resendMessage(*row);
        else
            tasks.spawn("[send] deliver", deliver(peer, *row));
    }
}

// Passes on only the ids and not the row, so a caller's outdated copy cannot overwrite what is
// stored now.
void XmppDelivery::resendMessage(const ChatMessage &message)
{
    if (!message.isOutgoing)
        return;
    m_ctx.tasks.spawn("[send] resend",
                      resendStored(m_ctx.normalizeJid(message.chatJid), message.localId));
}

QCoro::Task<void> XmppDelivery::resendStored(QString peer, QString localId)
{
    TaskScope &tasks = m_ctx.tasks;
    ChatDatabase *db = m_ctx.database;
    if (db->isClosed())
        co_return;
    try {
        if (co_await guarded(tasks, db->isConversationDeleted(peer)))
            co_return;
        auto row = co_await guarded(tasks, db->getByLocalId(localId));
        if (!row || !row->isOutgoing || row->isRetracted)
            co_return;
        if (holdsLocalMedia(*row)) {
            // A failed upload is retried by the upload, never by sending its local path.
            redeliverLocalMedia(*row);
            co_return;
        }
        // Back to queued in the database before the attempt starts, since the attempt reads the
        // stored row and would refuse status 3. If the attempt then finds no session, the row is
        // simply in the queue again.
        row->deliveryStatus = 0;
        co_await guarded(tasks, db->upsertMessage(*row));
        tasks.spawn("[send] deliver", deliver(peer, *row));
    } catch (const std::exception &e) {
        m_ctx.logger->warning(QStringLiteral("[send] %1 failed: %2").arg(peer, errorText(e)));
    }
}

} // namespace morvex
