/*
 * Joins the parts of one XMPP account, from connection, keys and presence to message delivery,
 * archive and media, behind a single object. The constructor links them with callbacks that go
 * through this object. A negotiated stream enters at onStreamNegotiated(), which starts the
 * session, sends the queue and spawns the slower follow-up; stanzas enter through the handlers set
 * in wireClient(). Public calls are largely handed to the part concerned, with answerWhenClosed()
 * giving an awaiting caller a fallback result if the service closes first. Background work runs in
 * m_tasks, and closing that scope is what ends it.
 */
#include "data/network/session/xmpp_service.h"
#include "data/network/features/morvex_push.h"
#include "data/network/stanza_builder.h"
#include "data/network/stanzas/namespaces.h"
#include "data/network/stanzas/presence.h"

#include "async/scheduler.h"
#include "data/local/chat_database.h"
#include "domain/jid_helpers.h"
#include "xmpp/client.h"
#include "xmpp/jid.h"
#include "xmpp/stanza.h"

#include <QCoroSignal>

#include <algorithm>

namespace morvex {

using namespace std::chrono_literals;

namespace {

// What disco#info tells others this client understands.
QStringList discoFeatures()
{
    // Each namespace is a promise to other clients, which may send stanzas of that kind once they
    // see it here. Add one only together with the code that handles it.
    return {QString(ns::receipts), QString(ns::chatMarkers), QString(ns::chatStates),
            QString(ns::correct),  QString(ns::retract),     QString(ns::openpgp),
            QString(ns::sid),      QString(ns::reply),       QString(ns::eme),
            QString(ns::carbons),  QString(ns::forward)};
}

// Used when the options bring no logger. The callback tests the level itself, in addition to the
// level given to the Logger's constructor.
std::shared_ptr<xmpp::Logger> defaultLogger()
{
    // Lines below warning are formed and not recorded.
    return std::make_shared<xmpp::Logger>(
        [](xmpp::Logger::Level level, const QString &line) {
            if (level >= xmpp::Logger::Level::Warning)
                qWarning().noquote() << line;
        },
        xmpp::Logger::Level::Warning);
}

} // namespace

// The callbacks capture this and name parts such as m_keys, m_delivery and m_archive at the time
// of the call, so none may run before the constructor has built the part it reaches. Members are
// built in the order of their declaration, not of this list; a part that takes a reference from
// m_connection or m_context needs those declared ahead of it. A null scheduler option falls back
// to the system one.
XmppService::XmppService(ChatDatabase *database, QString host, QString dataDir, QString jid,
                         std::optional<QString> recoveryCode, OpenPgpService *pgp, QString password,
                         XmppServiceOptions options)
    : m_database(database), m_dataDir(std::move(dataDir)), m_jid(std::move(jid)),
      m_recoveryCode(std::move(recoveryCode)), m_pgp(pgp), m_password(std::move(password)),
      m_options(std::move(options)),
      m_scheduler(m_options.scheduler ? m_options.scheduler : &Scheduler::system()),
      m_logger(m_options.logger ? m_options.logger : defaultLogger()),
      m_connection({m_tasks, *m_scheduler, m_logger, this, std::move(host), m_dataDir, m_jid,
                    m_password, m_options.configureClient, m_inBackgroundSync},
                   {[this](XmppEventType type) { emitState(type); },
                    [this](xmpp::Client &client) { wireClient(client); },
                    [this]() { return m_keys.hydrateLocalCrypto(); },
                    [this](bool resumed) { onStreamNegotiated(resumed); },
                    [this]() { onTransportDown(); }, [this]() { m_delivery.resetSession(); },
                    [this]() { m_tasks.spawn("[push] inbox", ingestPushInbox()); }}),
      m_context {
          m_tasks,
          m_database,
          *m_scheduler,
          m_logger,
          this,
          m_connection.client(),
          m_connection.initialized(),
          m_connection.sessionReady(),
          [this]() { return ownBareJid(); },
          [this](const QString &text) { return normalizeJid(text); },
          [this](const QString &text) { return isSelf(text); },
          [this](QString xml, QString id) { return sendRawIq(std::move(xml), std::move(id)); },
          [this](xmpp::XmlElement iq) { return sendRawIq(std::move(iq)); },
          [this](const XmppEvent &event) { emitEvent(event); },
          [this]() { return newId(); },
          [this]() { return now(); }},
      m_presence(m_context, [this](const QString &jid) { subscribePresence(jid); }),
      m_deletion(m_context,
                 [this](const QString &peer) {
                     // The comparison is by exact text, and setActiveConversation() stores the
                     // normalised form, so peer has to come in that form too. Deleting some other
                     // conversation leaves the open one alone.
                     if (m_activeConversation && *m_activeConversation == peer)
                         m_activeConversation.reset();
                 }),
      m_keys(m_context,
             {m_pgp, m_password, m_recoveryCode, m_connection.cryptoHydration(),
              m_connection.ownKeyInit(),
              [this](XmppEventType type, std::optional<QString> body) {
                  emitState(type, std::move(body));
              },
              [this]() { return m_delivery.flushPending(); },
              [this](QString peer) { return m_delivery.flushPendingForPeer(std::move(peer)); }}),
      m_storeHealth(m_context,
                    {[this](bool blocked) {
                         // Queued, so that listeners run in a later turn and not inside the store
                         // check that found the change.
                         QMetaObject::invokeMethod(
                             this, [this, blocked]() { Q_EMIT storageBlockedChanged(blocked); },
                             Qt::QueuedConnection);
                     },
                     [this]() { return m_archive.refillGap(); }},
                    m_options.storeRetryInterval),
      m_incoming(
          m_context,
          {m_pgp, m_activeConversation, m_inBackgroundSync, m_connection.sessionReadyAt(),
           m_receipts,
           [this](QString cipher, QString sender) {
               if (m_options.interceptDecrypt) {
                   // The decryption task is made first and handed to the interceptor, which
                   // decides what the caller gets. Both strings are passed without a move here
                   // because the next statement still needs them.
                   auto decrypting = m_keys.decryptIncoming(cipher, sender);
                   return m_options.interceptDecrypt(std::move(cipher), std::move(sender),
                                                     std::move(decrypting));
               }
               return m_keys.decryptIncoming(std::move(cipher), std::move(sender));
           },
           [this](XmppEvent event) { return m_deletion.applyDeletionNotice(std::move(event)); },
           m_options.prefetchLinkPreview},
          {[this](const xmpp::XmlElement &stanza) { return m_archive.trackArchiveParse(stanza); },
           [this](const XmppEvent &event) { m_archive.noteArchivedEvent(event); },
           [this](const XmppEvent &event, xmpp::InboundTicket ticket,
                  const std::weak_ptr<void> &result) {
               // The ticket is moved along with the event, so the archive's write now holds it and
               // this callback keeps no share in it.
               m_archive.queueArchivePersist(event, std::move(ticket), result);
           },
           [this]() { return m_archive.incrementUnread(); }},
          m_storeHealth),
      m_delivery(m_context,
                 {m_pgp, m_connection.cryptoHydration(), m_connection.ownKeyInit(),
                  m_connection.sessionCompleter(), m_inBackgroundSync,
                  [this](const QString &peer) { return m_keys.shouldEncryptTo(peer); },
                  [this](QString peer) { return m_keys.ensurePeerKey(std::move(peer)); },
                  [this]() { return waitUntilSession(); },
                  [this](ChatMessage row) { return m_media.retryUpload(std::move(row)); }}),
      m_archive(
          m_context,
          {m_connection.disconnected(), m_connection.sessionCompleter(), m_activeConversation,
           m_inBackgroundSync, [this](bool syncing) { Q_EMIT archiveSyncing(syncing); },
           [this]() { return m_deletion.syncDeletedConversationsFromServer(); },
           [this](bool skip) { m_delivery.setSkipNextFlush(skip); },
           [this]() { m_incoming.cancelComposingTimers(); },
           [this]() { return m_receipts.warmReceiptSkipCaches(); },
           [this]() { m_receipts.clearReceiptSkipCaches(); },
           [this]() { return m_receipts.flushArchiveReceipts(); },
           [this]() -> const QHash<QString, qint64> & { return m_receipts.readConversations(); }},
          {m_incoming.persistChains(), &XmppIncoming::persistChainKey,
           [this](XmppEvent event, bool incrementUnread, bool inBackgroundSync) {
               return m_incoming.prepareIncoming(std::move(event), incrementUnread,
                                                 inBackgroundSync);
           },
           [this](QList<ArchiveUpsert> &rows, const XmppEvent &event, bool retraction) {
               return m_incoming.applyEditToPending(rows, event, retraction);
           },
           [this](XmppEvent event, bool retraction) {
               return m_incoming.applyEdit(std::move(event), retraction);
           },
           [this](const XmppEvent &event) { m_incoming.prefetchLinkPreview(event); },
           [this](const XmppEvent &event) { m_incoming.archivedMessageStored(event); }},
          m_storeHealth),
      m_media(m_context, m_dataDir,
              {[this](QString peer, QString caption, QString mime, QString localPath,
                      std::optional<QString> replyToStanzaId, std::optional<QSize> imageSize) {
                   // A media row is made with deliver switched off, which separates creating it
                   // from sending it. The two callbacks after this one finish the job: one
                   // delivers the row, the other marks it failed by its local id. The size fields
                   // keep their defaults when no image size is known.
                   SendOptions send;
                   send.deliver = false;
                   if (imageSize) {
                       send.attachmentWidth = imageSize->width();
                       send.attachmentHeight = imageSize->height();
                   }
                   return m_delivery.send(std::move(peer), std::move(caption), std::move(mime),
                                          std::move(localPath), std::move(replyToStanzaId), send);
               },
               [this](QString peer, ChatMessage row) {
                   return m_delivery.deliver(std::move(peer), std::move(row));
               },
               [this](QString localId) { return m_delivery.markFailed(std::move(localId)); }})
{
    // Qt needs the type registered by the time an XmppEvent travels through a queued signal
    // connection.
    qRegisterMetaType<XmppEvent>();
    // The store going first must not leave work resuming into it.
    QObject::connect(database, &QObject::destroyed, this, [this]() { m_tasks.close(); });
    // Linked here rather than in the list above: receipts ask the delivery part whether an id is
    // known as sent, while other parts are given m_receipts in the list.
    m_receipts.setKnownSent([this](const QString &id) { return m_delivery.isKnownSent(id); });
    // A presence that came before its conversation is written once the conversation exists.
    QObject::connect(database, &ChatDatabase::committed, this, [this](const StoreChange &change) {
        if (change.sessions)
            m_presence.conversationsChanged(change);
    });
}

XmppService::~XmppService()
{
    // Before any member goes: work resuming from here on sees a closed guard.
    m_tasks.close();
}

qint64 XmppService::now() const
{
    return m_scheduler->nowMs();
}

QString XmppService::newId() const
{
    return XmppConnection::newId();
}

// Builds an event that carries just a type and an optional body. The queued call has this as its
// context, so Qt drops it if the service is destroyed first, and calls posted from one thread keep
// their order: a disconnected followed by a reconnecting arrives that way round.
void XmppService::emitState(XmppEventType type, std::optional<QString> body)
{
    XmppEvent ev;
    ev.type = type;
    ev.body = std::move(body);
    // Listeners get it in a later turn, after the emitting code's synchronous part.
    QMetaObject::invokeMethod(
        this, [this, ev]() { Q_EMIT state(ev); }, Qt::QueuedConnection);
}

// The event is copied into the queued call, so the caller's object may go away as soon as this
// returns.
void XmppService::emitEvent(const XmppEvent &event)
{
    QMetaObject::invokeMethod(
        this, [this, event]() { Q_EMIT events(event); }, Qt::QueuedConnection);
}

// Runs once, from the connection's clientMade hook, after the client is configured and before its
// first connect. Handlers added here therefore see the first stream from its start and must not be
// added again on a reconnect.
void XmppService::wireClient(xmpp::Client &client)
{
    QObject::connect(&client, &xmpp::Client::messageAcknowledged, this,
                     [this](const QString &id) { m_delivery.onMessageAcknowledged(id); });
    QObject::connect(&client, &xmpp::Client::messagesUnacknowledged, this,
                     [this](const QStringList &ids) { m_delivery.onMessagesUnacknowledged(ids); });
    client.setDiscoInfo(QStringLiteral("client"), QStringLiteral("pc"), QStringLiteral("Morvex"),
                        discoFeatures());
    // The client's own text for the failure is dropped; listeners get only the event type.
    QObject::connect(&client, &xmpp::Client::failedAuthentication, this,
                     [this](const QString &) { emitState(XmppEventType::authFailed); });
    // Direct: a presence counts as handled once the handler returned.
    QObject::connect(
        &client, &xmpp::Client::presence, this,
        [this](const xmpp::Presence &p) { m_presence.onPresence(p); }, Qt::DirectConnection);
    // Direct, so that stanzas are parsed in the order the client hands them over; a message
    // counts as handled for the server only once what it brings is stored.
    QObject::connect(
        &client, &xmpp::Client::message, this,
        [this](const xmpp::Message &m) {
            m_incoming.onMessageStanza(m.element(), m_connection.client()->deferInbound());
        },
        Qt::DirectConnection);
}

// Finishes as soon as the attempt is under way, not when the session is ready. The outcome arrives
// on the state signal, and waitUntilSession() is the call to await for readiness.
QCoro::Task<void> XmppService::connect()
{
    m_connection.connect();
    co_return;
}

// closeStream() closes m_tasks as its last step, and the wrapper lets the caller's wait end with
// that.
QCoro::Task<void> XmppService::disconnect()
{
    return answerWhenClosed(closeStream());
}

QCoro::Task<void> XmppService::closeStream()
{
    // Comes first: it sets the flag that makes onTransport() return before scheduling anything, so
    // the drop caused by the disconnect below does not start a reconnect. The flag stays set, so
    // this service cannot connect again afterwards.
    m_connection.stop();
    m_incoming.cancelComposingTimers();
    // Awaited while m_tasks is still open, since the guard belongs to that scope. A service that
    // never connected has no client and goes straight to closing.
    if (m_connection.initialized() && m_connection.client())
        co_await guarded(m_tasks, m_connection.client()->disconnect());
    // Work still running stops at its next step; callers awaiting it are released.
    m_tasks.close();
}

// Sets no time limit. The wait ends with a ready session or with the closing of the service, so a
// caller should check which of the two happened.
QCoro::Task<void> XmppService::waitUntilSession()
{
    return answerWhenClosed(m_connection.waitForSession());
}

// The order matters. The hold on sends has to be in place before sessionStarted(), because that
// completes the session completer and lets waiting senders go on. Everything slow is spawned, so
// the handler returns to the client quickly.
void XmppService::onStreamNegotiated(bool resumed)
{
    // A new session gets every contact's presence again.
    if (!resumed)
        m_presence.forgetResources();
    // What was queued while the link was down leaves before anything sent from now on.
    const QPointer<Completer> queueRead = m_delivery.holdSendsForQueue();
    // From here sessionReady() is true, which the subscriptions, the key setup and the flush
    // spawned below build on.
    m_connection.sessionStarted();
    m_tasks.spawn("[roster] subscriptions", bootstrapSubscriptions());
    emitState(XmppEventType::connected);

    // This stream's own completer: setup() completes it and followUp() waits on it. Both hold the
    // pointer itself, so a later stream that puts a new completer into the connection does not mix
    // the two up.
    QPointer<Completer> ownKey = m_connection.beginOwnKeyInit();
    const auto self = m_tasks.guard(this);
    auto setup = [](GuardedPtr<XmppService> self, QPointer<Completer> ownKey) -> QCoro::Task<void> {
        co_await guarded(self, self->m_keys.initOwnKey());
        // A child of the service, replaced (never deleted) by the next stream.
        ownKey->complete();
    };
    // The flush is given queueRead, the completer returned by the hold above, which ties the held
    // sends to this pass over the queue.
    m_tasks.spawn("[keys] own key", setup(self, ownKey));
    // The queue at once: the follow-up below can take long (the archive catch-up).
    m_tasks.spawn("[flush] queue", m_delivery.flushPending(queueRead));
    m_tasks.spawn("[session] follow-up", followUp(ownKey));
}

// Runs its steps strictly one after another: own key, deletions, pruning, archive catch-up. Only
// then are the roster's keys fetched and the queue flushed a second time, so messages that could
// not leave in the first flush get another try with the own-key step finished.
QCoro::Task<void> XmppService::followUp(QPointer<Completer> ownKey)
{
    // A limit of -1ms means no limit, as in XmppConnection::waitForSession().
    co_await guarded(m_tasks, waitForCompleter(ownKey, *m_scheduler, -1ms));
    co_await guarded(m_tasks, m_deletion.syncDeletedConversationsFromServer());
    // The store can be closed during the waits above, so this is tested after them and just before
    // the first direct use of the database.
    if (m_database->isClosed())
        co_return;
    co_await guarded(m_tasks, m_database->pruneTombstonedSessions());
    co_await guarded(m_tasks, m_archive.syncHistory());
    m_tasks.spawn("[keys] roster prefetch", m_keys.prefetchRosterPeerKeys());
    m_tasks.spawn("[flush] session start", m_delivery.flushPending());
}

// Called while sessionReady() still has its old value, since the connection ends the session only
// after this hook. It also runs for each failed attempt, so it has to bear being repeated with
// nothing to clear.
void XmppService::onTransportDown()
{
    m_incoming.cancelComposingTimers();
    if (!m_database->isClosed())
        m_tasks.spawn("[store] clear typing", m_database->clearStaleComposing());
}

void XmppService::broadcastStatus(const std::optional<QString> &show,
                                  const std::optional<QString> &standardId,
                                  const std::optional<QString> &statusText, bool birthday,
                                  const std::optional<QString> &xstatusDesc,
                                  const std::optional<QString> &xstatusId)
{
    m_presence.broadcastStatus(show, standardId, statusText, birthday, xstatusDesc, xstatusId);
}

QCoro::Task<void> XmppService::deleteConversation(QString jid)
{
    return answerWhenClosed(m_deletion.deleteConversation(std::move(jid)));
}

QCoro::Task<void> XmppService::syncDeletedConversationsFromServer()
{
    return answerWhenClosed(m_deletion.syncDeletedConversationsFromServer());
}

QCoro::Task<void> XmppService::reconcileLocalDeletion(QString jid)
{
    return answerWhenClosed(m_deletion.reconcileLocalDeletion(std::move(jid)));
}

// A plain lookup that answers at once, so it needs no fallback for a closing service.
std::optional<QString>
XmppService::conversationPeerFromDeleted(const std::optional<QString> &id,
                                         const std::optional<QString> &fallback) const
{
    return m_deletion.conversationPeerFromDeleted(id, fallback);
}

QCoro::Task<void> XmppService::wipeConversation(QString peer, qint64 at,
                                                std::optional<qint64> revision)
{
    return answerWhenClosed(m_deletion.wipeConversation(std::move(peer), at, revision));
}

// The false given here is the answer on closing, so a caller cannot tell it from a false returned
// by the deletion part. The other bool results wrapped this way behave alike.
QCoro::Task<bool> XmppService::applyDeletionNotice(XmppEvent event)
{
    return answerWhenClosed(m_deletion.applyDeletionNotice(std::move(event)), false);
}

// On closing the caller gets a default-made ChatMessage, not an error, so it should not take the
// returned row as proof that something was sent.
QCoro::Task<ChatMessage> XmppService::sendMedia(QString to, QByteArray bytes, QString fileName,
                                                std::optional<QString> localPath, QString mime,
                                                SendMediaOptions options)
{
    return answerWhenClosed(m_media.sendMedia(std::move(to), std::move(bytes), std::move(fileName),
                                              std::move(localPath), std::move(mime),
                                              std::move(options)),
                            ChatMessage {});
}

QCoro::Task<std::optional<ChatMessage>> XmppService::sendVoiceMessage(QString to, QString path)
{
    return answerWhenClosed(m_media.sendVoiceMessage(std::move(to), std::move(path)),
                            std::optional<ChatMessage>());
}

// onProgress is moved into the upload and can be called after this function has returned, so
// whatever it captures must live until the upload ends.
QCoro::Task<std::optional<QString>> XmppService::uploadFile(QByteArray bytes, QString fileName,
                                                            QString mime,
                                                            std::function<void(double)> onProgress)
{
    return answerWhenClosed(m_media.uploadFile(std::move(bytes), std::move(fileName),
                                               std::move(mime), std::move(onProgress)),
                            std::optional<QString>());
}

QCoro::Task<bool> XmppService::retryUpload(ChatMessage message)
{
    return answerWhenClosed(m_media.retryUpload(std::move(message)), false);
}

QCoro::Task<std::optional<QString>> XmppService::uploadService()
{
    return answerWhenClosed(m_media.uploadService(), std::optional<QString>());
}

QCoro::Task<ChatMessage> XmppService::sendMessage(QString to, QString body,
                                                  std::optional<QString> attachmentMime,
                                                  std::optional<QString> attachmentUrl,
                                                  std::optional<QString> replyToStanzaId,
                                                  SendOptions options)
{
    return m_delivery.send(std::move(to), std::move(body), std::move(attachmentMime),
                           std::move(attachmentUrl), std::move(replyToStanzaId), options);
}

// Nothing is returned, so the caller learns neither when the message leaves nor whether it does.
void XmppService::resendMessage(const ChatMessage &message)
{
    m_delivery.resendMessage(message);
}

QCoro::Task<void> XmppService::flushPendingForPeer(QString peer)
{
    return answerWhenClosed(m_delivery.flushPendingForPeer(std::move(peer)));
}

// An answer of 0 is also what a closing service gives.
QCoro::Task<int> XmppService::flushPendingOutbound(std::chrono::milliseconds timeout)
{
    return answerWhenClosed(m_delivery.flushPendingOutbound(timeout), 0);
}

QCoro::Task<void> XmppService::deliver(QString to, ChatMessage message, bool restoreConversation)
{
    return answerWhenClosed(
        m_delivery.deliver(std::move(to), std::move(message), restoreConversation));
}

QCoro::Task<void> XmppService::editMessage(QString peer, QString body, QString targetId,
                                           QString localId)
{
    return answerWhenClosed(m_delivery.editMessage(std::move(peer), std::move(body),
                                                   std::move(targetId), std::move(localId)));
}

QCoro::Task<void> XmppService::deleteMessage(QString peer, ChatMessage message)
{
    return answerWhenClosed(m_delivery.deleteMessage(std::move(peer), std::move(message)));
}

QCoro::Task<ChatMessage> XmppService::forwardMessage(QString to, ChatMessage message,
                                                     QString fallbackBody, QString comment,
                                                     std::optional<QString> forwardFromChat,
                                                     std::optional<QString> forwardFromName)
{
    // Closed once the row is stored: the caller gets an empty row (it only waits for the end).
    return answerWhenClosed(m_delivery.forwardMessage(std::move(to), std::move(message),
                                                      std::move(fallbackBody), std::move(comment),
                                                      std::move(forwardFromChat),
                                                      std::move(forwardFromName)),
                            ChatMessage {});
}

// Takes an event that is already parsed, whereas stanzas from the client go in through
// onMessageStanza() in wireClient().
QCoro::Task<void> XmppService::handleIncoming(XmppEvent event)
{
    return answerWhenClosed(m_incoming.handleIncoming(std::move(event)));
}

// Flags left unset are passed on unset, which leaves the choice of value to the incoming part.
QCoro::Task<std::optional<PreparedIncoming>>
XmppService::prepareIncoming(XmppEvent event, std::optional<bool> incrementUnread,
                             std::optional<bool> inBackgroundSync)
{
    return answerWhenClosed(
        m_incoming.prepareIncoming(std::move(event), incrementUnread, inBackgroundSync),
        std::optional<PreparedIncoming>());
}

QCoro::Task<XmppService::HistoryResult> XmppService::requestHistory(HistoryRequest request)
{
    // A service closed under the request answers as a disconnected one.
    HistoryResult closed;
    // The same kind of result as any other failed request, so callers need no separate branch for
    // a service that went away.
    closed.error = QStringLiteral("not connected");
    return answerWhenClosed(m_archive.requestHistory(std::move(request)), std::move(closed));
}

QCoro::Task<void> XmppService::backgroundSync()
{
    return answerWhenClosed(m_archive.backgroundSync());
}

// Also spawned by the resumed hook, which the connection calls just before it tells the client to
// connect after a sleep.
QCoro::Task<void> XmppService::ingestPushInbox()
{
    return answerWhenClosed(m_archive.ingestPushInbox());
}

QString XmppService::isoMs(qint64 ms)
{
    return XmppArchive::isoMs(ms);
}

// The installed function captures this, so it must not be called once the service is gone. It only
// spawns the upload, so whoever calls it does not wait for the transfer or see its result.
bool XmppService::wireLocalMediaRedelivery()
{
    setLocalMediaRedelivery(
        [this](const ChatMessage &row) { m_tasks.spawn("[upload] retry", retryUpload(row)); });
    return true;
}

void XmppService::sendReceipt(const QString &peer, const QString &id)
{
    m_receipts.sendReceipt(peer, id);
}

void XmppService::markRead(const QString &peer, const QString &id)
{
    m_receipts.markRead(peer, id);
}

QCoro::Task<void> XmppService::fanoutRead(QString peer)
{
    return answerWhenClosed(m_receipts.fanoutRead(std::move(peer)));
}

QCoro::Task<bool> XmppService::applyRemoteRead(QString jid)
{
    return answerWhenClosed(m_receipts.applyRemoteRead(std::move(jid)), false);
}

void XmppService::sendChatState(const QString &peer, const QString &state)
{
    m_receipts.sendChatState(peer, state);
}

std::optional<qint64> XmppService::readUpTo(const QString &bare) const
{
    return m_receipts.readUpTo(bare);
}

QCoro::Task<void> XmppService::warmReceiptSkipCaches()
{
    return answerWhenClosed(m_receipts.warmReceiptSkipCaches());
}

void XmppService::clearReceiptSkipCaches()
{
    m_receipts.clearReceiptSkipCaches();
}

QCoro::Task<void> XmppService::flushArchiveReceipts()
{
    return answerWhenClosed(m_receipts.flushArchiveReceipts());
}

bool XmppService::shouldEncryptTo(const QString &peer) const
{
    return m_keys.shouldEncryptTo(peer);
}

QCoro::Task<bool> XmppService::ensurePeerKey(QString jid)
{
    return answerWhenClosed(m_keys.ensurePeerKey(std::move(jid)), false);
}

QCoro::Task<std::optional<QString>> XmppService::fetchPeerPubkey(QString jid)
{
    return answerWhenClosed(m_keys.fetchPeerPubkey(std::move(jid)), std::optional<QString>());
}

QCoro::Task<std::optional<QString>> XmppService::fetchOwnPublicBundle()
{
    return answerWhenClosed(m_keys.fetchOwnPublicBundle(), std::optional<QString>());
}

QCoro::Task<std::optional<QString>> XmppService::fetchOwnSecretBundle()
{
    return answerWhenClosed(m_keys.fetchOwnSecretBundle(), std::optional<QString>());
}

QCoro::Task<bool> XmppService::publishOwnKey()
{
    return answerWhenClosed(m_keys.publishOwnKey(), false);
}

// Returns the request as text and sends nothing. The element is built in XmppKeys, so the layout
// has to be changed there; the two functions below work the same way.
QString XmppService::pepPublishIq(const QString &id, const QString &to, const QString &node,
                                  const QString &element, const QString &text,
                                  const std::optional<QString> &accessModel)
{
    return XmppKeys::pepPublishIq(id, to, node, element, text, accessModel)
        .toString(xmpp::kClientNs);
}

QString XmppService::pepConfigureIq(const QString &id, const QString &to, const QString &node,
                                    const QString &accessModel)
{
    return XmppKeys::pepConfigureIq(id, to, node, accessModel).toString(xmpp::kClientNs);
}

QString XmppService::pepReadIq(const QString &id, const QString &to, const QString &node)
{
    return XmppKeys::pepReadIq(id, to, node).toString(xmpp::kClientNs);
}

QCoro::Task<QList<SearchResult>> XmppService::searchUsers(QString query)
{
    return answerWhenClosed(m_search.search(std::move(query)), QList<SearchResult>());
}

// Without a ready session the token is dropped and not kept for later, so the caller has to
// register it again once connected.
void XmppService::registerPushToken(const QString &token, bool sandbox)
{
    if (!m_connection.initialized() || !m_connection.sessionReady() || !m_connection.client())
        return;
    m_connection.client()->sendRaw(MorvexPush::registerRequest(newId(), token, sandbox));
}

QCoro::Task<void> XmppService::unregisterPushToken()
{
    co_return;
}

// Does two things for a contact: asks for its presence and fetches its key in the background. The
// presence part calls it through its hook, and bootstrapSubscriptions() calls it for the stored
// conversations on each negotiated stream.
void XmppService::subscribePresence(const QString &jid)
{
    if (!m_connection.initialized())
        return;
    const QString to = normalizeJid(jid);
    m_connection.client()->send(stanzas::presence::subscribePresence(to));
    m_tasks.spawn("[keys] peer key", ensurePeerKey(to));
}

// Subscribes to the peers of all stored conversations, passing over rows with an empty JID and the
// one with the own account.
QCoro::Task<void> XmppService::bootstrapSubscriptions()
{
    if (m_database->isClosed())
        co_return;
    QList<ChatSession> sessions;
    try {
        // The list is read in full before the loop, and the loop itself never suspends. A failed
        // read ends the task quietly with nothing subscribed.
        sessions = co_await guarded(m_tasks, m_database->getAllSessions());
    } catch (const std::exception &) {
        co_return;
    }
    const QString own = ownBareJid();
    for (const ChatSession &s : sessions) {
        // s.remoteJid may carry a resource, so its bare form is compared with the own one.
        if (s.remoteJid.isEmpty() || xmpp::Jid::bareOf(s.remoteJid) == own ||
            !m_connection.initialized())
            continue;
        try {
            subscribePresence(s.remoteJid);
        } catch (const std::exception &) {
            // One conversation's failure does not stop the others.
        }
    }
}

// An absent, empty or blank JID means that no conversation is open; anything else is stored
// normalised so that later comparisons match.
void XmppService::setActiveConversation(const std::optional<QString> &jid)
{
    // Taken before the change, because only the step from open to closed starts the deferred pass.
    // Moving straight from one conversation to another leaves it waiting.
    const bool wasOpen = m_activeConversation.has_value();
    if (jid && !jid->trimmed().isEmpty())
        m_activeConversation = normalizeJid(*jid);
    else
        m_activeConversation.reset();
    // The all-conversations pass that waited for the conversation to close runs now.
    if (wasOpen && !m_activeConversation && m_archive.deferredGlobalPending())
        m_tasks.spawn("[deferredGlobalMam] pass", m_archive.runDeferredGlobalMam());
}

QString XmppService::ownBareJid() const
{
    // Worked out on the first call and kept; a null string marks it as not yet done. m_jid must
    // therefore not change after that.
    if (m_ownBare.isNull())
        m_ownBare = xmpp::Jid::normalizedBare(m_jid.trimmed());
    return m_ownBare;
}

// Gives the form in which conversations are compared: trimmed and bare. A text without an @ is
// taken as a user name on the own server, so "anna" becomes anna, an @ and the domain of the own
// account. A blank text gives a null string, which callers have to expect.
QString XmppService::normalizeJid(const QString &text) const
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    const QString bare = xmpp::Jid::normalizedBare(trimmed);
    if (bare.contains(QLatin1Char('@')))
        return bare;
    return bare + QLatin1Char('@') + domainOf(ownBareJid());
}

// Both sides are normalised, so the own JID with any resource matches, and so does the own user
// name alone.
bool XmppService::isSelf(const QString &text) const
{
    return normalizeJid(text) == ownBareJid();
}

QCoro::Task<std::optional<xmpp::XmlElement>> XmppService::sendRawIq(QString xml, QString id,
                                                                    std::chrono::milliseconds limit)
{
    // Text that does not parse as an IQ leaves this empty, and requestIq() turns that into a
    // warning and an empty answer. The id argument replaces any id in the text.
    std::optional<xmpp::Iq> iq = xmpp::Iq::fromXml(xml);
    if (iq)
        iq->setId(id);
    return answerWhenClosed(requestIq(std::move(iq), limit), std::optional<xmpp::XmlElement>());
}

// Unlike the overload above, this one sets no id, so the element goes on with the one it has.
QCoro::Task<std::optional<xmpp::XmlElement>> XmppService::sendRawIq(xmpp::XmlElement element,
                                                                    std::chrono::milliseconds limit)
{
    return answerWhenClosed(requestIq(xmpp::Iq::fromElement(element), limit),
                            std::optional<xmpp::XmlElement>());
}

// An empty result stands for every kind of failure: not an IQ, no session in time, no client, or
// no reply. An error reply from the server is still a reply if the client reports it as one, so
// callers have to look at the element's type.
QCoro::Task<std::optional<xmpp::XmlElement>> XmppService::requestIq(std::optional<xmpp::Iq> iq,
                                                                    std::chrono::milliseconds limit)
{
    if (!iq) {
        m_logger->warning(QStringLiteral("[iq] request not sent: not an IQ"));
        co_return std::nullopt;
    }
    if (!m_connection.sessionReady()) {
        // The limit counts for this wait and again for the request below. With a limit of 10 s, a
        // session that comes up after 9 s leaves the request a full 10 s, so the call can take 19
        // s.
        const bool ready = co_await guarded(
            m_tasks, waitForCompleter(m_connection.sessionCompleter(), *m_scheduler, limit));
        // The flag is read again because the session may have ended between the completer's
        // completion and this step.
        if (!ready || !m_connection.sessionReady())
            co_return std::nullopt;
    }
    if (!m_connection.client())
        co_return std::nullopt;
    // The client's own request path: a reply counts only from whom it was sent to, and the
    // request ends when the connection drops instead of waiting out its limit.
    const xmpp::IqOutcome outcome =
        co_await guarded(m_tasks, m_connection.client()->request(std::move(*iq), limit));
    if (!outcome.reply)
        co_return std::nullopt;
    co_return outcome.reply->element();
}

} // namespace morvex
