#pragma once

#include <QtGlobal>

class QAbstractSocket;
class QObject;

namespace morvex::xmpp {

// Sends the TCP acknowledgement for what was just read from the socket now instead of after the
// kernel's delayed-ACK wait. A server that runs Nagle on its socket to us holds its next small
// write until that acknowledgement, so a lone segment it sent before (an answer to our own ack
// request, say) would otherwise delay the next stanza to us by that wait. Linux only (its
// quick-ack mode lasts until the kernel turns it off again, hence once per read); elsewhere a
// no-op. Returns whether the socket took it.
bool acknowledgeReadNow(qintptr socketDescriptor);

// The TCP socket under a transport object (a QWebSocket owns its socket as a child), or null.
QAbstractSocket *transportSocket(const QObject *transport);

} // namespace morvex::xmpp
