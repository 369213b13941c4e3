#include "data/local/page_cache.h"
#include "store_fixture.h"

#include <QFile>

using namespace morvex;
using namespace morvex::test;

namespace {

bool hugePagesOffered()
{
    QFile f(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    return f.open(QIODevice::ReadOnly) && !f.readAll().contains("[never]");
}

} // namespace

// The range is set up before anything else in this process touches SQLite.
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
        QVERIFY(!reserveStorePageCache());
    }

    // A slot too small for the store's pages is passed over without a word; then every page
    // would come from SQLite's own allocator, one new page of memory at a time.
    void storePagesComeFromTheRange()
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
        QCOMPARE(waitTask(f.db->chatJidsMatchingQuery(QStringLiteral("2999 of"))),
                 QStringList {QStringLiteral("c29@x")});
        QCOMPARE(waitTask(f.db->messageCount(QStringLiteral("c7@x"))), 100);
        QVERIFY(storePageCacheBytes() > 100 * 4096);
    }
};

QTEST_GUILESS_MAIN(TstStorePageCache)
#include "tst_store_page_cache.moc"
