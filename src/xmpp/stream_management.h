#pragma once

// Stream management (XEP-0198) of one account's client: acknowledgements both ways, the
// resumption state kept under the data directory, the stanzas the server has not confirmed, and
// the count of received stanzas handled (the h the server is told). Owned by xmpp::Client, which
// hands it the stream's elements of its namespace and every counted stanza it sends.

#include "xmpp/stream_link.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>

namespace morvex {
class Scheduler;
}

namespace morvex::xmpp {

class Logger;
class SmStore;
class StreamManagement;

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
    friend class StreamManagement;
    struct State {
        QPointer<StreamManagement> counter;
        quint64 stream = 0;
        quint32 seq = 0;
        bool done = false;
    };
    std::shared_ptr<State> m_state;
};

class StreamManagement : public QObject {
public:
    // Loads the state and the unconfirmed stanzas a previous run left for bareJid.
    StreamManagement(StreamLink &link, const QString &dataDir, const QString &bareJid,
                     Logger *logger, Scheduler *scheduler, QObject *parent);
    ~StreamManagement() override;

    // Counting on this stream.
    bool isEnabled() const { return m_enabled; }
    // True once the server granted resumption for the current (or last) session.
    bool isResumable() const { return !m_id.isEmpty(); }
    // The server offers stream management on this stream.
    void setOffered(bool offered) { m_offered = offered; }
    bool isOffered() const { return m_offered; }
    // The address the session was bound to, kept with its resumption state.
    QString boundJid() const { return m_boundJid; }
    void setBoundJid(const QString &jid) { m_boundJid = jid; }

    int unackedCount() const { return int(m_unacked.size()); }
    QStringList unackedMessageIds() const;
    quint32 inboundHandled() const { return m_inbound; }
    int inboundWaiting() const { return int(m_inboundPending.size()); }

    // A new connection starts: nothing is counted or awaited on it yet.
    void newConnection();
    // The stream ended; closed on request, it ends the server's session too, and nothing is
    // left to resume or send again.
    void streamEnded(bool sessionClosed);
    // Asks the server to resume the previous session.
    void sendResume();
    // A fresh session was bound: what an earlier one left unconfirmed is its owner's to resend.
    void newSession();
    // Turns counting on for the new session, with resumption.
    void enable();
    // An element of the stream-management namespace.
    void handle(const XmlElement &e);
    // A stanza sent on a counting stream.
    void track(const XmlElement &stanza, const QString &xml);
    // Tells the server what was handled, before the stream is closed.
    void sendFinalAck();
    // Asks for an acknowledgement now (the server went quiet).
    void requestAckNow();
    // Hands the gathered writes of the state file to its thread.
    void writeNow();

    // Around the handlers of a received stanza, which may take it over with deferInbound().
    struct Handling {
        bool counted = false;
        quint32 seq = 0;
        quint64 stream = 0;
        bool outerInHandler = false;
        quint32 outerSeq = 0;
        bool outerDeferred = false;
    };
    Handling beginHandling();
    void endHandling(const Handling &handling);
    // A received stanza that counts and is handled at once (one dropped unread).
    void countInbound();
    InboundTicket deferInbound();

private:
    friend class InboundTicket;
    struct Unacked {
        quint32 seq = 0;
        QString xml;
        qint64 row = 0;
        bool isMessage = false;
        QString id; // the stanza's id
    };

    void handleResumed(const XmlElement &e);
    void handleFailed(const XmlElement &e);
    void processAck(quint32 h);
    // Drops the unacknowledged queue; its messages are reported unacknowledged.
    void dropUnacked();
    // Numbers a received stanza that counts (not handled yet); returns its number.
    quint32 receiveInbound();
    // A counted stanza of that session is handled; h moves past every handled one in order.
    void completeInbound(quint64 stream, quint32 seq);
    // Received stanzas from here on are numbered anew (a new or resumed session).
    void restartInboundCount();
    void sendOwedAck();
    void answerOwedAck();
    void requestAckSoon();
    void requestAckLater();

    StreamLink &m_link;
    Logger *m_logger;
    Scheduler *m_scheduler;
    std::unique_ptr<SmStore> m_store;
    bool m_enabled = false;
    bool m_offered = false;
    QString m_id;
    QString m_location;
    QString m_boundJid;
    quint32 m_inbound = 0;
    quint32 m_outbound = 0;
    // The outbound count came from the file of a program that is gone: it can be behind what
    // that program sent (its last writes were still gathering), so the server's h decides.
    bool m_outboundRestored = false;
    // Received stanzas past m_inbound, in order, and whether each is handled yet.
    std::deque<bool> m_inboundPending;
    quint64 m_inboundStream = 1; // tickets of earlier numberings are stale
    bool m_inHandler = false;       // a counted stanza's handlers run now
    quint32 m_currentInbound = 0;   // its number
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
    // Requests of ours the server has not answered yet.
    int m_acksAwaited = 0;
    // Stanzas that wait for an acknowledgement were sent while a request was out.
    bool m_requestAfterAnswer = false;
    // Stanzas that wait for nobody, sent since the last request, and the timer that asks for
    // them.
    static constexpr int kLazyAckStanzas = 10;
    static constexpr std::chrono::milliseconds kLazyAckDelay {2000};
    int m_lazySinceRequest = 0;
    std::uint64_t m_lazyAckTimer = 0;
};

} // namespace morvex::xmpp
