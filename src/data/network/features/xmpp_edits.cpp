/*
 * Corrects and retracts our stored messages so that an edit survives a lost connection. The row is
 * changed first, then a pending record is stored, and only then is a stanza handed to the stream.
 * On a stream that counts stanzas, a map from stanza id to edit is kept until the acknowledgement
 * clears the record; otherwise the hand-off clears it. A set of local ids keeps sendPending from
 * repeating what this session has handed off, and onUnacknowledged takes an id out again so that a
 * later run can resend it.
 */
#include "data/network/features/xmpp_edits.h"

#include "async/scheduler.h"
#include "data/local/chat_database.h"
#include "data/network/state_error.h"

namespace morvex {

using namespace std::chrono_literals;

// The session and the stanzas belong to the owning XmppDelivery, which declares both before its
// XmppEdits. They are thus built earlier and destroyed later than this object, an order that must
// be kept.
XmppEdits::XmppEdits(XmppServiceContext &context, const OutgoingSession &session,
                     OutgoingStanzas &stanzas)
    : m_ctx(context), m_session(session), m_stanzas(stanzas)
{ }

QCoro::Task<void> XmppEdits::editMessage(QString peerText, QString body, QString targetId,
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
    // Spawned after the pending record is written. The hand-off may clear that record, and a clear
    // that ran before the write would leave behind an edit that has already gone out.
    tasks.spawn("[edit] correction", sendCorrection(peer, body, targetId, localId));
}

QCoro::Task<void> XmppEdits::sendCorrection(QString peer, QString body, QString targetId,
                                            QString localId)
{
    TaskScope &tasks = m_ctx.tasks;
    const bool toSelf = m_ctx.isSelf(peer);
    QString failure;
    try {
        const bool native = m_stanzas.nativePgp();
        if (native) {
            co_await guarded(tasks,
                             waitForCompleter(m_session.cryptoHydration, m_ctx.scheduler, -1ms));
            // Asked only after the hydration wait, which may already have brought the key. Without
            // one, the correction waits for the session and then for the key setup.
            if (!m_stanzas.hasOwnPrivateKey()) {
                if (!m_ctx.initialized)
                    co_return;
                co_await guarded(tasks, m_session.waitUntilSession());
                co_await guarded(tasks,
                                 waitForCompleter(m_session.ownKeyInit, m_ctx.scheduler, -1ms));
            }
            if (!m_stanzas.hasOwnPrivateKey())
                throw StateError(QStringLiteral("pgp not ready"));
            if (!toSelf && !m_session.shouldEncryptTo(peer)) {
                if (!m_ctx.sessionReady)
                    co_await guarded(tasks, m_session.waitUntilSession());
                co_await guarded(tasks, m_session.ensurePeerKey(peer));
                if (!m_session.shouldEncryptTo(peer))
                    throw StateError(QStringLiteral("no peer key for ") + peer);
            }
        }
        // Asked again because the waits above suspend and the state may have changed meanwhile.
        // The pending record stays for a later attempt.
        if (!m_ctx.initialized)
            co_return;
        MessageOptions options;
        options.editOfStanzaId = targetId;
        xmpp::XmlElement stanza;
        // A new id for each attempt: it identifies this stanza for the acknowledgement, while
        // targetId names the message being corrected and localId the stored row.
        const QString stanzaId = m_ctx.newId();
        if (toSelf) {
            if (native && m_stanzas.hasOwnPrivateKey())
                stanza =
                    co_await guarded(tasks,
                                     m_stanzas.builder().encryptedStanza(
                                         peer, body, stanzaId, options, {.selfEncrypt = true}));
            else
                stanza = m_stanzas.builder().plainStanza(peer, body, stanzaId, options);
        } else {
            // With native PGP the encryption flag is true here: the peer was checked above and
            // nothing has suspended since.
            stanza = co_await guarded(
                tasks,
                m_stanzas.builder().buildStanza(peer, body, stanzaId,
                                                m_session.shouldEncryptTo(peer), options));
        }
        m_stanzas.send(stanza);
        // Noted only after the send: if sending throws, this attempt leaves no mark that would
        // make sendPending skip the edit.
        noteHandedOff(stanzaId, localId, false);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isEmpty())
        m_ctx.logger->warning(QStringLiteral("[edit] %1 failed: %2").arg(peer, failure));
}

QCoro::Task<void> XmppEdits::deleteMessage(QString peerText, ChatMessage message)
{
    TaskScope &tasks = m_ctx.tasks;
    const QString peer = m_ctx.normalizeJid(peerText);
    // The stanza id wins when there is one. With stanzaId "s1" and localId "m7" the target is
    // "s1"; with a missing or empty stanzaId it is "m7".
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

void XmppEdits::sendRetract(const QString &peer, const QString &localId, const QString &targetId)
{
    if (!m_ctx.initialized)
        return; // waits in the store for the next session start
    try {
        const QString stanzaId = m_ctx.newId();
        m_stanzas.send(StanzaBuilder::retractionStanza(peer, stanzaId, targetId));
        noteHandedOff(stanzaId, localId, true);
    } catch (const std::exception &e) {
        m_ctx.logger->warning(
            QStringLiteral("[retract] %1 failed: %2").arg(peer, QString::fromUtf8(e.what())));
    }
}

void XmppEdits::noteHandedOff(const QString &stanzaId, const QString &localId, bool retraction)
{
    m_sentThisSession.insert(localId);
    if (m_stanzas.streamCounts()) {
        m_stanzasById.insert(stanzaId, EditStanza {localId, retraction});
        return;
    }
    m_ctx.tasks.spawn("[edit] sent", m_ctx.database->clearPendingEdit(localId, retraction));
}

// Returns false for an id that belongs to no edit, so the caller can treat it as something else.
// The fields are read before the erase, which invalidates the iterator.
bool XmppEdits::onAcknowledged(const QString &stanzaId)
{
    const auto edit = m_stanzasById.find(stanzaId);
    if (edit == m_stanzasById.end())
        return false;
    m_ctx.tasks.spawn("[edit] acknowledged",
                      m_ctx.database->clearPendingEdit(edit->localId, edit->retraction));
    m_stanzasById.erase(edit);
    return true;
}

void XmppEdits::onUnacknowledged(const QString &stanzaId)
{
    // For an unknown id, take() returns a default EditStanza, whose empty localId ends the matter
    // here. For a known one only the mark goes: the stored record was never cleared, so
    // sendPending finds it again.
    if (const auto edit = m_stanzasById.take(stanzaId); !edit.localId.isEmpty())
        m_sentThisSession.remove(edit.localId);
}

QCoro::Task<void> XmppEdits::sendPending()
{
    const QList<PendingEdit> edits = co_await guarded(m_ctx.tasks, m_ctx.database->pendingEdits());
    for (const PendingEdit &edit : edits) {
        if (m_sentThisSession.contains(edit.localId))
            continue;
        if (edit.retraction)
            sendRetract(edit.peer, edit.localId, edit.targetId);
        else
            m_ctx.tasks.spawn("[edit] correction", resendCorrection(edit));
    }
}

QCoro::Task<void> XmppEdits::resendCorrection(PendingEdit edit)
{
    TaskScope &tasks = m_ctx.tasks;
    const QString peer = m_ctx.normalizeJid(edit.peer);
    const MessageScope scope {.chatJid = peer, .isOutgoing = true, .fromJid = m_ctx.ownBareJid()};
    const auto row = co_await guarded(tasks, m_ctx.database->getByLocalId(edit.localId, scope));
    // The stored text is the latest correction; a retracted or vanished row needs none.
    if (!row || row->isRetracted) {
        // Without this, the same record would be read at each later run and lead here again.
        co_await guarded(tasks, m_ctx.database->clearPendingEdit(edit.localId, false));
        co_return;
    }
    co_await guarded(tasks, sendCorrection(peer, row->body, edit.targetId, edit.localId));
}

} // namespace morvex
