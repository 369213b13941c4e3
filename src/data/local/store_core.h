#pragma once

// What every part of the store works through: the database worker, the side file, the write
// transaction and the waits on both threads. ChatDatabase owns it and its parts; the parts hold
// it by reference and go before it.
//
// Every wait goes through the guarded wait of tasks(): once the store is destroyed, a wait that
// resumes throws StoreError instead, so that no frame resumes into a part that is gone.

#include "async/task_scope.h"
#include "data/local/side_file.h"
#include "data/local/store_change.h"
#include "data/local/store_options.h"
#include "data/local/store_worker.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace morvex {

class Scheduler;

namespace store_detail {

// A wait's outcome with its failure kept, for the store to judge once it knows it is still there.
template<class R> struct Settled {
    std::optional<R> value;
    std::exception_ptr error;
};
template<class R> QCoro::Task<Settled<R>> settle(QFuture<R> future)
{
    Settled<R> out;
    try {
        out.value.emplace(co_await future);
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

class StoreCore {
public:
    // committed hears of each committed transaction that touched something.
    StoreCore(QString directory, QString name, ChatDatabaseOptions options,
              std::function<void(const StoreChange &)> committed);
    ~StoreCore();
    StoreCore(const StoreCore &) = delete;
    StoreCore &operator=(const StoreCore &) = delete;

    const QString &directory() const { return m_directory; }
    const QString &name() const { return m_name; }
    QString databaseFile() const;
    const ChatDatabaseOptions &options() const { return m_options; }
    Scheduler &scheduler() const;
    qint64 nowMs() const;

    bool isClosed() const { return m_closed; }
    // From here on, writes complete without effect.
    void markClosed() { m_closed = true; }
    int writesInFlight() const { return m_writesInFlight; }
    quint64 writeSerial() const { return m_writeSerial; }

    TaskScope &tasks() { return m_tasks; }
    Worker &worker() { return *m_worker; }
    SideFile &side() { return *m_side; }

    // One write transaction; false when it was skipped (the store closing). issuedAs, when
    // given, receives the transaction's write serial; counted: whether it counts in
    // writeSerial(); queued is called once the transaction is in the worker's queue.
    QCoro::Task<bool> writeTxn(std::function<void(Txn &)> action, quint64 *issuedAs = nullptr,
                               bool counted = true, std::function<void()> queued = {});

    // A job on the database worker or the side file's queue, awaited through the guarded wait.
    template<class R, class F> QCoro::Task<R> onWorker(F fn)
    {
        return onFuture<R>(m_worker->run<R>(std::function<R(Ctx &)>(std::move(fn))));
    }
    template<class R, class F> QCoro::Task<R> onSide(F fn)
    {
        return onFuture<R>(m_side->run<R>(std::function<R(Json &, bool &)>(std::move(fn))));
    }
    template<class R> QCoro::Task<R> onFuture(QFuture<R> future)
    {
        if constexpr (std::is_void_v<R>)
            co_await guarded(m_tasks, std::move(future)).orThrow(&throwStoreGone);
        else
            co_return co_await guarded(m_tasks, std::move(future)).orThrow(&throwStoreGone);
    }

    // The store dropped: operations still suspended end with StoreError when they resume, the
    // queued jobs finish, and the connection and the side file are released.
    void shutdown();

private:
    QString m_directory;
    QString m_name;
    ChatDatabaseOptions m_options;
    std::function<void(const StoreChange &)> m_committed;
    std::unique_ptr<Worker> m_worker;
    std::unique_ptr<SideFile> m_side;
    bool m_closed = false;
    int m_writesInFlight = 0;
    quint64 m_writeSerial = 0;
    // Detached work and the guard of every operation; closed by shutdown().
    TaskScope m_tasks;
};

} // namespace store_detail

} // namespace morvex
