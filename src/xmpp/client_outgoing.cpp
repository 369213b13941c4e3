// Sending: frames, counted stanzas, and IQ requests with their outcomes.
#include "xmpp/client.h"
#include "xmpp/client_detail.h"

#include "xmpp/sm_store.h"
#include "xmpp/whole_frames.h"

#include <QTimer>
#include <QWebSocket>

namespace morvex::xmpp {

using namespace client_detail;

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

// --- outgoing ---------------------------------------------------------------------------------

void Client::sendFrame(const QString &xml)
{
    if (m_socket && m_socketOpen) {
        if (m_logger->wants(Logger::Level::Debug))
            m_logger->debug(
                QStringLiteral("send %1").arg(xml.section(QLatin1Char(' '), 0, 0).left(40)));
        ++m_sending;
        sendWholeFrame(*m_socket, xml);
        --m_sending;
    }
}

void Client::sendElement(const XmlElement &e)
{
    const QString xml = e.toString();
    if (m_smEnabled && e.namespaceUri() == kClientNs && isStanzaName(e.name())) {
        Unacked u;
        u.seq = ++m_outbound;
        u.xml = xml;
        u.isMessage = e.name() == QLatin1String("message");
        // Messages are never account commands; the check stays off their path.
        if (u.isMessage || !carriesSecret(e))
            u.row = m_store->append(u.seq, xml);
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
    return outcomeOf(shot);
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
