#pragma once

// Internals shared by the ChatDatabase source files: the database worker, the transaction handle,
// row mapping and the side file's serial queue.

#include "async/serial_queue.h"
#include "data/local/chat_database.h"
#include "data/local/reader_pool.h"
#include "data/local/store_error.h"
#include "data/local/wal_checkpointer.h"
#include "domain/chat_records.h"

#include <QCoroFuture>
#include <QMutex>
#include <QPromise>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace morvex::store_detail {

// A prepared statement on the raw connection, for the hot paths (no QVariant per value).
class Stmt {
public:
    explicit Stmt(sqlite3_stmt *s) : m_stmt(s) { }
    ~Stmt() { sqlite3_finalize(m_stmt); }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;

    // Required text is never bound as NULL; optional values are NULL when absent.
    void bind(int i, const QString &s);
    void bind(int i, const std::optional<QString> &s);
    void bind(int i, qint64 v);
    void bind(int i, const std::optional<qint64> &v);
    void bindFlag(int i, bool b) { bind(i, qint64(b ? 1 : 0)); }
    void bindNull(int i);
    // True while a row is available; throws StoreError on failure.
    bool step();
    void reset();
    bool isNull(int col) const;
    qint64 integer(int col) const;
    QString text(int col) const; // NULL reads as ""
    std::optional<QString> optText(int col) const;
    std::optional<qint64> optInt(int col) const;
    sqlite3_stmt *handle() const { return m_stmt; }

private:
    sqlite3_stmt *m_stmt;
    // UTF-8 of the text bound to each parameter, kept until it is bound again: the file holds
    // UTF-8, so SQLite takes it as it is instead of copying and converting UTF-16.
    std::vector<std::vector<char>> m_utf8;
};

// Resets a statement (ending its read) when a use of it ends.
class StmtUse {
public:
    explicit StmtUse(Stmt &s) : stmt(s) { }
    ~StmtUse() { stmt.reset(); }
    Stmt &stmt;
};

// Connection state owned by the worker thread.
class Ctx {
public:
    QString connection;
    QString file;
    bool open = false;
    std::function<void()> beforeCommit;
    std::unique_ptr<WalCheckpointer> checkpointer;
    std::unique_ptr<ReaderPool> readers;

    QSqlDatabase db() const;
    // A prepared statement, cached per SQL text for the connection's lifetime.
    QSqlQuery &prepare(const QString &sql);
    // prepare + bind positionally + exec; throws StoreError on failure.
    QSqlQuery &run(const QString &sql, const QVariantList &args = {});
    void execRaw(const QString &sql);
    // A raw prepared statement, cached per SQL text, reset and unbound.
    Stmt &statement(const QString &sql);
    sqlite3 *raw = nullptr;
    void dropStatements()
    {
        m_cache.clear();
        m_raw.clear();
    }

    // Messages inserted in the open transaction whose text is not yet in the full-text index.
    void noteInsertedMessage(qint64 id);
    bool isPendingFullText(qint64 id) const { return m_ftsPendingSet.count(id) != 0; }
    const std::vector<qint64> &pendingFullText() const { return m_ftsPending; }
    void dropPendingFullText();
    // Back to an earlier list, after a savepoint's rollback undid what came since.
    void restorePendingFullText(std::vector<qint64> ids);

private:
    std::unordered_map<QString, std::unique_ptr<Stmt>> m_raw;
    std::vector<qint64> m_ftsPending;
    std::unordered_set<qint64> m_ftsPendingSet;
    std::unordered_map<QString, std::unique_ptr<QSqlQuery>> m_cache;
};

class Txn;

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

// The handle a write transaction's action works through.
class Txn {
public:
    explicit Txn(Ctx &c) : ctx(c) { }
    Ctx &ctx;
    StoreChange change;
    void touchSessions() { change.sessions = true; }
    void touchMessages(const QString &jid) { change.messageJids.insert(jid); }
};

// Binding helpers: required text is never bound as NULL, optional text is NULL when absent.
QVariant text(const QString &s);
QVariant optText(const std::optional<QString> &s);
QVariant optInt(const std::optional<qint64> &v);
QVariant flag(bool b);

extern const QString kSessionCols;
extern const QString kMessageCols;
ChatSession readSession(const QSqlQuery &q);
ChatMessage readMessage(const QSqlQuery &q);
ChatSession readSession(const Stmt &s);
ChatMessage readMessage(const Stmt &s);
QList<ChatMessage> readMessages(Stmt &s);
MyKey readMyKey(const QSqlQuery &q);
PeerKey readPeerKey(const QSqlQuery &q);
LinkPreviewCache readPreview(const QSqlQuery &q);

template<class T> QList<T> readAll(QSqlQuery &q, T (*reader)(const QSqlQuery &))
{
    QList<T> out;
    while (q.next())
        out.append(reader(q));
    q.finish();
    return out;
}
template<class T> std::optional<T> readFirst(QSqlQuery &q, T (*reader)(const QSqlQuery &))
{
    std::optional<T> out;
    if (q.next())
        out = reader(q);
    q.finish();
    return out;
}

// Stores a record: insert with a new id, or replace the row of its id; unique conflicts replace
// the older row. The assigned id is written back.
void putSession(Ctx &ctx, ChatSession &s);
void putMessage(Ctx &ctx, ChatMessage &m);
void putMyKey(Ctx &ctx, MyKey &k);
void putPeerKey(Ctx &ctx, PeerKey &k);
void putPreview(Ctx &ctx, LinkPreviewCache &p);
// Indexes the text of the messages inserted in the open transaction, in one statement.
void flushFullText(Ctx &ctx);

std::optional<ChatSession> sessionByJid(Ctx &ctx, const QString &jid);
// Raises the conversation's activity time to timestamp and adds unreadDelta; creates it if missing.
void bumpSession(Txn &t, const QString &bareJid, qint64 timestamp, int unreadDelta);
// Newest message of a conversation (greatest timestamp), optionally skipping retracted rows.
std::optional<ChatMessage> newestMessage(Ctx &ctx, const QString &chatJid, bool skipRetracted);

qint64 clampUnread(qint64 v);
qint64 saturatingAdd(qint64 a, qint64 b);

// The side file: one JSON object, order of keys kept. Its content is held in memory, read from
// disk once (and again only when the file changed outside the store); every change is saved
// before the operation completes. Operations apply in call order: at once on the caller's thread
// when nothing is queued ahead, else on the file's serial queue.
using Json = nlohmann::ordered_json;

class SideFile {
public:
    // syncRows makes the rows committed so far durable; it runs before every save, so that the
    // file never names (as an archive cursor or a gap's end) rows a power cut could take back.
    SideFile(QString path, std::function<bool()> beforeCommit, std::function<void()> syncRows = {});
    ~SideFile();
    QString path() const { return m_path; }

    // fn gets the file's content (an empty object when missing or unreadable) and sets write
    // when the content must be saved. It must not change the content without setting write.
    template<class R> QFuture<R> run(std::function<R(Json &, bool &write)> fn)
    {
        {
            QMutexLocker lock(&m_mutex);
            if (m_queued == 0 && m_loaded && (m_saves > 0 || m_stamp == stamp())) {
                bool write = false;
                try {
                    if constexpr (std::is_void_v<R>) {
                        fn(m_root, write);
                        return write ? saveLater() : QtFuture::makeReadyFuture();
                    } else {
                        R r = fn(m_root, write);
                        if (!write)
                            return QtFuture::makeReadyFuture(std::move(r));
                        return saveLater().then([r = std::move(r)]() mutable { return r; });
                    }
                } catch (...) {
                    dropIfSaved();
                    return failedFuture<R>(storeError(std::current_exception()));
                }
            }
            ++m_queued;
        }
        return m_queue.run([this, fn = std::move(fn)]() -> R {
            QMutexLocker lock(&m_mutex);
            --m_queued;
            bool write = false;
            const auto apply = [&]() -> R {
                try {
                    refresh();
                    return fn(m_root, write);
                } catch (...) {
                    dropIfSaved();
                    std::rethrow_exception(storeError(std::current_exception()));
                }
            };
            // A failed save throws with the change kept in memory: the next save writes it.
            if constexpr (std::is_void_v<R>) {
                apply();
                if (write)
                    saveNow(lock);
            } else {
                R r = apply();
                if (write)
                    saveNow(lock);
                return r;
            }
        });
    }
    QFuture<void> drain();

private:
    // What identifies the file's current version on disk.
    struct Stamp {
        bool exists = false;
        qint64 size = 0;
        qint64 modified = 0;
        qint64 changed = 0;
        quint64 inode = 0;
        bool operator==(const Stamp &) const = default;
    };
    Stamp stamp() const;
    template<class R> static QFuture<R> failedFuture(std::exception_ptr e)
    {
        QPromise<R> promise;
        promise.start();
        promise.setException(e);
        promise.finish();
        return promise.future();
    }
    static std::exception_ptr storeError(std::exception_ptr e);
    // Loads the file unless the content in memory is still what it holds (or more).
    void refresh();
    // After a failed operation: forget a content that may be half changed, unless unsaved
    // changes are ahead of the file.
    void dropIfSaved();
    // Both with the lock held. saveLater saves the content on the serial queue and completes
    // once it is on disk; saveNow saves it at once, unlocking while it writes. A save that
    // fails throws StoreError; memory keeps the content, which the next save writes.
    QFuture<void> saveLater();
    void saveNow(QMutexLocker<QMutex> &lock);
    void writeOut(QMutexLocker<QMutex> &lock);
    Json read() const;
    void save(const std::string &bytes) const;
    std::string bytes() const;
    void saved();
    QString m_path;
    std::function<bool()> m_beforeCommit;
    std::function<void()> m_syncRows;
    QMutex m_mutex;
    Json m_root;
    bool m_loaded = false;
    int m_queued = 0; // operations waiting on the queue
    int m_saves = 0; // saves requested and not yet done
    Stamp m_stamp;
    SerialQueue m_queue; // one writer: every read-modify-write, one after the other, in call order
};

// JSON forms of the side file's values.
Json toJson(const DeletedConversationMarker &m);
Json toJson(const MamCursor &c);
// Throw StoreError on a required number of the wrong type.
std::optional<DeletedConversationMarker> markerFromJson(const Json &v);
MamCursor mamCursorFromJson(const Json &v);
std::optional<qint64> numberAsInt(const Json &v);
std::optional<DeletedConversationMarker> markerIn(const Json &root, const QString &bareJid);
std::string utf8(const QString &s);
// Makes what was written to the file durable; a missing file has nothing to make durable.
// Throws StoreError when the disk fails.
void syncToDisk(const QString &path);

} // namespace morvex::store_detail

namespace morvex {

namespace store_detail {

// Raised by the store's waits that resume once the store is gone: its callers get the store's
// error, as for any operation on a closed store.
[[noreturn]] void throwStoreGone();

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

} // namespace store_detail

// The store's own waits on its threads.
template<class R> QCoro::Task<R> ChatDatabase::onFuture(QFuture<R> future)
{
    if constexpr (std::is_void_v<R>)
        co_await guarded(m_tasks, std::move(future)).orThrow(&store_detail::throwStoreGone);
    else
        co_return co_await guarded(m_tasks, std::move(future))
            .orThrow(&store_detail::throwStoreGone);
}

template<class R, class F> QCoro::Task<R> ChatDatabase::onWorker(F fn)
{
    return onFuture<R>(m_worker->run<R>(std::function<R(store_detail::Ctx &)>(std::move(fn))));
}

template<class R, class F> QCoro::Task<R> ChatDatabase::onSide(F fn)
{
    return onFuture<R>(
        m_side->run<R>(std::function<R(store_detail::Json &, bool &)>(std::move(fn))));
}

} // namespace morvex
