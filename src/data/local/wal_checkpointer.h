#pragma once

#include "data/local/serial_queue.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <mutex>

struct sqlite3;

namespace morvex::store_detail {

// Copies committed log frames into the database file on a thread and connection of its own, so
// that a write does not wait for it. The writer still checkpoints by itself once the log passes
// a bound: a background pass cannot restart the log while the writer keeps appending, and by
// then most frames are already copied, so the writer's share is small.
class WalCheckpointer {
public:
    struct Limits {
        int backgroundFrames = 2000; // new log frames (pages) that start a background pass
        int writerFrames = 16000; // log frames at which the writer checkpoints itself
    };

    // Takes over the writer connection's commit hook (and with it SQLite's own checkpoints).
    WalCheckpointer(const QString &file, sqlite3 *writer, Limits limits);
    WalCheckpointer(const QString &file, sqlite3 *writer) : WalCheckpointer(file, writer, {}) { }
    // Detaches from the writer, waits for a running pass and closes its own connection.
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer &) = delete;
    WalCheckpointer &operator=(const WalCheckpointer &) = delete;

    // Background passes run so far, and a wait until none is queued or running.
    int passes() const { return m_passes.load(); }
    void waitUntilIdle() { m_thread.waitForDone(); }

private:
    static int onCommit(void *self, sqlite3 *db, const char *name, int frames);
    void runPass();

    QByteArray m_file;
    sqlite3 *m_writer;
    Limits m_limits;
    sqlite3 *m_own = nullptr; // opened and used on the passes' thread
    bool m_unavailable = false; // on the passes' thread
    int m_framesAtLastPass = 0; // on the writer's thread (the commit hook)
    SerialQueue m_thread;
    std::mutex m_passMutex; // held by a checkpoint pass, the writer's or the background's
    std::atomic<bool> m_queued {false};
    std::atomic<int> m_passes {0};
};

} // namespace morvex::store_detail
