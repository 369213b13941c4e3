#include "xmpp/iq_router.h"

#include "async/one_shot.h"
#include "async/scheduler.h"
#include "xmpp/logger.h"

#include <QTimer>

namespace morvex::xmpp {

using namespace wire;

namespace {

// A request's outcome is waited for on a shared one-shot value, never on the router: the owner
// completes it when it goes, so whoever awaits learns the outcome instead of ending with it.
QCoro::Task<IqOutcome> outcomeOf(std::shared_ptr<OneShot<IqOutcome>> shot)
{
    co_return co_await OneShot<IqOutcome>::wait(std::move(shot));
}

} // namespace

struct IqRouter::PendingRequest {
    QString to;
    Scheduler::TimerId timer = 0;
    std::function<void(const IqOutcome &)> done;
    bool taskBacked = false;
};

IqRouter::IqRouter(StreamLink &link, Logger *logger, Scheduler *scheduler, QObject *context)
    : m_link(link), m_logger(logger), m_scheduler(scheduler), m_context(context)
{
}

IqRouter::~IqRouter() = default;

void IqRouter::abandon()
{
    const auto requests = std::exchange(m_requests, {});
    for (const auto &r : requests) {
        m_scheduler->cancel(r->timer);
        if (r->taskBacked)
            r->done(IqOutcome {IqOutcome::Kind::Disconnected, std::nullopt});
    }
}

void IqRouter::setDiscoInfo(const QString &category, const QString &type, const QString &name,
                            const QStringList &features)
{
    m_discoCategory = category;
    m_discoType = type;
    m_discoName = name;
    m_discoFeatures = features;
}

void IqRouter::addReplyHandler(const QString &name, const QString &iqId,
                               std::function<void(const Iq &)> handler)
{
    m_replyHandlers.insert(name, ReplyHandler {iqId, std::move(handler)});
}

void IqRouter::removeReplyHandler(const QString &name)
{
    m_replyHandlers.remove(name);
}

void IqRouter::sendIq(const Iq &iq, std::chrono::milliseconds limit,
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
    if (!m_link.hasTransport()) {
        // No connection to wait for: end in the next turn, never inside the caller's stack.
        QTimer::singleShot(0, m_context, [this, id, req]() {
            if (m_requests.value(id) == req)
                completeRequest(id, IqOutcome {IqOutcome::Kind::Disconnected, std::nullopt});
        });
        return;
    }
    req->timer = m_scheduler->schedule(
        std::max(limit, std::chrono::milliseconds(0)), m_context, [this, id, req]() {
            req->timer = 0;
            if (m_requests.value(id) == req)
                completeRequest(id, IqOutcome {IqOutcome::Kind::Timeout, std::nullopt});
        });
    m_link.send(out);
}

QCoro::Task<IqOutcome> IqRouter::request(Iq iq, std::chrono::milliseconds limit)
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

void IqRouter::completeRequest(const QString &id, const IqOutcome &outcome)
{
    const auto req = m_requests.take(id);
    if (!req)
        return;
    if (req->timer)
        m_scheduler->cancel(std::exchange(req->timer, 0));
    req->done(outcome);
}

void IqRouter::endRequests(const QStringList &ids)
{
    for (const QString &id : ids)
        completeRequest(id, IqOutcome {IqOutcome::Kind::Disconnected, std::nullopt});
}

void IqRouter::route(const Iq &iq)
{
    const Iq::Type type = iq.type();
    if (type == Iq::Type::Get || type == Iq::Type::Set) {
        answerRequest(iq);
        return;
    }
    const QString id = iq.id();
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

void IqRouter::answerRequest(const Iq &iq)
{
    // Every request gets an answer (RFC 6120 8.2.3): the asker may wait for it otherwise.
    const XmlElement payload = iq.payload();
    if (iq.type() == Iq::Type::Get && payload.is(QStringLiteral("ping"), kPingNs)) {
        m_link.sendElement(Iq::resultFor(iq).element());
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
        m_link.sendElement(Iq::resultFor(iq, query).element());
        return;
    }
    if (iq.type() == Iq::Type::Get && payload.is(QStringLiteral("query"), kDiscoInfoNs)) {
        replyError(iq.from(), iq.id(), QStringLiteral("item-not-found"), QStringLiteral("cancel"));
        return;
    }
    replyError(iq.from(), iq.id(), QStringLiteral("service-unavailable"), QStringLiteral("cancel"));
}

void IqRouter::refuseOverLimit(const QString &to, const QString &id)
{
    replyError(to, id, QStringLiteral("policy-violation"), QStringLiteral("modify"));
}

void IqRouter::replyError(const QString &to, const QString &id, const QString &condition,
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
    m_link.sendElement(reply);
}

bool IqRouter::replyFromMatches(const QString &to, const QString &from) const
{
    const Jid own = Jid::parse(m_link.boundJid()).value_or(m_link.jid());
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
