#include "data/local/wal_checkpointer.h"
#include "temp_dir.h"

#include <QFileInfo>
#include <QtTest>

#include <sqlite3.h>

using morvex::store_detail::WalCheckpointer;

namespace {

sqlite3 *openWal(const QString &file)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK)
        return nullptr;
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; CREATE TABLE t(v BLOB)",
                 nullptr, nullptr, nullptr);
    return db;
}

// One transaction of rows large enough to touch several pages.
bool writeBatch(sqlite3 *db, int rows)
{
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    for (int i = 0; i < rows; ++i)
        if (sqlite3_exec(db, "INSERT INTO t VALUES (randomblob(3000))", nullptr, nullptr,
                         nullptr) != SQLITE_OK)
            return false;
    return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
}

qint64 rowCount(sqlite3 *db)
{
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &s, nullptr);
    const qint64 n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    return n;
}

} // namespace

class TstWalCheckpointer : public QObject {
    Q_OBJECT

private slots:
    // The log stays near the writer's bound however long the writer keeps committing, whether
    // or not it waits before each write, the background passes run, and nothing written is lost.
    void logStaysBoundedUnderContinuousWrites_data()
    {
        QTest::addColumn<int>("background");
        QTest::addColumn<int>("writer");
        QTest::addColumn<bool>("waits");
        QTest::addColumn<bool>("settles"); // passes get time to end between commits
        QTest::newRow("background and writer") << 40 << 400 << true << true;
        QTest::newRow("background never catches up") << 1 << 60 << true << true;
        QTest::newRow("writer bound only") << 1000000 << 100 << true << true;
        QTest::newRow("writer bound only, no time between commits")
            << 1000000 << 100 << true << false;
        QTest::newRow("background and writer, writes without waiting")
            << 40 << 400 << false << true;
        QTest::newRow("writer bound only, writes without waiting")
            << 1000000 << 100 << false << false;
    }
    void logStaysBoundedUnderContinuousWrites()
    {
        QFETCH(int, background);
        QFETCH(int, writer);
        QFETCH(bool, waits);
        QFETCH(bool, settles);
        morvex::test::TempDir dir;
        const QString file = dir.path() + QStringLiteral("/wal.sqlite");
        sqlite3 *db = openWal(file);
        QVERIFY(db);
        int pageSize = 4096;
        {
            sqlite3_stmt *s = nullptr;
            sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &s, nullptr);
            if (sqlite3_step(s) == SQLITE_ROW)
                pageSize = sqlite3_column_int(s, 0);
            sqlite3_finalize(s);
        }
        auto cp = std::make_unique<WalCheckpointer>(file, db,
                                                    WalCheckpointer::Limits {background, writer});
        const int batches = 300, rows = 4; // about five pages per commit
        qint64 largestLog = 0;
        for (int i = 0; i < batches; ++i) {
            if (waits)
                cp->beforeWrite();
            QVERIFY(writeBatch(db, rows));
            largestLog = std::max(largestLog, QFileInfo(file + QStringLiteral("-wal")).size());
            // Every other commit lets a pass finish first, so that each could start its own.
            if (settles && i % 2)
                cp->waitUntilIdle();
        }
        // One commit may end past the bound (a second one, when the writer does not wait) before
        // the log restarts; a few more pages stand for the header and the tree's interior pages.
        const qint64 frame = pageSize + 24;
        QVERIFY2(largestLog <= (writer + 2 * (rows * 2 + 4)) * frame + 32,
                 qPrintable(QStringLiteral("log grew to %1 bytes").arg(largestLog)));
        // Passes come per new frames, or, with a bound only, for each time the log reaches it.
        QTRY_VERIFY(cp->passes() > 0);
        if (background >= writer && waits)
            QVERIFY2(cp->passes() <= batches * (rows * 2 + 4) / writer + 1,
                     qPrintable(QStringLiteral("%1 passes").arg(cp->passes())));
        QCOMPARE(rowCount(db), qint64(batches * rows));
        cp.reset();
        QCOMPARE(sqlite3_close(db), SQLITE_OK);
        // The last connection to close copies everything back and removes the log.
        QVERIFY(!QFileInfo::exists(file + QStringLiteral("-wal")));
        sqlite3 *again = nullptr;
        QCOMPARE(sqlite3_open_v2(file.toUtf8().constData(), &again, SQLITE_OPEN_READONLY, nullptr),
                 SQLITE_OK);
        QCOMPARE(rowCount(again), qint64(batches * rows));
        sqlite3_close(again);
    }

    // While a reader holds the log (so that it cannot restart), passes come per so many new
    // frames, not after every commit: each pass syncs the files.
    void passesFollowNewFramesNotCommits()
    {
        morvex::test::TempDir dir;
        const QString file = dir.path() + QStringLiteral("/wal.sqlite");
        sqlite3 *db = openWal(file);
        QVERIFY(db);
        QVERIFY(writeBatch(db, 1));
        sqlite3 *reader = nullptr;
        QCOMPARE(sqlite3_open_v2(file.toUtf8().constData(), &reader, SQLITE_OPEN_READONLY, nullptr),
                 SQLITE_OK);
        QCOMPARE(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM t", nullptr, nullptr, nullptr),
                 SQLITE_OK);
        const int commits = 100;
        {
            WalCheckpointer cp(file, db, WalCheckpointer::Limits {50, 1000000});
            for (int i = 0; i < commits; ++i) {
                QVERIFY(writeBatch(db, 4));
                cp.waitUntilIdle();
            }
            // About five frames per commit: some ten passes, far from one per commit.
            QVERIFY2(cp.passes() >= 3 && cp.passes() <= commits / 4,
                     qPrintable(QStringLiteral("%1 passes").arg(cp.passes())));
        }
        sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(reader);
        QCOMPARE(rowCount(db), qint64(1 + commits * 4));
        QCOMPARE(sqlite3_close(db), SQLITE_OK);
    }

    // A file that cannot be opened a second time leaves the writer's own bound in charge, whether
    // or not the writer waits before its writes.
    void unavailableBackgroundFallsBackToTheWriter_data()
    {
        QTest::addColumn<bool>("waits");
        QTest::newRow("waits") << true;
        QTest::newRow("does not wait") << false;
    }
    void unavailableBackgroundFallsBackToTheWriter()
    {
        QFETCH(bool, waits);
        morvex::test::TempDir dir;
        const QString file = dir.path() + QStringLiteral("/wal.sqlite");
        sqlite3 *db = openWal(file);
        QVERIFY(db);
        // Said once, not at every pass.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("background checkpoint unavailable")));
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        qint64 largestLog = 0;
        {
            WalCheckpointer cp(dir.path() + QStringLiteral("/missing/none.sqlite"), db,
                               WalCheckpointer::Limits {5, 100});
            for (int i = 0; i < 200; ++i) {
                if (waits)
                    cp.beforeWrite();
                QVERIFY(writeBatch(db, 4));
                largestLog = std::max(largestLog, QFileInfo(file + QStringLiteral("-wal")).size());
            }
        }
        QVERIFY(largestLog < 150 * 4200);
        QCOMPARE(rowCount(db), qint64(800));
        QCOMPARE(sqlite3_close(db), SQLITE_OK);
    }
};

QTEST_GUILESS_MAIN(TstWalCheckpointer)
#include "tst_wal_checkpointer.moc"
