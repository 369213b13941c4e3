#include "data/local/wal_checkpointer.h"

#include <QDebug>

#include <sqlite3.h>

namespace morvex::store_detail {

WalCheckpointer::WalCheckpointer(const QString &file, sqlite3 *writer, Limits limits)
    : m_file(file.toUtf8()), m_writer(writer), m_limits(limits)
{
    sqlite3_wal_hook(m_writer, &WalCheckpointer::onCommit, this);
}

WalCheckpointer::~WalCheckpointer()
{
    sqlite3_wal_hook(m_writer, nullptr, nullptr);
    m_thread.waitForDone();
    if (m_own)
        sqlite3_close(m_own);
}

int WalCheckpointer::onCommit(void *self, sqlite3 *db, const char *name, int frames)
{
    auto *me = static_cast<WalCheckpointer *>(self);
    if (frames < me->m_framesAtLastPass) {
        me->m_framesAtLastPass = 0; // the log restarted
        me->m_restartDue = false;
    }
    if (frames >= me->m_limits.writerFrames) {
        if (!me->m_restartDue) {
            // A pass queued but not yet started covers this commit too.
            me->m_restartDue = true;
            me->m_framesAtLastPass = frames;
            if (!me->m_queued.exchange(true))
                me->m_thread.post([me] { me->runPass(); });
            return SQLITE_OK;
        }
        // A write went ahead without waiting for that pass. After a running background pass,
        // so that this one is not turned away busy and copies the rest: the next write can then
        // restart the log.
        std::lock_guard<std::mutex> lock(me->m_passMutex);
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
    }
    // A pass per backgroundFrames new frames, not per commit: each pass syncs the files.
    if (frames - me->m_framesAtLastPass >= me->m_limits.backgroundFrames &&
        !me->m_queued.exchange(true)) {
        me->m_framesAtLastPass = frames;
        me->m_thread.post([me] { me->runPass(); });
    }
    return SQLITE_OK;
}

void WalCheckpointer::beforeWrite()
{
    if (!m_restartDue)
        return;
    m_restartDue = false;
    // The pass queued at the bound, and any before it; nothing queues more while the writer
    // waits here.
    m_thread.waitForDone();
    if (m_unavailable.load()) {
        std::lock_guard<std::mutex> lock(m_passMutex);
        sqlite3_wal_checkpoint_v2(m_writer, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
}

void WalCheckpointer::runPass()
{
    // Cleared first: a commit during this pass queues the next one.
    m_queued.store(false);
    if (m_unavailable)
        return; // the writer's own checkpoints still bound the log
    if (!m_own) {
        // A read first: a connection learns that the file is in WAL mode only when it reads.
        if (sqlite3_open_v2(m_file.constData(), &m_own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK ||
            sqlite3_exec(m_own, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr) !=
                SQLITE_OK) {
            qWarning("[ChatDatabase] background checkpoint unavailable: %s",
                     m_own ? sqlite3_errmsg(m_own) : "out of memory");
            sqlite3_close(m_own);
            m_own = nullptr;
            m_unavailable.store(true);
            return;
        }
    }
    std::lock_guard<std::mutex> lock(m_passMutex);
    const int rc =
        sqlite3_wal_checkpoint_v2(m_own, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY)
        qWarning("[ChatDatabase] background checkpoint failed: %s", sqlite3_errmsg(m_own));
    m_passes.fetch_add(1);
}

} // namespace morvex::store_detail
