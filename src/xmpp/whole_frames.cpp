#include "xmpp/whole_frames.h"

#include "xmpp/tcp_ack.h"

#include <QSslSocket>
#include <QWebSocket>

namespace morvex::xmpp {

void sendWholeFrame(QWebSocket &socket, const QString &text)
{
    socket.sendTextMessage(text);
    // flush() is not virtual: the TLS socket's own one encrypts what is buffered first.
    QAbstractSocket *tcp = transportSocket(&socket);
    if (auto *tls = qobject_cast<QSslSocket *>(tcp))
        tls->flush();
    else if (tcp)
        tcp->flush();
}

} // namespace morvex::xmpp
