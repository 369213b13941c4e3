#include "xmpp/tcp_ack.h"

#include <QAbstractSocket>
#include <QObject>

#if defined(Q_OS_LINUX)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace morvex::xmpp {

bool acknowledgeReadNow(qintptr socketDescriptor)
{
    if (socketDescriptor < 0)
        return false;
#if defined(Q_OS_LINUX)
    const int on = 1;
    return ::setsockopt(int(socketDescriptor), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on) == 0;
#else
    // Windows has a per-socket ACK frequency (SIO_TCP_SET_ACK_FREQUENCY) but it is untested here.
    return false;
#endif
}

QAbstractSocket *transportSocket(const QObject *transport)
{
    return transport ? transport->findChild<QAbstractSocket *>() : nullptr;
}

} // namespace morvex::xmpp
