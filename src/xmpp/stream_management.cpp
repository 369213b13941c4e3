#include "xmpp/stream_management.h"

#include "async/scheduler.h"
#include "xmpp/logger.h"
#include "xmpp/sm_store.h"

namespace morvex::xmpp {

using namespace wire;

namespace {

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
    if (StreamManagement *counter = m_state->counter)
        counter->completeInbound(m_state->stream, m_state->seq);
}

bool InboundTicket::isCurrent() const
{
    return m_state && !m_state->done && m_state->counter &&
        m_state->counter->m_inboundStream == m_state->stream;
}

StreamManagement::StreamManagement(StreamLink &link, const QString &dataDir,
                                   const QString &bareJid, Logger *logger, Scheduler *scheduler,
                                   QObject *parent)
    : QObject(parent), m_link(link), m_logger(logger), m_scheduler(scheduler)
{
    m_store = std::make_unique<SmStore>(dataDir, bareJid, m_logger, m_scheduler, this);
    if (auto saved = m_store->loadState()) {
        m_id = saved->id;
        m_location = saved->location;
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
    if (!m_id.isEmpty()) {
        m_outboundRestored = true;
        if (!m_unacked.isEmpty())
            m_outbound = m_unacked.last().seq;
    }
}

StreamManagement::~StreamManagement() = default;

void StreamManagement::newConnection()
{
    m_enabled = false;
    m_offered = false;
    m_acksAwaited = 0;
    m_requestAfterAnswer = false;
}

void StreamManagement::streamEnded(bool sessionClosed)
{
    m_enabled = false;
    if (!sessionClosed)
        return;
    m_id.clear();
    m_location.clear();
    m_inbound = 0;
    restartInboundCount();
    m_store->clearState();
    dropUnacked();
}

void StreamManagement::sendResume()
{
    XmlElement resume = smElement(QStringLiteral("resume"));
    resume.setAttribute(QStringLiteral("h"), QString::number(m_inbound));
    resume.setAttribute(QStringLiteral("previd"), m_id);
    // The server sends again what follows this h, numbered from it; what is handled from now on
    // of the earlier copies no longer counts.
    restartInboundCount();
    m_link.sendFrame(resume.toString());
}

void StreamManagement::newSession()
{
    m_inbound = 0;
    m_outbound = 0;
    m_outboundRestored = false;
    restartInboundCount();
    dropUnacked();
}

void StreamManagement::enable()
{
    XmlElement enable = smElement(QStringLiteral("enable"));
    enable.setAttribute(QStringLiteral("resume"), QStringLiteral("true"));
    m_link.sendFrame(enable.toString());
    m_enabled = true;
}

void StreamManagement::sendFinalAck()
{
    if (!m_enabled)
        return;
    XmlElement a = smElement(QStringLiteral("a"));
    a.setAttribute(QStringLiteral("h"), QString::number(m_inbound));
    m_link.sendFrame(a.toString());
}

void StreamManagement::requestAckNow()
{
    m_link.sendFrame(smElement(QStringLiteral("r")).toString());
    ++m_acksAwaited;
}

void StreamManagement::writeNow()
{
    m_store->writeNow();
}

void StreamManagement::handle(const XmlElement &e)
{
    const QString name = e.name();
    if (name == QLatin1String("r")) {
        if (!m_enabled)
            return;
        // Answered once at the end of this turn, however many requests came in it (the server
        // asks after every stanza); stanzas still being handled then are confirmed once they are.
        m_ackOwed = true;
        sendOwedAck();
        return;
    }
    if (name == QLatin1String("a")) {
        bool ok = false;
        const quint32 h = e.attribute(QStringLiteral("h")).toUInt(&ok);
        if (ok && m_enabled)
            processAck(h);
        if (m_acksAwaited > 0 && --m_acksAwaited == 0) {
            m_link.answersArrived();
            // What was sent after the request is asked for now.
            if (std::exchange(m_requestAfterAnswer, false))
                requestAckSoon();
        }
        return;
    }
    if (name == QLatin1String("enabled")) {
        const QString resume = e.attribute(QStringLiteral("resume"));
        if (resume == QLatin1String("true") || resume == QLatin1String("1")) {
            m_id = e.attribute(QStringLiteral("id"));
            m_location = e.attribute(QStringLiteral("location"));
            if (!m_id.isEmpty())
                m_store->saveState(SmStore::State {m_id, m_location, m_boundJid, m_inbound});
        }
        return;
    }
    if (name == QLatin1String("resumed") && m_link.phase() == StreamPhase::Resuming) {
        handleResumed(e);
        return;
    }
    if (name == QLatin1String("failed"))
        handleFailed(e);
}

void StreamManagement::handleResumed(const XmlElement &e)
{
    bool ok = false;
    const quint32 h = e.attribute(QStringLiteral("h")).toUInt(&ok);
    // Stanzas sent after the file's last write count for the server as well.
    if (ok && std::exchange(m_outboundRestored, false) && qint32(h - m_outbound) > 0)
        m_outbound = h;
    if (ok)
        processAck(h);
    m_outbound = ok ? h : m_outbound;
    m_enabled = true;
    // What the server did not get goes again, counted anew.
    QList<SmStore::Entry> renumbered;
    for (Unacked &u : m_unacked) {
        u.seq = ++m_outbound;
        if (u.row) // 0: kept in memory only
            renumbered.append(SmStore::Entry {u.seq, {}, u.row});
        m_link.sendFrame(u.xml);
    }
    m_store->renumber(renumbered);
    if (!m_unacked.isEmpty())
        requestAckSoon();
    m_link.sessionStarted(true);
}

void StreamManagement::handleFailed(const XmlElement &e)
{
    bool ok = false;
    const quint32 h = e.attribute(QStringLiteral("h")).toUInt(&ok);
    if (ok)
        processAck(h);
    const quint64 gen = m_link.generation();
    m_id.clear();
    m_location.clear();
    m_store->clearState();
    m_enabled = false;
    if (m_link.phase() == StreamPhase::Resuming) {
        // What the old session did not confirm is not sent again here (the server may hold it):
        // its owner decides.
        QString condition;
        for (const XmlElement &c : e.childElements())
            condition = c.name();
        m_logger->info(QStringLiteral("resumption refused (%1); binding a new session")
                           .arg(condition.isEmpty() ? QStringLiteral("no reason") : condition));
        m_inbound = 0;
        dropUnacked();
        if (gen == m_link.generation())
            m_link.resumptionRefused();
        return;
    }
    // Sent on this live stream, which now simply goes on without counting.
    m_logger->warning(QStringLiteral("stream management refused by the server"));
    QStringList delivered;
    for (const Unacked &u : std::as_const(m_unacked))
        if (u.isMessage && !u.id.isEmpty())
            delivered.append(u.id);
    m_unacked.clear();
    m_store->clearQueue();
    for (const QString &id : std::as_const(delivered))
        m_link.reportAcknowledged(id);
}

void StreamManagement::processAck(quint32 h)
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
        m_link.reportAcknowledged(id);
}

void StreamManagement::dropUnacked()
{
    QStringList lost;
    for (const Unacked &u : std::as_const(m_unacked))
        if (u.isMessage && !u.id.isEmpty())
            lost.append(u.id);
    m_unacked.clear();
    m_store->clearQueue();
    if (!lost.isEmpty())
        m_link.reportUnacknowledged(lost);
}

QStringList StreamManagement::unackedMessageIds() const
{
    QStringList ids;
    for (const Unacked &u : m_unacked)
        if (u.isMessage && !u.id.isEmpty())
            ids.append(u.id);
    return ids;
}

// --- outgoing ---------------------------------------------------------------------------------

namespace {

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

// A request that carries a password (an account command's form, an in-band registration): kept
// for a resend in memory only, never in the stream-management file.
bool carriesSecret(const XmlElement &e)
{
    static const QString formNs = QStringLiteral("jabber:x:data");
    static const QString registerNs = QStringLiteral("jabber:iq:register");
    if (e.name() == QLatin1String("field") && e.namespaceUri() == formNs) {
        const QString var = e.attribute(QStringLiteral("var"));
        return e.attribute(QStringLiteral("type")) == QLatin1String("text-private") ||
            var.contains(QLatin1String("password"), Qt::CaseInsensitive);
    }
    if (e.name() == QLatin1String("password") && e.namespaceUri() == registerNs)
        return true;
    for (const XmlElement &child : e.childElements())
        if (carriesSecret(child))
            return true;
    return false;
}

} // namespace

void StreamManagement::track(const XmlElement &stanza, const QString &xml)
{
    Unacked u;
    u.seq = ++m_outbound;
    u.xml = xml;
    u.isMessage = stanza.name() == QLatin1String("message");
    // Messages are never account commands; the check stays off their path.
    if (u.isMessage || !carriesSecret(stanza))
        u.row = m_store->append(u.seq, xml);
    if (u.isMessage)
        u.id = stanza.attribute(QStringLiteral("id"));
    m_unacked.append(u);
    if (awaitsAcknowledgement(stanza))
        requestAckSoon();
    else
        requestAckLater();
}

void StreamManagement::requestAckSoon()
{
    // One request at a time: what is sent while one is out is asked for once it is answered.
    if (m_acksAwaited > 0) {
        m_requestAfterAnswer = true;
        return;
    }
    if (m_ackRequestQueued)
        return;
    m_ackRequestQueued = true;
    const quint64 gen = m_link.generation();
    // One request per burst of stanzas, after the current turn of the event loop: a request
    // after every stanza would have the server answer each with a small segment of its own,
    // which the next stanza to us then waits behind until our TCP acknowledgement.
    QMetaObject::invokeMethod(
        this,
        [this, gen]() {
            m_ackRequestQueued = false;
            if (gen == m_link.generation() && m_enabled && !m_unacked.isEmpty()) {
                if (m_acksAwaited > 0) {
                    m_requestAfterAnswer = true;
                    return;
                }
                if (m_lazyAckTimer)
                    m_scheduler->cancel(std::exchange(m_lazyAckTimer, 0));
                m_lazySinceRequest = 0;
                m_link.sendFrame(smElement(QStringLiteral("r")).toString());
                ++m_acksAwaited;
                m_link.answerAwaited();
            }
        },
        Qt::QueuedConnection);
}

void StreamManagement::requestAckLater()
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

// --- incoming ---------------------------------------------------------------------------------

StreamManagement::Handling StreamManagement::beginHandling()
{
    Handling h;
    h.counted = m_enabled;
    h.seq = h.counted ? receiveInbound() : 0;
    h.stream = m_inboundStream;
    h.outerInHandler = std::exchange(m_inHandler, h.counted);
    h.outerSeq = std::exchange(m_currentInbound, h.seq);
    h.outerDeferred = std::exchange(m_currentDeferred, false);
    return h;
}

void StreamManagement::endHandling(const Handling &h)
{
    const bool deferred = std::exchange(m_currentDeferred, h.outerDeferred);
    m_currentInbound = h.outerSeq;
    m_inHandler = h.outerInHandler;
    if (h.counted && !deferred)
        completeInbound(h.stream, h.seq);
}

quint32 StreamManagement::receiveInbound()
{
    m_inboundPending.push_back(false);
    return m_inbound + quint32(m_inboundPending.size());
}

void StreamManagement::countInbound()
{
    completeInbound(m_inboundStream, receiveInbound());
}

void StreamManagement::completeInbound(quint64 stream, quint32 seq)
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
    if (!m_id.isEmpty())
        m_store->saveInbound(m_inbound);
    if (m_ackOwed)
        sendOwedAck();
}

void StreamManagement::restartInboundCount()
{
    m_inboundPending.clear();
    ++m_inboundStream;
    m_ackOwed = false;
    if (m_owedAckTimer)
        m_scheduler->cancel(std::exchange(m_owedAckTimer, 0));
}

void StreamManagement::sendOwedAck()
{
    if (m_owedAckQueued)
        return;
    m_owedAckQueued = true;
    const quint64 gen = m_link.generation();
    // One per turn of the event loop, however many stanzas were handled in it; while stanzas of
    // the burst are still being handled (stored), once they are, so that one answer covers them.
    QMetaObject::invokeMethod(
        this,
        [this, gen]() {
            m_owedAckQueued = false;
            if (gen != m_link.generation() || !m_ackOwed)
                return;
            if (m_inboundPending.empty()) {
                answerOwedAck();
                return;
            }
            // Never longer than a moment, whatever holds them up.
            if (!m_owedAckTimer)
                m_owedAckTimer = m_scheduler->schedule(kOwedAckPatience, this, [this, gen]() {
                    m_owedAckTimer = 0;
                    if (gen == m_link.generation())
                        answerOwedAck();
                });
        },
        Qt::QueuedConnection);
}

void StreamManagement::answerOwedAck()
{
    if (m_owedAckTimer)
        m_scheduler->cancel(std::exchange(m_owedAckTimer, 0));
    if (!m_ackOwed || !m_enabled || !m_link.isSocketOpen())
        return;
    const quint32 h = m_inbound;
    // Stanzas still being handled are confirmed once they are.
    m_ackOwed = !m_inboundPending.empty();
    auto answer = [this, gen = m_link.generation(), h]() {
        if (gen != m_link.generation() || !m_enabled || !m_link.isSocketOpen())
            return;
        XmlElement a = smElement(QStringLiteral("a"));
        a.setAttribute(QStringLiteral("h"), QString::number(h));
        m_link.sendFrame(a.toString());
    };
    if (m_id.isEmpty()) {
        answer();
        return;
    }
    // Never confirm more than the file holds: a program started again after a crash resumes
    // with the count from the file, and a server refuses a count below one it was given.
    m_store->afterWrites(std::move(answer));
}

InboundTicket StreamManagement::deferInbound()
{
    if (!m_inHandler || m_currentDeferred)
        return {};
    m_currentDeferred = true;
    InboundTicket ticket;
    ticket.m_state = std::make_shared<InboundTicket::State>();
    ticket.m_state->counter = this;
    ticket.m_state->stream = m_inboundStream;
    ticket.m_state->seq = m_currentInbound;
    return ticket;
}

} // namespace morvex::xmpp
