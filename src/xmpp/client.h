#pragma once

// XMPP client over a TLS WebSocket (RFC 7395), with SASL SCRAM-SHA-256/-1 (PLAIN only on a
// secure transport), resource binding and stream management (XEP-0198) with resumption.
//
// API summary
//   Client(host, dataDir, fullJid, logger, password[, scheduler])
//       Endpoint wss://host:443/xmpp-websocket; setEndpoint() is for tests and development
//       runs only. Certificates are always verified against the default QSslConfiguration.
//   Signals (connect directly: a received stanza counts as handled once its handlers returned,
//   unless a handler took it over with deferInbound())
//       streamNegotiated(bool resumed)   authenticated and bound (false), or resumed (true)
//       state(TransportState)            Connecting, Connected, ConnectionLost (after a negotiated
//                                        stream), ConnectionFailed (before), ClosedOnRequest
//       failedAuthentication(reason)     once per SASL mechanism that failed
//       message(Message), presence(Presence)
//       messageAcknowledged(id)          the server confirmed a sent message (by its stanza id)
//       messagesUnacknowledged(ids)      messages the stream ended with unconfirmed, without a
//                                        resumption to carry them: never sent again by the
//                                        client, so the owner sends them again if it wants
//   connect()                replaces a live connection; resumes the previous session if possible
//   disconnect()             Task, completes when the stream is closed
//   sendRaw(xml)             dropped (returns false) unless a session is active; a top-level
//                            element without a namespace gets "jabber:client"
//   sendRaw(element)         the same for a built tree, sent without writing and parsing it
//   send(stanza)             held until the session has started
//   addReplyHandler(name, iqId, fn) / removeReplyHandler(name)
//                            fn gets every result/error IQ with that id; same name replaces
//   sendIq(iq, limitSeconds, onResult, onError) / request(iq, limitSeconds) -> Task<IqOutcome>
//                            ends with Timeout at the limit, Disconnected when the connection
//                            drops; replies are accepted only from the addressee
//   boundJid(), isSessionActive(), isStreamManaged(), jid()
//   deferInbound() -> InboundTicket
//                            inside a message or presence handler: the stanza counts as handled
//                            (the h the server is told) only once the ticket is done; counting is
//                            in order, so one stanza not done holds back every later one
//   IQ get/set requests addressed to us are always answered: ping, disco#info (the identity and
//   features set with setDiscoInfo), anything else service-unavailable.
//   A dead connection is noticed: an acknowledgement request (or, without stream management, a
//   ping) that nothing answers for Liveness::answer, sent at once for a message and after
//   Liveness::idle without anything received, ends the transport (ConnectionLost); so does a
//   stream not negotiated within Liveness::negotiation (ConnectionFailed).
//   A stanza nested deeper than the parser's limit is dropped with a log line; the stream stays.
// Stream-management state and unacknowledged stanzas live in SQLite under dataDir.

#include "xmpp/iq_router.h"
#include "xmpp/jid.h"
#include "xmpp/logger.h"
#include "xmpp/stanza.h"
#include "xmpp/stream_link.h"
#include "xmpp/stream_management.h"
#include "xmpp/stream_negotiation.h"
#include "xmpp/xml_element.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class QAbstractSocket;
class QWebSocket;

namespace morvex {
class Scheduler;
}

namespace morvex::xmpp {

// The owner of one account's stream: the socket and its frames, the dead-connection watchdog
// and the stanzas held until the session starts. What the stream negotiates, how it counts
// stanzas and where IQs go are its parts' (stream_negotiation.h, stream_management.h,
// iq_router.h); they reach the stream through its StreamLink side.
class Client : public QObject, private StreamLink {
    Q_OBJECT
public:
    enum class TransportState {
        Connecting,
        Connected,
        ConnectionLost,
        ConnectionFailed,
        ClosedOnRequest
    };
    Q_ENUM(TransportState)

    static constexpr qint64 kMaxFrameBytes = 1024 * 1024;

    // When a connection counts as dead.
    struct Liveness {
        // An acknowledgement request or ping without an answer (and nothing else received) for
        // this long.
        std::chrono::milliseconds answer {20000};
        // Nothing received for this long: a request is sent to check.
        std::chrono::milliseconds idle {60000};
        // From connect() to a negotiated stream.
        std::chrono::milliseconds negotiation {30000};
    };

    Client(const QString &host, const QString &dataDir, const QString &fullJid,
           std::shared_ptr<Logger> logger, const QString &password, Scheduler *scheduler = nullptr,
           QObject *parent = nullptr);
    ~Client() override;

    // Test-only connection settings.
    void setEndpoint(const QUrl &url) { m_endpoint = url; }
    QUrl endpoint() const { return m_endpoint; }
    // Lets PLAIN run over ws:// (tests only).
    void setTreatPlainWebSocketAsSecure(bool secure) { m_plainWsIsSecure = secure; }
    // Aborts the socket underneath, as a lost network would (tests only).
    void abortTransportForTesting();
    // Writes a frame as it is, unparsed and uncounted (tests only: a peer that sends what this
    // client would refuse to build).
    void sendFrameForTesting(const QString &frame) { sendFrame(frame); }
    // The limits take effect from the next check on (tests shorten them).
    void setLiveness(const Liveness &limits) { m_liveness = limits; }
    Liveness liveness() const { return m_liveness; }

    void connect();
    QCoro::Task<void> disconnect();

    bool sendRaw(const QString &xml);
    bool sendRaw(const XmlElement &stanza);
    void send(const Stanza &stanza) override;

    void addReplyHandler(const QString &name, const QString &iqId,
                         std::function<void(const Iq &)> handler)
    {
        m_iq->addReplyHandler(name, iqId, std::move(handler));
    }
    void removeReplyHandler(const QString &name) { m_iq->removeReplyHandler(name); }

    void sendIq(const Iq &iq, int limitSeconds, std::function<void(const Iq &)> onResult,
                std::function<void(const IqOutcome &)> onError);
    void sendIq(const Iq &iq, std::chrono::milliseconds limit,
                std::function<void(const Iq &)> onResult,
                std::function<void(const IqOutcome &)> onError);
    QCoro::Task<IqOutcome> request(Iq iq, int limitSeconds);
    QCoro::Task<IqOutcome> request(Iq iq, std::chrono::milliseconds limit);

    Jid jid() const override { return m_jid; }
    QString boundJid() const override { return m_sm->boundJid(); }
    bool isSessionActive() const { return m_phase == StreamPhase::Active; }
    // The SASL mechanism that succeeded on the current stream.
    QString authenticatedMechanism() const { return m_negotiation->authenticatedMechanism(); }
    // True once the server granted resumption for the current (or last) session.
    bool isResumable() const { return m_sm->isResumable(); }
    // Outgoing stanzas the server has not acknowledged yet.
    int unackedCount() const { return m_sm->unackedCount(); }
    // Stanza ids of the messages among them (sent again by a resumption).
    QStringList unackedMessageIds() const { return m_sm->unackedMessageIds(); }
    // True while the stream counts stanzas: a sent message is confirmed by messageAcknowledged.
    bool isStreamManaged() const { return m_sm->isEnabled(); }
    // True while received frames are acknowledged on the TCP level at once (Linux).
    bool isAcknowledgingReadsAtOnce() const { return m_quickAck; }
    // Received stanzas counted as handled (the h the server is told), and those received on
    // this session but not counted yet.
    quint32 inboundHandled() const { return m_sm->inboundHandled(); }
    int inboundWaiting() const { return m_sm->inboundWaiting(); }

    // See the summary above; a null ticket outside a counted stanza's handler.
    InboundTicket deferInbound() { return m_sm->deferInbound(); }

    // What disco#info answers about this client (XEP-0030); ping and disco#info are added.
    void setDiscoInfo(const QString &category, const QString &type, const QString &name,
                      const QStringList &features)
    {
        m_iq->setDiscoInfo(category, type, name, features);
    }

Q_SIGNALS:
    void streamNegotiated(bool resumed);
    void state(morvex::xmpp::Client::TransportState state);
    void failedAuthentication(const QString &reason);
    void message(const morvex::xmpp::Message &message);
    void presence(const morvex::xmpp::Presence &presence);
    void messageAcknowledged(const QString &id);
    void messagesUnacknowledged(const QStringList &ids);

private:
    struct CloseWaiter;

    // The stream's side its parts see.
    StreamPhase phase() const override { return m_phase; }
    void setPhase(StreamPhase phase) override { m_phase = phase; }
    quint64 generation() const override { return m_generation; }
    bool hasTransport() const override { return m_socket != nullptr; }
    bool isSocketOpen() const override { return m_socketOpen; }
    bool isTransportSecure() const override;
    void sendFrame(const QString &xml) override;
    void sendElement(const XmlElement &e) override;
    // Closes the stream after a protocol fault, reporting it as a state event.
    void failStream(const QString &condition, const QString &why) override;
    void abandonStream() override;
    void authenticationFailed(const QString &reason) override;
    void sessionStarted(bool resumed) override;
    void resumptionRefused() override;
    // Counts as a request that the server must answer soon.
    void answerAwaited() override;
    void answersArrived() override { m_awaitingSince = -1; }
    void reportAcknowledged(const QString &id) override;
    void reportUnacknowledged(const QStringList &ids) override;

    void onSocketConnected(quint64 gen);
    void onSocketDown(quint64 gen);
    void onText(quint64 gen, const QString &text);
    // Handles the received frames in order, for a bounded time per event-loop turn; with
    // everything, all of them at once.
    void drainInbox(bool everything = false);
    void queueDrain();
    void handleFrame(quint64 gen, const QString &text);
    void handleElement(const XmlElement &e);
    void handleStanza(const XmlElement &e);
    // The answer to our ping (the watchdog's, without stream management).
    bool takePingReply(const Iq &iq);
    void onTooDeep(const XmlElement &root);

    // False (with a log line) while no session is active.
    bool canSendRaw() const;
    // The dead-connection watchdog: armed for the next check, or stopped.
    void armWatchdog(std::chrono::milliseconds delay);
    void stopWatchdog();
    void onWatchdog(quint64 gen);

    // Gives up on a connection that stopped answering.
    void dropDeadTransport(const QString &why);
    void teardownSocket(bool graceful);
    void transportDown(TransportState reported);
    // Every request waiting for a reply ends (Disconnected); their IQs not sent yet never are.
    void endRequests();
    void finishCloseWaiters();

    QString m_host;
    QUrl m_endpoint;
    Jid m_jid;
    std::shared_ptr<Logger> m_logger;
    Scheduler *m_scheduler;
    bool m_plainWsIsSecure = false;

    QWebSocket *m_socket = nullptr;
    QPointer<QAbstractSocket> m_tcp; // the TCP socket under m_socket
    bool m_quickAck = false;
    // Inside a write to the socket, which now pushes the frame out at once: what the socket
    // reports meanwhile (frames it decrypted, its end) waits for the next turn, so that no
    // handler runs inside a send.
    int m_sending = 0;
    quint64 m_generation = 0;
    // Frames received and not handled yet. A burst (a page of archived messages arrives in one
    // read) is handled over several turns, so that the thread's other work is not held up
    // behind all of it.
    struct Frame {
        quint64 gen = 0;
        QString text;
    };
    static constexpr qint64 kInboxSliceNs = 3'000'000;
    QList<Frame> m_inbox;
    QElapsedTimer m_slice;
    bool m_drainQueued = false;
    StreamPhase m_phase = StreamPhase::Idle;
    bool m_socketOpen = false;
    bool m_negotiated = false; // this connection reached an active session
    bool m_closeRequested = false;

    std::unique_ptr<StreamManagement> m_sm;
    std::unique_ptr<StreamNegotiation> m_negotiation;
    std::unique_ptr<IqRouter> m_iq;

    // Dead-connection watchdog.
    Liveness m_liveness;
    std::uint64_t m_watchdog = 0;
    qint64 m_connectStartedAt = 0; // monotonic ms
    qint64 m_lastReceivedAt = 0;
    qint64 m_awaitingSince = -1; // an unanswered request since then; -1: none
    QString m_pingId;

    QList<XmlElement> m_held;
    QList<std::shared_ptr<CloseWaiter>> m_closeWaiters;
    quint64 m_closeTimer = 0;
};

} // namespace morvex::xmpp
