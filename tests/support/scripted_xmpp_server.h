#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWebSocketServer>

#include <optional>

class QWebSocket;

namespace morvex::test {

// A loopback XMPP-over-WebSocket server for client tests: it negotiates just enough of a stream
// (PLAIN, bind, stream management) and then lets the test write whatever frames it wants.
class ScriptedXmppServer : public QObject {
    Q_OBJECT
public:
    ScriptedXmppServer();

    QUrl url() const;
    void sendText(const QString &text);
    void sendBinary(const QByteArray &bytes);
    void flush();
    void close();

    // Set once stream management is enabled (or the session resumed) on the current connection.
    bool enabled = false;
    // A resumption is refused unless this is set: then it succeeds with this h.
    std::optional<quint32> resumeWithH;
    // Frames received that are not part of the negotiation.
    QStringList received;
    // Stream management is offered after authentication.
    bool offerSm = true;
    // Sent instead of the stream features when set.
    QString badFeatures;
    bool badAsBinary = false;

private:
    void onFrame(const QString &frame);

    QWebSocketServer m_server;
    QWebSocket *m_peer = nullptr;
    bool m_authed = false;
};

} // namespace morvex::test
