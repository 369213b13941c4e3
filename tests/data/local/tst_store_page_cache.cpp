#include "data/local/page_cache.h"
#include "store_fixture.h"

#include <QFile>

#include <sqlite3.h>

using namespace morvex;
using namespace morvex::test;

namespace {

bool hugePagesOffered()
{
    QFile f(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    return f.open(QIODevice::ReadOnly) && !f.readAll().contains("[never]");
}

sqlite3_int64 status(int op)
{
    sqlite3_int64 now = 0, high = 0;
    sqlite3_status64(op, &now, &high, 0);
    return now;
}

} // namespace

// The block is reserved before anything else in this process touches SQLite.
class TstStorePageCache : public QObject {
    Q_OBJECT

    bool m_reserved = false;

private slots:
    void initTestCase()
    {
        m_reserved = reserveStorePageCache();
#ifdef Q_OS_LINUX
        if (hugePagesOffered())
            QVERIFY(m_reserved);
#endif
        if (!m_reserved)
            QSKIP("no transparent huge pages here: SQLite keeps its own page cache");
    }

    void reservedOnce()
    {
        QVERIFY(storePageCacheBytes() >= (std::size_t(40) << 20));
        QVERIFY(!reserveStorePageCache());
        QVERIFY(storePageCacheBytes() >= (std::size_t(40) << 20));
    }

    // A slot too small for the store's pages is silently passed over; then every page would
    // come from malloc, one new page of memory at a time.
    void storePagesLiveInTheBlock()
    {
        StoreFixture f;
        ChatDatabase &db = f.open();
        QList<ArchiveUpsert> batch;
        for (int i = 0; i < 3000; ++i)
            batch.append({msg(QStringLiteral("c%1@x").arg(i % 30), QStringLiteral("m%1").arg(i),
                              i + 1, QStringLiteral("body %1 of the history").arg(i)),
                          0});
        waitTask(db.upsertArchiveBatch(batch));
        f.reopen();
        const sqlite3_int64 overflowBefore = status(SQLITE_STATUS_PAGECACHE_OVERFLOW);
        QCOMPARE(waitTask(f.db->chatJidsMatchingQuery(QStringLiteral("2999 of"))),
                 QStringList {QStringLiteral("c29@x")});
        QCOMPARE(waitTask(f.db->messageCount(QStringLiteral("c7@x"))), 100);
        QVERIFY(status(SQLITE_STATUS_PAGECACHE_USED) > 20);
        QCOMPARE(status(SQLITE_STATUS_PAGECACHE_OVERFLOW), overflowBefore);
    }
};

QTEST_GUILESS_MAIN(TstStorePageCache)
#include "tst_store_page_cache.moc"
