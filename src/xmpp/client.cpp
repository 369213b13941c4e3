#include "xmpp/client.h"

#include "domain/scheduler.h"
#include "xmpp/scram.h"
#include "xmpp/sm_store.h"
#include "xmpp/tcp_ack.h"

#include <QCoreApplication>
#include <QNetworkRequest>
#include <QSslError>
#include <QTimer>
#include <QUuid>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

#include <coroutine>

namespace morvex::xmpp {

namespace {

const QString kFramingNs = QStringLiteral("urn:ietf:params:xml:ns:xmpp-framing");
const QString kStreamNs = QStringLiteral("http://etherx.jabber.org/streams");
const QString kStreamErrorNs = QStringLiteral("urn:ietf:params:xml:ns:xmpp-streams");
const QString kSaslNs = QStringLiteral("urn:ietf:params:xml:ns:xmpp-sasl");
const QString kBindNs = QStringLiteral("urn:ietf:params:xml:ns:xmpp-bind");
const QString kSmNs = QStringLiteral("urn:xmpp:sm:3");
const QString kPingNs = QStringLiteral("urn:xmpp:ping");
const QString kDiscoInfoNs = QStringLiteral("http://jabber.org/protocol/disco#info");

constexpr auto kCloseLimit = std::chrono::seconds(3);

// A value delivered once to at most one coroutine, resumed in a later turn of the event loop.
template<typename T> struct OneShot {
    std::optional<T> value;
    std::coroutine_handle<> handle;

    void set(T v)
    {
        if (value)
            return;
        value = std::move(v);
        if (auto h = std::exchange(handle, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [h]() { h.resume(); }, Qt::QueuedConnection);
    }
};

template<typename T> struct OneShotAwaitable {
    std::shared_ptr<OneShot<T>> shot;
    bool await_ready() const noexcept { return shot->value.has_value(); }
    void await_suspend(std::coroutine_handle<> h) noexcept { shot->handle = h; }
    T await_resume() { return std::move(*shot->value); }
};

bool isStanzaName(const QString &name)
{
    return name == QLatin1String("message") || name == QLatin1String("presence") ||
        name == QLatin1String("iq");
}

// Someone waits for the server to confirm a message with content (its row shows "sent" only
// then); receipts, read markers and typing notices wait for nobody.
bool awaitsAcknowledgement(const XmlElement &e)
{
    if (e.name() != QLatin1String("message"))
        return false;
    static const QStringList notices {
        // Receipts under both names: ours carry ":0", other clients the plain one.
        QStringLiteral("urn:xmpp:receipts"),
        QStringLiteral("urn:xmpp:receipts:0"),
        QStringLiteral("urn:xmpp:chat-markers:0"),
        QStringLiteral("http://jabber.org/protocol/chatstates"),
        QStringLiteral("urn:xmpp:hints"),
        QStringLiteral("urn:xmpp:sid:0")};
    const QList<XmlElement> children = e.childElements();
    if (children.isEmpty())
        return true;
    for (const XmlElement &child : children)
        if (!notices.contains(child.namespaceUri()))
            return true;
    return false;
}

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

XmlElement smElement(const QString &name)
{
    return XmlElement(name, kSmNs);
}

QString stanzaIdOf(const QString &xml)
{
    const auto e = XmlElement::parse(xml, kClientNs);
    return e ? e->attribute(QStringLiteral("id")) : QString();
}

} // namespace

void InboundTicket::done() const
{
    if (!m_state || m_state->done)
        return;
    m_state->done = true;
    if (Client *c = m_state->client)
        c->completeInbound(m_state->stream, m_state->seq);
}

bool InboundTicket::isCurrent() const
{
    return m_state && !m_state->done && m_state->client &&
        m_state->client->m_inboundStream == m_state->stream;
}

struct Client::PendingRequest {
    QString to;
    Scheduler::TimerId timer = 0;
    std::function<void(const IqOutcome &)> done;
    bool taskBacked = false;
};

struct Client::CloseWaiter : OneShot<bool> { };

Client::Client(const QString &host, const QString &dataDir, const QString &fullJid,
               std::shared_ptr<Logger> logger, const QString &password, Scheduler *scheduler,
               QObject *parent)
    : QObject(parent), m_host(host),
      m_endpoint(QStringLiteral("wss://%1:443/xmpp-websocket").arg(host)), m_password(password),
      m_logger(logger ? std::move(logger) : std::make_shared<Logger>()),
      m_scheduler(scheduler ? scheduler : &Scheduler::system())
{
    if (auto jid = Jid::parse(fullJid))
        m_jid = *jid;
    else
        m_logger->error(QStringLiteral("invalid account address"));
    m_store = std::make_unique<SmStore>(dataDir, m_jid.bare(), m_logger.get());
    if (auto saved = m_store->loadState()) {
        m_smId = saved->id;
        m_smLocation = saved->location;
        m_boundJid = saved->boundJid;
        m_inbound = saved->inbound;
    }
    for (const SmStore::Entry &e : m_store->loadQueue()) {
        Unacked u;
        u.seq = e.seq;
        u.xml = e.xml;
        u.row = e.row;
        u.isMessage = e.xml.startsWith(QLatin1String("<message"));
        if (u.isMessage)
            u.id = stanzaIdOf(e.xml);
        m_unacked.append(u);
    }
}

Client::~Client()
{
    teardownSocket(false);
    if (m_closeTimer)
        m_scheduler->cancel(std::exchange(m_closeTimer, 0));
    // Coroutines waiting on us must still finish; plain callbacks are not called any more.
    const auto requests = std::exchange(m_requests, {});
    for (const auto &r : requests) {
        m_scheduler->cancel(r->timer);
        if (r->taskBacked)
            r->done(IqOutcome {IqOutcome::Kind::Disconnected, std::nullopt});
    }
    finishCloseWaiters();
}

void Client::abortTransportForTesting()
{
    if (m_socket)
        m_socket->abort();
}

// --- connection -------------------------------------------------------------------------------

void Client::connect()
{
    if (m_socket) {
        // Replacing a live connection: the old one goes quietly, its session can be resumed.
        teardownSocket(false);
        endRequests();
        finishCloseWaiters();
    }
    if (m_closeTimer)
        m_scheduler->cancel(std::exchange(m_closeTimer, 0));
    m_phase = Phase::Opening;
    m_socketOpen = false;
    m_negotiated = false;
    m_authenticated = false;
    m_closeRequested = false;
    m_smEnabled = false;
    m_smOffered = false;
    m_scram.reset();
    m_features = {};
    m_authMechanism.clear();
    m_currentMechanism.clear();
    m_awaitingSince = -1;
    m_acksAwaited = 0;
    m_pingId.clear();

    const quint64 gen = ++m_generation;
    if (m_jid.isNull()) {
        m_phase = Phase::Idle;
        emit state(TransportState::ConnectionFailed);
        return;
    }

    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket->setMaxAllowedIncomingMessageSize(quint64(kMaxFrameBytes));
    m_socket->setMaxAllowedIncomingFrameSize(quint64(kMaxFrameBytes));
    QObject::connect(m_socket, &QWebSocket::connected, this,
                     [this, gen]() { onSocketConnected(gen); });
    QObject::connect(m_socket, &QWebSocket::disconnected, this,
                     [this, gen]() { onSocketDown(gen); });
    QObject::connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this, gen](QAbstractSocket::SocketError) {
                         if (gen != m_generation || !m_socket)
                             return;
                         m_logger->warning(
                             QStringLiteral("transport error: %1").arg(m_socket->errorString()));
                         if (!m_socketOpen)
                             onSocketDown(gen);
                     });
    QObject::connect(
        m_socket, &QWebSocket::sslErrors, this, [this, gen](const QList<QSslError> &errors) {
            if (gen != m_generation)
                return;
            for (const QSslError &e : errors)
                m_logger->warning(QStringLiteral("certificate rejected: %1").arg(e.errorString()));
        });
    QObject::connect(m_socket, &QWebSocket::textMessageReceived, this,
                     [this, gen](const QString &text) { onText(gen, text); });
    QObject::connect(
        m_socket, &QWebSocket::binaryMessageReceived, this, [this, gen](const QByteArray &) {
            if (gen == m_generation)
                failStream(QStringLiteral("unsupported-encoding"), QStringLiteral("binary frame"));
        });

    m_logger->info(
        QStringLiteral("connecting to %1").arg(m_endpoint.toString(QUrl::RemoveUserInfo)));
    emit state(TransportState::Connecting);
    if (gen != m_generation || !m_socket)
        return;
    // A path that swallows everything never fails the handshake by itself.
    m_connectStartedAt = m_scheduler->monotonicMs();
    m_lastReceivedAt = m_connectStartedAt;
    armWatchdog(m_liveness.negotiation);
    QWebSocketHandshakeOptions options;
    options.setSubprotocols({QStringLiteral("xmpp")});
    m_socket->open(QNetworkRequest(m_endpoint), options);
}

QCoro::Task<void> Client::disconnect()
{
    if (!m_socket)
        co_return;
    auto waiter = std::make_shared<CloseWaiter>();
    m_closeWaiters.append(waiter);
    if (!m_closeRequested) {
        m_closeRequested = true;
        endRequests();
        if (m_socketOpen) {
            if (m_smEnabled) {
                XmlElement a = smElement(QStringLiteral("a"));
                a.setAttribute(QStringLiteral("h"), QString::number(m_inbound));
                sendFrame(a.toString());
            }
            sendFrame(XmlElement(QStringLiteral("close"), kFramingNs).toString());
            m_phase = Phase::Closing;
            const quint64 gen = m_generation;
            m_closeTimer = m_scheduler->schedule(kCloseLimit, this, [this, gen]() {
                m_closeTimer = 0;
                if (gen != m_generation)
                    return;
                teardownSocket(false);
                transportDown(TransportState::ClosedOnRequest);
            });
        } else {
            teardownSocket(false);
            transportDown(TransportState::ClosedOnRequest);
        }
    }
    co_await OneShotAwaitable<bool> {waiter};
}

void Client::onSocketConnected(quint64 gen)
{
    if (gen != m_generation || !m_socket)
        return;
    if (m_socket->subprotocol() != QLatin1String("xmpp")) {
        m_logger->warning(QStringLiteral("server did not accept the xmpp subprotocol"));
        teardownSocket(false);
        transportDown(TransportState::ConnectionFailed);
        return;
    }
    m_socketOpen = true;
    m_tcp = transportSocket(m_socket);
    emit state(TransportState::Connected);
    if (gen != m_generation)
        return;
    sendOpen();
}

void Client::onSocketDown(quint64 gen)
{
    if (gen != m_generation)
        return;
    // What came before the close is handled first, as it arrived; a handler may end the stream.
    drainInbox(true);
    if (gen != m_generation)
        return;
    TransportState reported = TransportState::ConnectionFailed;
    if (m_closeRequested)
        reported = TransportState::ClosedOnRequest;
    else if (m_negotiated)
        reported = TransportState::ConnectionLost;
    if (m_socket && m_socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
        m_logger->warning(QStringLiteral("frame over the size limit; stream closed"));
    teardownSocket(false);
    transportDown(reported);
}

void Client::teardownSocket(bool graceful)
{
    if (!m_socket)
        return;
    QWebSocket *s = std::exchange(m_socket, nullptr);
    stopWatchdog();
    m_tcp.clear();
    m_quickAck = false;
    ++m_generation;
    m_inbox.clear();
    m_socketOpen = false;
    QObject::disconnect(s, nullptr, this, nullptr);
    s->setParent(nullptr);
    if (graceful && s->state() == QAbstractSocket::ConnectedState) {
        QObject::connect(s, &QWebSocket::disconnected, s, &QObject::deleteLater);
        QTimer::singleShot(2000, s, [s]() {
            s->abort();
            s->deleteLater();
        });
        s->close();
    } else {
        s->abort();
        s->deleteLater();
    }
}

void Client::transportDown(TransportState reported)
{
    if (m_closeTimer)
        m_scheduler->cancel(std::exchange(m_closeTimer, 0));
    m_phase = Phase::Idle;
    m_socketOpen = false;
    m_smEnabled = false;
    m_scram.reset();
    if (reported == TransportState::ClosedOnRequest) {
        // A closed stream ends the server session: nothing is left to resume or replay.
        m_smId.clear();
        m_smLocation.clear();
        m_inbound = 0;
        restartInboundCount();
        m_held.clear();
        m_store->clearState();
        dropUnacked();
    }
    m_closeRequested = false;
    endRequests();
    switch (reported) {
    case TransportState::ConnectionLost:
        m_logger->info(QStringLiteral("connection lost"));
        break;
    case TransportState::ConnectionFailed:
        m_logger->info(QStringLiteral("connection failed"));
        break;
    case TransportState::ClosedOnRequest:
        m_logger->info(QStringLiteral("stream closed"));
        break;
    default:
        break;
    }
    emit state(reported);
    finishCloseWaiters();
}

void Client::finishCloseWaiters()
{
    const auto waiters = std::exchange(m_closeWaiters, {});
    for (const auto &w : waiters)
        w->set(true);
}

void Client::failStream(const QString &condition, const QString &why)
{
    m_logger->warning(QStringLiteral("closing stream: %1").arg(why));
    if (m_socketOpen) {
        // The stream prefix is not declared on a lone frame, so write the declaration ourselves.
        sendFrame(
            QStringLiteral("<stream:error xmlns:stream=\"%1\"><%2 xmlns=\"%3\"/></stream:error>")
                .arg(kStreamNs, condition, kStreamErrorNs));
        sendFrame(XmlElement(QStringLiteral("close"), kFramingNs).toString());
    }
    const TransportState reported =
        m_negotiated ? TransportState::ConnectionLost : TransportState::ConnectionFailed;
    teardownSocket(true);
    transportDown(reported);
}

void Client::dropDeadTransport(const QString &why)
{
    m_logger->warning(QStringLiteral("connection given up: %1").arg(why));
    const TransportState reported =
        m_negotiated ? TransportState::ConnectionLost : TransportState::ConnectionFailed;
    // Nothing gets through: a goodbye would only wait in the socket.
    teardownSocket(false);
    transportDown(reported);
}

// --- dead-connection watchdog -----------------------------------------------------------------

void Client::armWatchdog(std::chrono::milliseconds delay)
{
    stopWatchdog();
    const quint64 gen = m_generation;
    m_watchdog =
        m_scheduler->schedule(std::max(delay, std::chrono::milliseconds(0)), this, [this, gen]() {
            m_watchdog = 0;
            onWatchdog(gen);
        });
}

void Client::stopWatchdog()
{
    if (m_watchdog)
        m_scheduler->cancel(std::exchange(m_watchdog, 0));
}

void Client::noteAwaitedAnswer()
{
    if (m_awaitingSince >= 0)
        return;
    m_awaitingSince = m_scheduler->monotonicMs();
    if (m_phase == Phase::Active)
        armWatchdog(m_liveness.answer);
}

void Client::onWatchdog(quint64 gen)
{
    using std::chrono::milliseconds;
    if (gen != m_generation || !m_socket || m_phase == Phase::Closing)
        return;
    const qint64 now = m_scheduler->monotonicMs();
    if (m_phase != Phase::Active) {
        const qint64 due = m_connectStartedAt + m_liveness.negotiation.count();
        if (now >= due) {
            dropDeadTransport(
                QStringLiteral("no session within %1 ms").arg(m_liveness.negotiation.count()));
            return;
        }
        armWatchdog(milliseconds(due - now));
        return;
    }
    if (m_awaitingSince >= 0) {
        // Anything received meanwhile shows the path works: the answer may be behind it.
        const qint64 due = std::max(m_awaitingSince, m_lastReceivedAt) + m_liveness.answer.count();
        if (now >= due) {
            dropDeadTransport(
                QStringLiteral("no answer from the server for %1 ms").arg(now - m_awaitingSince));
            return;
        }
        armWatchdog(milliseconds(due - now));
        return;
    }
    const qint64 idleDue = m_lastReceivedAt + m_liveness.idle.count();
    if (now < idleDue) {
        armWatchdog(milliseconds(idleDue - now));
        return;
    }
    // Quiet for a while: ask for an answer.
    if (m_smEnabled) {
        sendFrame(smElement(QStringLiteral("r")).toString());
        ++m_acksAwaited;
    } else {
        m_pingId = QStringLiteral("ping-") + newId();
        Iq ping(Iq::Type::Get, m_pingId, XmlElement(QStringLiteral("ping"), kPingNs));
        ping.setTo(m_jid.domain());
        sendElement(ping.element());
    }
    noteAwaitedAnswer();
}

// --- incoming ---------------------------------------------------------------------------------

void Client::onText(quint64 gen, const QString &text)
{
    if (gen != m_generation)
        return;
    m_lastReceivedAt = m_scheduler->monotonicMs();
    // Acknowledge at once what carried this frame: a server with Nagle on its socket to us holds
    // its next stanza to us until then, and we often have nothing to send that would carry it.
    if (m_tcp && m_tcp->state() == QAbstractSocket::ConnectedState)
        m_quickAck = acknowledgeReadNow(m_tcp->socketDescriptor());
    m_inbox.append(Frame {gen, text});
    // The socket hands over everything it has read in one turn: the slice starts with the
    // first frame of the turn and the queued call ends it.
    if (!m_drainQueued) {
        m_slice.start();
        queueDrain();
    }
    drainInbox();
}

void Client::queueDrain()
{
    m_drainQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this]() {
            m_drainQueued = false;
            if (m_inbox.isEmpty())
                return;
            m_slice.start();
            drainInbox();
            if (!m_inbox.isEmpty() && !m_drainQueued)
                queueDrain();
        },
        Qt::QueuedConnection);
}

void Client::drainInbox(bool everything)
{
    while (!m_inbox.isEmpty() && (everything || m_slice.nsecsElapsed() < kInboxSliceNs)) {
        const Frame frame = m_inbox.takeFirst();
        handleFrame(frame.gen, frame.text);
    }
}

void Client::handleFrame(quint64 gen, const QString &text)
{
    if (gen != m_generation)
        return;
    if (text.size() > kMaxFrameBytes || text.toUtf8().size() > kMaxFrameBytes) {
        failStream(QStringLiteral("policy-violation"), QStringLiteral("frame over the size limit"));
        return;
    }
    QString error;
    XmlParseFault fault = XmlParseFault::None;
    XmlElement rootTag;
    const auto element =
        XmlElement::parse(text, kClientNs, &error, XmlParseLimits(), &fault, &rootTag);
    if (!element) {
        // One frame holds one stanza: a well-formed one over our limits is that stanza's fault
        // (any contact can send one), not the stream's.
        const bool overLimit =
            fault == XmlParseFault::TooDeep || fault == XmlParseFault::TooManyAttributes;
        if (overLimit && rootTag.namespaceUri() == kClientNs && isStanzaName(rootTag.name()) &&
            (m_phase == Phase::Active || m_phase == Phase::Closing)) {
            onTooDeep(rootTag);
            return;
        }
        failStream(QStringLiteral("not-well-formed"),
                   QStringLiteral("malformed frame: %1").arg(error));
        return;
    }
    handleElement(*element);
}

void Client::onTooDeep(const XmlElement &root)
{
    m_logger->warning(
        QStringLiteral("%1 stanza over the parser's limits dropped").arg(root.name()));
    const bool counted = m_smEnabled;
    const QString type = root.attribute(QStringLiteral("type"));
    if (root.name() == QLatin1String("iq") &&
        (type == QLatin1String("get") || type == QLatin1String("set")))
        replyError(root.attribute(QStringLiteral("from")), root.attribute(QStringLiteral("id")),
                   QStringLiteral("policy-violation"), QStringLiteral("modify"));
    // The server counts it as sent; so must we.
    if (counted)
        countInbound();
}

void Client::handleElement(const XmlElement &e)
{
    m_logger->debug(QStringLiteral("recv %1").arg(e.name()));
    const QString ns = e.namespaceUri();
    if (ns == kFramingNs) {
        if (e.name() == QLatin1String("close")) {
            if (m_phase == Phase::Closing) {
                teardownSocket(true);
                transportDown(TransportState::ClosedOnRequest);
                return;
            }
            if (e.hasAttribute(QStringLiteral("see-other-uri")))
                m_logger->info(QStringLiteral("server asked to move elsewhere; not followed"));
            sendFrame(XmlElement(QStringLiteral("close"), kFramingNs).toString());
            const TransportState reported =
                m_negotiated ? TransportState::ConnectionLost : TransportState::ConnectionFailed;
            teardownSocket(true);
            transportDown(reported);
        }
        return;
    }
    if (ns == kStreamNs) {
        if (e.name() == QLatin1String("features")) {
            handleFeatures(e);
        } else if (e.name() == QLatin1String("error")) {
            QString condition;
            for (const XmlElement &c : e.childElements())
                if (c.namespaceUri() == kStreamErrorNs && c.name() != QLatin1String("text"))
                    condition = c.name();
            m_logger->warning(QStringLiteral("stream error from server: %1").arg(condition));
            const TransportState reported =
                m_negotiated ? TransportState::ConnectionLost : TransportState::ConnectionFailed;
            teardownSocket(true);
            transportDown(reported);
        }
        return;
    }
    if (ns == kSaslNs) {
        handleSasl(e);
        return;
    }
    if (ns == kSmNs) {
        handleSm(e);
        return;
    }
    if (ns == kClientNs && isStanzaName(e.name())) {
        handleStanza(e);
        return;
    }
    m_logger->debug(QStringLiteral("ignored element %1").arg(e.name()));
}

void Client::handleFeatures(const XmlElement &features)
{
    m_features = features;
    if (!m_authenticated) {
        if (m_phase != Phase::AwaitFeatures)
            return;
        QStringList offered;
        for (const XmlElement &m : features.firstChild(QStringLiteral("mechanisms"), kSaslNs)
                                       .childElements(QStringLiteral("mechanism"), kSaslNs))
            offered.append(m.text().trimmed());
        const bool secure = m_endpoint.scheme() == QLatin1String("wss") || m_plainWsIsSecure;
        m_mechanisms.clear();
        for (const QString &m : {QStringLiteral("SCRAM-SHA-256"), QStringLiteral("SCRAM-SHA-1")})
            if (offered.contains(m))
                m_mechanisms.append(m);
        if (secure && offered.contains(QStringLiteral("PLAIN")))
            m_mechanisms.append(QStringLiteral("PLAIN"));
        if (m_mechanisms.isEmpty()) {
            saslFailed(QStringLiteral("no usable authentication mechanism"), false);
            return;
        }
        startNextMechanism();
        return;
    }
    if (m_phase != Phase::AwaitFeatures)
        return;
    m_smOffered = features.hasChild(QStringLiteral("sm"), kSmNs);
    if (m_smOffered && !m_smId.isEmpty()) {
        XmlElement resume = smElement(QStringLiteral("resume"));
        resume.setAttribute(QStringLiteral("h"), QString::number(m_inbound));
        resume.setAttribute(QStringLiteral("previd"), m_smId);
        m_phase = Phase::Resuming;
        m_logger->info(QStringLiteral("resuming the previous session"));
        // The server sends again what follows this h, numbered from it; what is handled from
        // now on of the earlier copies no longer counts.
        restartInboundCount();
        sendFrame(resume.toString());
        return;
    }
    startBind();
}

void Client::sendOpen()
{
    XmlElement open(QStringLiteral("open"), kFramingNs);
    open.setAttribute(QStringLiteral("to"), m_jid.domain());
    open.setAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    m_phase = Phase::AwaitFeatures;
    sendFrame(open.toString());
}

void Client::startNextMechanism()
{
    if (m_mechanisms.isEmpty()) {
        saslFailed(QString(), false);
        return;
    }
    m_currentMechanism = m_mechanisms.takeFirst();
    m_phase = Phase::Authenticating;
    QByteArray initial;
    if (m_currentMechanism.startsWith(QLatin1String("SCRAM-"))) {
        const auto algo = m_currentMechanism == QLatin1String("SCRAM-SHA-256")
            ? QCryptographicHash::Sha256
            : QCryptographicHash::Sha1;
        m_scram = std::make_unique<ScramClient>(algo, m_jid.local(), m_password,
                                                ScramClient::randomNonce());
        initial = m_scram->clientFirstMessage();
    } else {
        m_scram.reset();
        initial = QByteArray(1, '\0') + m_jid.local().toUtf8() + QByteArray(1, '\0') +
            m_password.toUtf8();
    }
    m_logger->info(QStringLiteral("authenticating with %1").arg(m_currentMechanism));
    XmlElement auth(QStringLiteral("auth"), kSaslNs);
    auth.setAttribute(QStringLiteral("mechanism"), m_currentMechanism);
    auth.setText(QString::fromLatin1(initial.toBase64()));
    sendFrame(auth.toString());
}

void Client::saslFailed(const QString &reason, bool tryNext)
{
    const quint64 gen = m_generation;
    if (!reason.isEmpty()) {
        m_logger->warning(QStringLiteral("authentication failed: %1").arg(reason));
        emit failedAuthentication(reason);
        if (gen != m_generation)
            return;
    }
    m_scram.reset();
    if (tryNext && !m_mechanisms.isEmpty()) {
        startNextMechanism();
        return;
    }
    sendFrame(XmlElement(QStringLiteral("close"), kFramingNs).toString());
    teardownSocket(true);
    transportDown(TransportState::ConnectionFailed);
}

void Client::handleSasl(const XmlElement &e)
{
    if (m_phase != Phase::Authenticating) {
        failStream(QStringLiteral("policy-violation"),
                   QStringLiteral("unexpected authentication element"));
        return;
    }
    const QString name = e.name();
    if (name == QLatin1String("challenge")) {
        const QByteArray data = QByteArray::fromBase64(e.text().trimmed().toLatin1());
        if (!m_scram) {
            saslFailed(QStringLiteral("unexpected challenge"), false);
            return;
        }
        XmlElement response(QStringLiteral("response"), kSaslNs);
        if (data.startsWith("v=") || data.startsWith("e=")) {
            if (!m_scram->verifyServerFinal(data)) {
                sendFrame(XmlElement(QStringLiteral("abort"), kSaslNs).toString());
                saslFailed(m_scram->errorText(), false);
                return;
            }
            m_scram.reset(); // verified; success carries nothing more to check
        } else {
            const auto reply = m_scram->handleServerFirst(data);
            if (!reply) {
                sendFrame(XmlElement(QStringLiteral("abort"), kSaslNs).toString());
                saslFailed(m_scram->errorText(), false);
                return;
            }
            response.setText(QString::fromLatin1(reply->toBase64()));
        }
        sendFrame(response.toString());
        return;
    }
    if (name == QLatin1String("success")) {
        if (m_scram) {
            const QByteArray data = QByteArray::fromBase64(e.text().trimmed().toLatin1());
            if (!m_scram->verifyServerFinal(data)) {
                // The server could not prove it knows the password: never try anything else.
                saslFailed(m_scram->errorText(), false);
                return;
            }
        }
        m_scram.reset();
        m_authenticated = true;
        m_authMechanism = m_currentMechanism;
        m_logger->info(QStringLiteral("authenticated with %1").arg(m_authMechanism));
        sendOpen();
        return;
    }
    if (name == QLatin1String("failure")) {
        QString condition;
        for (const XmlElement &c : e.childElements())
            if (c.namespaceUri() == kSaslNs && c.name() != QLatin1String("text"))
                condition = c.name();
        const QString reason = QStringLiteral("%1 %2").arg(
            m_currentMechanism, condition.isEmpty() ? QStringLiteral("failure") : condition);
        saslFailed(reason, true);
        return;
    }
}

void Client::startBind()
{
    if (!m_features.hasChild(QStringLiteral("bind"), kBindNs)) {
        failStream(QStringLiteral("unsupported-feature"),
                   QStringLiteral("server offers no resource binding"));
        return;
    }
    m_phase = Phase::Binding;
    m_bindId = QStringLiteral("bind-") + newId();
    XmlElement bind(QStringLiteral("bind"), kBindNs);
    if (!m_jid.resource().isEmpty()) {
        XmlElement res(QStringLiteral("resource"), kBindNs);
        res.setText(m_jid.resource());
        bind.appendChild(res);
    }
    Iq iq(Iq::Type::Set, m_bindId, bind);
    sendFrame(iq.toXml());
}

void Client::sessionStarted(bool resumed)
{
    m_phase = Phase::Active;
    m_negotiated = true;
    m_logger->info(resumed ? QStringLiteral("session resumed") : QStringLiteral("session started"));
    armWatchdog(m_awaitingSince >= 0 ? m_liveness.answer : m_liveness.idle);
    const quint64 gen = m_generation;
    emit streamNegotiated(resumed);
    if (gen != m_generation || m_phase != Phase::Active)
        return;
    QList<XmlElement> held = std::exchange(m_held, {});
    for (qsizetype i = 0; i < held.size(); ++i) {
        if (gen != m_generation || m_phase != Phase::Active) {
            m_held = held.mid(i) + m_held;
            return;
        }
        sendElement(held.at(i));
    }
}

void Client::handleSm(const XmlElement &e)
{
    const QString name = e.name();
    if (name == QLatin1String("r")) {
        if (!m_smEnabled)
            return;
        XmlElement a = smElement(QStringLiteral("a"));
        a.setAttribute(QStringLiteral("h"), QString::number(m_inbound));
        sendFrame(a.toString());
        // Stanzas still being handled are confirmed once they are.
        m_ackOwed = !m_inboundPending.empty();
        return;
    }
    if (name == QLatin1String("a")) {
        bool ok = false;
        const quint32 h = e.attribute(QStringLiteral("h")).toUInt(&ok);
        if (ok && m_smEnabled)
            processAck(h);
        if (m_acksAwaited > 0 && --m_acksAwaited == 0)
            m_awaitingSince = -1;
        return;
    }
    if (name == QLatin1String("enabled")) {
        const QString resume = e.attribute(QStringLiteral("resume"));
        if (resume == QLatin1String("true") || resume == QLatin1String("1")) {
            m_smId = e.attribute(QStringLiteral("id"));
            m_smLocation = e.attribute(QStringLiteral("location"));
            if (!m_smId.isEmpty())
                m_store->saveState(SmStore::State {m_smId, m_smLocation, m_boundJid, m_inbound});
        }
        return;
    }
    if (name == QLatin1String("resumed") && m_phase == Phase::Resuming) {
        bool ok = false;
        const quint32 h = e.attribute(QStringLiteral("h")).toUInt(&ok);
        if (ok)
            processAck(h);
        m_outbound = ok ? h : m_outbound;
        m_smEnabled = true;
        // What the server did not get goes again, counted anew.
        QList<SmStore::Entry> renumbered;
        for (Unacked &u : m_unacked) {
            u.seq = ++m_outbound;
            renumbered.append(SmStore::Entry {u.seq, {}, u.row});
            sendFrame(u.xml);
        }
        m_store->renumber(renumbered);
        if (!m_unacked.isEmpty())
            requestAckSoon();
        sessionStarted(true);
        return;
    }
    if (name == QLatin1String("failed")) {
        bool ok = false;
        const quint32 h = e.attribute(QStringLiteral("h")).toUInt(&ok);
        if (ok)
            processAck(h);
        const quint64 gen = m_generation;
        m_smId.clear();
        m_smLocation.clear();
        m_store->clearState();
        m_smEnabled = false;
        if (m_phase == Phase::Resuming) {
            // What the old session did not confirm is not sent again here (the server may hold
            // it): its owner decides.
            m_logger->info(QStringLiteral("resumption refused; binding a new session"));
            m_inbound = 0;
            dropUnacked();
            if (gen == m_generation)
                startBind();
        } else {
            // Sent on this live stream, which now simply goes on without counting.
            m_logger->warning(QStringLiteral("stream management refused by the server"));
            QStringList delivered;
            for (const Unacked &u : std::as_const(m_unacked))
                if (u.isMessage && !u.id.isEmpty())
                    delivered.append(u.id);
            m_unacked.clear();
            m_store->clearQueue();
            for (const QString &id : std::as_const(delivered))
                emit messageAcknowledged(id);
        }
        return;
    }
}

void Client::processAck(quint32 h)
{
    if (qint32(h - m_outbound) > 0)
        m_logger->warning(QStringLiteral("server acknowledged more stanzas than were sent"));
    QStringList confirmed;
    const qsizetype before = m_unacked.size();
    m_unacked.removeIf([h, &confirmed](const Unacked &u) {
        if (qint32(u.seq - h) > 0)
            return false;
        if (u.isMessage && !u.id.isEmpty())
            confirmed.append(u.id);
        return true;
    });
    if (m_unacked.size() != before)
        m_store->removeAckedUpTo(h);
    for (const QString &id : std::as_const(confirmed))
        emit messageAcknowledged(id);
}

void Client::dropUnacked()
{
    QStringList lost;
    for (const Unacked &u : std::as_const(m_unacked))
        if (u.isMessage && !u.id.isEmpty())
            lost.append(u.id);
    m_unacked.clear();
    m_store->clearQueue();
    if (!lost.isEmpty())
        emit messagesUnacknowledged(lost);
}

QStringList Client::unackedMessageIds() const
{
    QStringList ids;
    for (const Unacked &u : m_unacked)
        if (u.isMessage && !u.id.isEmpty())
            ids.append(u.id);
    return ids;
}

void Client::setDiscoInfo(const QString &category, const QString &type, const QString &name,
                          const QStringList &features)
{
    m_discoCategory = category;
    m_discoType = type;
    m_discoName = name;
    m_discoFeatures = features;
}

quint32 Client::receiveInbound()
{
    m_inboundPending.push_back(false);
    return m_inbound + quint32(m_inboundPending.size());
}

void Client::countInbound()
{
    completeInbound(m_inboundStream, receiveInbound());
}

void Client::completeInbound(quint64 stream, quint32 seq)
{
    if (stream != m_inboundStream || qint32(seq - m_inbound) <= 0)
        return;
    const quint32 index = seq - m_inbound - 1;
    if (index >= m_inboundPending.size())
        return;
    m_inboundPending[index] = true;
    bool moved = false;
    while (!m_inboundPending.empty() && m_inboundPending.front()) {
        m_inboundPending.pop_front();
        ++m_inbound;
        moved = true;
    }
    if (!moved)
        return;
    if (!m_smId.isEmpty())
        m_store->saveInbound(m_inbound);
    if (m_ackOwed)
        sendOwedAck();
}

void Client::restartInboundCount()
{
    m_inboundPending.clear();
    ++m_inboundStream;
    m_ackOwed = false;
}

void Client::sendOwedAck()
{
    if (m_owedAckQueued)
        return;
    m_owedAckQueued = true;
    const quint64 gen = m_generation;
    // One per turn of the event loop, however many stanzas were handled in it.
    QMetaObject::invokeMethod(
        this,
        [this, gen]() {
            m_owedAckQueued = false;
            if (gen != m_generation || !m_smEnabled || !m_socketOpen)
                return;
            XmlElement a = smElement(QStringLiteral("a"));
            a.setAttribute(QStringLiteral("h"), QString::number(m_inbound));
            sendFrame(a.toString());
            m_ackOwed = !m_inboundPending.empty();
        },
        Qt::QueuedConnection);
}

InboundTicket Client::deferInbound()
{
    if (!m_inHandler || m_currentDeferred)
        return {};
    m_currentDeferred = true;
    InboundTicket ticket;
    ticket.m_state = std::make_shared<InboundTicket::State>();
    ticket.m_state->client = this;
    ticket.m_state->stream = m_inboundStream;
    ticket.m_state->seq = m_currentInbound;
    return ticket;
}

void Client::handleStanza(const XmlElement &e)
{
    if (m_phase == Phase::Binding) {
        if (e.name() == QLatin1String("iq") && e.attribute(QStringLiteral("id")) == m_bindId) {
            if (e.attribute(QStringLiteral("type")) != QLatin1String("result")) {
                m_logger->error(QStringLiteral("resource binding refused"));
                failStream(QStringLiteral("undefined-condition"), QStringLiteral("bind failed"));
                return;
            }
            const QString bound = e.firstChild(QStringLiteral("bind"), kBindNs)
                                      .childText(QStringLiteral("jid"), kBindNs);
            const auto jid = Jid::parse(bound.trimmed());
            m_boundJid = jid ? jid->full() : m_jid.full();
            m_inbound = 0;
            m_outbound = 0;
            restartInboundCount();
            // A fresh session: what an earlier one left unconfirmed is its owner's to resend.
            const quint64 gen = m_generation;
            dropUnacked();
            if (gen != m_generation)
                return;
            if (m_smOffered) {
                XmlElement enable = smElement(QStringLiteral("enable"));
                enable.setAttribute(QStringLiteral("resume"), QStringLiteral("true"));
                sendFrame(enable.toString());
                m_smEnabled = true;
            }
            sessionStarted(false);
        }
        return;
    }
    if (m_phase != Phase::Active && m_phase != Phase::Closing) {
        m_logger->debug(QStringLiteral("stanza before the session started; ignored"));
        return;
    }
    const bool counted = m_smEnabled;
    const quint32 seq = counted ? receiveInbound() : 0;
    const quint64 stream = m_inboundStream;
    const bool outerInHandler = std::exchange(m_inHandler, counted);
    const quint32 outerSeq = std::exchange(m_currentInbound, seq);
    const bool outerDeferred = std::exchange(m_currentDeferred, false);
    if (e.name() == QLatin1String("message")) {
        if (auto m = Message::fromElement(e))
            emit message(*m);
    } else if (e.name() == QLatin1String("presence")) {
        if (auto p = Presence::fromElement(e))
            emit presence(*p);
    } else if (auto iq = Iq::fromElement(e)) {
        handleIq(*iq);
    }
    const bool deferred = std::exchange(m_currentDeferred, outerDeferred);
    m_currentInbound = outerSeq;
    m_inHandler = outerInHandler;
    if (counted && !deferred)
        completeInbound(stream, seq);
}

void Client::handleIq(const Iq &iq)
{
    const Iq::Type type = iq.type();
    if (type == Iq::Type::Get || type == Iq::Type::Set) {
        answerRequest(iq);
        return;
    }
    const QString id = iq.id();
    if (!m_pingId.isEmpty() && id == m_pingId) {
        m_pingId.clear();
        m_awaitingSince = -1;
        return;
    }
    if (auto it = m_requests.constFind(id); it != m_requests.constEnd()) {
        if (!replyFromMatches((*it)->to, iq.from())) {
            m_logger->warning(QStringLiteral("reply from an unexpected sender ignored"));
            return;
        }
        completeRequest(
            id,
            IqOutcome {type == Iq::Type::Result ? IqOutcome::Kind::Result : IqOutcome::Kind::Error,
                       iq});
        return;
    }
    QList<std::function<void(const Iq &)>> matching;
    for (const ReplyHandler &h : std::as_const(m_replyHandlers))
        if (h.iqId == id)
            matching.append(h.fn);
    for (const auto &fn : matching)
        fn(iq);
}

void Client::answerRequest(const Iq &iq)
{
    // Every request gets an answer (RFC 6120 8.2.3): the asker may wait for it otherwise.
    const XmlElement payload = iq.payload();
    if (iq.type() == Iq::Type::Get && payload.is(QStringLiteral("ping"), kPingNs)) {
        sendElement(Iq::resultFor(iq).element());
        return;
    }
    if (iq.type() == Iq::Type::Get && payload.is(QStringLiteral("query"), kDiscoInfoNs) &&
        payload.attribute(QStringLiteral("node")).isEmpty()) {
        XmlElement query(QStringLiteral("query"), kDiscoInfoNs);
        XmlElement identity(QStringLiteral("identity"), kDiscoInfoNs);
        identity.setAttribute(QStringLiteral("category"), m_discoCategory);
        identity.setAttribute(QStringLiteral("type"), m_discoType);
        if (!m_discoName.isEmpty())
            identity.setAttribute(QStringLiteral("name"), m_discoName);
        query.appendChild(identity);
        QStringList features {kDiscoInfoNs, kPingNs};
        for (const QString &f : std::as_const(m_discoFeatures))
            if (!features.contains(f))
                features.append(f);
        for (const QString &f : std::as_const(features)) {
            XmlElement feature(QStringLiteral("feature"), kDiscoInfoNs);
            feature.setAttribute(QStringLiteral("var"), f);
            query.appendChild(feature);
        }
        sendElement(Iq::resultFor(iq, query).element());
        return;
    }
    if (iq.type() == Iq::Type::Get && payload.is(QStringLiteral("query"), kDiscoInfoNs)) {
        replyError(iq.from(), iq.id(), QStringLiteral("item-not-found"), QStringLiteral("cancel"));
        return;
    }
    replyError(iq.from(), iq.id(), QStringLiteral("service-unavailable"), QStringLiteral("cancel"));
}

void Client::replyError(const QString &to, const QString &id, const QString &condition,
                        const QString &type)
{
    XmlElement reply(QStringLiteral("iq"), kClientNs);
    reply.setAttribute(QStringLiteral("type"), QStringLiteral("error"));
    if (!id.isEmpty())
        reply.setAttribute(QStringLiteral("id"), id);
    if (!to.isEmpty())
        reply.setAttribute(QStringLiteral("to"), to);
    XmlElement error(QStringLiteral("error"), kClientNs);
    error.setAttribute(QStringLiteral("type"), type);
    error.appendChild(XmlElement(condition, kStanzasNs));
    reply.appendChild(error);
    sendElement(reply);
}

bool Client::replyFromMatches(const QString &to, const QString &from) const
{
    const Jid own = Jid::parse(m_boundJid).value_or(m_jid);
    const auto fromJid = Jid::parse(from);
    if (to.isEmpty()) {
        if (from.isEmpty())
            return true;
        return fromJid &&
            (*fromJid == own || fromJid->full() == own.bare() || fromJid->full() == own.domain());
    }
    const auto toJid = Jid::parse(to);
    if (!toJid)
        return false;
    if (from.isEmpty())
        return toJid->full() == own.bare();
    return fromJid && *fromJid == *toJid;
}

// --- outgoing ---------------------------------------------------------------------------------

void Client::sendFrame(const QString &xml)
{
    if (m_socket && m_socketOpen) {
        m_logger->debug(
            QStringLiteral("send %1").arg(xml.section(QLatin1Char(' '), 0, 0).left(40)));
        m_socket->sendTextMessage(xml);
    }
}

void Client::sendElement(const XmlElement &e)
{
    const QString xml = e.toString();
    if (m_smEnabled && e.namespaceUri() == kClientNs && isStanzaName(e.name())) {
        Unacked u;
        u.seq = ++m_outbound;
        u.xml = xml;
        u.row = m_store->append(u.seq, xml);
        u.isMessage = e.name() == QLatin1String("message");
        if (u.isMessage)
            u.id = e.attribute(QStringLiteral("id"));
        m_unacked.append(u);
        if (awaitsAcknowledgement(e))
            requestAckSoon();
        else
            requestAckLater();
    }
    sendFrame(xml);
}

void Client::requestAckSoon()
{
    if (m_ackRequestQueued)
        return;
    m_ackRequestQueued = true;
    const quint64 gen = m_generation;
    // One request per burst of stanzas, after the current turn of the event loop: a request
    // after every stanza would have the server answer each with a small segment of its own,
    // which the next stanza to us then waits behind until our TCP acknowledgement.
    QMetaObject::invokeMethod(
        this,
        [this, gen]() {
            m_ackRequestQueued = false;
            if (gen == m_generation && m_smEnabled && !m_unacked.isEmpty()) {
                if (m_lazyAckTimer)
                    m_scheduler->cancel(std::exchange(m_lazyAckTimer, 0));
                m_lazySinceRequest = 0;
                sendFrame(smElement(QStringLiteral("r")).toString());
                ++m_acksAwaited;
                noteAwaitedAnswer();
            }
        },
        Qt::QueuedConnection);
}

void Client::requestAckLater()
{
    // Stanzas nobody waits for are confirmed in bulk: after a number of them, or a while later.
    if (++m_lazySinceRequest >= kLazyAckStanzas) {
        requestAckSoon();
        return;
    }
    if (m_lazyAckTimer || m_ackRequestQueued)
        return;
    m_lazyAckTimer = m_scheduler->schedule(kLazyAckDelay, this, [this]() {
        m_lazyAckTimer = 0;
        requestAckSoon();
    });
}

bool Client::sendRaw(const QString &xml)
{
    if (!canSendRaw())
        return false;
    QString error;
    const auto e = XmlElement::parse(xml, kClientNs, &error);
    if (!e) {
        m_logger->warning(QStringLiteral("raw send dropped: %1").arg(error));
        return false;
    }
    sendElement(*e);
    return true;
}

bool Client::sendRaw(const XmlElement &stanza)
{
    if (!canSendRaw() || stanza.isNull())
        return false;
    sendElement(stanza);
    return true;
}

bool Client::canSendRaw() const
{
    if (m_phase == Phase::Active)
        return true;
    m_logger->debug(QStringLiteral("raw send dropped: no session"));
    return false;
}

void Client::send(const Stanza &stanza)
{
    if (m_phase == Phase::Active)
        sendElement(stanza.element());
    else
        m_held.append(stanza.element());
}

void Client::addReplyHandler(const QString &name, const QString &iqId,
                             std::function<void(const Iq &)> handler)
{
    m_replyHandlers.insert(name, ReplyHandler {iqId, std::move(handler)});
}

void Client::removeReplyHandler(const QString &name)
{
    m_replyHandlers.remove(name);
}

void Client::sendIq(const Iq &iq, int limitSeconds, std::function<void(const Iq &)> onResult,
                    std::function<void(const IqOutcome &)> onError)
{
    sendIq(iq, std::chrono::seconds(std::max(limitSeconds, 0)), std::move(onResult),
           std::move(onError));
}

void Client::sendIq(const Iq &iq, std::chrono::milliseconds limit,
                    std::function<void(const Iq &)> onResult,
                    std::function<void(const IqOutcome &)> onError)
{
    Iq out = iq;
    if (out.id().isEmpty())
        out.setId(newId());
    const QString id = out.id();
    auto req = std::make_shared<PendingRequest>();
    req->to = out.to();
    req->done = [onResult = std::move(onResult), onError = std::move(onError)](const IqOutcome &o) {
        if (o.kind == IqOutcome::Kind::Result && o.reply) {
            if (onResult)
                onResult(*o.reply);
        } else if (onError) {
            onError(o);
        }
    };
    if (auto old = m_requests.take(id)) {
        m_scheduler->cancel(old->timer);
        old->done(IqOutcome {IqOutcome::Kind::Disconnected, std::nullopt});
    }
    m_requests.insert(id, req);
    if (!m_socket) {
        // No connection to wait for: end in the next turn, never inside the caller's stack.
        QTimer::singleShot(0, this, [this, id, req]() {
            if (m_requests.value(id) == req)
                completeRequest(id, IqOutcome {IqOutcome::Kind::Disconnected, std::nullopt});
        });
        return;
    }
    req->timer = m_scheduler->schedule(
        std::max(limit, std::chrono::milliseconds(0)), this, [this, id, req]() {
            req->timer = 0;
            if (m_requests.value(id) == req)
                completeRequest(id, IqOutcome {IqOutcome::Kind::Timeout, std::nullopt});
        });
    send(out);
}

QCoro::Task<IqOutcome> Client::request(Iq iq, int limitSeconds)
{
    return request(std::move(iq), std::chrono::seconds(std::max(limitSeconds, 0)));
}

QCoro::Task<IqOutcome> Client::request(Iq iq, std::chrono::milliseconds limit)
{
    auto shot = std::make_shared<OneShot<IqOutcome>>();
    auto onResult = [shot](const Iq &reply) {
        shot->set(IqOutcome {IqOutcome::Kind::Result, reply});
    };
    auto onError = [shot](const IqOutcome &o) { shot->set(o); };
    const QString id = iq.id().isEmpty() ? newId() : iq.id();
    iq.setId(id);
    sendIq(iq, limit, onResult, onError);
    if (auto it = m_requests.find(id); it != m_requests.end())
        (*it)->taskBacked = true;
    co_return co_await OneShotAwaitable<IqOutcome> {shot};
}

void Client::completeRequest(const QString &id, const IqOutcome &outcome)
{
    const auto req = m_requests.take(id);
    if (!req)
        return;
    if (req->timer)
        m_scheduler->cancel(std::exchange(req->timer, 0));
    req->done(outcome);
}

void Client::endRequests()
{
    if (m_requests.isEmpty())
        return;
    const QStringList ids = m_requests.keys();
    // Their IQs must not go out later on another stream.
    m_held.removeIf([&](const XmlElement &e) {
        return e.name() == QLatin1String("iq") && ids.contains(e.attribute(QStringLiteral("id")));
    });
    for (const QString &id : ids)
        completeRequest(id, IqOutcome {IqOutcome::Kind::Disconnected, std::nullopt});
}

} // namespace morvex::xmpp
