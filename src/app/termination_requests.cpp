#include "app/termination_requests.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace morvex {

#ifdef Q_OS_UNIX
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// [0] written by the handler, [1] read on the event loop.
int g_pipe[2] = {-1, -1};

void onSignal(int)
{
    // Only what a signal handler may do: one byte into the pipe; a full pipe has one already.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[0], &byte, 1);
    errno = saved;
}

} // namespace
#endif

TerminationRequests::TerminationRequests(QObject *parent) : QObject(parent)
{
#ifdef Q_OS_UNIX
    if (g_pipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationRequests::drain);
    struct sigaction sa = {};
    sa.sa_handler = &onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int sig : kSignals)
        ::sigaction(sig, &sa, nullptr);
    m_listening = true;
#endif
#if defined(Q_OS_WIN) && QT_CONFIG(sessionmanager)
    // The session asks before it ends: the quit starts then.
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::commitDataRequest, this, &TerminationRequests::requested);
        m_listening = true;
    }
#endif
}

TerminationRequests::~TerminationRequests()
{
#ifdef Q_OS_UNIX
    if (!m_notifier)
        return;
    for (const int sig : kSignals)
        ::signal(sig, SIG_DFL);
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
#endif
}

void TerminationRequests::drain()
{
#ifdef Q_OS_UNIX
    char bytes[64];
    bool any = false;
    while (::read(g_pipe[1], bytes, sizeof bytes) > 0)
        any = true;
    if (any)
        emit requested();
#endif
}

} // namespace morvex
