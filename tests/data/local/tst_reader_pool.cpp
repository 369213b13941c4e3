#include "data/local/reader_pool.h"
#include "temp_dir.h"

#include <QMutex>
#include <QSet>
#include <QThread>
#include <QtTest>

#include <sqlite3.h>

#include <stdexcept>

using morvex::store_detail::ReaderPool;

namespace {

qint64 sumOfPart(sqlite3 *db, int part, int parts)
{
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db, "SELECT coalesce(sum(v), 0) FROM t WHERE v % ? = ?", -1, &s, nullptr);
    sqlite3_bind_int(s, 1, parts);
    sqlite3_bind_int(s, 2, part);
    const qint64 out = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    return out;
}

} // namespace

class TstReaderPool : public QObject {
    Q_OBJECT

    morvex::test::TempDir m_dir;
    QString m_file;
    sqlite3 *m_writer = nullptr;

private slots:
    void initTestCase()
    {
        m_file = m_dir.path() + QStringLiteral("/r.sqlite");
        QCOMPARE(sqlite3_open(m_file.toUtf8().constData(), &m_writer), SQLITE_OK);
        QCOMPARE(sqlite3_exec(m_writer,
                              "PRAGMA journal_mode=WAL; CREATE TABLE t(v INTEGER); WITH RECURSIVE "
                              "n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
                              "INSERT INTO t SELECT i FROM n",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
    }
    void cleanupTestCase() { sqlite3_close(m_writer); }

    // The extra readers read the file as the writer does, not through a mapping (where an
    // I/O error would end the process).
    void readersDoNotMapTheFile()
    {
        ReaderPool pool(m_file, 3);
        QMutex mutex;
        QList<qint64> sizes;
        pool.runParts(4, m_writer, [&](int part, sqlite3 *db) {
            if (part == 0)
                return;
            sqlite3_stmt *s = nullptr;
            sqlite3_prepare_v2(db, "PRAGMA mmap_size", -1, &s, nullptr);
            const qint64 size = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
            sqlite3_finalize(s);
            QMutexLocker lock(&mutex);
            sizes.append(size);
        });
        QCOMPARE(sizes, QList<qint64>({0, 0, 0}));
    }

    // Every part runs once, the first on the caller's connection, the others on connections of
    // their own that read the committed rows.
    void partsRunOnceEach_data()
    {
        QTest::addColumn<int>("parts");
        QTest::newRow("one") << 1;
        QTest::newRow("as many as threads and caller") << 4;
        QTest::newRow("more than threads") << 9;
    }
    void partsRunOnceEach()
    {
        QFETCH(int, parts);
        ReaderPool pool(m_file, 3);
        for (int round = 0; round < 3; ++round) {
            QMutex mutex;
            QList<int> seen;
            QSet<sqlite3 *> connections;
            qint64 total = 0;
            bool placement = true; // part 0 alone on the caller's connection
            pool.runParts(parts, m_writer, [&](int part, sqlite3 *db) {
                const qint64 sum = sumOfPart(db, part, parts);
                QMutexLocker lock(&mutex);
                seen.append(part);
                connections.insert(db);
                total += sum;
                if ((part == 0) != (db == m_writer))
                    placement = false;
            });
            QVERIFY(placement);
            std::sort(seen.begin(), seen.end());
            QList<int> expected;
            for (int p = 0; p < parts; ++p)
                expected.append(p);
            QCOMPARE(seen, expected);
            QCOMPARE(total, qint64(500500));
            QVERIFY(connections.size() <= 4);
        }
    }

    // Readers that cannot open leave their parts to the caller's connection, said once.
    void unopenableFileFallsBackToTheCaller()
    {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("extra reader unavailable")));
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        ReaderPool pool(m_dir.path() + QStringLiteral("/missing/x.sqlite"), 3);
        for (int round = 0; round < 2; ++round) {
            std::atomic<qint64> total {0};
            std::atomic<int> onCaller {0};
            pool.runParts(5, m_writer, [&](int part, sqlite3 *db) {
                if (db == m_writer)
                    ++onCaller;
                total += sumOfPart(db, part, 5);
            });
            QCOMPARE(total.load(), qint64(500500));
            QCOMPARE(onCaller.load(), 5);
        }
    }

    // A failing part does not leave the others running: its error comes after all have ended.
    void failureIsRethrownAfterAllParts()
    {
        ReaderPool pool(m_file, 3);
        std::atomic<int> ended {0};
        bool thrown = false;
        try {
            pool.runParts(6, m_writer, [&](int part, sqlite3 *) {
                if (part == 2)
                    throw std::runtime_error("part failed");
                QThread::msleep(20);
                ++ended;
            });
        } catch (const std::runtime_error &e) {
            thrown = true;
            QCOMPARE(QByteArray(e.what()), QByteArray("part failed"));
        }
        QVERIFY(thrown);
        QCOMPARE(ended.load(), 5);
    }
};

QTEST_GUILESS_MAIN(TstReaderPool)
#include "tst_reader_pool.moc"
