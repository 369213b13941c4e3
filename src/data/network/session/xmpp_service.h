#pragma once

// XmppService: the messaging service of one signed-in account. It owns the one XMPP client of the
// login, runs the fixed work after every negotiated stream, reconnects with back-off, and
// publishes three streams as Qt signals delivered in a later turn of the event loop: state()
// (connected, disconnected, reconnecting, authFailed, keyBackupRequired), events() (chat events)
// and archiveSyncing(bool). One object per login; never reused after disconnect().
//
// Its detached work belongs to one TaskScope, ended by disconnect() and by the destructor: work
// still suspended then ends at its next wait without touching the object, and a caller awaiting
// an operation gets the operation's "nothing" (a send its "still queued" error). Destroy the
// service before its store.
//
// Concerns with state of their own live in classes the service owns, each in its own files and
// handed an XmppServiceContext (store, clock, log, task scope, client and the few shared service
// operations) instead of the whole service: XmppPresence (xmpp_presence.*: contacts' devices and
// statuses, subscription answers), XmppDeletionSync (xmpp_deletion.*: conversation deletion for
// both sides), XmppReceipts (xmpp_receipts.*: receipts, displayed markers, chat states, read sync
// between own devices), XmppKeys (xmpp_keys.*: own key bootstrap, peer keys), XmppMediaUpload
// (xmpp_media.*: uploads, voice messages), XmppDelivery (xmpp_delivery.*: sending, flushes,
// resends, forwards; its XmppEdits in xmpp_edits.*: corrections, retractions), XmppIncoming
// (xmpp_incoming.*: received messages: store, count, edit, retract, typing), XmppArchive
// (xmpp_archive*: archive catch-up, background syncs, the push inbox) and XmppUserSearch
// (xmpp_user_search.*: the server's user directory). XmppConnection (xmpp_connection.*) holds the
// client, the session flags and completers, reconnection and resume; the service itself runs the
// work after each negotiated stream, raw IQ, the JID helpers and the push registration, and
// forwards the concerns' public operations.

#include "async/completer.h"
#include "async/task_scope.h"
#include "data/local/chat_database.h"
#include "data/network/features/raw_iq_channel.h"
#include "data/network/features/xmpp_archive.h"
#include "data/network/features/xmpp_deletion.h"
#include "data/network/features/xmpp_delivery.h"
#include "data/network/features/xmpp_incoming.h"
#include "data/network/features/xmpp_keys.h"
#include "data/network/features/xmpp_media.h"
#include "data/network/features/xmpp_presence.h"
#include "data/network/features/xmpp_receipts.h"
#include "data/network/features/xmpp_service_context.h"
#include "data/network/features/xmpp_store_health.h"
#include "data/network/features/xmpp_user_search.h"
#include "data/network/session/xmpp_connection.h"
#include "data/network/stanza_builder.h"
#include "data/network/xmpp_event.h"
#include "xmpp/logger.h"
#include "xmpp/xml_element.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace morvex {

class ChatDatabase;
class OpenPgpService;
class Scheduler;

namespace xmpp {
class Client;
class Iq;
class Presence;
} // namespace xmpp

struct XmppServiceOptions {
    Scheduler *scheduler = nullptr; // Scheduler::system() when null
    std::shared_ptr<xmpp::Logger> logger; // warnings and errors go to qWarning() when null
    // Test-only: adjusts the client after it is made (endpoint, transport flags).
    std::function<void(xmpp::Client &)> configureClient;
    // Receives the text of each message stored for the open conversation, with whether it came
    // from the archive; the application frame binds the link-preview service's prefetch here.
    std::function<void(const QString &text, bool fromArchive)> prefetchLinkPreview;
    // How often a store that could not be written is tried again (tests shorten it).
    std::chrono::milliseconds storeRetryInterval = XmppStoreHealth::kRetryInterval;
    // Test-only: stands between a received message and its decryption. Given the cipher text, the
    // sender and the decryption already started, gives what the message reads as (tests hold
    // decryptions back so that they finish in another order).
    std::function<QCoro::Task<std::optional<QString>>(
        QString cipher, QString sender, QCoro::Task<std::optional<QString>> decrypting)>
        interceptDecrypt;
};

class XmppService : public QObject, public RawIqChannel {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kRawIqTimeout = XmppServiceContext::kRawIqTimeout;

    XmppService(ChatDatabase *database, QString host, QString dataDir, QString jid,
                std::optional<QString> recoveryCode, OpenPgpService *pgp, QString password,
                XmppServiceOptions options = {});
    ~XmppService() override;

    // Starts connecting and returns; the outcome arrives on state().
    QCoro::Task<void> connect();
    // Closes the stream; afterwards this object never connects again.
    QCoro::Task<void> disconnect();
    void retryConnect() { m_connection.retryConnect(); }
    void onSystemResume() { m_connection.onSystemResume(); }

    QString jid() const override { return m_jid; }
    QString ownBareJid() const;
    QString normalizeJid(const QString &text) const;
    bool isSelf(const QString &text) const;
    bool sessionReady() const { return m_connection.sessionReady(); }
    // Received messages could not be stored: the server keeps them (they are not confirmed)
    // until the store can be written again and the archive has filled the gap. Changes arrive
    // on storageBlockedChanged.
    bool storageBlocked() const { return m_storeHealth.blocked(); }
    bool initialized() const { return m_connection.initialized(); }
    OpenPgpService *pgp() const { return m_pgp; }
    ChatDatabase *database() const { return m_database; }
    xmpp::Logger &logger() const { return *m_logger; }

    // Sends a subscription request (held by the client until the session has started).
    void subscribePresence(const QString &jid);

    // --- Presence (XmppPresence) and user search (XmppUserSearch) ---
    // Sends the own presence raw; lost when there is no session (callers resend on connected).
    void broadcastStatus(const std::optional<QString> &show,
                         const std::optional<QString> &standardId,
                         const std::optional<QString> &statusText, bool birthday,
                         const std::optional<QString> &xstatusDesc,
                         const std::optional<QString> &xstatusId);
    // Searches the own server's user directory; under 2 characters nothing is sent. Never
    // fails: problems give an empty list.
    QCoro::Task<QList<SearchResult>> searchUsers(QString query);
    // --- end presence and user search ---

    // Conversation deletion sync.
    QCoro::Task<void> deleteConversation(QString jid);
    QCoro::Task<void> syncDeletedConversationsFromServer();
    QCoro::Task<void> reconcileLocalDeletion(QString jid);
    std::optional<QString>
    conversationPeerFromDeleted(const std::optional<QString> &id,
                                const std::optional<QString> &fallback) const;
    QCoro::Task<void> wipeConversation(QString peer, qint64 at, std::optional<qint64> revision);
    // Applies a received deletion notice when its sender may delete that conversation; true when
    // the conversation was wiped.
    QCoro::Task<bool> applyDeletionNotice(XmppEvent event);

    // Shared with other parts of the service and the administration service: the whole IQ as
    // text, the id written in it. Waits up to limit for a ready session, then up to limit for the
    // reply; the reply (of any type) as an element, or nothing.
    QCoro::Task<std::optional<xmpp::XmlElement>>
    sendRawIq(QString xml, QString id, std::chrono::milliseconds limit = kRawIqTimeout) override;
    // The same for a built request, its id in it.
    QCoro::Task<std::optional<xmpp::XmlElement>>
    sendRawIq(xmpp::XmlElement iq, std::chrono::milliseconds limit = kRawIqTimeout);
    // Completes when the session is ready (no time limit of its own).
    QCoro::Task<void> waitUntilSession();

    // --- Incoming messages (XmppIncoming), receipts, markers and read sync (XmppReceipts) -----
    // The conversation the user has open (normalised), or none.
    void setActiveConversation(const std::optional<QString> &jid);
    std::optional<QString> activeConversation() const { return m_activeConversation; }
    // Stores one parsed event's effect, sends what it calls for, then emits it on events().
    // The message handler runs it for every received stanza; nobody needs to await it.
    QCoro::Task<void> handleIncoming(XmppEvent event);
    // What a message event changes in the store: the message to store and its unread delta, or
    // nothing. Reads the store, writes nothing. Unset flags take the service's current values.
    QCoro::Task<std::optional<PreparedIncoming>>
    prepareIncoming(XmppEvent event, std::optional<bool> incrementUnread = {},
                    std::optional<bool> inBackgroundSync = {});
    // The sends below need a ready session; without one they do nothing (nothing is queued).
    void sendReceipt(const QString &peer, const QString &id);
    // Sends the displayed marker, then tells the own devices (fanoutRead).
    void markRead(const QString &peer, const QString &id);
    // The user's read-receipt switch: while off peers get no displayed markers (the own devices
    // are still told).
    void setReadMarkers(bool on) { m_receipts.setReadMarkers(on); }
    bool readMarkers() const { return m_receipts.readMarkers(); }
    QCoro::Task<void> fanoutRead(QString peer);
    // A read reported by another own device: the whole conversation becomes read.
    QCoro::Task<bool> applyRemoteRead(QString jid);
    void sendChatState(const QString &peer, const QString &state);
    std::optional<qint64> readUpTo(const QString &bare) const;
    // Around an archive pass: the ids of own messages the store already shows as delivered / read,
    // so that replayed receipts for them are dropped unseen.
    QCoro::Task<void> warmReceiptSkipCaches();
    void clearReceiptSkipCaches();
    // Applies the queued archived receipts and markers now.
    QCoro::Task<void> flushArchiveReceipts();
    // ------------------------------------------------------------------------------------------

    // --- Keys (XmppKeys) -----------------------------------------------------------------------
    // True when the own private key is held, the peer is not the own account and its key is known.
    bool shouldEncryptTo(const QString &peer) const;
    // Makes sure the peer's public key is known, fetching it from the peer's key node when needed;
    // true when the key is registered with the OpenPGP service. A newly fetched key flushes the
    // messages held for that peer.
    QCoro::Task<bool> ensurePeerKey(QString jid);
    // Reads the peer's public-keys item, registers and stores it; nothing when there is none.
    QCoro::Task<std::optional<QString>> fetchPeerPubkey(QString jid);
    // What a received message's ciphertext reads as, as the incoming path decrypts it.
    QCoro::Task<std::optional<QString>> decryptIncomingForTesting(QString cipher, QString sender)
    {
        return answerWhenClosed(m_keys.decryptIncoming(std::move(cipher), std::move(sender)),
                                std::optional<QString>());
    }
    QCoro::Task<std::optional<QString>> fetchOwnPublicBundle();
    QCoro::Task<std::optional<QString>> fetchOwnSecretBundle();
    // Publishes the own public key (open) and, with a recovery code, the escrow (owner only).
    QCoro::Task<bool> publishOwnKey();
    static QString pepPublishIq(const QString &id, const QString &to, const QString &node,
                                const QString &element, const QString &text,
                                const std::optional<QString> &accessModel = {});
    static QString pepConfigureIq(const QString &id, const QString &to, const QString &node,
                                  const QString &accessModel);
    static QString pepReadIq(const QString &id, const QString &to, const QString &node);
    // --- end keys
    // ---------------------------------------------------------------------------------

    // --- Delivery, corrections, retractions, forwards (XmppDelivery) ----------------------------
    using SendOptions = XmppDelivery::SendOptions;
    // Stores the message (status 0) and, unless options.deliver is false, runs the first delivery
    // attempt; throws "message still on wire queue" when the row is then still queued and was
    // not handed to the server either. The row counts as sent (1) once the server has it: at its
    // acknowledgement on a stream that counts stanzas, else at the hand-off; what a stream ends
    // with unacknowledged stays queued for the next flush.
    QCoro::Task<ChatMessage> sendMessage(QString to, QString body,
                                         std::optional<QString> attachmentMime,
                                         std::optional<QString> attachmentUrl,
                                         std::optional<QString> replyToStanzaId,
                                         SendOptions options);
    void resendMessage(const ChatMessage &message);
    QCoro::Task<void> flushPendingForPeer(QString peer);
    QCoro::Task<int>
    flushPendingOutbound(std::chrono::milliseconds timeout = std::chrono::seconds(25));
    // One delivery attempt appended to the message's chain; completes when it has ended. The
    // attempt sends what the store holds for message.localId, not the fields of message: store
    // the final attachment URL in the row before calling it.
    QCoro::Task<void> deliver(QString to, ChatMessage message, bool restoreConversation = false);
    // A row whose attachment is still a local path is never sent by a flush or a resend: it goes
    // to retryUpload instead, or to this function when set (tests), which must run the upload
    // and then deliver, and must ignore rows whose upload is already running.
    void setLocalMediaRedelivery(std::function<void(const ChatMessage &row)> redeliver)
    {
        m_delivery.setLocalMediaRedelivery(std::move(redeliver));
    }

    // Stores the corrected text at once; the correction stanza follows in the background. Only
    // the own outgoing message of that conversation is changed and corrected.
    QCoro::Task<void> editMessage(QString peer, QString body, QString targetId, QString localId);
    // Retracts the row locally; for an own outgoing message the retraction is sent, or queued
    // until the next session start when it cannot go out now.
    QCoro::Task<void> deleteMessage(QString peer, ChatMessage message);
    // Stores a forward of message in the conversation with to and delivers it through the
    // pipeline (encrypted when the target is); returns the new row once the first attempt ended.
    QCoro::Task<ChatMessage> forwardMessage(QString to, ChatMessage message, QString fallbackBody,
                                            QString comment, std::optional<QString> forwardFromChat,
                                            std::optional<QString> forwardFromName);

    // Test access.
    QCoro::Task<void> flushPendingForTesting()
    {
        return answerWhenClosed(m_delivery.flushPending());
    }
    void setSkipNextFlush(bool skip) { m_delivery.setSkipNextFlush(skip); }
    // Session-start flushes that have run to their end.
    int flushRunsForTesting() const { return m_delivery.flushRuns(); }
    // --- end delivery
    // ------------------------------------------------------------------------------

    // --- Archive synchronisation (XmppArchive) -------------------------------------------------
    // One archive request. Times are ISO 8601 texts (isoMs). Without until the pages run forward
    // from since (or from the start); with until they run backwards from until (inclusive), so
    // that an older page or a gap fill gets the newest messages before it.
    using HistoryRequest = XmppArchive::HistoryRequest;
    using HistoryOutcome = XmppArchive::HistoryOutcome;
    using HistoryResult = XmppArchive::HistoryResult;

    // Fetches archive pages of 50 into the store. Completes after the pass has ended and, when it
    // was the last one running, its messages are stored.
    QCoro::Task<HistoryResult> requestHistory(HistoryRequest request = {});
    // A sync the host asks for while the app is in the background: connects when needed, syncs
    // deletions and fetches what is newer than the store's newest message. Never fails.
    QCoro::Task<void> backgroundSync();
    bool inBackgroundSync() const { return m_inBackgroundSync; }
    int archiveSyncDepth() const { return m_archive.archiveSyncDepth(); }
    // Stores the messages the push bridge collected; concurrent callers share one run.
    QCoro::Task<void> ingestPushInbox();
    // Test access: an archive sync as the rest of the app sees it (depth and archiveSyncing),
    // without fetching anything.
    void beginArchiveSyncForTesting() { m_archive.beginArchiveSync(); }
    QCoro::Task<void> endArchiveSyncForTesting()
    {
        return answerWhenClosed(m_archive.endArchiveSync());
    }
    // Milliseconds since the epoch as an ISO 8601 UTC text with milliseconds.
    static QString isoMs(qint64 ms);
    int archivePersistQueuedForTesting() const { return m_archive.persistQueued(); }
    // --- end archive ---------------------------------------------------------------------------

    // --- Push bridge ---------------------------------------------------------------------------
    // Sends the push registration to the own server over the live stream and returns at once;
    // nothing is sent without a ready session.
    void registerPushToken(const QString &token, bool sandbox);
    // Nothing on this platform.
    QCoro::Task<void> unregisterPushToken();
    // --- end push bridge -----------------------------------------------------------------------

    // --- Media upload and voice messages (XmppMediaUpload) --------------------------------------
    using SendMediaOptions = XmppMediaUpload::SendMediaOptions;
    // Stores the message at once with a local file as its attachment and returns it; the upload
    // and the delivery run afterwards (row at 1 when delivered, 3 when the upload failed).
    QCoro::Task<ChatMessage> sendMedia(QString to, QByteArray bytes, QString fileName,
                                       std::optional<QString> localPath, QString mime,
                                       SendMediaOptions options);
    // Sends a recorded file (deleted after a successful upload); nothing when the file is
    // missing or empty.
    QCoro::Task<std::optional<ChatMessage>> sendVoiceMessage(QString to, QString path);
    // Requests a slot from the own domain's upload service and PUTs the bytes; the download URL,
    // or nothing on any failure. onProgress gets the fraction sent after each chunk.
    QCoro::Task<std::optional<QString>> uploadFile(QByteArray bytes, QString fileName, QString mime,
                                                   std::function<void(double)> onProgress);
    // Runs the upload again for a stored own media row whose attachment is still a local file,
    // then delivers it; the row goes to 0 while it runs and to 3 when the upload fails. True once
    // the upload has started. False when the row is not retried: not ours, no local path, or an
    // upload of it already running; a row whose file is gone or unreadable is marked failed.
    QCoro::Task<bool> retryUpload(ChatMessage message);
    // True while the upload of that message runs; a flush must not send such a row.
    bool isUploading(const QString &localId) const { return m_media.isUploading(localId); }
    // The HTTP upload service of the own domain, found by service discovery once per service
    // object, and the largest file it takes when it says so.
    QCoro::Task<std::optional<QString>> uploadService();
    std::optional<qint64> uploadMaxFileSize() const { return m_media.uploadMaxFileSize(); }
    // --- end media -------------------------------------------------------------------------------

    QObject *channelObject() override { return this; }

    // Test access.
    xmpp::Client *clientForTesting() const { return m_connection.client().get(); }
    // Received stanzas held unconfirmed while the store cannot be written.
    int heldStanzasForTesting() const { return m_storeHealth.heldForTesting(); }
    // Resources whose presence is kept, over all contacts.
    int presenceResourceCountForTesting() const { return m_presence.resourceCount(); }
    // Senders whose presence is held until a conversation with them exists.
    QStringList heldPresenceSendersForTesting() const { return m_presence.heldSenders(); }
    int queuedPresenceSendersForTesting() const { return m_presence.queuedSenderCount(); }
    int reconnectAttemptForTesting() const { return m_connection.reconnectAttempt(); }
    bool reconnectPendingForTesting() const { return m_connection.reconnectPending(); }
    QSet<QString> serverDeletedPeers() const { return m_deletion.serverDeletedPeers(); }
    bool serverDeletionsSynced() const { return m_deletion.serverDeletionsSynced(); }
    void setInBackgroundSyncForTesting(bool v) { m_inBackgroundSync = v; }

Q_SIGNALS:
    void state(const morvex::XmppEvent &event);
    void events(const morvex::XmppEvent &event);
    void archiveSyncing(bool syncing);
    // Delivered in a later turn, like the other streams.
    void storageBlockedChanged(bool blocked);

private:
    // Connects the client's stanzas and acknowledgements to the concerns (once, when it is made).
    void wireClient(xmpp::Client &client);
    // Both sendRawIq forms end here.
    QCoro::Task<std::optional<xmpp::XmlElement>> requestIq(std::optional<xmpp::Iq> iq,
                                                           std::chrono::milliseconds limit);
    QCoro::Task<void> bootstrapSubscriptions();
    // The work after each negotiated stream.
    void onStreamNegotiated(bool resumed);
    // The body of disconnect(), which answers its caller at close.
    QCoro::Task<void> closeStream();
    // The transport went down: typing indicators end.
    void onTransportDown();
    QCoro::Task<void> followUp(QPointer<Completer> ownKey);
    void emitState(XmppEventType type, std::optional<QString> body = {});
    void emitEvent(const XmppEvent &event);
    QString newId() const;
    qint64 now() const;

    // Every coroutine of the service and of its concerns waits through guarded() on this scope;
    // the public operations answer their callers once it closes (answerWhenClosed).
    TaskScope m_tasks;
    ChatDatabase *m_database;
    QString m_dataDir;
    QString m_jid;
    // ownBareJid(), prepared once: it is asked for several times per stanza.
    mutable QString m_ownBare;
    std::optional<QString> m_recoveryCode;
    OpenPgpService *m_pgp;
    QString m_password;
    XmppServiceOptions m_options;
    Scheduler *m_scheduler;
    std::shared_ptr<xmpp::Logger> m_logger;

    // The client and the session state the context and the concerns refer to.
    XmppConnection m_connection;

    // Shared with the concerns below, which are made after everything it refers to.
    XmppServiceContext m_context;
    XmppPresence m_presence;
    XmppUserSearch m_search {m_context};
    XmppDeletionSync m_deletion;
    XmppReceipts m_receipts {m_context};
    XmppKeys m_keys;
    // Made before incoming and the archive, which report to it.
    XmppStoreHealth m_storeHealth;

    // Read by several concerns; the archive's background sync sets the flag.
    bool m_inBackgroundSync = false;
    std::optional<QString> m_activeConversation;

    // Made before the archive, which takes its storing chains.
    XmppIncoming m_incoming;

    // --- Delivery (private) ----------------------------------------------------------------------
    // Made after the session state it refers to, before the upload that hands rows to it.
    XmppDelivery m_delivery;
    // --- end delivery (private) ------------------------------------------------------------------

    // --- Archive (private) -----------------------------------------------------------------------
    // Made after the session state and incoming's storing chains it refers to.
    XmppArchive m_archive;
    // --- end archive (private) -------------------------------------------------------------------

    // --- Push bridge (private) -------------------------------------------------------------------
    // --- end push bridge (private) ---------------------------------------------------------------

    // --- Media (private) -------------------------------------------------------------------------
    bool wireLocalMediaRedelivery();
    XmppMediaUpload m_media;
    // Flushes and resends hand rows that still hold a local file to retryUpload (set here, after
    // the delivery members it writes have been constructed).
    bool m_localMediaRedeliveryWired = wireLocalMediaRedelivery();
    // --- end media (private) ---------------------------------------------------------------------
};

} // namespace morvex
