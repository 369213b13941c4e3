#pragma once

// Reports every open or read of a file in one folder (inotify), so that a test sees whether
// anything touched a file a peer named.

#include <QFile>
#include <QString>
#include <QStringList>

#include <sys/inotify.h>
#include <unistd.h>

namespace morvex::test {

class OpenSpy {
public:
    explicit OpenSpy(const QString &folder)
    {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0)
            watch_ =
                inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_OPEN | IN_ACCESS);
    }
    ~OpenSpy()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OpenSpy(const OpenSpy &) = delete;
    OpenSpy &operator=(const OpenSpy &) = delete;

    bool valid() const { return fd_ >= 0 && watch_ >= 0; }
    // The names opened or read since the last call.
    QStringList take()
    {
        QStringList names;
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
                names << (e->len ? QString::fromLocal8Bit(e->name) : QStringLiteral("."));
                at += ssize_t(sizeof(inotify_event)) + e->len;
            }
        }
        return names;
    }

private:
    int fd_ = -1;
    int watch_ = -1;
};

} // namespace morvex::test
