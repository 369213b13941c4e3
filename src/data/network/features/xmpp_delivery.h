#pragma once

// Outgoing messages: stored first, then delivered in attempts chained per message; flushes at
// session start and on demand, resends, and forwards of stored messages; corrections and
// retractions go through its XmppEdits (xmpp_edits.*). A row counts as sent once the server has
// it: at its acknowledgement on a stream that counts stanzas, else at the hand-off.

#include "async/completer.h"
#include "data/local/chat_database.h"
#include "data/network/features/xmpp_edits.h"
#include "data/network/features/xmpp_outgoing.h"
#include "data/network/features/xmpp_service_context.h"
#include "data/network/stanza_builder.h"
#include "domain/chat_records.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace morvex {

class OpenPgpService;

class XmppDelivery {
public:
    struct SendOptions {
        std::optional<int> attachmentWidth;
        std::optional<int> attachmentHeight;
        bool deliver = true;
    };
    using Session = OutgoingSession;

    static constexpr qint64 kStaleAgeMs = 600'000;
    static constexpr std::chrono::milliseconds kOwnKeyWait {20'000};
    static constexpr std::chrono::milliseconds kOwnKeyPoll {200};
    static constexpr std::chrono::milliseconds kSessionWaitWithoutPgp {8'000};
    // The longest an attempt holds its stanza back, before the hand-off, for the queue to be read
    // and for the messages written before it to the same peer to leave: past it, it goes anyway.
    static constexpr std::chrono::milliseconds kOrderWait {10'000};

    XmppDelivery(XmppServiceContext &context, Session session);
    // Its edits keep references to its members.
    XmppDelivery(const XmppDelivery &) = delete;
    XmppDelivery &operator=(const XmppDelivery &) = delete;

    // Stores an own message and, unless options.deliver is false, runs its first attempt
    // (XmppService::sendMessage).
    QCoro::Task<ChatMessage> send(QString to, QString body, std::optional<QString> attachmentMime,
                                  std::optional<QString> attachmentUrl,
                                  std::optional<QString> replyToStanzaId, SendOptions options);
    void resendMessage(const ChatMessage &message);
    QCoro::Task<void> flushPendingForPeer(QString peer);
    QCoro::Task<int> flushPendingOutbound(std::chrono::milliseconds timeout);
    // storedAs: the write serial under which message was just stored (see currentRow).
    QCoro::Task<void> deliver(QString to, ChatMessage message, bool restoreConversation = false,
                              std::optional<quint64> storedAs = {});
    void setLocalMediaRedelivery(std::function<void(const ChatMessage &row)> redeliver)
    {
        m_localMediaRedelivery = std::move(redeliver);
    }
    QCoro::Task<void> editMessage(QString peer, QString body, QString targetId, QString localId)
    {
        return m_edits.editMessage(std::move(peer), std::move(body), std::move(targetId),
                                   std::move(localId));
    }
    QCoro::Task<void> deleteMessage(QString peer, ChatMessage message)
    {
        return m_edits.deleteMessage(std::move(peer), std::move(message));
    }
    QCoro::Task<ChatMessage> forwardMessage(QString to, ChatMessage message, QString fallbackBody,
                                            QString comment, std::optional<QString> forwardFromChat,
                                            std::optional<QString> forwardFromName);

    // The session-start flush: retractions and corrections first, then the queued rows. With
    // queueRead (from holdSendsForQueue), the flush at the ready point: it completes it once every
    // queued row has its attempt, and leaves the skip flag to the later flushes.
    QCoro::Task<void> flushPending(QPointer<Completer> queueRead = {});
    QCoro::Task<void> markFailed(QString localId);
    // The stream's acknowledgements (a stream that counts stanzas).
    void onMessageAcknowledged(const QString &id);
    void onMessagesUnacknowledged(const QStringList &ids);
    // The row was raised to sent by the server's acknowledgement (one of the latest few).
    bool isKnownSent(const QString &localId) const { return m_knownSent.contains(localId); }
    // The session ended: what this session sent may be sent again by the next one.
    void resetSession();
    // The session becomes ready: every hand-off waits (kOrderWait at most) until the returned
    // completer is completed by flushPending, so that nothing leaves before the queue.
    QPointer<Completer> holdSendsForQueue();
    void setSkipNextFlush(bool skip) { m_skipNextFlush = skip; }
    // Session-start flushes that have run to their end.
    int flushRuns() const { return m_flushRuns; }

private:
    // A forward waiting for its delivery: what goes inside, and the trimmed comment.
    struct PendingForward {
        ForwardedCopy copy;
        QString comment;
    };
    QCoro::Task<void> deliverOnce(QString to, ChatMessage message, bool restoreConversation,
                                  std::optional<quint64> storedAs,
                                  std::optional<CompleteOnExit> &inLane);
    // Marks an attempt of a stored row as running for its peer until the completer is completed
    // (null when the row is not stored yet).
    QPointer<Completer> enterLane(const QString &peer, qint64 rowId);
    // Before a hand-off: waits until the queue was read and no attempt of an earlier row of the
    // same peer still runs, kOrderWait at most. False when the session went meanwhile.
    QCoro::Task<bool> waitForTurn(QString peer, qint64 rowId);
    // The row is on the wire: later rows of its peer need not wait for its other attempts.
    void leaveLane(const QString &peer, qint64 rowId);
    // The stored row when an attempt may still send it, else nothing.
    QCoro::Task<std::optional<ChatMessage>> sendableRow(QString localId);
    // The row to send: message itself while nothing was written since it was stored, else
    // sendableRow().
    QCoro::Task<std::optional<ChatMessage>> currentRow(const ChatMessage &message,
                                                       std::optional<quint64> storedAs);
    QCoro::Task<void> raiseToSent(QString localId);
    QCoro::Task<void> raiseAcknowledged();
    // After a message stanza went to the client: raises the row at once when the stream does
    // not count stanzas, else waits for the server's acknowledgement.
    QCoro::Task<void> raiseOnHandOff(QString localId);
    bool awaitingAcknowledgement(const QString &localId) const;
    // A message went out whole: no later attempt of this session sends it again, and its forward
    // and restore marks are spent.
    void noteSentThisSession(const QString &localId);
    // The plain form of the row (a forward's clear form when it is one).
    xmpp::XmlElement plainFormOf(const QString &peer, const ChatMessage &row, bool restore) const;
    QCoro::Task<xmpp::XmlElement> encryptedFormOf(QString peer, ChatMessage row, bool restore,
                                                  EncryptOptions encrypt) const;
    MessageOptions optionsOf(const ChatMessage &row, bool restore) const;
    // Queued rows with a local attachment go to the upload instead of the wire.
    bool holdsLocalMedia(const ChatMessage &row) const;
    void redeliverLocalMedia(const ChatMessage &row);
    QCoro::Task<void> resendStored(QString peer, QString localId);
    QString ownDomain() const;
    void trace(const QString &line) const;

    XmppServiceContext &m_ctx;
    Session m_session;
    OpenPgpService *m_pgp;
    OutgoingStanzas m_stanzas;
    XmppEdits m_edits;

    QHash<QString, QPointer<Completer>> m_deliveryChains;
    QSet<QString> m_sentThisSession;
    // Messages on a counted stream that the server has not acknowledged yet.
    QSet<QString> m_handedOff;
    // Acknowledged in this turn: their rows are raised in one write at its end.
    QStringList m_acknowledged;
    bool m_raiseQueued = false;
    static constexpr int kKnownSent = 256;
    QSet<QString> m_knownSent;
    QList<QString> m_knownSentOrder;
    QHash<QString, PendingForward> m_pendingForwards;
    std::function<void(const ChatMessage &)> m_localMediaRedelivery;
    // Messages that carry the conversation-restore element whichever attempt sends them.
    QSet<QString> m_restoreOnSend;
    bool m_skipNextFlush = false;
    int m_flushRuns = 0;
    // Running attempts per peer, by row id (the order rows were written in). An entry ends when its
    // completer is completed or gone; ended entries are dropped as the lane is read.
    struct LaneEntry {
        qint64 rowId = 0;
        QPointer<Completer> running;
    };
    QHash<QString, QList<LaneEntry>> m_lanes;
    // Until the ready point's flush has started an attempt for every queued row.
    QPointer<Completer> m_queueRead;
};

} // namespace morvex
