// Stream management: acknowledgements both ways, resumption, and the count of handled stanzas.
#include "xmpp/client.h"
#include "xmpp/client_detail.h"

#include "xmpp/sm_store.h"

namespace morvex::xmpp {

using namespace client_detail;

void Client::handleSm(const XmlElement &e)
{
    const QString name = e.name();
    if (name == QLatin1String("r")) {
        if (!m_smEnabled)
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
        if (ok && m_smEnabled)
            processAck(h);
        if (m_acksAwaited > 0 && --m_acksAwaited == 0) {
            m_awaitingSince = -1;
            // What was sent after the request is asked for now.
            if (std::exchange(m_requestAfterAnswer, false))
                requestAckSoon();
        }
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
        // Stanzas sent after the file's last write count for the server as well.
        if (ok && std::exchange(m_outboundRestored, false) && qint32(h - m_outbound) > 0)
            m_outbound = h;
        if (ok)
            processAck(h);
        m_outbound = ok ? h : m_outbound;
        m_smEnabled = true;
        // What the server did not get goes again, counted anew.
        QList<SmStore::Entry> renumbered;
        for (Unacked &u : m_unacked) {
            u.seq = ++m_outbound;
            if (u.row) // 0: kept in memory only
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
            QString condition;
            for (const XmlElement &c : e.childElements())
                condition = c.name();
            m_logger->info(QStringLiteral("resumption refused (%1); binding a new session")
                               .arg(condition.isEmpty() ? QStringLiteral("no reason") : condition));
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
    if (m_owedAckTimer)
        m_scheduler->cancel(std::exchange(m_owedAckTimer, 0));
}

void Client::sendOwedAck()
{
    if (m_owedAckQueued)
        return;
    m_owedAckQueued = true;
    const quint64 gen = m_generation;
    // One per turn of the event loop, however many stanzas were handled in it; while stanzas of
    // the burst are still being handled (stored), once they are, so that one answer covers them.
    QMetaObject::invokeMethod(
        this,
        [this, gen]() {
            m_owedAckQueued = false;
            if (gen != m_generation || !m_ackOwed)
                return;
            if (m_inboundPending.empty()) {
                answerOwedAck();
                return;
            }
            // Never longer than a moment, whatever holds them up.
            if (!m_owedAckTimer)
                m_owedAckTimer = m_scheduler->schedule(kOwedAckPatience, this, [this, gen]() {
                    m_owedAckTimer = 0;
                    if (gen == m_generation)
                        answerOwedAck();
                });
        },
        Qt::QueuedConnection);
}

void Client::answerOwedAck()
{
    if (m_owedAckTimer)
        m_scheduler->cancel(std::exchange(m_owedAckTimer, 0));
    if (!m_ackOwed || !m_smEnabled || !m_socketOpen)
        return;
    const quint32 h = m_inbound;
    // Stanzas still being handled are confirmed once they are.
    m_ackOwed = !m_inboundPending.empty();
    auto answer = [this, gen = m_generation, h]() {
        if (gen != m_generation || !m_smEnabled || !m_socketOpen)
            return;
        XmlElement a = smElement(QStringLiteral("a"));
        a.setAttribute(QStringLiteral("h"), QString::number(h));
        sendFrame(a.toString());
    };
    if (m_smId.isEmpty()) {
        answer();
        return;
    }
    // Never confirm more than the file holds: a program started again after a crash resumes
    // with the count from the file, and a server refuses a count below one it was given.
    m_store->afterWrites(std::move(answer));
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

void Client::requestAckSoon()
{
    // One request at a time: what is sent while one is out is asked for once it is answered.
    if (m_acksAwaited > 0) {
        m_requestAfterAnswer = true;
        return;
    }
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
                if (m_acksAwaited > 0) {
                    m_requestAfterAnswer = true;
                    return;
                }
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

} // namespace morvex::xmpp
