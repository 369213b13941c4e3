#include "data/local/store_core.h"

#include "async/scheduler.h"
#include "data/local/store_schema.h"

#include <QDir>

namespace morvex::store_detail {

StoreCore::StoreCore(QString directory, QString name, ChatDatabaseOptions options,
                     std::function<void(const StoreChange &)> committed)
    : m_directory(std::move(directory)), m_name(std::move(name)), m_options(std::move(options)),
      m_committed(std::move(committed)), m_worker(std::make_unique<Worker>()),
      m_side(std::make_unique<SideFile>(
          m_directory + QLatin1Char('/') + m_name + QStringLiteral("_ui.json"),
          m_options.sideFileBeforeCommitForTest,
          [wal = databaseFile() + QStringLiteral("-wal"), hook = m_options.rowsSyncedForTest] {
              // Commits under synchronous=NORMAL leave the log unsynced: synced here first.
              syncToDisk(wal);
              if (hook)
                  hook();
          }))
{ }

StoreCore::~StoreCore()
{
    shutdown();
}

void StoreCore::shutdown()
{
    if (!m_worker)
        return;
    // Operations still suspended end with StoreError when they resume.
    m_tasks.close();
    // A store dropped without close(): finish queued work and release the connection.
    m_worker->run<void>([](Ctx &c) { closeConnection(c); });
    m_worker.reset();
    m_side.reset();
}

QString StoreCore::databaseFile() const
{
    return QDir(m_directory).absoluteFilePath(m_name + QStringLiteral(".sqlite"));
}

Scheduler &StoreCore::scheduler() const
{
    return m_options.scheduler ? *m_options.scheduler : Scheduler::system();
}

qint64 StoreCore::nowMs() const
{
    return scheduler().nowMs();
}

QCoro::Task<bool> StoreCore::writeTxn(std::function<void(Txn &)> action, quint64 *issuedAs,
                                      bool counted, std::function<void()> queued)
{
    if (m_closed)
        co_return false;
    const TaskGuard guard = m_tasks.guard();
    ++m_writesInFlight;
    if (counted)
        ++m_writeSerial;
    if (issuedAs)
        *issuedAs = m_writeSerial;
    // The count lives in the store: after it is gone, only the guard may be read.
    struct Lower {
        const TaskGuard &guard;
        int &n;
        ~Lower()
        {
            if (guard)
                --n;
        }
    } lower {guard, m_writesInFlight};
    QFuture<StoreChange> written = m_worker->write(std::move(action));
    if (queued)
        queued();
    const Settled<StoreChange> done =
        co_await guarded(m_tasks, settle(std::move(written))).orThrow(&throwStoreGone);
    if (done.error) {
        // A write that close() stopped is a write skipped, as one asked for after it.
        if (m_closed)
            co_return false;
        std::rethrow_exception(done.error);
    }
    if (!done.value->isEmpty() && m_committed)
        m_committed(*done.value);
    co_return true;
}

} // namespace morvex::store_detail
