// Corrections, retractions and forwards of stored messages.
#include "data/network/xmpp_service.h"

#include "crypto/open_pgp_service.h"
#include "data/network/state_error.h"
#include "domain/feedback_target.h"
#include "domain/scheduler.h"
#include "xmpp/client.h"

namespace morvex {

using namespace std::chrono_literals;

// Writes in a fixed order: the new text into the stored row, then the pending edit, then the send
// as a separate task. The caller thus gets control back without waiting for keys or a session, and
// a send that fails still has its record for sendPendingEdits.
QCoro::Task<void> XmppService::editMessage(QString peerText, QString body, QString targetId,
                                           QString localId)
{
    // The service can be destroyed while a co_await is suspended, so self is tested after a wait
    // before members are used again.
    const auto self = m_tasks.guard(this);
    const QString peer = normalizeJid(peerText);
    // Only our own message of this conversation is ours to correct.
    const MessageScope scope {.chatJid = peer, .isOutgoing = true, .fromJid = ownBareJid()};
    // No match in this scope ends the edit here: nothing is stored and nothing is sent.
    auto row = co_await m_database->getByLocalId(localId, scope);
    if (!self || !row)
        co_return;
    row->body = body;
    row->isEdited = true;
    row->editedAt = now();
    co_await m_database->upsertMessage(*row);
    if (!self)
        co_return;
    // Kept until the server has the correction, so that a quit or a dead network does not lose it.
    co_await m_database->putPendingEdit(PendingEdit {localId, peer, targetId, false});
    if (!self)
        co_return;
    m_tasks.spawn("[edit] correction", sendCorrection(peer, body, targetId, localId));
}

// Gets whatever keys the correction needs, builds the stanza and sends it. Errors are only logged,
// since the pending edit stays in the store until noteEditHandedOff deals with it.
QCoro::Task<void> XmppService::sendCorrection(QString peer, QString body, QString targetId,
                                              QString localId)
{
    const auto self = m_tasks.guard(this);
    const bool toSelf = isSelf(peer);
    QString failure;
    try {
        const bool native = nativePgp();
        if (native) {
            co_await waitForCompleter(m_cryptoHydration, *m_scheduler, -1ms);
            if (!self)
                co_return;
            // Local keys are loaded first because a key found there needs no session. Only when
            // none turns up does the correction wait for the session and then for the own key
            // set-up.
            if (!hasOwnPrivateKey()) {
                if (!m_initialized)
                    co_return;
                co_await waitUntilSession();
                if (!self)
                    co_return;
                co_await waitForCompleter(m_ownKeyInit, *m_scheduler, -1ms);
                if (!self)
                    co_return;
            }
            // Throwing here, and below for a missing peer key, ends the attempt in the catch
            // block. With native PGP on, a correction that lacks a key is therefore not sent as
            // plain text instead.
            if (!hasOwnPrivateKey())
                throw StateError(QStringLiteral("pgp not ready"));
            // The peer's key is asked for only if it is not usable yet, and that request needs a
            // session. The second shouldEncryptTo decides, not the result of ensurePeerKey.
            if (!toSelf && !shouldEncryptTo(peer)) {
                if (!m_sessionReady) {
                    co_await waitUntilSession();
                    if (!self)
                        co_return;
                }
                co_await ensurePeerKey(peer);
                if (!self)
                    co_return;
                if (!shouldEncryptTo(peer))
                    throw StateError(QStringLiteral("no peer key for ") + peer);
            }
        }
        // The waits above can be long, so the state is read again before anything is built.
        // Returning here leaves the pending edit in place.
        if (!m_initialized)
            co_return;
        MessageOptions options;
        // Two ids are at work: targetId names the message being corrected, while stanzaId below is
        // new and names the correction itself.
        options.editOfStanzaId = targetId;
        QString xml;
        const QString stanzaId = newId();
        if (toSelf) {
            if (native && hasOwnPrivateKey())
                xml = co_await stanzaBuilder().encryptedMessage(peer, body, stanzaId, options,
                                                                {.selfEncrypt = true});
            else
                xml = stanzaBuilder().plainMessage(peer, body, stanzaId, options);
        } else {
            // Without native PGP the key checks above were skipped, so shouldEncryptTo alone
            // chooses the form of the message here.
            xml = co_await stanzaBuilder().buildMessage(peer, body, stanzaId, shouldEncryptTo(peer),
                                                        options);
        }
        if (!self)
            co_return;
        // Sending comes before noting: if sendXml throws, the edit is not marked as sent in this
        // session and its record remains.
        sendXml(xml);
        noteEditHandedOff(stanzaId, localId, false);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (self && !failure.isEmpty())
        m_logger->warning(QStringLiteral("[edit] %1 failed: %2").arg(peer, failure));
}

// Marks the stored row as retracted, and for an own message also tells the other side. The local
// change comes first and does not depend on a connection.
QCoro::Task<void> XmppService::deleteMessage(QString peerText, ChatMessage message)
{
    const auto self = m_tasks.guard(this);
    const QString peer = normalizeJid(peerText);
    // An absent or empty stanza id falls back to the local one: with stanzaId "" and localId "a1"
    // the target is "a1".
    const QString targetId =
        message.stanzaId && !message.stanzaId->isEmpty() ? *message.stanzaId : message.localId;
    const MessageScope scope {
        .chatJid = peer, .isOutgoing = message.isOutgoing, .fromJid = message.fromJid};
    auto row = co_await m_database->getByLocalId(message.localId, scope);
    if (!self)
        co_return;
    // A row that is already retracted is not written again, yet an own message still goes on to
    // the retraction below, so repeating the delete sends it again.
    if (row && !row->isRetracted) {
        row->retract();
        co_await m_database->upsertMessage(*row);
        if (!self)
            co_return;
    }
    // A peer's message is deleted here only; retracting it is for its sender alone.
    if (message.isOutgoing && (!row || row->isOutgoing)) {
        // Kept until the server has it: sent at the next session start when it cannot go now.
        co_await m_database->putPendingEdit(PendingEdit {message.localId, peer, targetId, true});
        if (!self)
            co_return;
        sendRetract(peer, message.localId, targetId);
    }
}

// Needs no keys and no waiting, so unlike a correction it runs to its end within the call. A throw
// skips noteEditHandedOff, and the pending record is kept for a later try.
void XmppService::sendRetract(const QString &peer, const QString &localId, const QString &targetId)
{
    if (!m_initialized)
        return; // waits in the store for the next session start
    try {
        const QString stanzaId = newId();
        sendXml(StanzaBuilder::retraction(peer, stanzaId, targetId));
        noteEditHandedOff(stanzaId, localId, true);
    } catch (const std::exception &e) {
        m_logger->warning(
            QStringLiteral("[retract] %1 failed: %2").arg(peer, QString::fromUtf8(e.what())));
    }
}

// Settles what becomes of the pending record after a send. On a managed stream the stanza is only
// remembered under its id and the record stays; otherwise no acknowledgement can be expected and
// the record is cleared at once.
void XmppService::noteEditHandedOff(const QString &stanzaId, const QString &localId,
                                    bool retraction)
{
    // sendPendingEdits skips the ids in this set, so an edit already handed over in this session
    // is not sent twice.
    m_editsSentThisSession.insert(localId);
    if (m_client && m_client->isStreamManaged()) {
        m_editStanzas.insert(stanzaId, EditStanza {localId, retraction});
        return;
    }
    m_tasks.spawn("[edit] sent", m_database->clearPendingEdit(localId, retraction));
}

QCoro::Task<void> XmppService::sendPendingEdits()
{
    const auto self = m_tasks.guard(this);
    const QList<PendingEdit> edits = co_await m_database->pendingEdits();
    if (!self)
        co_return;
    for (const PendingEdit &edit : edits) {
        if (m_editsSentThisSession.contains(edit.localId))
            continue;
        // A retraction goes out directly. A correction may wait for keys, so it gets its own task
        // and does not hold up the edits after it.
        if (edit.retraction)
            sendRetract(edit.peer, edit.localId, edit.targetId);
        else
            m_tasks.spawn("[edit] correction", resendCorrection(edit));
    }
}

// Takes the edit by value: the task can outlive the list that sendPendingEdits is looping over,
// and a reference would dangle.
QCoro::Task<void> XmppService::resendCorrection(PendingEdit edit)
{
    const auto self = m_tasks.guard(this);
    const QString peer = normalizeJid(edit.peer);
    const MessageScope scope {.chatJid = peer, .isOutgoing = true, .fromJid = ownBareJid()};
    const auto row = co_await m_database->getByLocalId(edit.localId, scope);
    if (!self)
        co_return;
    // The stored text is the latest correction; a retracted or vanished row needs none.
    if (!row || row->isRetracted) {
        // The false selects the record of the correction, not that of a retraction for the same
        // message.
        co_await m_database->clearPendingEdit(edit.localId, false);
        co_return;
    }
    co_await sendCorrection(peer, row->body, edit.targetId, edit.localId);
}

// Stores the forward as a new outgoing message of the target chat, then delivers it. Until the row
// is stored, a vanished service is reported by throwing, as there is no message to return; after
// that the row is returned in either case.
QCoro::Task<ChatMessage> XmppService::forwardMessage(QString to, ChatMessage message,
                                                     QString fallbackBody, QString comment,
                                                     std::optional<QString> forwardFromChat,
                                                     std::optional<QString> forwardFromName)
{
    const auto self = m_tasks.guard(this);
    // Held locally so that the two writes in a row further down need no member of a service that
    // may be gone between them. The database must therefore outlive the service.
    ChatDatabase *db = m_database;
    const QString target = normalizeJid(to);
    const QString id = newId();

    ForwardedCopy copy;
    copy.stanzaId = message.stanzaId;
    copy.localId = message.localId;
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

    // Like a new message: writing into a deleted conversation restores it.
    const bool wasDeleted = co_await db->isConversationDeleted(target);
    if (!self)
        throw StateError(QStringLiteral("service gone"));
    // Relies on wasDeleted having been read before the next call clears that mark; in the other
    // order the deletion would no longer be visible.
    const bool restore = feedbackSendNeedsConversationRestore(target, wasDeleted, ownDomain());
    co_await db->clearConversationDeleted(target);
    if (!self)
        throw StateError(QStringLiteral("service gone"));

    ChatMessage row;
    row.localId = id;
    row.chatJid = target;
    row.toJid = target;
    row.fromJid = ownBareJid();
    // With comment " hi " and original "lunch?" the body is "hi" and forwardBody becomes "lunch?".
    // With a blank comment the body is fallbackBody and forwardBody stays unset.
    row.body = trimmedComment.isEmpty() ? fallbackBody : trimmedComment;
    row.timestamp = now();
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
    // The starting point for applyReceipt, which tries to raise it to 1 for a receipt and 2 for a
    // displayed marker.
    row.deliveryStatus = 0;
    co_await db->upsertMessage(row);
    co_await db->bumpSessionActivity(target, row.timestamp);
    if (!self)
        throw StateError(QStringLiteral("service gone"));

    // Registered under the row's local id before the waits below, so the entry is in place by the
    // time deliver runs.
    m_pendingForwards.insert(id, PendingForward {copy, trimmedComment});
    if (restore)
        m_restoreOnSend.insert(id);
    // The row is already stored, so from here a vanished service only skips the remaining steps
    // instead of throwing.
    co_await waitForCompleter(m_cryptoHydration, *m_scheduler, -1ms);
    if (self)
        co_await waitForCompleter(m_ownKeyInit, *m_scheduler, -1ms);
    if (self)
        co_await ensurePeerKey(target);
    if (self)
        co_await deliver(target, row, restore);
    co_return row;
}

} // namespace morvex
