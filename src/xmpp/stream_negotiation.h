#pragma once

// The negotiation of a client's stream: its features, SASL authentication (SCRAM-SHA-256 and
// -1; PLAIN only on a secure transport), and resumption or resource binding, up to the started
// session. Owned by xmpp::Client, which hands it the stream's features, the SASL elements and the
// reply to the bind request.

#include "xmpp/stream_link.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace morvex::xmpp {

class Logger;
class ScramClient;
class StreamManagement;

class StreamNegotiation {
public:
    StreamNegotiation(StreamLink &link, StreamManagement &management, Logger *logger,
                      QString password);
    ~StreamNegotiation();

    // A new connection: nothing is negotiated on it yet.
    void reset();
    // The stream ended: an exchange in progress goes with it.
    void streamEnded();
    // Opens the stream (again, after authentication).
    void sendOpen();
    void handleFeatures(const XmlElement &features);
    void handleSasl(const XmlElement &e);
    // A stanza while the resource is being bound: the bind request's reply ends the binding.
    void handleWhileBinding(const XmlElement &stanza);
    void startBind();
    // The SASL mechanism that succeeded on the current stream.
    QString authenticatedMechanism() const { return m_authMechanism; }

private:
    void startNextMechanism();
    void saslFailed(const QString &reason, bool tryNext);

    StreamLink &m_link;
    StreamManagement &m_management;
    Logger *m_logger;
    QString m_password;
    bool m_authenticated = false;
    QStringList m_mechanisms;
    QString m_currentMechanism;
    QString m_authMechanism;
    std::unique_ptr<ScramClient> m_scram;
    XmlElement m_features;
    QString m_bindId;
};

} // namespace morvex::xmpp
