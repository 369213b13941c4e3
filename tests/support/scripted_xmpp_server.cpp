#include "scripted_xmpp_server.h"

#include <QHostAddress>
#include <QWebSocket>
#include <QtTest>

namespace morvex::test {

ScriptedXmppServer::ScriptedXmppServer()
    : m_server(QStringLiteral("scripted"), QWebSocketServer::NonSecureMode)
{
    m_server.setSupportedSubprotocols({QStringLiteral("xmpp")});
    QVERIFY(m_server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&m_server, &QWebSocketServer::newConnection, this, [this]() {
        // A new connection negotiates from the start; earlier sessions are not resumed.
        m_peer = m_server.nextPendingConnection();
        m_authed = false;
        enabled = false;
        QObject::connect(m_peer, &QWebSocket::textMessageReceived, this,
                         &ScriptedXmppServer::onFrame);
    });
}

QUrl ScriptedXmppServer::url() const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1/xmpp-websocket").arg(m_server.serverPort()));
}

void ScriptedXmppServer::sendText(const QString &text)
{
    m_peer->sendTextMessage(text);
}

void ScriptedXmppServer::sendBinary(const QByteArray &bytes)
{
    m_peer->sendBinaryMessage(bytes);
}

void ScriptedXmppServer::flush()
{
    m_peer->flush();
}

void ScriptedXmppServer::close()
{
    m_peer->close();
}

void ScriptedXmppServer::onFrame(const QString &frame)
{
    if (frame.startsWith(QLatin1String("<open"))) {
        sendText(QStringLiteral("<open xmlns='urn:ietf:params:xml:ns:xmpp-framing' "
                                "from='localhost' id='s1' version='1.0'/>"));
        if (!badFeatures.isEmpty()) {
            if (badAsBinary)
                sendBinary(badFeatures.toUtf8());
            else
                sendText(badFeatures);
            return;
        }
        if (!m_authed)
            sendText(
                QStringLiteral("<stream:features xmlns:stream='http://etherx.jabber.org/streams'>"
                               "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                               "<mechanism>PLAIN</mechanism></mechanisms></stream:features>"));
        else
            sendText(
                QStringLiteral("<stream:features xmlns:stream='http://etherx.jabber.org/streams'>"
                               "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>%1"
                               "</stream:features>")
                    .arg(offerSm ? QStringLiteral("<sm xmlns='urn:xmpp:sm:3'/>") : QString()));
    } else if (frame.startsWith(QLatin1String("<auth"))) {
        m_authed = true;
        sendText(QStringLiteral("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"));
    } else if (frame.contains(QLatin1String("urn:ietf:params:xml:ns:xmpp-bind"))) {
        const QString id =
            frame.section(QStringLiteral("id=\""), 1).section(QLatin1Char('"'), 0, 0);
        sendText(QStringLiteral("<iq xmlns='jabber:client' type='result' id='%1'><bind "
                                "xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
                                "<jid>u@localhost/r</jid></bind></iq>")
                     .arg(id));
    } else if (frame.startsWith(QLatin1String("<resume"))) {
        received << frame;
        if (resumeWithH) {
            sendText(QStringLiteral("<resumed xmlns='urn:xmpp:sm:3' previd='sm1' h='%1'/>")
                         .arg(*resumeWithH));
            enabled = true;
        } else {
            sendText(QStringLiteral("<failed xmlns='urn:xmpp:sm:3'/>"));
        }
    } else if (frame.startsWith(QLatin1String("<enable"))) {
        sendText(QStringLiteral("<enabled xmlns='urn:xmpp:sm:3' id='sm1' resume='true'/>"));
        enabled = true;
    } else {
        received << frame;
    }
}

} // namespace morvex::test
