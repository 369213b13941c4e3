#pragma once

// The IQs of a client's stream: requests of ours waiting for their replies (each with its time
// limit, accepted only from its addressee), named handlers for replies by id, and the answers to
// requests addressed to us: ping, disco#info (the identity and features set), anything else
// service-unavailable. Owned by xmpp::Client, which hands it every IQ received in a session.

#include "xmpp/stream_link.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace morvex {
class Scheduler;
}

namespace morvex::xmpp {

class Logger;

struct IqOutcome {
    enum class Kind { Result, Error, Timeout, Disconnected };
    Kind kind = Kind::Disconnected;
    std::optional<Iq> reply; // set for Result and Error
    bool isResult() const { return kind == Kind::Result; }
};

class IqRouter {
public:
    // Timers and later turns are bound to context, the stream's owner.
    IqRouter(StreamLink &link, Logger *logger, Scheduler *scheduler, QObject *context);
    ~IqRouter();

    void addReplyHandler(const QString &name, const QString &iqId,
                         std::function<void(const Iq &)> handler);
    void removeReplyHandler(const QString &name);
    void sendIq(const Iq &iq, std::chrono::milliseconds limit,
                std::function<void(const Iq &)> onResult,
                std::function<void(const IqOutcome &)> onError);
    QCoro::Task<IqOutcome> request(Iq iq, std::chrono::milliseconds limit);
    void setDiscoInfo(const QString &category, const QString &type, const QString &name,
                      const QStringList &features);

    // A received IQ: a request is answered, a reply goes to its request or handlers.
    void route(const Iq &iq);
    // Answers a request of the stream that is over the parser's limits.
    void refuseOverLimit(const QString &to, const QString &id);

    // The ids of the requests waiting for a reply.
    QStringList pendingIds() const { return m_requests.keys(); }
    // Those requests end as Disconnected.
    void endRequests(const QStringList &ids);
    // The owner goes: waiting coroutines still finish (Disconnected), callbacks are not called.
    void abandon();

private:
    struct PendingRequest;
    struct ReplyHandler {
        QString iqId;
        std::function<void(const Iq &)> fn;
    };

    void answerRequest(const Iq &iq);
    void replyError(const QString &to, const QString &id, const QString &condition,
                    const QString &type);
    void completeRequest(const QString &id, const IqOutcome &outcome);
    bool replyFromMatches(const QString &to, const QString &from) const;

    StreamLink &m_link;
    Logger *m_logger;
    Scheduler *m_scheduler;
    QObject *m_context;
    QString m_discoCategory = QStringLiteral("client");
    QString m_discoType = QStringLiteral("pc");
    QString m_discoName;
    QStringList m_discoFeatures;
    QHash<QString, ReplyHandler> m_replyHandlers;
    QHash<QString, std::shared_ptr<PendingRequest>> m_requests;
};

} // namespace morvex::xmpp
