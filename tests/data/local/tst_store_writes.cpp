#include "data/local/store_worker.h"
#include "temp_dir.h"

#include <QSemaphore>
#include <QSqlDriver>
#include <QtTest>

#include <sqlite3.h>

#include <stdexcept>

using morvex::StoreChange;
using morvex::StoreError;
using morvex::store_detail::Ctx;
using morvex::store_detail::Txn;
using morvex::store_detail::Worker;

namespace {

int countCommits(void *counter)
{
    ++*static_cast<int *>(counter);
    return 0;
}

// One row of t per write; the write named in failing throws after its insert.
std::function<void(Txn &)> insertOf(int v, bool failing = false)
{
    return [v, failing](Txn &t) {
        t.ctx.run(QStringLiteral("INSERT INTO t(v) VALUES (?)"), {v});
        t.touchMessages(QString::number(v));
        if (failing)
            throw std::runtime_error("write refused");
    };
}

template<class R> bool finishes(QFuture<R> f)
{
    return QTest::qWaitFor([&] { return f.isFinished(); }, 10000);
}

// Waits without running the job here (a future's own wait may take it from the pool's thread,
// where the connection lives).
template<class R> R resultOf(QFuture<R> f)
{
    if (!finishes(f))
        throw std::runtime_error("job did not finish");
    return f.result();
}

QString errorOf(QFuture<StoreChange> f)
{
    try {
        resultOf(f);
    } catch (const StoreError &e) {
        return e.message();
    }
    return {};
}

} // namespace

// The store's writes that wait for its thread together: one transaction and one commit for all,
// each kept or undone on its own, and never ahead of a job asked for before it.
class TstStoreWrites : public QObject {
    Q_OBJECT

    morvex::test::TempDir m_dir;
    std::unique_ptr<Worker> m_worker;
    int m_commits = 0;
    int m_serial = 0;
    QSemaphore m_gate;

    // Holds the thread until release(): the writes asked for meanwhile wait together.
    void hold()
    {
        m_worker->run<bool>([this](Ctx &) { return m_gate.tryAcquire(1, 10000); });
    }
    void release() { m_gate.release(); }
    QList<int> rows()
    {
        return resultOf(m_worker->run<QList<int>>([](Ctx &c) {
            QList<int> out;
            QSqlQuery &q = c.run(QStringLiteral("SELECT v FROM t ORDER BY v"));
            while (q.next())
                out << q.value(0).toInt();
            q.finish();
            return out;
        }));
    }

private slots:
    void init()
    {
        m_worker = std::make_unique<Worker>();
        m_commits = 0;
        const QString file = m_dir.filePath(QStringLiteral("w%1.sqlite").arg(++m_serial));
        QVERIFY(resultOf(m_worker->run<bool>([file, this](Ctx &c) {
                c.connection = file;
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), file);
                db.setDatabaseName(file);
                if (!db.open())
                    return false;
                c.raw = *static_cast<sqlite3 *const *>(db.driver()->handle().data());
                c.open = true;
                c.execRaw(QStringLiteral("PRAGMA journal_mode=WAL"));
                c.execRaw(QStringLiteral("CREATE TABLE t(v INTEGER UNIQUE)"));
                sqlite3_commit_hook(c.raw, countCommits, &m_commits);
                return true;
            })));
        QCOMPARE(m_commits, 0);
    }
    void cleanup()
    {
        resultOf(m_worker->run<bool>([](Ctx &c) {
            c.dropStatements();
            c.open = false;
            c.raw = nullptr;
            QSqlDatabase::database(c.connection, false).close();
            QSqlDatabase::removeDatabase(c.connection);
            return true;
        }));
        m_worker.reset();
    }

    void waitingWritesShareOneCommit()
    {
        hold();
        QList<QFuture<StoreChange>> writes;
        for (int v = 1; v <= 5; ++v)
            writes << m_worker->write(insertOf(v));
        release();
        for (QFuture<StoreChange> &f : writes)
            QVERIFY(finishes(f));
        QCOMPARE(m_commits, 1);
        for (int v = 1; v <= 5; ++v)
            QCOMPARE(writes[v - 1].result().messageJids, QSet<QString> {QString::number(v)});
        QCOMPARE(rows(), (QList<int> {1, 2, 3, 4, 5}));
    }

    // A failing write is undone alone and fails alone; its neighbours are kept.
    void failingWriteFailsAlone_data()
    {
        QTest::addColumn<int>("failing");
        QTest::newRow("first") << 1;
        QTest::newRow("middle") << 2;
        QTest::newRow("last") << 3;
    }
    void failingWriteFailsAlone()
    {
        QFETCH(int, failing);
        hold();
        QList<QFuture<StoreChange>> writes;
        for (int v = 1; v <= 3; ++v)
            writes << m_worker->write(insertOf(v, v == failing));
        release();
        for (QFuture<StoreChange> &f : writes)
            QVERIFY(finishes(f));
        QList<int> kept;
        for (int v = 1; v <= 3; ++v) {
            if (v == failing) {
                QCOMPARE(errorOf(writes[v - 1]), QStringLiteral("write refused"));
            } else {
                QCOMPARE(errorOf(writes[v - 1]), QString());
                kept << v;
            }
        }
        QCOMPARE(m_commits, 1);
        QCOMPARE(rows(), kept);
    }

    // A write alone in its transaction fails as it always did: nothing of it is kept.
    void loneFailingWriteLeavesNothing()
    {
        QFuture<StoreChange> f = m_worker->write(insertOf(7, true));
        QVERIFY(finishes(f));
        QCOMPARE(errorOf(f), QStringLiteral("write refused"));
        QCOMPARE(m_commits, 0);
        QCOMPARE(rows(), QList<int> {});
    }

    // A commit that fails fails every write of the batch.
    void failedCommitFailsTheBatch()
    {
        m_worker->run<bool>([](Ctx &c) {
            c.beforeCommit = [] { throw StoreError(QStringLiteral("disk gone")); };
            return true;
        });
        hold();
        QFuture<StoreChange> a = m_worker->write(insertOf(1));
        QFuture<StoreChange> b = m_worker->write(insertOf(2, true));
        release();
        QVERIFY(finishes(a) && finishes(b));
        QCOMPARE(errorOf(a), QStringLiteral("disk gone"));
        QCOMPARE(errorOf(b), QStringLiteral("write refused"));
        m_worker->run<bool>([](Ctx &c) {
            c.beforeCommit = nullptr;
            return true;
        });
        QCOMPARE(rows(), QList<int> {});
    }

    // A job asked for between two writes runs between them: it sees the first, not the second.
    void jobBetweenWritesKeepsItsPlace()
    {
        hold();
        QFuture<StoreChange> first = m_worker->write(insertOf(1));
        QFuture<qint64> seen = m_worker->run<qint64>([](Ctx &c) {
            QSqlQuery &q = c.run(QStringLiteral("SELECT count(*) FROM t"));
            const qint64 n = q.next() ? q.value(0).toLongLong() : -1;
            q.finish();
            return n;
        });
        QFuture<StoreChange> second = m_worker->write(insertOf(2));
        release();
        QVERIFY(finishes(first) && finishes(seen) && finishes(second));
        QCOMPARE(seen.result(), qint64(1));
        QCOMPARE(m_commits, 2);
        QCOMPARE(rows(), (QList<int> {1, 2}));
    }
};

QTEST_GUILESS_MAIN(TstStoreWrites)
#include "tst_store_writes.moc"
