#include "xmpp/sm_store.h"

#include "domain/private_files.h"
#include "xmpp/logger.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThreadPool>
#include <QUuid>

#include <deque>
#include <functional>
#include <future>
#include <mutex>

namespace morvex::xmpp {

// One connection, used only on the store's thread: a pool of its own with one thread that never
// expires, as the chat store's worker. Jobs run in the order they were given; what has queued up
// when the thread gets to it runs as one batch.
class SmStore::Worker {
public:
    using Job = std::function<void(QSqlDatabase &)>;

    explicit Worker(QString path)
        : m_path(std::move(path)), m_connection(QStringLiteral("morvex-xmpp-sm-") +
                                                QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        m_pool.setMaxThreadCount(1);
        m_pool.setExpiryTimeout(-1);
    }

    ~Worker()
    {
        // Whatever is still queued runs; then the connection goes, alone and on the thread that
        // made it.
        m_pool.waitForDone();
        post([this](QSqlDatabase &db) {
            if (db.isOpen())
                db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connection);
        });
        m_pool.waitForDone();
    }

    void post(Job job)
    {
        bool start = false;
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
            start = !std::exchange(m_draining, true);
        }
        if (start)
            m_pool.start([this] { drain(); });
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
    // On the pool's thread: the first job opens the connection there.
    void drain()
    {
        if (!m_db.isValid()) {
            m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
            m_db.setDatabaseName(m_path);
            m_db.open();
        }
        while (true) {
            std::deque<Job> jobs;
            {
                std::lock_guard lock(m_mutex);
                if (m_jobs.empty()) {
                    m_draining = false;
                    return;
                }
                jobs.swap(m_jobs);
            }
            // A burst of writes costs one commit. The opening job runs alone, outside any
            // transaction: the journal mode cannot change inside one.
            const bool batch = jobs.size() > 1 && m_db.isOpen() && m_db.transaction();
            for (Job &job : jobs)
                job(m_db);
            if (batch && !m_db.commit())
                fail(m_db.lastError().text());
        }
    }

    QString m_path;
    QString m_connection;
    QThreadPool m_pool;
    QSqlDatabase m_db; // used on the pool's thread only
    std::mutex m_mutex;
    std::deque<Job> m_jobs;
    bool m_draining = false;
    QStringList m_failures;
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

} // namespace

SmStore::SmStore(const QString &dataDir, const QString &bareJid, Logger *logger) : m_logger(logger)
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
        qint64 lastRow = 0;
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
        if (q.exec(QStringLiteral("SELECT COALESCE(MAX(row), 0) FROM sm_queue")) && q.next())
            o.lastRow = q.value(0).toLongLong();
        return o;
    });
    if (!opened.error.isEmpty() && m_logger)
        m_logger->warning(
            QStringLiteral("stream management store unavailable: %1").arg(opened.error));
    m_open = opened.error.isEmpty();
    m_nextRow = opened.lastRow + 1;
}

SmStore::~SmStore() = default;

void SmStore::reportFailures()
{
    for (const QString &text : m_worker->takeFailures())
        if (m_logger)
            m_logger->warning(QStringLiteral("stream management store: %1").arg(text));
}

void SmStore::write(QString sql, QVariantList values)
{
    if (!m_open)
        return;
    reportFailures();
    Worker *worker = m_worker.get();
    m_worker->post([worker, sql = std::move(sql), values = std::move(values)](QSqlDatabase &db) {
        QString error;
        if (!execute(db, sql, values, &error) && !error.isEmpty())
            worker->fail(error);
    });
}

void SmStore::flush()
{
    m_worker->call<void>([](QSqlDatabase &) {});
    reportFailures();
}

std::optional<SmStore::State> SmStore::loadState()
{
    if (!m_open)
        return std::nullopt;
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
    write(QStringLiteral("INSERT OR REPLACE INTO sm_state (k, sm_id, location, bound_jid, inbound) "
                         "VALUES (1, ?, ?, ?, ?)"),
          {state.id, state.location, state.boundJid, qint64(state.inbound)});
}

void SmStore::saveInbound(quint32 h)
{
    write(QStringLiteral("UPDATE sm_state SET inbound = ? WHERE k = 1"), {qint64(h)});
}

void SmStore::clearState()
{
    write(QStringLiteral("DELETE FROM sm_state"));
}

QList<SmStore::Entry> SmStore::loadQueue()
{
    if (!m_open)
        return {};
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
    write(QStringLiteral("INSERT INTO sm_queue (row, seq, xml) VALUES (?, ?, ?)"),
          {row, qint64(seq), xml});
    return row;
}

void SmStore::removeAckedUpTo(quint32 h)
{
    // Counters wrap at 2^32: an entry is acknowledged when (seq - h) as signed 32 bits is <= 0.
    write(QStringLiteral("DELETE FROM sm_queue WHERE ((seq - ? + 6442450944) % 4294967296) "
                         "- 2147483648 <= 0"),
          {qint64(h)});
}

void SmStore::renumber(const QList<Entry> &entries)
{
    if (!m_open || entries.isEmpty())
        return;
    reportFailures();
    Worker *worker = m_worker.get();
    // One job, so that the new numbers land in the same commit.
    m_worker->post([worker, entries](QSqlDatabase &db) {
        QString error;
        for (const Entry &e : entries)
            if (!execute(db, QStringLiteral("UPDATE sm_queue SET seq = ? WHERE row = ?"),
                         {qint64(e.seq), e.row}, &error))
                worker->fail(error);
    });
}

void SmStore::clearQueue()
{
    write(QStringLiteral("DELETE FROM sm_queue"));
}

} // namespace morvex::xmpp
