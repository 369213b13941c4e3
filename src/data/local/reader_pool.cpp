#include "data/local/reader_pool.h"

#include <QDebug>
#include <QSemaphore>

#include <sqlite3.h>

#include <exception>

namespace morvex::store_detail {

ReaderPool::ReaderPool(const QString &file, int threads)
    : m_file(file.toUtf8()), m_threads(std::max(1, threads))
{
    m_pool.setMaxThreadCount(m_threads);
}

ReaderPool::~ReaderPool()
{
    m_pool.waitForDone();
    for (sqlite3 *db : m_all)
        sqlite3_close(db);
}

sqlite3 *ReaderPool::take()
{
    {
        QMutexLocker lock(&m_mutex);
        if (!m_free.empty()) {
            sqlite3 *db = m_free.back();
            m_free.pop_back();
            return db;
        }
    }
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(m_file.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK ||
        // Read as the writer reads, never mapped: an I/O error on a mapped page is a SIGBUS
        // instead of an error.
        sqlite3_exec(db, "PRAGMA mmap_size=0; PRAGMA cache_size=-8192", nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
        if (!m_warned.exchange(true))
            qWarning("[ChatDatabase] extra reader unavailable: %s",
                     db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return nullptr;
    }
    QMutexLocker lock(&m_mutex);
    m_all.push_back(db);
    return db;
}

void ReaderPool::give(sqlite3 *db)
{
    QMutexLocker lock(&m_mutex);
    m_free.push_back(db);
}

void ReaderPool::runParts(int parts, sqlite3 *fallback,
                          const std::function<void(int, sqlite3 *)> &fn)
{
    if (parts <= 0)
        return;
    QMutex errorMutex;
    std::exception_ptr error;
    std::vector<int> orphans; // parts without a connection of their own
    auto runOne = [&](int part) {
        sqlite3 *db = take();
        if (!db) {
            QMutexLocker lock(&errorMutex);
            orphans.push_back(part);
            return;
        }
        try {
            fn(part, db);
        } catch (...) {
            QMutexLocker lock(&errorMutex);
            if (!error)
                error = std::current_exception();
        }
        give(db);
    };
    QSemaphore done;
    for (int part = 1; part < parts; ++part)
        m_pool.start([&, part] {
            runOne(part);
            done.release();
        });
    // The caller's own connection takes the first part.
    try {
        fn(0, fallback);
    } catch (...) {
        QMutexLocker lock(&errorMutex);
        if (!error)
            error = std::current_exception();
    }
    done.acquire(parts - 1);
    for (int part : orphans) {
        try {
            fn(part, fallback);
        } catch (...) {
            if (!error)
                error = std::current_exception();
        }
    }
    if (error)
        std::rethrow_exception(error);
}

} // namespace morvex::store_detail
