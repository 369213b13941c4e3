/*
 * Keeps one XMPP session going and reports its state through queued signals. initialize() builds
 * the client once and routes its signals in: a negotiated stream opens the session and starts the
 * follow-up work, while a lost or failed transport closes it and usually arms a back-off timer.
 * setSessionReady() moves the shared ready flag together with the completer that waiting
 * coroutines sit on. Background work is spawned through m_tasks, and coroutines check a guard
 * after an await before touching the service again. disconnect() is final: connect(),
 * retryConnect() and onSystemResume() do nothing after it.
 */
#include "data/network/xmpp_service.h"
#include "data/network/stanza_builder.h"
#include "data/network/stanza_namespaces.h"

#include "data/local/chat_database.h"
#include "domain/jid_helpers.h"
#include "domain/scheduler.h"
#include "xmpp/client.h"
#include "xmpp/jid.h"
#include "xmpp/stanza.h"

#include <QCoroSignal>
#include <QUuid>

#include <algorithm>

namespace morvex {

using namespace std::chrono_literals;

namespace {

constexpr qint64 kResumeDebounceMs = 2000;
// A connection lost this soon after a resume gets no back-off timer, because onSystemResume() has
// already asked the client to connect.
constexpr qint64 kResumeLossWindowMs = 3000;
constexpr auto kResumeCheck = 500ms;

// What disco#info tells others this client understands.
QStringList discoFeatures()
{
    return {QString(ns::receipts), QString(ns::chatMarkers), QString(ns::chatStates),
            QString(ns::correct),  QString(ns::retract),     QString(ns::openpgp),
            QString(ns::sid),      QString(ns::reply),       QString(ns::eme),
            QString(ns::carbons),  QString(ns::forward)};
}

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

// Scheduler and logger are read from m_options, since the parameter has been moved from. Members
// initialise in declaration order, so m_options has to be declared ahead of both in the class.
XmppService::XmppService(ChatDatabase *database, QString host, QString dataDir, QString jid,
                         std::optional<QString> recoveryCode, OpenPgpService *pgp, QString password,
                         XmppServiceOptions options)
    : m_database(database), m_host(std::move(host)), m_dataDir(std::move(dataDir)),
      m_jid(std::move(jid)), m_recoveryCode(std::move(recoveryCode)), m_pgp(pgp),
      m_password(std::move(password)), m_options(std::move(options)),
      m_scheduler(m_options.scheduler ? m_options.scheduler : &Scheduler::system()),
      m_logger(m_options.logger ? m_options.logger : defaultLogger()),
      m_reconnectTimer(*m_scheduler, this), m_resumeCheckTimer(*m_scheduler, this)
{
    qRegisterMetaType<XmppEvent>();
    m_sessionCompleter = new Completer(this);
    // Nothing to wait for until a session starts them.
    m_ownKeyInit = new Completer(this);
    m_ownKeyInit->complete();
    m_cryptoHydration = new Completer(this);
    m_cryptoHydration->complete();
    // The store going first must not leave work resuming into it.
    QObject::connect(database, &QObject::destroyed, this, [this]() { m_tasks.close(); });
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
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void XmppService::emitState(XmppEventType type, std::optional<QString> body)
{
    XmppEvent ev;
    ev.type = type;
    ev.body = std::move(body);
    // Listeners get it in a later turn, after the emitting code's synchronous part.
    QMetaObject::invokeMethod(
        this, [this, ev]() { Q_EMIT state(ev); }, Qt::QueuedConnection);
}

// The lambda holds its own copy, so the caller's event may go away before delivery. Posting to the
// same object as emitState() keeps events and states in the order they were raised.
void XmppService::emitEvent(const XmppEvent &event)
{
    QMetaObject::invokeMethod(
        this, [this, event]() { Q_EMIT events(event); }, Qt::QueuedConnection);
}

void XmppService::initialize()
{
    if (m_initialized)
        return;
    m_initialized = true;
    // A random resource per service object keeps two running instances of the same account from
    // claiming the same full JID.
    const QString resource = newId().left(8);
    const QString fullJid = m_jid + QLatin1Char('/') + resource;
    m_client = std::make_unique<xmpp::Client>(m_host, m_dataDir, fullJid, m_logger, m_password,
                                              m_scheduler);
    // Runs before any signal is connected and before the first connect, so the hook can still
    // change how the client is set up.
    if (m_options.configureClient)
        m_options.configureClient(*m_client);

    QObject::connect(m_client.get(), &xmpp::Client::streamNegotiated, this, [this](bool resumed) {
        // A new session gets every contact's presence again.
        if (!resumed)
            m_resources.clear();
        onStreamNegotiated();
    });
    QObject::connect(m_client.get(), &xmpp::Client::state, this,
                     [this](xmpp::Client::TransportState s) {
                         // Success is not handled here; it arrives through streamNegotiated.
                         switch (s) {
                         case xmpp::Client::TransportState::ConnectionLost:
                             onTransport(Transport::Lost);
                             break;
                         case xmpp::Client::TransportState::ConnectionFailed:
                             onTransport(Transport::Failed);
                             break;
                         default:
                             break;
                         }
                     });
    QObject::connect(m_client.get(), &xmpp::Client::messageAcknowledged, this,
                     [this](const QString &id) { onMessageAcknowledged(id); });
    QObject::connect(m_client.get(), &xmpp::Client::messagesUnacknowledged, this,
                     [this](const QStringList &ids) { onMessagesUnacknowledged(ids); });
    m_client->setDiscoInfo(QStringLiteral("client"), QStringLiteral("pc"), QStringLiteral("Morvex"),
                           discoFeatures());
    QObject::connect(m_client.get(), &xmpp::Client::failedAuthentication, this,
                     [this](const QString &) { emitState(XmppEventType::authFailed); });
    // Direct: a presence counts as handled once the handler returned.
    QObject::connect(
        m_client.get(), &xmpp::Client::presence, this,
        [this](const xmpp::Presence &p) { onPresence(p); }, Qt::DirectConnection);
    // Direct, so that stanzas are parsed in the order the client hands them over.
    QObject::connect(
        m_client.get(), &xmpp::Client::message, this,
        [this](const xmpp::Message &m) { onMessageStanza(m.toXml()); }, Qt::DirectConnection);
}

// Finishes once the attempt has been started, not when the session is up; callers that need a
// session await waitUntilSession().
QCoro::Task<void> XmppService::connect()
{
    if (m_disconnected)
        co_return;
    initialize();
    setSessionReady(false);
    m_reconnectAttempt = 0;
    m_cryptoHydration = new Completer(this);
    {
        // Points at this call's completer, so a hydration still running from an earlier connect()
        // cannot complete the newer one.
        QPointer<Completer> done = m_cryptoHydration;
        const auto self = m_tasks.guard(this);
        // The coroutine takes its state as parameters, which are copied into its frame. Captures
        // would live in the lambda object, which is gone once this block ends.
        auto hydrate = [](GuardedPtr<XmppService> self,
                          QPointer<Completer> done) -> QCoro::Task<void> {
            co_await self->hydrateLocalCrypto();
            if (self && done)
                done->complete();
        };
        m_tasks.spawn("[crypto] hydrate", hydrate(self, done));
    }
    emitState(XmppEventType::reconnecting);
    m_client->connect();
    co_return;
}

QCoro::Task<void> XmppService::disconnect()
{
    // Set before the client closes, so that the transport signal this may cause does not schedule
    // a reconnect in onTransport().
    m_disconnected = true;
    m_reconnectTimer.cancel();
    m_resumeCheckTimer.cancel();
    m_reconnectAttempt = 0;
    setSessionReady(false);
    cancelComposingTimers();
    if (m_initialized && m_client) {
        const TaskGuard guard = m_tasks.guard();
        co_await m_client->disconnect();
        // The service may have been destroyed during the await, and then m_tasks must not be
        // touched.
        if (!guard)
            co_return;
    }
    // Work still running stops at its next step; callers awaiting it are released.
    m_tasks.close();
}

// Skips the remaining back-off and starts it over, so if this attempt fails the next delay is 2
// seconds again.
void XmppService::retryConnect()
{
    if (!m_initialized || m_disconnected)
        return;
    m_reconnectTimer.cancel();
    m_reconnectAttempt = 0;
    emitState(XmppEventType::reconnecting);
    m_client->connect();
}

void XmppService::onSystemResume()
{
    if (!m_initialized || m_inBackgroundSync || m_disconnected)
        return;
    const qint64 t = m_scheduler->monotonicMs();
    // With a resume accepted at 10000, one at 11500 is dropped (1500 < 2000) and one at 12000
    // passes. Dropped calls do not move m_lastResumeAt, so a burst cannot extend the window.
    if (m_lastResumeAt && t - *m_lastResumeAt < kResumeDebounceMs)
        return;
    m_lastResumeAt = t;
    m_reconnectTimer.cancel();
    m_reconnectAttempt = 0;
    m_resumeCheckTimer.cancel();
    // A session that looked ready may have survived the sleep, so reconnecting is announced only
    // if it is gone 500 ms later. onStreamNegotiated() cancels the check.
    if (m_sessionReady) {
        m_resumeCheckTimer.start(kResumeCheck, [this]() {
            if (!m_sessionReady)
                emitState(XmppEventType::reconnecting);
        });
    } else {
        emitState(XmppEventType::reconnecting);
    }
    m_tasks.spawn("[push] inbox", ingestPushInbox());
    m_client->connect();
}

void XmppService::setSessionReady(bool ready)
{
    if (ready) {
        // The flag is set before the completer fires, so a waiter that resumes at once already
        // sees a ready session.
        m_sessionReady = true;
        m_sessionReadyAt = now();
        if (m_sessionCompleter)
            m_sessionCompleter->complete();
        return;
    }
    m_sessionReady = false;
    m_sessionReadyAt.reset();
    // Only a used completer is replaced. A pending one is kept, because coroutines already waiting
    // on it must be released by the next session. deleteLater() leaves the old object alive for
    // the rest of the current turn.
    if (m_sessionCompleter && m_sessionCompleter->isCompleted()) {
        m_sessionCompleter->deleteLater();
        m_sessionCompleter = new Completer(this);
    }
    m_sentThisSession.clear();
    m_editsSentThisSession.clear();
}

QCoro::Task<void> XmppService::waitUntilSession()
{
    // Loops because the session can drop again between completion and resumption; each pass awaits
    // the current completer. It can also return without a session, when the wait fails or the
    // guard closes, so callers must still check.
    while (!m_sessionReady) {
        const auto self = m_tasks.guard(this);
        const bool ok = co_await waitForCompleter(m_sessionCompleter, *m_scheduler, -1ms);
        if (!self || !ok)
            co_return;
    }
}

// Runs for resumed streams as well as new ones, so everything below is repeated on each
// negotiation.
void XmppService::onStreamNegotiated()
{
    m_resumeCheckTimer.cancel();
    setSessionReady(true);
    m_reconnectAttempt = 0;
    m_client->sendRaw(QStringLiteral("<presence/>"));
    enableCarbons();
    m_tasks.spawn("[roster] subscriptions", bootstrapSubscriptions());
    emitState(XmppEventType::connected);

    m_ownKeyInit = new Completer(this);
    // followUp() gets this same pointer, which ties it to the key setup of this negotiation even
    // if a later one replaces m_ownKeyInit.
    QPointer<Completer> ownKey = m_ownKeyInit;
    const auto self = m_tasks.guard(this);
    auto setup = [](GuardedPtr<XmppService> self, QPointer<Completer> ownKey) -> QCoro::Task<void> {
        co_await self->initOwnKey();
        if (self && ownKey)
            ownKey->complete();
    };
    m_tasks.spawn("[keys] own key", setup(self, ownKey));
    m_tasks.spawn("[session] follow-up", followUp(ownKey));
}

// The steps run strictly in turn: own key, server-side deletions, pruning of tombstoned sessions,
// then history. Pending items are flushed only after that. The guard is checked after every await,
// since the service can be closed at each of them.
QCoro::Task<void> XmppService::followUp(QPointer<Completer> ownKey)
{
    const auto self = m_tasks.guard(this);
    co_await waitForCompleter(ownKey, *m_scheduler, -1ms);
    if (!self)
        co_return;
    co_await syncDeletedConversationsFromServer();
    if (!self || m_database->isClosed())
        co_return;
    co_await m_database->pruneTombstonedSessions();
    if (!self)
        co_return;
    co_await syncHistory();
    if (!self)
        co_return;
    // These two are spawned rather than awaited, so a slow key prefetch does not hold back the
    // flush.
    m_tasks.spawn("[keys] roster prefetch", prefetchRosterPeerKeys());
    m_tasks.spawn("[flush] session start", flushPending());
}

void XmppService::onTransport(Transport t)
{
    emitState(XmppEventType::disconnected);
    cancelComposingTimers();
    if (!m_database->isClosed())
        m_tasks.spawn("[store] clear typing", m_database->clearStaleComposing());
    // Must be read before setSessionReady(false) clears it.
    const bool wasReady = m_sessionReady;
    setSessionReady(false);
    if (m_disconnected)
        return;
    if (wasReady) {
        // With a resume at 50000, a loss at 52900 returns here (2900 < 3000), while one at 53000
        // schedules a reconnect. A failed attempt is not exempt.
        if (t == Transport::Lost && m_lastResumeAt &&
            m_scheduler->monotonicMs() - *m_lastResumeAt < kResumeLossWindowMs)
            return;
        scheduleReconnect();
        return;
    }
    // No session was up, so this was an attempt that did not get through. During a background sync
    // it is not retried from here.
    if (m_initialized && !m_inBackgroundSync)
        scheduleReconnect();
}

void XmppService::scheduleReconnect()
{
    m_reconnectTimer.cancel();
    const int n = m_reconnectAttempt;
    m_reconnectAttempt = n + 1;
    // Attempts 0 to 3 wait 2000, 4000, 8000 and 16000 ms; attempt 4 would give 32000 and is cut to
    // 30000, as are later ones. Capping the shift at 6 keeps it from overflowing as the counter
    // grows.
    const qint64 delay = std::clamp<qint64>(2000LL << std::min(n, 6), 2000, 30000);
    emitState(XmppEventType::reconnecting);
    m_reconnectTimer.start(std::chrono::milliseconds(delay), [this, n, delay]() {
        m_logger->debug(QStringLiteral("[reconnect] attempt %1 after %2ms").arg(n).arg(delay));
        if (m_client)
            m_client->connect();
    });
}

// Asks the server to copy in messages that the account's other devices send and receive. The reply
// is not awaited.
void XmppService::enableCarbons()
{
    m_client->sendRaw(
        QStringLiteral("<iq type=\"set\" id=\"%1\"><enable xmlns=\"urn:xmpp:carbons:2\"/></iq>")
            .arg(newId()));
}

// Does nothing before initialize(). Throws std::runtime_error when the stanza cannot be built, so
// loops over several contacts need to catch per contact.
void XmppService::subscribePresence(const QString &jid)
{
    if (!m_initialized)
        return;
    const QString to = normalizeJid(jid);
    const auto presence = xmpp::Presence::fromXml(
        QStringLiteral("<presence to=\"%1\" type=\"subscribe\"/>").arg(escapeXmlAttr(to)));
    if (!presence)
        throw std::runtime_error("subscription request could not be built");
    m_client->send(*presence);
    m_tasks.spawn("[keys] peer key", ensurePeerKey(to));
}

QCoro::Task<void> XmppService::bootstrapSubscriptions()
{
    const auto self = m_tasks.guard(this);
    if (m_database->isClosed())
        co_return;
    QList<ChatSession> sessions;
    try {
        sessions = co_await m_database->getAllSessions();
    } catch (const std::exception &) {
        co_return;
    }
    if (!self)
        co_return;
    const QString own = ownBareJid();
    // Nothing is awaited inside the loop, so the single guard check above covers all of it.
    for (const ChatSession &s : sessions) {
        if (s.remoteJid.isEmpty() || xmpp::Jid::bareOf(s.remoteJid) == own || !m_initialized)
            continue;
        try {
            subscribePresence(s.remoteJid);
        } catch (const std::exception &) {
            // One conversation's failure does not stop the others.
        }
    }
}

void XmppService::cancelComposingTimers()
{
    for (auto &t : m_typingTimers)
        t->cancel();
    m_typingTimers.clear();
}

QString XmppService::ownBareJid() const
{
    return xmpp::Jid::normalizedBare(m_jid.trimmed());
}

// Blank input gives an empty string. Text without an "@" is taken as a local name on the account's
// own domain.
QString XmppService::normalizeJid(const QString &text) const
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    const QString own = ownBareJid();
    // Without an "@", lastIndexOf() gives -1, so mid(0) takes the whole own JID as the domain.
    const QString domain = own.mid(own.lastIndexOf(QLatin1Char('@')) + 1);
    const QString bare = xmpp::Jid::normalizedBare(trimmed);
    if (bare.contains(QLatin1Char('@')))
        return bare;
    return bare + QLatin1Char('@') + domain;
}

// Both sides are normalised, so the account's local name alone also counts as self.
bool XmppService::isSelf(const QString &text) const
{
    return normalizeJid(text) == ownBareJid();
}

// Looks at direct children only and returns the first match. Without a namespace the name alone
// decides; with one, a child that has no namespace never matches.
std::optional<xmpp::XmlElement> XmppService::findChild(const xmpp::XmlElement &parent,
                                                       const QString &name,
                                                       const std::optional<QString> &ns)
{
    for (const xmpp::XmlElement &child : parent.childElements()) {
        if (child.name() != name)
            continue;
        if (ns && (child.namespaceUri().isEmpty() || child.namespaceUri() != *ns))
            continue;
        return child;
    }
    return std::nullopt;
}

// Returns nullopt for every failure: no session in time, text that is not an IQ, no reply, or the
// service closing. The limit applies to the wait for a session and again to the request, so a
// limit of 10 s can take about 20 s in total.
QCoro::Task<std::optional<xmpp::XmlElement>> XmppService::sendRawIq(QString xml, QString id,
                                                                    std::chrono::milliseconds limit)
{
    const auto self = m_tasks.guard(this);
    if (!m_sessionReady) {
        const bool ready = co_await waitForCompleter(m_sessionCompleter, *m_scheduler, limit);
        // The flag is checked again because the session may have dropped after the completer
        // fired.
        if (!self || !ready || !m_sessionReady)
            co_return std::nullopt;
    }
    if (!m_client)
        co_return std::nullopt;
    std::optional<xmpp::Iq> iq = xmpp::Iq::fromXml(xml);
    if (!iq) {
        m_logger->warning(QStringLiteral("[iq] request not sent: not an IQ"));
        co_return std::nullopt;
    }
    // Replaces whatever id the XML carried, so the caller's id argument is the one that goes out.
    iq->setId(id);
    // The client's own request path: a reply counts only from whom it was sent to, and the
    // request ends when the connection drops instead of waiting out its limit.
    const xmpp::IqOutcome outcome = co_await m_client->request(std::move(*iq), limit);
    if (!self || !outcome.reply)
        co_return std::nullopt;
    co_return outcome.reply->element();
}

} // namespace morvex
