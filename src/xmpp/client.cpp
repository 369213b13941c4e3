/*
 * Runs one XMPP stream at a time over a WebSocket and joins the stream management, negotiation and
 * IQ parts, which call back through StreamLink. Frames go from onText() through m_inbox to
 * handleFrame(), handleElement() and handleStanza(); outgoing elements go through sendElement() to
 * sendFrame(). Each socket has its value of m_generation, by which late callbacks find out that
 * they are stale. A stream ends with teardownSocket() and then transportDown(), except when
 * connect() replaces it or the client is destroyed.
 */
#include "xmpp/client.h"

#include "async/one_shot.h"
#include "async/scheduler.h"
#include "xmpp/tcp_ack.h"
#include "xmpp/whole_frames.h"

#include <QNetworkRequest>
#include <QSslError>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

namespace morvex::xmpp {

using namespace wire;

namespace {

// How long disconnect() lets the server take to answer the close frame before the socket is
// aborted.
constexpr auto kCloseLimit = std::chrono::seconds(3);

// The end of a close is waited for on a shared one-shot value, never on the client: the client
// completes it when it goes, so whoever awaits learns the outcome instead of ending with it.
QCoro::Task<void> endOf(std::shared_ptr<OneShot<bool>> shot)
{
    co_await OneShot<bool>::wait(std::move(shot));
}

QCoro::Task<void> nothingToWaitFor()
{
    co_return;
}

} // namespace

// Made once per disconnect() call and shared between m_closeWaiters and the awaiting coroutine, so
// it can outlive the client.
struct Client::CloseWaiter : OneShot<bool> { };

Client::Client(const QString &host, const QString &dataDir, const QString &fullJid,
               std::shared_ptr<Logger> logger, const QString &password, Scheduler *scheduler,
               QObject *parent)
    : QObject(parent), m_host(host),
      m_endpoint(QStringLiteral("wss://%1:443/xmpp-websocket").arg(host)),
      m_logger(logger ? std::move(logger) : std::make_shared<Logger>()),
      m_scheduler(scheduler ? scheduler : &Scheduler::system())
{
    // An address that does not parse leaves m_jid null; connect() then reports ConnectionFailed
    // without opening a socket.
    if (auto jid = Jid::parse(fullJid))
        m_jid = *jid;
    else
        m_logger->error(QStringLiteral("invalid account address"));
    StreamLink &link = *this;
    // The order counts: stream management needs m_jid set for the bare address, and the
    // negotiation is given a reference to it.
    m_sm = std::make_unique<StreamManagement>(link, dataDir, m_jid.bare(), m_logger.get(),
                                              m_scheduler, this);
    m_negotiation = std::make_unique<StreamNegotiation>(link, *m_sm, m_logger.get(), password);
    m_iq = std::make_unique<IqRouter>(link, m_logger.get(), m_scheduler, this);
}

Client::~Client()
{
    // The socket goes first, so that none of its signals reaches a client that is being taken
    // apart.
    teardownSocket(false);
    if (m_closeTimer)
        m_scheduler->cancel(std::exchange(m_closeTimer, 0));
    // Coroutines waiting on us must still finish; plain callbacks are not called any more.
    m_iq->abandon();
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
        // transportDown() is not called for a replaced stream, so its requests and the callers of
        // disconnect() are released here, and no state is emitted for it.
        endRequests();
        finishCloseWaiters();
    }
    if (m_closeTimer)
        m_scheduler->cancel(std::exchange(m_closeTimer, 0));
    m_phase = StreamPhase::Opening;
    m_socketOpen = false;
    m_negotiated = false;
    m_closeRequested = false;
    m_sm->newConnection();
    m_negotiation->reset();
    m_awaitingSince = -1;
    m_pingId.clear();

    // The callbacks below capture this value. teardownSocket() moves the counter on as well, so a
    // callback of an older socket no longer matches even before the next connect().
    const quint64 gen = ++m_generation;
    if (m_jid.isNull()) {
        m_phase = StreamPhase::Idle;
        emit state(TransportState::ConnectionFailed);
        return;
    }

    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket->setMaxAllowedIncomingMessageSize(quint64(kMaxFrameBytes));
    m_socket->setMaxAllowedIncomingFrameSize(quint64(kMaxFrameBytes));
    QObject::connect(m_socket, &QWebSocket::connected, this,
                     [this, gen]() { onSocketConnected(gen); });
    // While a send is running the handling is put off to the event loop: run directly, it would
    // tear the socket down under the write.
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
                         // A connection that never opened is ended from here, without relying on a
                         // disconnected signal. Should one follow, the generation has moved on and
                         // the second call does nothing. Once the socket is open, the disconnected
                         // signal does this work.
                         if (!m_socketOpen)
                             onSocketDown(gen);
                     });
    // The errors are only logged. Since ignoreSslErrors() is not called, Qt fails the handshake by
    // itself.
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
    // A slot told of the state may have called connect() or disconnect(), and then this attempt is
    // no longer the current one.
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

// A plain function and not a coroutine, so the close begins whether or not the caller awaits the
// task. Further calls during a close only add a waiter; with no socket the task has nothing to
// wait for.
QCoro::Task<void> Client::disconnect()
{
    if (!m_socket)
        return nothingToWaitFor();
    auto waiter = std::make_shared<CloseWaiter>();
    // Added before anything is closed: when the socket is not open yet, transportDown() completes
    // the waiter within this very call.
    m_closeWaiters.append(waiter);
    if (!m_closeRequested) {
        m_closeRequested = true;
        endRequests();
        if (m_socketOpen) {
            // The ack has to go ahead of the close frame, which is the last thing we may send on
            // the stream.
            m_sm->sendFinalAck();
            sendFrame(XmlElement(QStringLiteral("close"), kFramingNs).toString());
            // From here incoming stanzas are still handled, but send() holds new ones back and
            // sendRaw() refuses them.
            m_phase = StreamPhase::Closing;
            const quint64 gen = m_generation;
            m_closeTimer = m_scheduler->schedule(kCloseLimit, this, [this, gen]() {
                // Zeroed first, so that transportDown() does not cancel a timer that has already
                // fired.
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
    // The subprotocol is how both sides agree to speak XMPP in these frames, so no stream is
    // opened without it.
    if (m_socket->subprotocol() != QLatin1String("xmpp")) {
        m_logger->warning(QStringLiteral("server did not accept the xmpp subprotocol"));
        teardownSocket(false);
        transportDown(TransportState::ConnectionFailed);
        return;
    }
    m_socketOpen = true;
    m_tcp = transportSocket(m_socket);
    emit state(TransportState::Connected);
    // A slot may have ended or replaced the connection, and the opening belongs only to this one.
    if (gen != m_generation)
        return;
    m_negotiation->sendOpen();
}

void Client::onSocketDown(quint64 gen)
{
    if (gen != m_generation)
        return;
    // What came before the close is handled first, as it arrived; a handler may end the stream.
    drainInbox(true);
    if (gen != m_generation)
        return;
    // A requested close outranks the rest. Otherwise a session that had started counts as lost,
    // and a stream that never got that far as failed.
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

// Cuts the socket loose from the client and then disposes of it; does nothing without a socket. It
// neither emits a state nor resets the parts: callers that report an end call transportDown()
// next. A graceful teardown lets written frames and the closing handshake go out, the other kind
// aborts at once.
void Client::teardownSocket(bool graceful)
{
    if (!m_socket)
        return;
    // Cleared before anything else, so a nested call finds no socket and returns.
    QWebSocket *s = std::exchange(m_socket, nullptr);
    stopWatchdog();
    m_tcp.clear();
    m_quickAck = false;
    // Makes the callbacks and timers that captured the old value stale.
    ++m_generation;
    m_inbox.clear();
    m_socketOpen = false;
    // Done before close() or abort(), whose disconnected signal would otherwise come back to
    // onSocketDown().
    QObject::disconnect(s, nullptr, this, nullptr);
    // Without a parent the socket can finish its close even if the client is destroyed meanwhile.
    s->setParent(nullptr);
    if (graceful && s->state() == QAbstractSocket::ConnectedState) {
        QObject::connect(s, &QWebSocket::disconnected, s, &QObject::deleteLater);
        // Limits the wait for the closing handshake to two seconds. The socket is the context
        // object, so the timer does not fire once it has been deleted.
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

// Puts the client back to idle after the socket has gone, then tells the outcome. The parts are
// reset before the signal, so that a slot may call connect() straight from it.
void Client::transportDown(TransportState reported)
{
    if (m_closeTimer)
        m_scheduler->cancel(std::exchange(m_closeTimer, 0));
    m_phase = StreamPhase::Idle;
    m_socketOpen = false;
    m_negotiation->streamEnded();
    // A closed stream ends the server session: nothing is left to resume or replay.
    const bool sessionClosed = reported == TransportState::ClosedOnRequest;
    // After a lost or failed connection the held stanzas stay, and the next sessionStarted() sends
    // them.
    if (sessionClosed)
        m_held.clear();
    m_sm->streamEnded(sessionClosed);
    m_closeRequested = false;
    endRequests();
    // Nothing more comes to gather with what is waiting.
    m_sm->writeNow();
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
    // Comes after the signal, so whoever awaited disconnect() goes on only once the state has been
    // told.
    finishCloseWaiters();
}

void Client::finishCloseWaiters()
{
    // Taken out of the member first: completing a waiter may resume code that calls disconnect()
    // again and adds a new one.
    const auto waiters = std::exchange(m_closeWaiters, {});
    for (const auto &w : waiters)
        w->set(true);
}

// Ends the stream because of what the server sent. The error and the close frame are written
// first, and the graceful teardown gives them time to leave.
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
    // There is one watchdog timer at most; arming it replaces the one before.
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

void Client::answerAwaited()
{
    // The time of the first open question is kept, so asking again does not push the deadline
    // back.
    if (m_awaitingSince >= 0)
        return;
    m_awaitingSince = m_scheduler->monotonicMs();
    // Before the session is active only the time is noted; the timer keeps guarding the
    // negotiation, and sessionStarted() arms the one for the answer.
    if (m_phase == StreamPhase::Active)
        armWatchdog(m_liveness.answer);
}

// Received frames do not touch the timer. Each run works out the real deadline from the noted
// times and either acts or arms the timer for what is left. In order it looks at the negotiation,
// an awaited answer and plain silence.
void Client::onWatchdog(quint64 gen)
{
    using std::chrono::milliseconds;
    if (gen != m_generation || !m_socket || m_phase == StreamPhase::Closing)
        return;
    const qint64 now = m_scheduler->monotonicMs();
    if (m_phase != StreamPhase::Active) {
        // Counted from the start of the connection: frames that arrive do not extend it, so a
        // server that keeps talking without starting a session is given up too.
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
    // With a limit of 60 s armed at 0 and a frame at 40 s, the run at 60 s finds the deadline at
    // 100 s and arms for another 40 s.
    const qint64 idleDue = m_lastReceivedAt + m_liveness.idle.count();
    if (now < idleDue) {
        armWatchdog(milliseconds(idleDue - now));
        return;
    }
    // Quiet for a while: ask for an answer.
    if (m_sm->isEnabled()) {
        m_sm->requestAckNow();
    } else {
        // Without stream management a ping to the account's own server does the job;
        // takePingReply() knows the reply by this id.
        m_pingId = QStringLiteral("ping-") + newId();
        Iq ping(Iq::Type::Get, m_pingId, XmlElement(QStringLiteral("ping"), kPingNs));
        ping.setTo(m_jid.domain());
        sendElement(ping.element());
    }
    answerAwaited();
}

// --- incoming ---------------------------------------------------------------------------------

void Client::onText(quint64 gen, const QString &text)
{
    // Text from a replaced socket must not count as a sign of life for the new one.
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
    // The frame stays in the inbox for the queued drain, since a handler run now could end the
    // stream in the middle of the write.
    if (m_sending)
        return;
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
            // Each queued run gets a fresh slice, so a long backlog is worked off with turns of
            // the event loop in between.
            m_slice.start();
            drainInbox();
            // A frame that came in during the drain may already have queued the next run; a second
            // one is not wanted.
            if (!m_inbox.isEmpty() && !m_drainQueued)
                queueDrain();
        },
        Qt::QueuedConnection);
}

// Handles frames in order of arrival until the inbox is empty or the slice is used up. The time is
// looked at between frames, so one slow frame can overrun the slice. With everything set, as when
// the socket is down, the limit does not apply.
void Client::drainInbox(bool everything)
{
    while (!m_inbox.isEmpty() && (everything || m_slice.nsecsElapsed() < kInboxSliceNs)) {
        // Taken out before it is handled: the handler may tear the socket down, which clears the
        // inbox.
        const Frame frame = m_inbox.takeFirst();
        handleFrame(frame.gen, frame.text);
    }
}

void Client::handleFrame(quint64 gen, const QString &text)
{
    if (gen != m_generation)
        return;
    // The limit is in bytes of UTF-8. A text never has more UTF-16 units than UTF-8 bytes, so the
    // first test spares the conversion of one that is plainly too long; "é" is one unit but two
    // bytes, so the second is still needed.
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
        const bool overLimit = isOverLimit(fault);
        // The root tag has to show that this was a stanza within a session. Without that the frame
        // is treated as malformed and the stream ends.
        if (overLimit && rootTag.namespaceUri() == kClientNs && isStanzaName(rootTag.name()) &&
            (m_phase == StreamPhase::Active || m_phase == StreamPhase::Closing)) {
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
    // Read before the refusal is sent, so that counting goes by the state in which the stanza came
    // in.
    const bool counted = m_sm->isEnabled();
    const QString type = root.attribute(QStringLiteral("type"));
    // Only get and set requests are owed a reply; other stanzas over the limits are dropped
    // without an answer.
    if (root.name() == QLatin1String("iq") &&
        (type == QLatin1String("get") || type == QLatin1String("set")))
        m_iq->refuseOverLimit(root.attribute(QStringLiteral("from")),
                              root.attribute(QStringLiteral("id")));
    // The server counts it as sent; so must we.
    if (counted)
        m_sm->countInbound();
}

void Client::handleElement(const XmlElement &e)
{
    if (m_logger->wants(Logger::Level::Debug))
        m_logger->debug(QStringLiteral("recv %1").arg(e.name()));
    const QString ns = e.namespaceUri();
    if (ns == kFramingNs) {
        if (e.name() == QLatin1String("close")) {
            // This answers our own close frame, so none is sent back; in other phases the server
            // is the one closing and gets a close in return.
            if (m_phase == StreamPhase::Closing) {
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
            m_negotiation->handleFeatures(e);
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
        m_negotiation->handleSasl(e);
        return;
    }
    if (ns == kSmNs) {
        m_sm->handle(e);
        return;
    }
    if (ns == kClientNs && isStanzaName(e.name())) {
        handleStanza(e);
        return;
    }
    m_logger->debug(QStringLiteral("ignored element %1").arg(e.name()));
}

void Client::handleStanza(const XmlElement &e)
{
    // While binding, stanzas belong to the negotiation and pass neither the handling calls below
    // nor the signals.
    if (m_phase == StreamPhase::Binding) {
        m_negotiation->handleWhileBinding(e);
        return;
    }
    if (m_phase != StreamPhase::Active && m_phase != StreamPhase::Closing) {
        m_logger->debug(QStringLiteral("stanza before the session started; ignored"));
        return;
    }
    // The end is reported only after the slots have returned, and also for a stanza that could not
    // be read as its type and so reached no slot.
    const StreamManagement::Handling handling = m_sm->beginHandling();
    if (e.name() == QLatin1String("message")) {
        if (auto m = Message::fromElement(e))
            emit message(*m);
    } else if (e.name() == QLatin1String("presence")) {
        if (auto p = Presence::fromElement(e))
            emit presence(*p);
    } else if (auto iq = Iq::fromElement(e)) {
        if (!takePingReply(*iq))
            m_iq->route(*iq);
    }
    m_sm->endHandling(handling);
}

// Takes the watchdog's own ping reply before the router sees it. An error reply does as well,
// since it shows just the same that the server answers.
bool Client::takePingReply(const Iq &iq)
{
    if (iq.type() == Iq::Type::Get || iq.type() == Iq::Type::Set || m_pingId.isEmpty() ||
        iq.id() != m_pingId)
        return false;
    m_pingId.clear();
    // The timer stays armed; at its next run the watchdog finds no open question and goes by the
    // idle time.
    m_awaitingSince = -1;
    return true;
}

// --- outgoing ---------------------------------------------------------------------------------

void Client::sendFrame(const QString &xml)
{
    // Without an open socket the frame is dropped and the caller is not told.
    if (m_socket && m_socketOpen) {
        if (m_logger->wants(Logger::Level::Debug))
            m_logger->debug(
                QStringLiteral("send %1").arg(xml.section(QLatin1Char(' '), 0, 0).left(40)));
        // Above zero it makes onText() only queue and puts off a disconnected signal, so neither
        // ends the socket during the write.
        ++m_sending;
        sendWholeFrame(*m_socket, xml);
        --m_sending;
    }
}

void Client::sendElement(const XmlElement &e)
{
    const QString xml = e.toString();
    // Tracked before the write, so the stanza is on record even if the write fails. Negotiation
    // and other stream elements are not tracked.
    if (m_sm->isEnabled() && e.namespaceUri() == kClientNs && isStanzaName(e.name()))
        m_sm->track(e, xml);
    sendFrame(xml);
}

bool Client::sendRaw(const QString &xml)
{
    if (!canSendRaw())
        return false;
    QString error;
    // The text must parse as one element, with the client namespace as the default; what goes out
    // is the parsed element written anew, not the given string.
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
    if (m_phase == StreamPhase::Active)
        return true;
    m_logger->debug(QStringLiteral("raw send dropped: no session"));
    return false;
}

// Never refuses a stanza: outside an active session it waits in m_held for sessionStarted(), and a
// close on request throws it away.
void Client::send(const Stanza &stanza)
{
    if (m_phase == StreamPhase::Active)
        sendElement(stanza.element());
    else
        m_held.append(stanza.element());
}

void Client::sendIq(const Iq &iq, int limitSeconds, std::function<void(const Iq &)> onResult,
                    std::function<void(const IqOutcome &)> onError)
{
    // A negative limit counts as zero.
    sendIq(iq, std::chrono::seconds(std::max(limitSeconds, 0)), std::move(onResult),
           std::move(onError));
}

void Client::sendIq(const Iq &iq, std::chrono::milliseconds limit,
                    std::function<void(const Iq &)> onResult,
                    std::function<void(const IqOutcome &)> onError)
{
    m_iq->sendIq(iq, limit, std::move(onResult), std::move(onError));
}

QCoro::Task<IqOutcome> Client::request(Iq iq, int limitSeconds)
{
    return request(std::move(iq), std::chrono::seconds(std::max(limitSeconds, 0)));
}

QCoro::Task<IqOutcome> Client::request(Iq iq, std::chrono::milliseconds limit)
{
    return m_iq->request(std::move(iq), limit);
}

void Client::endRequests()
{
    // The ids are fixed up front, so a request that a callback starts while these are being ended
    // is not in the list.
    const QStringList ids = m_iq->pendingIds();
    if (ids.isEmpty())
        return;
    // Their IQs must not go out later on another stream.
    m_held.removeIf([&](const XmlElement &e) {
        return e.name() == QLatin1String("iq") && ids.contains(e.attribute(QStringLiteral("id")));
    });
    m_iq->endRequests(ids);
}

// --- what the parts see ----------------------------------------------------------------------

bool Client::isTransportSecure() const
{
    return m_endpoint.scheme() == QLatin1String("wss") || m_plainWsIsSecure;
}

void Client::abandonStream()
{
    teardownSocket(true);
    transportDown(TransportState::ConnectionFailed);
}

void Client::authenticationFailed(const QString &reason)
{
    emit failedAuthentication(reason);
}

void Client::resumptionRefused()
{
    // A refused resumption does not cost the connection: the same stream goes on to bind a new
    // session.
    m_negotiation->startBind();
}

void Client::reportAcknowledged(const QString &id)
{
    emit messageAcknowledged(id);
}

void Client::reportUnacknowledged(const QStringList &ids)
{
    emit messagesUnacknowledged(ids);
}

void Client::sessionStarted(bool resumed)
{
    // Set before the signal, so what a slot sends goes straight out, ahead of the stanzas held so
    // far.
    m_phase = StreamPhase::Active;
    m_negotiated = true;
    m_logger->info(resumed ? QStringLiteral("session resumed") : QStringLiteral("session started"));
    armWatchdog(m_awaitingSince >= 0 ? m_liveness.answer : m_liveness.idle);
    const quint64 gen = m_generation;
    emit streamNegotiated(resumed);
    if (gen != m_generation || m_phase != StreamPhase::Active)
        return;
    // Moved to a local list first, because send() may append to m_held again if the stream ends
    // during the loop.
    QList<XmlElement> held = std::exchange(m_held, {});
    for (qsizetype i = 0; i < held.size(); ++i) {
        if (gen != m_generation || m_phase != StreamPhase::Active) {
            // If the stream ends after two of five, the last three go back in front of those held
            // since, which keeps the order of sending.
            m_held = held.mid(i) + m_held;
            return;
        }
        sendElement(held.at(i));
    }
}

} // namespace morvex::xmpp
