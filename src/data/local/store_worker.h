#pragma once

// The store's database thread: jobs in submission order, and write transactions that share one
// commit while they queue one after the other.

#include "async/serial_queue.h"
#include "data/local/store_change.h"
#include "data/local/store_connection.h"
#include "data/local/store_error.h"
#include "data/local/store_txn.h"

#include <QFuture>

#include <functional>
#include <memory>

namespace morvex::store_detail {

// Runs jobs on one thread, in submission order: the SQLite connection belongs to it.
class Worker {
public:
    Worker();
    std::shared_ptr<Ctx> ctx() const { return m_ctx; }

    // A write transaction. Writes asked for one after the other, with no other job between them,
    // that are still waiting when the thread comes to them share one transaction and one commit,
    // each in a savepoint of its own: a failing one undoes only itself and fails alone.
    QFuture<StoreChange> write(std::function<void(Txn &)> action);

    template<class R> QFuture<R> run(std::function<R(Ctx &)> fn)
    {
        // What is written after this job must not be done before it.
        m_openBatch.reset();
        return m_queue.run([ctx = m_ctx, fn = std::move(fn)]() -> R {
            try {
                return fn(*ctx);
            } catch (const StoreError &) {
                throw;
            } catch (const std::exception &e) {
                throw StoreError(QString::fromUtf8(e.what()));
            } catch (...) {
                throw StoreError(QStringLiteral("unknown store failure"));
            }
        });
    }

private:
    struct WriteBatch;
    static void runBatch(Ctx &ctx, WriteBatch &batch);
    std::shared_ptr<Ctx> m_ctx;
    std::shared_ptr<WriteBatch> m_openBatch; // the last job queued, while it is a batch of writes
    SerialQueue m_queue; // destroyed first: waits for the queued jobs
};

// Raised by the store's waits that resume once the store is gone: its callers get the store's
// error, as for any operation on a closed store.
[[noreturn]] void throwStoreGone();

} // namespace morvex::store_detail
