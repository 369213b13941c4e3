#pragma once

// RawIqChannel: what the server administration needs of the account's messaging service: the
// account it is signed in as and one raw IQ with its reply. The messaging service implements it;
// the administration depends on this alone, not on the whole service.

#include "xmpp/xml_element.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

class QObject;

namespace morvex {

class RawIqChannel {
public:
    // The account's JID as signed in.
    virtual QString jid() const = 0;
    // Sends the whole IQ (its id written in it); the reply of any type, or nothing when none came
    // within limit.
    virtual QCoro::Task<std::optional<xmpp::XmlElement>>
    sendRawIq(QString xml, QString id, std::chrono::milliseconds limit) = 0;
    // Destroyed with the channel: a holder that may outlive it watches this object.
    virtual QObject *channelObject() = 0;

protected:
    ~RawIqChannel() = default;
};

} // namespace morvex
