#pragma once

#include "async/serial_queue.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <mutex>

struct sqlite3;

namespace morvex::store_detail {

// Copies committed log frames into the database file on a thread and connection of its own, so
// that a write does not wait for it. A background pass cannot restart the log while the writer
// keeps appending, so once the log passes a bound, the commit that passed it queues a pass and
// the writer's next transaction waits for that pass (beforeWrite): the pass syncs and copies
// while the writer's caller does its own work, and the transaction then starts the log anew. A
// write that does not wait makes the writer checkpoint by itself at its commit.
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

    // On the writer's thread, before each write transaction.
    void beforeWrite();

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
    std::atomic<bool> m_unavailable {false}; // set on the passes' thread
    int m_framesAtLastPass = 0; // on the writer's thread (the commit hook)
    bool m_restartDue = false; // on the writer's thread: the log passed the bound
    SerialQueue m_thread;
    std::mutex m_passMutex; // held by a checkpoint pass, the writer's or the background's
    std::atomic<bool> m_queued {false};
    std::atomic<int> m_passes {0};
};

} // namespace morvex::store_detail
