// Corrections, retractions and forwards of stored messages.
#include "data/network/features/xmpp_delivery.h"

#include "async/scheduler.h"
#include "crypto/open_pgp_service.h"
#include "crypto/pgp_native.h"
#include "data/local/chat_database.h"
#include "data/network/stanzas/namespaces.h"
#include "data/network/state_error.h"
#include "domain/feedback_target.h"
#include "domain/jid_helpers.h"
#include "xmpp/client.h"
#include "xmpp/stanza.h"

#include <QDateTime>

namespace morvex {

using namespace std::chrono_literals;

// Updates the stored row first, then records the pending edit, and leaves the sending to a spawned
// task. The caller therefore resumes once the correction is stored, not once it is on the wire.
// When no own row matches localId in this conversation, nothing is written and nothing is sent.
QCoro::Task<void> XmppDelivery::editMessage(QString peerText, QString body, QString targetId,
                                            QString localId)
{
    TaskScope &tasks = m_ctx.tasks;
    const QString peer = m_ctx.normalizeJid(peerText);
    // Only our own message of this conversation is ours to correct.
    const MessageScope scope {.chatJid = peer, .isOutgoing = true, .fromJid = m_ctx.ownBareJid()};
    auto row = co_await guarded(tasks, m_ctx.database->getByLocalId(localId, scope));
    if (!row)
        co_return;
    row->body = body;
    row->isEdited = true;
    row->editedAt = m_ctx.now();
    co_await guarded(tasks, m_ctx.database->upsertMessage(*row));
    // Kept until the server has the correction, so that a quit or a dead network does not lose it.
    co_await guarded(tasks,
                     m_ctx.database->putPendingEdit(PendingEdit {localId, peer, targetId, false}));
    tasks.spawn("[edit] correction", sendCorrection(peer, body, targetId, localId));
}

// Gets the keys ready, builds a stanza that points at targetId and hands it off. An early return
// or a std::exception leaves the pending record in place, so sendPendingEdits can try the edit
// again. The exception is logged here and does not reach the caller.
QCoro::Task<void> XmppDelivery::sendCorrection(QString peer, QString body, QString targetId,
                                               QString localId)
{
    TaskScope &tasks = m_ctx.tasks;
    const bool toSelf = m_ctx.isSelf(peer);
    QString failure;
    try {
        const bool native = nativePgp();
        if (native) {
            co_await guarded(tasks,
                             waitForCompleter(m_session.cryptoHydration, m_ctx.scheduler, -1ms));
            if (!hasOwnPrivateKey()) {
                if (!m_ctx.initialized)
                    co_return;
                co_await guarded(tasks, m_session.waitUntilSession());
                co_await guarded(tasks,
                                 waitForCompleter(m_session.ownKeyInit, m_ctx.scheduler, -1ms));
            }
            if (!hasOwnPrivateKey())
                throw StateError(QStringLiteral("pgp not ready"));
            // A peer we can already encrypt to skips this step. Otherwise the key is requested and
            // the check repeated, and a peer still without a key ends the attempt with an
            // exception instead of a correction in clear text.
            if (!toSelf && !m_session.shouldEncryptTo(peer)) {
                if (!m_ctx.sessionReady)
                    co_await guarded(tasks, m_session.waitUntilSession());
                co_await guarded(tasks, m_session.ensurePeerKey(peer));
                if (!m_session.shouldEncryptTo(peer))
                    throw StateError(QStringLiteral("no peer key for ") + peer);
            }
        }
        if (!m_ctx.initialized)
            co_return;
        MessageOptions options;
        options.editOfStanzaId = targetId;
        xmpp::XmlElement stanza;
        const QString stanzaId = m_ctx.newId();
        if (toSelf) {
            if (native && hasOwnPrivateKey())
                stanza =
                    co_await guarded(tasks,
                                     stanzaBuilder().encryptedStanza(peer, body, stanzaId, options,
                                                                     {.selfEncrypt = true}));
            else
                stanza = stanzaBuilder().plainStanza(peer, body, stanzaId, options);
        } else {
            stanza = co_await guarded(tasks,
                                      stanzaBuilder().buildStanza(peer, body, stanzaId,
                                                                  m_session.shouldEncryptTo(peer),
                                                                  options));
        }
        sendStanza(stanza);
        noteEditHandedOff(stanzaId, localId, false);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isEmpty())
        m_ctx.logger->warning(QStringLiteral("[edit] %1 failed: %2").arg(peer, failure));
}

// Marks the stored row as retracted and, for an own message, also sends a retraction to the peer.
// An already retracted row is not written again, but the retraction is still recorded and sent, so
// a repeated call makes a new attempt. A missing row does not stop it either: the flag of the
// passed message then decides.
QCoro::Task<void> XmppDelivery::deleteMessage(QString peerText, ChatMessage message)
{
    TaskScope &tasks = m_ctx.tasks;
    const QString peer = m_ctx.normalizeJid(peerText);
    const QString targetId =
        message.stanzaId && !message.stanzaId->isEmpty() ? *message.stanzaId : message.localId;
    const MessageScope scope {
        .chatJid = peer, .isOutgoing = message.isOutgoing, .fromJid = message.fromJid};
    auto row = co_await guarded(tasks, m_ctx.database->getByLocalId(message.localId, scope));
    if (row && !row->isRetracted) {
        row->retract();
        co_await guarded(tasks, m_ctx.database->upsertMessage(*row));
    }
    // A peer's message is deleted here only; retracting it is for its sender alone.
    if (message.isOutgoing && (!row || row->isOutgoing)) {
        // Kept until the server has it: sent at the next session start when it cannot go now.
        co_await guarded(
            tasks,
            m_ctx.database->putPendingEdit(PendingEdit {message.localId, peer, targetId, true}));
        sendRetract(peer, message.localId, targetId);
    }
}

// Runs without suspending: the stanza is built from ids alone, so none of the key waits of a
// correction are needed. A failure is logged and the stored pending record remains.
void XmppDelivery::sendRetract(const QString &peer, const QString &localId, const QString &targetId)
{
    if (!m_ctx.initialized)
        return; // waits in the store for the next session start
    try {
        const QString stanzaId = m_ctx.newId();
        sendStanza(StanzaBuilder::retractionStanza(peer, stanzaId, targetId));
        noteEditHandedOff(stanzaId, localId, true);
    } catch (const std::exception &e) {
        m_ctx.logger->warning(
            QStringLiteral("[retract] %1 failed: %2").arg(peer, QString::fromUtf8(e.what())));
    }
}

// Marks the row so that sendPendingEdits skips it while the mark stands. For stanza "c9" of row
// "m7", a stream that counts stanzas keeps "c9" mapped to "m7" and leaves the stored record alone.
// On another stream, or without a client, the record is cleared straight away, since no
// acknowledgement would come to do it.
void XmppDelivery::noteEditHandedOff(const QString &stanzaId, const QString &localId,
                                     bool retraction)
{
    m_editsSentThisSession.insert(localId);
    if (m_ctx.client && m_ctx.client->isStreamManaged()) {
        m_editStanzas.insert(stanzaId, EditStanza {localId, retraction});
        return;
    }
    m_ctx.tasks.spawn("[edit] sent", m_ctx.database->clearPendingEdit(localId, retraction));
}

// Works on the list as it was read. Retractions are handed off inside the loop, in list order,
// while corrections are spawned because they may have to wait for keys. The end of this task
// therefore does not mean that the corrections have left.
QCoro::Task<void> XmppDelivery::sendPendingEdits()
{
    const QList<PendingEdit> edits = co_await guarded(m_ctx.tasks, m_ctx.database->pendingEdits());
    for (const PendingEdit &edit : edits) {
        if (m_editsSentThisSession.contains(edit.localId))
            continue;
        if (edit.retraction)
            sendRetract(edit.peer, edit.localId, edit.targetId);
        else
            m_ctx.tasks.spawn("[edit] correction", resendCorrection(edit));
    }
}

// A PendingEdit is stored without the text, so the row is read again and its present body is sent.
// A message corrected to "a" and then to "b" before a connection goes out as "b".
QCoro::Task<void> XmppDelivery::resendCorrection(PendingEdit edit)
{
    TaskScope &tasks = m_ctx.tasks;
    const QString peer = m_ctx.normalizeJid(edit.peer);
    const MessageScope scope {.chatJid = peer, .isOutgoing = true, .fromJid = m_ctx.ownBareJid()};
    const auto row = co_await guarded(tasks, m_ctx.database->getByLocalId(edit.localId, scope));
    // The stored text is the latest correction; a retracted or vanished row needs none.
    if (!row || row->isRetracted) {
        co_await guarded(tasks, m_ctx.database->clearPendingEdit(edit.localId, false));
        co_return;
    }
    co_await guarded(tasks, sendCorrection(peer, row->body, edit.targetId, edit.localId));
}

// Stores the forward as a new own row, then passes it to deliver. The original's content goes into
// a ForwardedCopy held in memory, while the row's body is the comment or the fallback text. The
// returned row is the one built here: deliver gets a copy, so later changes to the stored row do
// not show in it.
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
    // The original text is kept apart only when a comment has taken the place of the body. With
    // comment " look " and original " hi ", body is "look" and forwardBody is "hi". With a blank
    // comment, body is fallbackBody and forwardBody stays unset.
    if (!trimmedComment.isEmpty() && !trimmedBody.isEmpty())
        row.forwardBody = trimmedBody;
    row.deliveryStatus = 0;
    // Like a new message: writing into a deleted conversation restores it.
    const StoredOutgoing stored =
        co_await guarded(tasks, db->storeOutgoing(row)).orThrow(raiseServiceGone);
    const bool restore =
        feedbackSendNeedsConversationRestore(target, stored.wasDeleted, ownDomain());

    // Registered before the waits below, because another attempt may pick up the stored row while
    // this task is suspended. That attempt needs the copy and the restore mark to send the row as
    // a forward.
    m_pendingForwards.insert(id, PendingForward {copy, trimmedComment});
    if (restore)
        m_restoreOnSend.insert(id);
    co_await guarded(tasks, waitForCompleter(m_session.cryptoHydration, m_ctx.scheduler, -1ms));
    co_await guarded(tasks, waitForCompleter(m_session.ownKeyInit, m_ctx.scheduler, -1ms));
    co_await guarded(tasks, m_session.ensurePeerKey(target));
    // The write serial lets deliver use this row as it stands while nothing has been written since
    // the store; otherwise the row is read again.
    co_await guarded(tasks, deliver(target, row, restore, stored.writeSerial));
    co_return row;
}

} // namespace morvex
