#pragma once

// What the parts of a client's stream (negotiation, stream management, IQ routing) need of the
// stream's owner: the phase it is in, the frames it sends, and the ends and events it reports.
// The owner (xmpp::Client) implements it; the parts never see the socket.

#include "xmpp/jid.h"
#include "xmpp/stanza.h"
#include "xmpp/xml_element.h"

#include <QString>
#include <QStringList>
#include <QUuid>

namespace morvex::xmpp {

namespace wire {

inline const QString kFramingNs = QStringLiteral("urn:ietf:params:xml:ns:xmpp-framing");
inline const QString kStreamNs = QStringLiteral("http://etherx.jabber.org/streams");
inline const QString kStreamErrorNs = QStringLiteral("urn:ietf:params:xml:ns:xmpp-streams");
inline const QString kSaslNs = QStringLiteral("urn:ietf:params:xml:ns:xmpp-sasl");
inline const QString kBindNs = QStringLiteral("urn:ietf:params:xml:ns:xmpp-bind");
inline const QString kSmNs = QStringLiteral("urn:xmpp:sm:3");
inline const QString kPingNs = QStringLiteral("urn:xmpp:ping");
inline const QString kDiscoInfoNs = QStringLiteral("http://jabber.org/protocol/disco#info");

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

} // namespace wire

enum class StreamPhase {
    Idle,
    Opening,
    AwaitFeatures,
    Authenticating,
    Resuming,
    Binding,
    Active,
    Closing
};

class StreamLink {
public:
    virtual StreamPhase phase() const = 0;
    virtual void setPhase(StreamPhase phase) = 0;
    // Changes with every connection and every teardown: whoever calls out (a signal, a send that
    // can end the socket) checks it afterwards, as the stream it worked for may be gone.
    virtual quint64 generation() const = 0;
    // A socket exists (it may still be opening), and it is open.
    virtual bool hasTransport() const = 0;
    virtual bool isSocketOpen() const = 0;
    // Plain-text passwords may cross it.
    virtual bool isTransportSecure() const = 0;
    virtual Jid jid() const = 0;
    virtual QString boundJid() const = 0;

    // A frame as it is, uncounted.
    virtual void sendFrame(const QString &xml) = 0;
    // A stanza now, counted when the stream counts.
    virtual void sendElement(const XmlElement &element) = 0;
    // A stanza, held until the session has started.
    virtual void send(const Stanza &stanza) = 0;

    // Closes the stream after a protocol fault.
    virtual void failStream(const QString &condition, const QString &why) = 0;
    // Ends a stream that could not be authenticated (its close is sent already).
    virtual void abandonStream() = 0;
    virtual void authenticationFailed(const QString &reason) = 0;
    virtual void sessionStarted(bool resumed) = 0;
    // The server refused to resume: a new session is bound on this stream.
    virtual void resumptionRefused() = 0;

    // A request went out that the server must answer soon, and every one out is answered.
    virtual void answerAwaited() = 0;
    virtual void answersArrived() = 0;
    // The server confirmed a message; messages that lost their confirmation for good.
    virtual void reportAcknowledged(const QString &id) = 0;
    virtual void reportUnacknowledged(const QStringList &ids) = 0;

protected:
    ~StreamLink() = default;
};

} // namespace morvex::xmpp
