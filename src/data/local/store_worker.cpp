/*
 * Groups queued write actions into shared SQLite transactions and gives each caller a future for
 * its own outcome. write() adds to the batch in m_openBatch until runBatch() marks it started;
 * later writes open a new batch. The batch's mutex guards that handover between the calling side
 * and the queue's thread. runBatch() then runs the actions in order, commits once and completes
 * the promises.
 */
#include "data/local/store_worker.h"

#include "data/local/store_rows.h"

#include <QMutex>
#include <QPromise>

namespace morvex::store_detail {

Worker::Worker() : m_ctx(std::make_shared<Ctx>()) { }

struct Worker::WriteBatch {
    struct Entry {
        std::function<void(Txn &)> action;
        QPromise<StoreChange> promise;
    };
    QMutex mutex;
    bool started = false; // taken by the thread: nothing joins it any more
    std::vector<Entry> entries;
};

QFuture<StoreChange> Worker::write(std::function<void(Txn &)> action)
{
    QPromise<StoreChange> promise;
    QFuture<StoreChange> future = promise.future();
    if (m_openBatch) {
        QMutexLocker lock(&m_openBatch->mutex);
        // Checked under the same lock that runBatch() takes to empty the list, so an entry is
        // either moved out with the rest or goes to a new batch; one added later would never run.
        if (!m_openBatch->started) {
            m_openBatch->entries.push_back({std::move(action), std::move(promise)});
            return future;
        }
    }
    auto batch = std::make_shared<WriteBatch>();
    batch->entries.push_back({std::move(action), std::move(promise)});
    m_openBatch = batch;
    m_queue.post([ctx = m_ctx, batch]() { runBatch(*ctx, *batch); });
    return future;
}

void Worker::runBatch(Ctx &ctx, WriteBatch &batch)
{
    std::vector<WriteBatch::Entry> entries;
    {
        QMutexLocker lock(&batch.mutex);
        batch.started = true;
        // Moved out so that the actions run without the lock and write() doesn't wait for their
        // SQL.
        entries = std::move(batch.entries);
    }
    const size_t n = entries.size();
    std::vector<StoreChange> changes(n);
    std::vector<std::exception_ptr> errors(n);
    for (WriteBatch::Entry &e : entries)
        e.promise.start();
    try {
        if (ctx.checkpointer)
            ctx.checkpointer->beforeWrite();
        ctx.statement(QStringLiteral("BEGIN IMMEDIATE")).step();
        try {
            for (size_t i = 0; i < n; ++i) {
                // A lone write needs no savepoint: if it throws, the outer handler rolls back the
                // whole transaction, which holds nothing else.
                if (n == 1) {
                    Txn txn(ctx);
                    entries[i].action(txn);
                    changes[i] = std::move(txn.change);
                    continue;
                }
                // Taken before the action because a savepoint rollback restores only the database,
                // not this list held in ctx.
                std::vector<qint64> pending = ctx.pendingFullText();
                ctx.statement(QStringLiteral("SAVEPOINT write")).step();
                try {
                    Txn txn(ctx);
                    entries[i].action(txn);
                    ctx.statement(QStringLiteral("RELEASE write")).step();
                    changes[i] = std::move(txn.change);
                } catch (...) {
                    errors[i] = asStoreError(std::current_exception(), "unknown store failure");
                    // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE
                    // must follow. If the second of three writes throws, errors[1] is set and the
                    // first and third can still commit.
                    ctx.statement(QStringLiteral("ROLLBACK TO write")).step();
                    ctx.statement(QStringLiteral("RELEASE write")).step();
                    ctx.restorePendingFullText(std::move(pending));
                }
            }
            // Flushed before COMMIT, so the full-text changes are kept or undone together with the
            // writes that caused them.
            flushFullText(ctx);
            if (ctx.beforeCommit)
                ctx.beforeCommit();
            ctx.statement(QStringLiteral("COMMIT")).step();
        } catch (...) {
            ctx.dropPendingFullText();
            try {
                // A failure here is swallowed so that callers get the error that ended the batch;
                // SQLite may already have rolled back by itself.
                ctx.statement(QStringLiteral("ROLLBACK")).step();
            } catch (...) { }
            throw;
        }
    } catch (...) {
        // Nothing of the batch was kept.
        const std::exception_ptr error =
            asStoreError(std::current_exception(), "unknown store failure");
        // Writes that failed in their own savepoint keep their own error; the others get the
        // batch's.
        for (size_t i = 0; i < n; ++i)
            if (!errors[i])
                errors[i] = error;
        changes.assign(n, StoreChange {});
    }
    // Reached only after COMMIT or rollback, so a future that yields a result stands for a
    // committed write.
    for (size_t i = 0; i < n; ++i) {
        if (errors[i])
            entries[i].promise.setException(errors[i]);
        else
            entries[i].promise.addResult(std::move(changes[i]));
        entries[i].promise.finish();
    }
}

void throwStoreGone()
{
    throw StoreError(QStringLiteral("the store is gone"));
}

} // namespace morvex::store_detail
