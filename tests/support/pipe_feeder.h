#pragma once

// A named pipe in place of a file: whoever opens it for reading waits until the feeder writes.
// That shows which thread reads a file: a read on the test's own thread holds the test until the
// feeder gives up waiting for release() and writes on its own (wroteUnreleased() then says so),
// so a fault fails the test instead of hanging it.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvex::test {

class PipeFeeder {
public:
    static constexpr auto kGiveUp = std::chrono::seconds(5);

    PipeFeeder(QString path, QByteArray bytes) : m_path(std::move(path)), m_bytes(std::move(bytes))
    {
        m_made = ::mkfifo(QFile::encodeName(m_path).constData(), 0600) == 0;
        if (m_made)
            m_thread = std::thread([this] { run(); });
    }
    ~PipeFeeder()
    {
        release();
        if (m_thread.joinable())
            m_thread.join();
    }
    PipeFeeder(const PipeFeeder &) = delete;
    PipeFeeder &operator=(const PipeFeeder &) = delete;

    bool isValid() const { return m_made; }
    // Lets the feeder write now (to a reader that opens the pipe within a few seconds).
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_cv.notify_all();
    }
    // True when the feeder wrote before release() was called.
    bool wroteUnreleased() const { return m_unreleased; }

private:
    void run()
    {
        bool released = false;
        {
            std::unique_lock lock(m_mutex);
            released = m_cv.wait_for(lock, kGiveUp, [this] { return m_released; });
        }
        // A reader may not have opened the pipe yet, or never will when nothing needed it.
        const QByteArray name = QFile::encodeName(m_path);
        for (int i = 0; i < 300; ++i) {
            const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                m_unreleased = !released;
                [[maybe_unused]] const auto n = ::write(fd, m_bytes.constData(), m_bytes.size());
                ::close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    QString m_path;
    QByteArray m_bytes;
    bool m_made = false;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_released = false;
    std::atomic<bool> m_unreleased = false;
};

} // namespace morvex::test
