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

#include "xmpp/jid.h"
#include "xmpp/logger.h"
#include "xmpp/stanza.h"
#include "xmpp/xml_element.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QAbstractSocket;
class QWebSocket;

namespace morvex {
class Scheduler;
}

namespace morvex::xmpp {

class SmStore;
class ScramClient;
class Client;

// A received stanza that its handler took over (Client::deferInbound). done() counts it as
// handled; a ticket dropped without done() leaves it unhandled, so the server keeps its copy.
// Copies share one state: done() on any of them counts the stanza once.
class InboundTicket {
public:
    InboundTicket() = default;
    bool isNull() const { return !m_state; }
    bool isDone() const { return m_state && m_state->done; }
    // Not done, and its session still numbers stanzas as when it was taken (a resumption or a
    // new session makes the server send the stanza again under a new number).
    bool isCurrent() const;
    void done() const;

private:
    friend class Client;
    struct State {
        QPointer<Client> client;
        quint64 stream = 0;
        quint32 seq = 0;
        bool done = false;
    };
    std::shared_ptr<State> m_state;
};

struct IqOutcome {
    enum class Kind { Result, Error, Timeout, Disconnected };
    Kind kind = Kind::Disconnected;
    std::optional<Iq> reply; // set for Result and Error
    bool isResult() const { return kind == Kind::Result; }
};

class Client : public QObject {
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
    void send(const Stanza &stanza);

    void addReplyHandler(const QString &name, const QString &iqId,
                         std::function<void(const Iq &)> handler);
    void removeReplyHandler(const QString &name);

    void sendIq(const Iq &iq, int limitSeconds, std::function<void(const Iq &)> onResult,
                std::function<void(const IqOutcome &)> onError);
    void sendIq(const Iq &iq, std::chrono::milliseconds limit,
                std::function<void(const Iq &)> onResult,
                std::function<void(const IqOutcome &)> onError);
    QCoro::Task<IqOutcome> request(Iq iq, int limitSeconds);
    QCoro::Task<IqOutcome> request(Iq iq, std::chrono::milliseconds limit);

    Jid jid() const { return m_jid; }
    QString boundJid() const { return m_boundJid; }
    bool isSessionActive() const { return m_phase == Phase::Active; }
    // The SASL mechanism that succeeded on the current stream.
    QString authenticatedMechanism() const { return m_authMechanism; }
    // True once the server granted resumption for the current (or last) session.
    bool isResumable() const { return !m_smId.isEmpty(); }
    // Outgoing stanzas the server has not acknowledged yet.
    int unackedCount() const { return int(m_unacked.size()); }
    // Stanza ids of the messages among them (sent again by a resumption).
    QStringList unackedMessageIds() const;
    // True while the stream counts stanzas: a sent message is confirmed by messageAcknowledged.
    bool isStreamManaged() const { return m_smEnabled; }
    // True while received frames are acknowledged on the TCP level at once (Linux).
    bool isAcknowledgingReadsAtOnce() const { return m_quickAck; }
    // Received stanzas counted as handled (the h the server is told), and those received on
    // this session but not counted yet.
    quint32 inboundHandled() const { return m_inbound; }
    int inboundWaiting() const { return int(m_inboundPending.size()); }

    // See the summary above; a null ticket outside a counted stanza's handler.
    InboundTicket deferInbound();

    // What disco#info answers about this client (XEP-0030); ping and disco#info are added.
    void setDiscoInfo(const QString &category, const QString &type, const QString &name,
                      const QStringList &features);

Q_SIGNALS:
    void streamNegotiated(bool resumed);
    void state(morvex::xmpp::Client::TransportState state);
    void failedAuthentication(const QString &reason);
    void message(const morvex::xmpp::Message &message);
    void presence(const morvex::xmpp::Presence &presence);
    void messageAcknowledged(const QString &id);
    void messagesUnacknowledged(const QStringList &ids);

private:
    enum class Phase {
        Idle,
        Opening,
        AwaitFeatures,
        Authenticating,
        Resuming,
        Binding,
        Active,
        Closing
    };
    struct PendingRequest;
    struct ReplyHandler {
        QString iqId;
        std::function<void(const Iq &)> fn;
    };
    struct Unacked {
        quint32 seq = 0;
        QString xml;
        qint64 row = 0;
        bool isMessage = false;
        QString id; // the stanza's id
    };
    struct CloseWaiter;

    void onSocketConnected(quint64 gen);
    void onSocketDown(quint64 gen);
    void onText(quint64 gen, const QString &text);
    // Handles the received frames in order, for a bounded time per event-loop turn; with
    // everything, all of them at once.
    void drainInbox(bool everything = false);
    void queueDrain();
    void handleFrame(quint64 gen, const QString &text);
    void handleElement(const XmlElement &e);
    void handleFeatures(const XmlElement &features);
    void handleSasl(const XmlElement &e);
    void handleSm(const XmlElement &e);
    void handleStanza(const XmlElement &e);
    void handleIq(const Iq &iq);
    void answerRequest(const Iq &iq);
    void replyError(const QString &to, const QString &id, const QString &condition,
                    const QString &type);
    // Drops the unacknowledged queue; its messages are reported unacknowledged.
    void dropUnacked();
    void onTooDeep(const XmlElement &root);

    void sendOpen();
    void startNextMechanism();
    void saslFailed(const QString &reason, bool tryNext);
    void startBind();
    void sessionStarted(bool resumed);
    void sendFrame(const QString &xml);
    void sendElement(const XmlElement &e);
    // False (with a log line) while no session is active.
    bool canSendRaw() const;
    void requestAckSoon();
    void requestAckLater();
    void processAck(quint32 h);
    void countInbound();
    // Numbers a received stanza that counts (not handled yet); returns its number.
    quint32 receiveInbound();
    // A counted stanza of that session is handled; h moves past every handled one in order.
    void completeInbound(quint64 stream, quint32 seq);
    // Received stanzas from here on are numbered anew (a new or resumed session).
    void restartInboundCount();
    void sendOwedAck();
    void answerOwedAck();
    // The dead-connection watchdog: armed for the next check, or stopped.
    void armWatchdog(std::chrono::milliseconds delay);
    void stopWatchdog();
    void onWatchdog(quint64 gen);
    // Counts as a request that the server must answer soon.
    void noteAwaitedAnswer();

    // Closes the stream after a protocol fault, reporting it as a state event.
    void failStream(const QString &condition, const QString &why);
    // Gives up on a connection that stopped answering.
    void dropDeadTransport(const QString &why);
    void teardownSocket(bool graceful);
    void transportDown(TransportState reported);
    void endRequests();
    void completeRequest(const QString &id, const IqOutcome &outcome);
    bool replyFromMatches(const QString &to, const QString &from) const;
    void finishCloseWaiters();

    QString m_host;
    QUrl m_endpoint;
    Jid m_jid;
    QString m_password;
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
    Phase m_phase = Phase::Idle;
    bool m_socketOpen = false;
    bool m_negotiated = false; // this connection reached an active session
    bool m_authenticated = false;
    bool m_closeRequested = false;
    QStringList m_mechanisms;
    QString m_currentMechanism;
    QString m_authMechanism;
    std::unique_ptr<ScramClient> m_scram;
    XmlElement m_features;
    QString m_boundJid;
    QString m_bindId;

    // Stream management.
    std::unique_ptr<SmStore> m_store;
    bool m_smEnabled = false; // counting on this stream
    bool m_smOffered = false;
    QString m_smId;
    QString m_smLocation;
    quint32 m_inbound = 0;
    quint32 m_outbound = 0;
    // The outbound count came from the file of a program that is gone: it can be behind what
    // that program sent (its last writes were still gathering), so the server's h decides.
    bool m_outboundRestored = false;
    // Received stanzas past m_inbound, in order, and whether each is handled yet.
    std::deque<bool> m_inboundPending;
    quint64 m_inboundStream = 1; // tickets of earlier numberings are stale
    bool m_inHandler = false; // a counted stanza's handlers run now
    quint32 m_currentInbound = 0; // its number
    bool m_currentDeferred = false;
    // An <r/> waits for its answer: at the end of the turn, and again once the stanzas still
    // being handled then are.
    bool m_ackOwed = false;
    bool m_owedAckQueued = false;
    // The longest an answer waits for the stanzas of its burst to be handled.
    static constexpr std::chrono::milliseconds kOwedAckPatience {250};
    std::uint64_t m_owedAckTimer = 0;
    QList<Unacked> m_unacked;
    bool m_ackRequestQueued = false;
    // Stanzas that wait for an acknowledgement were sent while a request was out.
    bool m_requestAfterAnswer = false;
    // Stanzas that wait for nobody, sent since the last request, and the timer that asks for
    // them.
    static constexpr int kLazyAckStanzas = 10;
    static constexpr std::chrono::milliseconds kLazyAckDelay {2000};
    int m_lazySinceRequest = 0;
    std::uint64_t m_lazyAckTimer = 0;

    // Dead-connection watchdog.
    Liveness m_liveness;
    friend class InboundTicket;
    std::uint64_t m_watchdog = 0;
    qint64 m_connectStartedAt = 0; // monotonic ms
    qint64 m_lastReceivedAt = 0;
    qint64 m_awaitingSince = -1; // an unanswered request since then; -1: none
    int m_acksAwaited = 0;
    QString m_pingId;

    QString m_discoCategory = QStringLiteral("client");
    QString m_discoType = QStringLiteral("pc");
    QString m_discoName;
    QStringList m_discoFeatures;

    QList<XmlElement> m_held;
    QHash<QString, ReplyHandler> m_replyHandlers;
    QHash<QString, std::shared_ptr<PendingRequest>> m_requests;
    QList<std::shared_ptr<CloseWaiter>> m_closeWaiters;
    quint64 m_closeTimer = 0;
};

} // namespace morvex::xmpp
