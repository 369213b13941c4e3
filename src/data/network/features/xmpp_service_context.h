#pragma once

// What XmppService shares with the classes of its concerns: the store, the clock, the log, the
// task scope and the client with the session state, plus the few service operations that several
// concerns use. The service owns it and every concern; a concern keeps a reference to it and
// waits only through guarded(tasks, ...), so work resuming after the service closed its scope
// ends there and touches nothing.

#include "async/task_scope.h"
#include "data/network/xmpp_event.h"
#include "xmpp/logger.h"
#include "xmpp/xml_element.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace morvex {

class ChatDatabase;
class Scheduler;

namespace xmpp {
class Client;
} // namespace xmpp

// First direct child by local name and, when given, namespace (a child without a namespace never
// matches a given one).
std::optional<xmpp::XmlElement> childElement(const xmpp::XmlElement &parent, const QString &name,
                                             const std::optional<QString> &ns = {});

struct XmppServiceContext {
    // How long a raw IQ waits for a ready session, then for its reply.
    static constexpr std::chrono::milliseconds kRawIqTimeout {8000};

    TaskScope &tasks;
    ChatDatabase *database;
    Scheduler &scheduler;
    std::shared_ptr<xmpp::Logger> logger;
    // The service as a QObject: context of the concerns' timers, parent of their helper objects.
    QObject *owner;
    // Made at the first connect; null before.
    const std::unique_ptr<xmpp::Client> &client;
    const bool &initialized;
    const bool &sessionReady;

    // The service's address helpers (XmppService::ownBareJid, normalizeJid, isSelf).
    std::function<QString()> ownBareJid;
    std::function<QString(const QString &)> normalizeJid;
    std::function<bool(const QString &)> isSelf;
    // XmppService::sendRawIq with its default limit.
    std::function<QCoro::Task<std::optional<xmpp::XmlElement>>(QString xml, QString id)> sendRawIq;
    // The same for a built request, its id in it.
    std::function<QCoro::Task<std::optional<xmpp::XmlElement>>(xmpp::XmlElement iq)> sendIq;
    // Emits on XmppService::events() in a later turn.
    std::function<void(const XmppEvent &)> emitEvent;
    std::function<QString()> newId;
    std::function<qint64()> now;
};

} // namespace morvex
