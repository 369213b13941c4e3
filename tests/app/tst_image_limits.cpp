// The pictures kept in memory: the limits start-up sets, and what the cache does at them.
#include "app/startup.h"
#include "domain/status_catalogue.h"
#include "presentation/widgets/image_memory_cache.h"
#include "presentation/widgets/status_pictures.h"

#include <QPixmapCache>
#include <QtTest>

using namespace morvex;

namespace {

QPixmap square(int side, QColor color = Qt::red)
{
    QPixmap pm(side, side);
    pm.fill(color);
    return pm;
}

} // namespace

class TstImageLimits : public QObject {
    Q_OBJECT
private slots:
    void cleanup()
    {
        ImageMemoryCache::clear();
        limitImageCaches();
    }

    void startUpSetsBothLimits()
    {
        ImageMemoryCache::setLimits(ImageMemoryCache::kDefaultMaxEntries,
                                    ImageMemoryCache::kDefaultMaxBytes);
        limitImageCaches();
        QCOMPARE(ImageMemoryCache::maxEntries(), 2000);
        QCOMPARE(ImageMemoryCache::maxBytes(), qint64(209'715'200));
        QCOMPARE(QPixmapCache::cacheLimit(), 204'800); // in KiB
    }

    // Past either limit the least recently used pictures go first; a look-up counts as a use.
    void leastRecentlyUsedGoFirst_data()
    {
        QTest::addColumn<int>("maxEntries");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<QStringList>("kept");
        const qint64 one = ImageMemoryCache::costOf(square(10));
        QTest::newRow("by count") << 3 << qint64(1'000'000) << QStringList {"a", "c", "d"};
        QTest::newRow("by bytes") << 100 << 3 * one << QStringList {"a", "c", "d"};
        QTest::newRow("both roomy") << 100 << qint64(1'000'000) << QStringList {"a", "b", "c", "d"};
    }

    void leastRecentlyUsedGoFirst()
    {
        QFETCH(int, maxEntries);
        QFETCH(qint64, maxBytes);
        QFETCH(QStringList, kept);
        ImageMemoryCache::setLimits(maxEntries, maxBytes);
        for (const QString key : {"a", "b", "c"})
            ImageMemoryCache::insert(key, square(10));
        QVERIFY(ImageMemoryCache::find("a", nullptr)); // "b" is now the oldest
        ImageMemoryCache::insert("d", square(10));
        QStringList found;
        for (const QString key : {"a", "b", "c", "d"}) {
            if (ImageMemoryCache::find(key, nullptr))
                found << key;
        }
        QCOMPARE(found, kept);
        QCOMPARE(ImageMemoryCache::count(), int(kept.size()));
        QVERIFY(ImageMemoryCache::bytes() <= maxBytes);
    }

    void lowerLimitsTrimAtOnceAndTooLargeIsNotKept()
    {
        for (int i = 0; i < 10; ++i)
            ImageMemoryCache::insert(QString::number(i), square(8));
        QCOMPARE(ImageMemoryCache::count(), 10);
        ImageMemoryCache::setLimits(4, 1'000'000);
        QCOMPARE(ImageMemoryCache::count(), 4);
        QVERIFY(ImageMemoryCache::find("9", nullptr));
        QVERIFY(!ImageMemoryCache::find("5", nullptr));
        ImageMemoryCache::setLimits(4, ImageMemoryCache::costOf(square(8)));
        QCOMPARE(ImageMemoryCache::count(), 1);
        ImageMemoryCache::insert("big", square(64));
        QVERIFY(!ImageMemoryCache::find("big", nullptr));
        QCOMPARE(ImageMemoryCache::count(), 1);
    }

    // The status pictures are kept there, under its limits.
    void statusPicturesAreKeptInTheCache()
    {
        ImageMemoryCache::clear();
        const QString path = standardStatuses().value(0).assetPath();
        const QPixmap first = statusPicture(path, 16, 1);
        QVERIFY(!first.isNull());
        QCOMPARE(ImageMemoryCache::count(), 1);
        QCOMPARE(statusPicture(path, 16, 1).cacheKey(), first.cacheKey());
        ImageMemoryCache::setLimits(0, ImageMemoryCache::maxBytes());
        QCOMPARE(ImageMemoryCache::count(), 0);
        QVERIFY(!statusPicture(path, 16, 1).isNull());
        QCOMPARE(ImageMemoryCache::count(), 0);
    }
};

QTEST_MAIN(TstImageLimits)
#include "tst_image_limits.moc"
