#include "xmpp/client.h"
#include "xmpp/client_detail.h"

#include "xmpp/scram.h"
#include "xmpp/sm_store.h"
#include "xmpp/tcp_ack.h"

#include <QNetworkRequest>
#include <QSslError>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

namespace morvex::xmpp {

using namespace client_detail;

namespace {

constexpr auto kCloseLimit = std::chrono::seconds(3);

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
    m_store = std::make_unique<SmStore>(dataDir, m_jid.bare(), m_logger.get(), m_scheduler, this);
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
    if (!m_smId.isEmpty()) {
        m_outboundRestored = true;
        if (!m_unacked.isEmpty())
            m_outbound = m_unacked.last().seq;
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
    m_requestAfterAnswer = false;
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
    QObject::connect(m_socket, &QWebSocket::disconnected, this, [this, gen]() {
        // A write that failed ends the socket inside the send.
        if (m_sending)
            QMetaObject::invokeMethod(
                this, [this, gen]() { onSocketDown(gen); }, Qt::QueuedConnection);
        else
            onSocketDown(gen);
    });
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
        return nothingToWaitFor();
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
    return endOf(waiter);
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
    // Nothing more comes to gather with what is waiting.
    m_store->writeNow();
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

void Client::setDiscoInfo(const QString &category, const QString &type, const QString &name,
                          const QStringList &features)
{
    m_discoCategory = category;
    m_discoType = type;
    m_discoName = name;
    m_discoFeatures = features;
}

} // namespace morvex::xmpp
