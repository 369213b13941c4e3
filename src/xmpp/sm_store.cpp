#include "xmpp/sm_store.h"

#include "async/serial_queue.h"
#include "domain/private_files.h"
#include "xmpp/logger.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <functional>
#include <future>
#include <mutex>

namespace morvex::xmpp {

// One connection, used only on the store's thread: a serial queue, as the chat store's worker.
// Jobs run in the order they were given.
class SmStore::Worker {
public:
    using Job = std::function<void(QSqlDatabase &)>;

    explicit Worker(QString path)
        : m_path(std::move(path)), m_connection(QStringLiteral("morvex-xmpp-sm-") +
                                                QUuid::createUuid().toString(QUuid::WithoutBraces))
    { }

    ~Worker()
    {
        // Whatever is still queued runs; then the connection goes, alone and on the thread that
        // made it.
        m_queue.waitForDone();
        post([this](QSqlDatabase &db) {
            if (db.isOpen())
                db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connection);
        });
        m_queue.waitForDone();
    }

    void post(Job job)
    {
        // Each job commits what it wrote before the next one runs (a read returns only then).
        m_queue.post([this, job = std::move(job)] {
            open();
            job(m_db);
        });
    }

    // Runs job after everything posted before it and waits for its result.
    template<typename T> T call(std::function<T(QSqlDatabase &)> job)
    {
        std::promise<T> promise;
        std::future<T> result = promise.get_future();
        post([&promise, &job](QSqlDatabase &db) {
            if constexpr (std::is_void_v<T>) {
                job(db);
                promise.set_value();
            } else {
                promise.set_value(job(db));
            }
        });
        return result.get();
    }

    void fail(const QString &text)
    {
        std::lock_guard lock(m_mutex);
        m_failures.append(text);
    }

    QStringList takeFailures()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_failures, {});
    }

private:
    // On the queue's thread: the first job opens the connection there.
    void open()
    {
        if (!m_db.isValid()) {
            m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
            m_db.setDatabaseName(m_path);
            m_db.open();
        }
    }

    QString m_path;
    QString m_connection;
    QSqlDatabase m_db; // used on the queue's thread only
    std::mutex m_mutex; // guards m_failures
    QStringList m_failures;
    SerialQueue m_queue; // destroyed first: waits for the queued jobs
};

namespace {

bool execute(QSqlDatabase &db, const QString &sql, const QVariantList &values, QString *error)
{
    if (!db.isOpen())
        return false;
    QSqlQuery q(db);
    if (!q.prepare(sql)) {
        *error = q.lastError().text();
        return false;
    }
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec()) {
        *error = q.lastError().text();
        return false;
    }
    return true;
}

// Counters wrap at 2^32: an entry is acknowledged by h when (seq - h) as signed 32 bits is <= 0.
bool isAcknowledged(quint32 seq, quint32 h)
{
    return qint32(seq - h) <= 0;
}

} // namespace

SmStore::SmStore(const QString &dataDir, const QString &bareJid, Logger *logger,
                 Scheduler *scheduler, QObject *context)
    : m_logger(logger), m_scheduler(context ? scheduler : nullptr), m_context(context)
{
    // The file name comes from a hash so that no JID text ever becomes part of a path.
    const QByteArray hash =
        QCryptographicHash::hash(bareJid.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    m_path =
        QDir(dataDir).filePath(QStringLiteral("xmpp-sm-%1.sqlite").arg(QString::fromLatin1(hash)));
    // Unacknowledged stanzas are message text: the user's alone (SQLite gives its log the mode
    // of this file).
    makePrivateDirectory(dataDir);
    makePrivateFile(m_path);
    for (const char *companion : {"-wal", "-shm"})
        restrictToOwner(m_path + QLatin1String(companion));

    m_worker = std::make_unique<Worker>(m_path);
    struct Opened {
        QString error;
        QList<Entry> rows; // without their text
    };
    const Opened opened = m_worker->call<Opened>([](QSqlDatabase &db) {
        Opened o;
        if (!db.isOpen()) {
            o.error = db.lastError().text();
            return o;
        }
        QString error;
        for (const char *sql :
             {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
              "CREATE TABLE IF NOT EXISTS sm_state (k INTEGER PRIMARY KEY CHECK (k = 1), "
              "sm_id TEXT NOT NULL, location TEXT, bound_jid TEXT, inbound INTEGER NOT NULL)",
              "CREATE TABLE IF NOT EXISTS sm_queue (row INTEGER PRIMARY KEY AUTOINCREMENT, "
              "seq INTEGER NOT NULL, xml TEXT NOT NULL)"})
            if (!execute(db, QString::fromLatin1(sql), {}, &error) && o.error.isEmpty())
                o.error = error;
        QSqlQuery q(db);
        if (q.exec(QStringLiteral("SELECT row, seq FROM sm_queue ORDER BY row")))
            while (q.next())
                o.rows.append(
                    Entry {quint32(q.value(1).toLongLong()), {}, q.value(0).toLongLong()});
        return o;
    });
    if (!opened.error.isEmpty() && m_logger)
        m_logger->warning(
            QStringLiteral("stream management store unavailable: %1").arg(opened.error));
    m_open = opened.error.isEmpty();
    for (const Entry &e : opened.rows)
        m_written.append(Written {e.row, e.seq});
    m_nextRow = (opened.rows.isEmpty() ? 0 : opened.rows.last().row) + 1;
}

SmStore::~SmStore()
{
    writePending();
}

void SmStore::reportFailures()
{
    for (const QString &text : m_worker->takeFailures())
        if (m_logger)
            m_logger->warning(QStringLiteral("stream management store: %1").arg(text));
}

void SmStore::queue(Op op)
{
    if (!m_open)
        return;
    m_pending.append(std::move(op));
    if (!m_scheduler) {
        writePending();
        return;
    }
    // What comes within the delay is written in one go, and a stanza acknowledged by then is
    // never written at all.
    if (!m_flushTimer)
        m_flushTimer = m_scheduler->schedule(kWriteDelay, m_context.data(), [this]() {
            m_flushTimer = 0;
            writePending();
        });
}

void SmStore::writePending()
{
    if (m_flushTimer && m_scheduler)
        m_scheduler->cancel(std::exchange(m_flushTimer, 0));
    m_inboundOp = -1;
    QList<Op> ops;
    for (Op &op : m_pending) {
        if (op.dropped)
            continue;
        if (op.kind == Op::Kind::Insert) {
            // The row's values as they stand now (a renumbering may have changed its counter).
            op.values = {op.row, qint64(op.seq), op.values.value(2)};
            m_written.append(Written {op.row, op.seq});
        }
        ops.append(std::move(op));
    }
    m_pending.clear();
    if (ops.isEmpty())
        return;
    reportFailures();
    Worker *worker = m_worker.get();
    m_worker->post([worker, ops = std::move(ops)](QSqlDatabase &db) {
        // One commit for all of them.
        const bool own = ops.size() > 1 && db.isOpen() && db.transaction();
        QString error;
        for (const Op &op : ops)
            if (!execute(db, op.sql, op.values, &error) && !error.isEmpty())
                worker->fail(std::exchange(error, {}));
        if (own && !db.commit())
            worker->fail(db.lastError().text());
    });
}

void SmStore::flush()
{
    writePending();
    m_worker->call<void>([](QSqlDatabase &) {});
    reportFailures();
}

void SmStore::afterWrites(std::function<void()> then)
{
    if (!m_open || !m_context) {
        flush();
        then();
        return;
    }
    writePending();
    reportFailures();
    // The context outlives every job: it owns this store, whose end waits for the thread. A
    // call still queued when the context goes is dropped with it.
    QObject *context = m_context.data();
    m_worker->post([context, then = std::move(then)](QSqlDatabase &) mutable {
        QMetaObject::invokeMethod(context, std::move(then), Qt::QueuedConnection);
    });
}

std::optional<SmStore::State> SmStore::loadState()
{
    if (!m_open)
        return std::nullopt;
    writePending();
    reportFailures();
    return m_worker->call<std::optional<State>>([](QSqlDatabase &db) -> std::optional<State> {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral(
                "SELECT sm_id, location, bound_jid, inbound FROM sm_state WHERE k = 1")) ||
            !q.next())
            return std::nullopt;
        State s;
        s.id = q.value(0).toString();
        s.location = q.value(1).toString();
        s.boundJid = q.value(2).toString();
        s.inbound = quint32(q.value(3).toLongLong());
        return s;
    });
}

void SmStore::saveState(const State &state)
{
    m_inboundOp = -1;
    queue(Op {Op::Kind::Statement,
              QStringLiteral("INSERT OR REPLACE INTO sm_state (k, sm_id, location, bound_jid, "
                             "inbound) VALUES (1, ?, ?, ?, ?)"),
              {state.id, state.location, state.boundJid, qint64(state.inbound)}});
}

void SmStore::saveInbound(quint32 h)
{
    // Only the newest count matters, as long as no other write of the state came after it.
    if (m_inboundOp >= 0 && m_inboundOp < m_pending.size()) {
        m_pending[m_inboundOp].values = {qint64(h)};
        return;
    }
    queue(Op {Op::Kind::Statement,
              QStringLiteral("UPDATE sm_state SET inbound = ? WHERE k = 1"),
              {qint64(h)}});
    if (m_scheduler && !m_pending.isEmpty())
        m_inboundOp = int(m_pending.size()) - 1;
}

void SmStore::clearState()
{
    m_inboundOp = -1;
    queue(Op {Op::Kind::Statement, QStringLiteral("DELETE FROM sm_state"), {}});
}

QList<SmStore::Entry> SmStore::loadQueue()
{
    if (!m_open)
        return {};
    writePending();
    reportFailures();
    return m_worker->call<QList<Entry>>([](QSqlDatabase &db) {
        QList<Entry> out;
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT row, seq, xml FROM sm_queue ORDER BY row")))
            return out;
        while (q.next()) {
            Entry e;
            e.row = q.value(0).toLongLong();
            e.seq = quint32(q.value(1).toLongLong());
            e.xml = q.value(2).toString();
            out.append(e);
        }
        return out;
    });
}

qint64 SmStore::append(quint32 seq, const QString &xml)
{
    if (!m_open)
        return 0;
    // Rows are numbered here, so that the caller never waits for the insert.
    const qint64 row = m_nextRow++;
    Op op {Op::Kind::Insert,
           QStringLiteral("INSERT INTO sm_queue (row, seq, xml) VALUES (?, ?, ?)"),
           {row, qint64(seq), xml}};
    op.row = row;
    op.seq = seq;
    queue(std::move(op));
    return row;
}

void SmStore::removeAckedUpTo(quint32 h)
{
    for (Op &op : m_pending)
        if (op.kind == Op::Kind::Insert && !op.dropped && isAcknowledged(op.seq, h))
            op.dropped = true;
    // Rows in the file only when some were written before.
    const qsizetype before = m_written.size();
    m_written.removeIf([h](const Written &w) { return isAcknowledged(w.seq, h); });
    if (m_written.size() == before)
        return;
    queue(Op {Op::Kind::Statement,
              QStringLiteral("DELETE FROM sm_queue WHERE ((seq - ? + 6442450944) % 4294967296) "
                             "- 2147483648 <= 0"),
              {qint64(h)}});
}

void SmStore::renumber(const QList<Entry> &entries)
{
    for (const Entry &e : entries) {
        bool pending = false;
        for (Op &op : m_pending)
            if (op.kind == Op::Kind::Insert && !op.dropped && op.row == e.row) {
                op.seq = e.seq;
                pending = true;
            }
        if (pending)
            continue;
        for (Written &w : m_written)
            if (w.row == e.row)
                w.seq = e.seq;
        queue(Op {Op::Kind::Statement,
                  QStringLiteral("UPDATE sm_queue SET seq = ? WHERE row = ?"),
                  {qint64(e.seq), e.row}});
    }
}

void SmStore::clearQueue()
{
    for (Op &op : m_pending)
        if (op.kind == Op::Kind::Insert)
            op.dropped = true;
    if (m_written.isEmpty())
        return;
    m_written.clear();
    queue(Op {Op::Kind::Statement, QStringLiteral("DELETE FROM sm_queue"), {}});
}

} // namespace morvex::xmpp
