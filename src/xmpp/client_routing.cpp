// Received frames: parsing, the stream-level elements, and the routing of stanzas and IQs.
#include "xmpp/client.h"
#include "xmpp/client_detail.h"

#include "xmpp/tcp_ack.h"

#include <QWebSocket>

namespace morvex::xmpp {

using namespace client_detail;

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
        const bool overLimit = isOverLimit(fault);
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
    if (m_logger->wants(Logger::Level::Debug))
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
            m_outboundRestored = false;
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

} // namespace morvex::xmpp
