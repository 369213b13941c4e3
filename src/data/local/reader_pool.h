#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <vector>

struct sqlite3;

namespace morvex::store_detail {

// Read-only connections to the store's file, for a read that splits into independent parts
// (the writer is the only one that writes, and it waits for the read to end, so every part
// sees the same committed state).
class ReaderPool {
public:
    ReaderPool(const QString &file, int threads);
    // Waits for running parts and closes the connections.
    ~ReaderPool();
    ReaderPool(const ReaderPool &) = delete;
    ReaderPool &operator=(const ReaderPool &) = delete;

    int threads() const { return m_threads; }
    // Runs fn(part, connection) for every part and returns when all have ended: part 0 on the
    // calling thread and its own connection (fallback), the others on the pool's; a part whose
    // connection cannot be opened runs on fallback after the others. The first exception of a
    // part is rethrown here.
    void runParts(int parts, sqlite3 *fallback, const std::function<void(int, sqlite3 *)> &fn);

private:
    sqlite3 *take();
    void give(sqlite3 *db);

    QByteArray m_file;
    int m_threads;
    QThreadPool m_pool;
    QMutex m_mutex;
    std::vector<sqlite3 *> m_free; // guarded by m_mutex
    std::vector<sqlite3 *> m_all; // guarded by m_mutex
    std::atomic<bool> m_warned {false};
};

} // namespace morvex::store_detail
