#pragma once

// What the client's source files share: namespaces, small helpers and its private records.

#include "xmpp/client.h"

#include "async/one_shot.h"
#include "async/scheduler.h"

#include <QCoreApplication>
#include <QUuid>

namespace morvex::xmpp {

namespace client_detail {

inline const QString kFramingNs = QStringLiteral("urn:ietf:params:xml:ns:xmpp-framing");
inline const QString kStreamNs = QStringLiteral("http://etherx.jabber.org/streams");
inline const QString kStreamErrorNs = QStringLiteral("urn:ietf:params:xml:ns:xmpp-streams");
inline const QString kSaslNs = QStringLiteral("urn:ietf:params:xml:ns:xmpp-sasl");
inline const QString kBindNs = QStringLiteral("urn:ietf:params:xml:ns:xmpp-bind");
inline const QString kSmNs = QStringLiteral("urn:xmpp:sm:3");
inline const QString kPingNs = QStringLiteral("urn:xmpp:ping");
inline const QString kDiscoInfoNs = QStringLiteral("http://jabber.org/protocol/disco#info");

// The waits of the client's own tasks (a request's outcome, the end of a close) are on shared
// one-shot values, never on the client: the client completes them when it goes, so whoever
// awaits learns the outcome instead of ending with it.
template<typename T> QCoro::Task<T> outcomeOf(std::shared_ptr<OneShot<T>> shot)
{
    co_return co_await OneShot<T>::wait(std::move(shot));
}

inline QCoro::Task<void> endOf(std::shared_ptr<OneShot<bool>> shot)
{
    co_await OneShot<bool>::wait(std::move(shot));
}

inline QCoro::Task<void> nothingToWaitFor()
{
    co_return;
}

inline bool isStanzaName(const QString &name)
{
    return name == QLatin1String("message") || name == QLatin1String("presence") ||
        name == QLatin1String("iq");
}

inline QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

inline XmlElement smElement(const QString &name)
{
    return XmlElement(name, kSmNs);
}

} // namespace client_detail

struct Client::PendingRequest {
    QString to;
    Scheduler::TimerId timer = 0;
    std::function<void(const IqOutcome &)> done;
    bool taskBacked = false;
};

struct Client::CloseWaiter : OneShot<bool> { };

} // namespace morvex::xmpp
