// Upload progress, the already-shown image list, the image disk cache and video thumbnail files,
// on real files in temporary folders.
#include "data/services/image_cache.h"
#include "data/services/media_upload_progress.h"
#include "data/services/video_thumbnails.h"
#include "manual_scheduler.h"
#include "temp_dir.h"
#include "wait_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <vector>

using namespace morvex;
using morvex::test::ManualScheduler;
using morvex::test::TempDir;
using morvex::test::waitTask;

namespace {

// A missing file reads as empty, which lets QTRY_COMPARE poll for a file that a worker has yet to
// write.
QByteArray readWholeFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces any earlier content. A failed QVERIFY marks the test as failed but returns only from
// this helper; the calling test goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

// The image classes and the thumbnail service keep their state in statics, shared by all tests
// here. init() and cleanup() reset part of it around each test, and tests using the image cache or
// thumbnails point them at a folder of their own. Delays and ages run on m_clock, which moves only
// when a test advances it, while work on worker threads takes real time and has to be waited for.
class TstMediaHelpers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before every test function and every data row. MorvexImageCache gets only
    // the clock here; its folder is set by the tests that use it.
    void init()
    {
        UlvoArmedImageCache::resetForTesting();
        UlvoArmedImageCache::setSchedulerForTesting(&m_clock);
        MorvexImageCache::setSchedulerForTesting(&m_clock);
        VideoThumbnailService::resetForTesting();
    }
    // Runs after a failed test too. The static classes must let go of m_clock, since it is a
    // member of this object and dies with it.
    void cleanup()
    {
        UlvoArmedImageCache::resetForTesting();
        UlvoArmedImageCache::setSchedulerForTesting(nullptr);
        MorvexImageCache::setSchedulerForTesting(nullptr);
    }

    // The object is a process-wide singleton, so the test removes its own entry again at the end.
    void progressClampsAndNotifiesOnChange()
    {
        MediaUploadProgress &p = MediaUploadProgress::instance();
        QSignalSpy spy(&p, &MediaUploadProgress::changed);
        // An empty id is ignored: nothing is stored and no signal is sent.
        p.set(QString(), 0.5);
        QCOMPARE(spy.count(), 0);
        // Zero for an unknown id is still a change, from no value to 0, and signals once; the
        // repeat does not.
        p.set(QStringLiteral("m1"), 0);
        p.set(QStringLiteral("m1"), 0); // unchanged
        QCOMPARE(spy.count(), 1);
        // Values are clamped to 0..1: 1.7 is stored as 1.0 and -3 as 0.0. Both differ from the
        // value before, which brings the signal count to 3.
        p.set(QStringLiteral("m1"), 1.7);
        QCOMPARE(p.of(QStringLiteral("m1")), std::optional<double>(1.0));
        p.set(QStringLiteral("m1"), -3);
        QCOMPARE(p.of(QStringLiteral("m1")), std::optional<double>(0.0));
        QCOMPARE(spy.count(), 3);
        // The first clear removes the entry and sends the fourth signal; the second finds nothing
        // and stays silent.
        p.clear(QStringLiteral("m1"));
        p.clear(QStringLiteral("m1"));
        QCOMPARE(spy.count(), 4);
        QVERIFY(!p.of(QStringLiteral("m1")));
        QVERIFY(!p.progress().contains(QStringLiteral("m1")));
    }

    // The set holds 6000 URLs in the order they were added, and add() tells whether the URL was
    // new.
    void boundedSetDropsTheOldest()
    {
        BoundedUrlSet set;
        for (int i = 0; i < 6000; ++i)
            QVERIFY(set.add(QString::number(i)));
        QVERIFY(!set.add(QStringLiteral("0"))); // present: nothing changes, no refresh
        QVERIFY(set.contains(QStringLiteral("0")));
        // The 6001st URL pushes out "0": adding it again above did not move it to the end, so it
        // is still the oldest.
        QVERIFY(set.add(QStringLiteral("new")));
        QCOMPARE(set.size(), 6000);
        QVERIFY(!set.contains(QStringLiteral("0")));
        QVERIFY(set.contains(QStringLiteral("1")));
        QCOMPARE(set.urls().first(), QStringLiteral("1"));
        QCOMPARE(set.urls().last(), QStringLiteral("new"));
    }

    void armedListLoadsTheLast6000DistinctLines()
    {
        TempDir dir;
        QStringList lines;
        // 6005 distinct URLs, numbered 0 to 6004. With room for 6000, the first five, 0 to 4, must
        // go.
        for (int i = 0; i < 6005; ++i)
            lines << QStringLiteral("https://h/%1.png").arg(i);
        lines.insert(10, QString()); // empty lines and duplicates are skipped
        // Skipped lines must not use up room. The file now has 6007 lines, and simply taking its
        // last 6000 would start at 7.png and lose 5.png.
        lines.insert(20, QStringLiteral("https://h/3.png"));
        writeFile(dir.filePath(UlvoArmedImageCache::kFileName), lines.join(u'\n').toUtf8());
        waitTask(UlvoArmedImageCache::load(dir.path()));
        QVERIFY(UlvoArmedImageCache::loaded());
        QVERIFY(!UlvoArmedImageCache::contains(QStringLiteral("https://h/4.png")));
        QVERIFY(UlvoArmedImageCache::contains(QStringLiteral("https://h/5.png")));
        QVERIFY(UlvoArmedImageCache::contains(QStringLiteral("https://h/6004.png")));
        // A second load in the same process reads nothing.
        writeFile(dir.filePath(UlvoArmedImageCache::kFileName), "https://other");
        // The file was replaced just above, so the missing URL shows that a list already loaded is
        // kept as it is.
        waitTask(UlvoArmedImageCache::load(dir.path()));
        QVERIFY(!UlvoArmedImageCache::contains(QStringLiteral("https://other")));
    }

    void armedListSavesOnceAfterTheLastAdd()
    {
        TempDir dir;
        const QString file = dir.filePath(UlvoArmedImageCache::kFileName);
        // Before load nothing is written.
        UlvoArmedImageCache::add(QStringLiteral("/early.png"));
        // Longer than the 800 ms saving delay, so a scheduled save would have run by now.
        m_clock.advance(1000);
        QVERIFY(!QFile::exists(file));

        // Drops "/early.png" from memory; otherwise it could end up in the list compared below.
        UlvoArmedImageCache::resetForTesting();
        waitTask(UlvoArmedImageCache::load(dir.path()));
        // Each add restarts the 800 ms delay. The adds come 700 ms apart, so 3500 ms pass on the
        // clock without a write.
        for (int i = 0; i < 5; ++i) {
            UlvoArmedImageCache::add(QStringLiteral("https://h/%1.png").arg(i));
            m_clock.advance(700);
            QVERIFY(!QFile::exists(file));
        }
        // 700 + 99 = 799 ms since the last add, one short of the delay; the single step further
        // down completes it.
        m_clock.advance(99);
        // Real time, not clock time: a save started too early would run on a worker and needs a
        // moment to show up.
        QTest::qWait(50);
        QVERIFY(!QFile::exists(file));
        m_clock.advance(1);
        // Written on a worker: the test's thread goes on meanwhile.
        QTRY_COMPARE(readWholeFile(file),
                     QByteArray("https://h/0.png\nhttps://h/1.png\nhttps://h/2.png\n"
                                "https://h/3.png\nhttps://h/4.png"));
        // The list shows which pictures the user has seen, so neither group nor others may read
        // it.
        QCOMPARE(QFileInfo(file).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
        // One write for the five adds: nothing else comes.
        QFile::remove(file);
        // The file has been deleted, so a second write would bring it back; no pending timer and
        // no new file mean there is none.
        QCOMPARE(m_clock.pendingCount(), 0);
        QTest::qWait(200);
        QVERIFY(!QFile::exists(file));
        // Adding a present URL schedules nothing.
        UlvoArmedImageCache::add(QStringLiteral("https://h/2.png"));
        QCOMPARE(m_clock.pendingCount(), 0);
        m_clock.advance(1000);
        QTest::qWait(200);
        QVERIFY(!QFile::exists(file));
    }

    // Saves that follow each other closely reach the disk in order: the file ends with the
    // newest list, whichever worker finishes last.
    void armedListKeepsTheNewestOfQuickSaves()
    {
        TempDir dir;
        const QString file = dir.filePath(UlvoArmedImageCache::kFileName);
        waitTask(UlvoArmedImageCache::load(dir.path()));
        QStringList urls;
        for (int i = 0; i < 20; ++i) {
            urls << QStringLiteral("https://h/%1.png").arg(i);
            UlvoArmedImageCache::add(urls.last());
            // Exactly the delay, so every add starts a save of its own, and the next one follows
            // without waiting for the worker.
            m_clock.advance(800);
        }
        QTRY_COMPARE(readWholeFile(file), urls.join(u'\n').toUtf8());
        // Matching once is not enough: an older save finishing late would overwrite the list, so
        // the file is compared again after a pause.
        QTest::qWait(200);
        QCOMPARE(readWholeFile(file), urls.join(u'\n').toUtf8());
    }

    // A known MIME type wins over the URL; without one the extension at the end of the URL's path
    // decides, ignoring case and query; anything else becomes "jpg".
    void extFor_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("ext");
        QTest::newRow("jpeg mime") << "https://h/x"
                                   << "image/jpeg"
                                   << "jpg";
        // The URL says png, but the MIME type is known and therefore decides.
        QTest::newRow("jpg mime") << "https://h/x.png"
                                  << "image/jpg"
                                  << "jpg";
        QTest::newRow("gif mime") << "https://h/x.png"
                                  << "image/gif"
                                  << "gif";
        QTest::newRow("png mime") << "https://h/x"
                                  << "image/png"
                                  << "png";
        QTest::newRow("webp mime") << "https://h/x"
                                   << "image/webp"
                                   << "webp";
        QTest::newRow("JPEG with query") << "https://h/a.JPEG?x=1" << QString() << "jpg";
        // "bmp" is not among the extensions kept, so it gets the default.
        QTest::newRow("bmp") << "https://h/a.bmp" << QString() << "jpg";
        QTest::newRow("webp url") << "https://h/a.webp" << QString() << "webp";
        // An unknown MIME type does not end the search: "image/bmp" is passed over and the URL's
        // extension is used.
        QTest::newRow("other mime, png url") << "https://h/a.PNG"
                                             << "image/bmp"
                                             << "png";
        // "a.png" is a folder here, so its ending does not count.
        QTest::newRow("extension mid-path") << "https://h/a.png/b" << QString() << "jpg";
    }
    void extFor()
    {
        QFETCH(QString, url);
        QFETCH(QString, mime);
        QFETCH(QString, ext);
        // Rows with a null QString stand for a picture that came without a MIME type.
        const std::optional<QString> m = mime.isNull() ? std::nullopt : std::optional(mime);
        QCOMPARE(MorvexImageCache::extFor(url, m), ext);
    }

    void seedStoresPrivatelyAndArms()
    {
        TempDir dir;
        const QString folder = dir.filePath(QStringLiteral("cache/morvex_images"));
        MorvexImageCache::setFolderForTesting(folder);
        waitTask(UlvoArmedImageCache::load(dir.path()));
        // Has no extension, so the ".png" checked below can come only from the MIME type.
        const QString url = QStringLiteral("https://h/upload/pic");
        // The length is given explicitly and equals the text without its terminating zero.
        const QByteArray bytes("\x89PNG fake bytes", 15);

        // Without a URL or without bytes, seed() stores no file and does not mark the URL as shown
        // either.
        waitTask(MorvexImageCache::seed(QString(), bytes, QStringLiteral("image/png")));
        waitTask(MorvexImageCache::seed(url, QByteArray(), QStringLiteral("image/png")));
        QVERIFY(!MorvexImageCache::cachedFile(url));
        QVERIFY(!UlvoArmedImageCache::contains(url));
        QVERIFY(!UlvoArmedImageCache::contains(QString()));

        waitTask(MorvexImageCache::seed(url, bytes, QStringLiteral("image/png")));
        const auto file = MorvexImageCache::cachedFile(url);
        QVERIFY(file);
        QVERIFY(file->endsWith(QStringLiteral(".png")));
        QCOMPARE(readWholeFile(*file), bytes);
        QVERIFY(UlvoArmedImageCache::contains(url));
        // The folder must be closed to group and others, and so must the picture and the index
        // inside it, checked below.
        QCOMPARE(QFileInfo(folder).permissions() &
                     (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
        QVERIFY(QFile::exists(folder + QStringLiteral("/morvex_images.json")));
        const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
            QFileDevice::ReadOther | QFileDevice::WriteOther;
        for (const QString &f : {*file, folder + QStringLiteral("/morvex_images.json")}) {
            QCOMPARE(QFileInfo(f).permissions() & ownerOnly, ownerOnly);
            QCOMPARE(QFileInfo(f).permissions() & others, QFileDevice::Permissions());
        }

        // The index survives a restart of the process.
        MorvexImageCache::resetForTesting();
        // With the memory cleared, the answer has to come from morvex_images.json. The folder set
        // above stays in force across the reset.
        QCOMPARE(MorvexImageCache::cachedFile(url), file);

        // 90 days later the entry is stale and gone.
        m_clock.advance(MorvexImageCache::kStaleAfterMs);
        QVERIFY(!MorvexImageCache::cachedFile(url));
        // The picture itself has to go as well, not only its index entry.
        QVERIFY(!QFile::exists(*file));
    }

    void cacheKeepsAtMost800Entries()
    {
        TempDir dir;
        MorvexImageCache::setFolderForTesting(dir.filePath(QStringLiteral("morvex_images")));
        for (int i = 0; i < MorvexImageCache::kMaxEntries; ++i) {
            QVERIFY(MorvexImageCache::store(QStringLiteral("https://h/%1").arg(i), "x",
                                            QStringLiteral("jpg")));
            // Gives every entry its own time of use; with equal times it would be open which one
            // is the oldest.
            m_clock.advance(1);
        }
        // A lookup counts as use, so "0" moves to the end and "1" becomes the next to go.
        QVERIFY(MorvexImageCache::cachedFile(QStringLiteral("https://h/0"))); // used again
        m_clock.advance(1);
        QVERIFY(
            MorvexImageCache::store(QStringLiteral("https://h/new"), "y", QStringLiteral("jpg")));
        QVERIFY(MorvexImageCache::cachedFile(QStringLiteral("https://h/0")));
        QVERIFY(!MorvexImageCache::cachedFile(QStringLiteral("https://h/1")));
        QVERIFY(MorvexImageCache::cachedFile(QStringLiteral("https://h/new")));
        // Counts the pictures only, since the index in the same folder is a .json file. It shows
        // that the file of the dropped entry was deleted too.
        QCOMPARE(QDir(dir.filePath(QStringLiteral("morvex_images")))
                     .entryList({QStringLiteral("*.jpg")}, QDir::Files)
                     .size(),
                 MorvexImageCache::kMaxEntries);
    }

    // Large pictures fill the byte budget long before the entry count: the least recently used
    // go, the one just stored and the one used again stay, and the total holds after a restart.
    void cacheKeepsWithinItsByteBudget()
    {
        TempDir dir;
        const QString folder = dir.filePath(QStringLiteral("morvex_images"));
        MorvexImageCache::setFolderForTesting(folder);
        // 1,048,576 bytes. Three pictures of 307,200 fit (921,600); a fourth makes 1,228,800 and
        // pushes one out.
        constexpr qint64 kBudget = 1024 * 1024;
        MorvexImageCache::setBudgetForTesting(kBudget);
        const QByteArray picture(300 * 1024, 'p');
        const auto total = [&] {
            qint64 sum = 0;
            for (const QFileInfo &f :
                 QDir(folder).entryInfoList({QStringLiteral("*.jpg")}, QDir::Files))
                sum += f.size();
            return sum;
        };
        for (int i = 0; i < 3; ++i) {
            QVERIFY(MorvexImageCache::store(QStringLiteral("https://h/big%1").arg(i), picture,
                                            QStringLiteral("jpg")));
            m_clock.advance(1);
        }
        // Leaves big1 as the least recently used, so it is the first to go when big3 arrives.
        QVERIFY(MorvexImageCache::cachedFile(QStringLiteral("https://h/big0"))); // used again
        m_clock.advance(1);
        for (int i = 3; i < 12; ++i) {
            QVERIFY(MorvexImageCache::store(QStringLiteral("https://h/big%1").arg(i), picture,
                                            QStringLiteral("jpg")));
            m_clock.advance(1);
            QVERIFY2(total() <= kBudget, qPrintable(QString::number(total())));
            // Checked after every store: making room must not remove the picture that was just
            // added.
            QVERIFY(MorvexImageCache::cachedFile(QStringLiteral("https://h/big%1").arg(i)));
        }
        QVERIFY(!MorvexImageCache::cachedFile(QStringLiteral("https://h/big1")));
        // A picture larger than the whole budget is still kept while it is the newest.
        QVERIFY(MorvexImageCache::store(QStringLiteral("https://h/huge"),
                                        QByteArray(2 * kBudget, 'h'), QStringLiteral("jpg")));
        QVERIFY(MorvexImageCache::cachedFile(QStringLiteral("https://h/huge")));
        // At 2 MiB the new picture leaves no room for others, so every other one is dropped and it
        // stays alone.
        QCOMPARE(QDir(folder).entryList({QStringLiteral("*.jpg")}, QDir::Files).size(), 1);

        // After a restart the sizes come from the index.
        MorvexImageCache::resetForTesting();
        // The old picture is known only through the index now. Were its 2 MiB not counted, 307,200
        // bytes would seem to fit and nothing would be removed.
        QVERIFY(MorvexImageCache::store(QStringLiteral("https://h/after"), picture,
                                        QStringLiteral("jpg")));
        QVERIFY(!MorvexImageCache::cachedFile(QStringLiteral("https://h/huge")));
        QVERIFY(total() <= kBudget);
        // The budget is static and would otherwise stay this small for the tests that follow.
        MorvexImageCache::setBudgetForTesting(0);
    }

    // Seeds run on workers at the same time: every one of them ends up in the index on disk.
    void parallelSeedsKeepEveryEntry()
    {
        TempDir dir;
        MorvexImageCache::setFolderForTesting(dir.filePath(QStringLiteral("morvex_images")));
        waitTask(UlvoArmedImageCache::load(dir.path()));
        constexpr int kSeeds = 40;
        // All seeds are started before the first one is waited for, so that their index updates
        // can overlap.
        std::vector<QCoro::Task<void>> seeds;
        for (int i = 0; i < kSeeds; ++i)
            seeds.push_back(MorvexImageCache::seed(QStringLiteral("https://h/p%1.png").arg(i),
                                                   QByteArray(4096, char('a' + i % 26)),
                                                   QStringLiteral("image/png")));
        for (QCoro::Task<void> &t : seeds)
            waitTask(std::move(t));

        // Lookups must now go through the index on disk, where an update overwritten by another
        // seed would show up as a missing entry.
        MorvexImageCache::resetForTesting();
        for (int i = 0; i < kSeeds; ++i) {
            const QString url = QStringLiteral("https://h/p%1.png").arg(i);
            const auto file = MorvexImageCache::cachedFile(url);
            QVERIFY2(file, qPrintable(url));
            // The fill letter follows from the number: 0 gives 'a', 25 gives 'z', 26 gives 'a'
            // again. A file with a neighbour's bytes would be noticed.
            QCOMPARE(readWholeFile(*file), QByteArray(4096, char('a' + i % 26)));
            QVERIFY(UlvoArmedImageCache::contains(url));
        }
    }

    // A link in place of the cache folder could send the files somewhere else, so the cache treats
    // it as having no folder at all.
    void cacheRefusesAFolderThatIsALink()
    {
        TempDir dir;
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("elsewhere"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")),
                            dir.filePath(QStringLiteral("morvex_images"))));
        MorvexImageCache::setFolderForTesting(dir.filePath(QStringLiteral("morvex_images")));
        QVERIFY(MorvexImageCache::folder().isEmpty());
        // Storing without a folder must end quietly, without an exception.
        waitTask(MorvexImageCache::seed(QStringLiteral("https://h/a"), "x", std::nullopt));
        // Looks at the link's target, because that is where a write through the link would end up.
        QVERIFY(QDir(dir.filePath(QStringLiteral("elsewhere"))).isEmpty());
    }

    // The expected values for the first two rows are those of the 32-bit FNV-1a hash, as eight hex
    // digits. Thumbnails are named by this key, so a changed hash would no longer find them.
    void thumbnailKey_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("key");
        QTest::newRow("empty") << QString() << "811c9dc5";
        QTest::newRow("a") << "a"
                           << "e40c292c";
        // Over UTF-16 code units (UTF-8 bytes would give 038964ce).
        QTest::newRow("non-ascii") << QStringLiteral("https://x/\u00e9.mp4") << "c84a4ad7";
        // One character outside the basic plane, stored by QString as two UTF-16 units; both are
        // hashed, one after the other.
        QTest::newRow("surrogate pair") << QString::fromUtf8("\xF0\x9F\x98\x80") << "cb31c4b8";
    }
    void thumbnailKey()
    {
        QFETCH(QString, source);
        QFETCH(QString, key);
        QCOMPARE(VideoThumbnailService::key(source), key);
    }

    // A null array means the file is not created, while QByteArray("") is empty but not null and
    // creates a file of no bytes. An empty file counts as missing on both sides: it is not copied
    // and does not protect the target.
    void alias_data()
    {
        QTest::addColumn<QByteArray>("oldBytes"); // null: no old file
        QTest::addColumn<QByteArray>("newBytes"); // null: no new file
        QTest::addColumn<QByteArray>("expected"); // null: no new file afterwards
        QTest::newRow("copied") << QByteArray("JPEG") << QByteArray() << QByteArray("JPEG");
        QTest::newRow("old missing") << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("old empty") << QByteArray("") << QByteArray() << QByteArray();
        QTest::newRow("new present stays")
            << QByteArray("JPEG") << QByteArray("MINE") << QByteArray("MINE");
        QTest::newRow("empty new replaced")
            << QByteArray("JPEG") << QByteArray("") << QByteArray("JPEG");
    }
    void alias()
    {
        QFETCH(QByteArray, oldBytes);
        QFETCH(QByteArray, newBytes);
        QFETCH(QByteArray, expected);
        TempDir dir;
        VideoThumbnailService::setFolderForTesting(dir.filePath(QStringLiteral("video_thumbs")));
        const QString oldSource = QStringLiteral("/tmp/morvex_up_1_clip.mp4");
        const QString newSource = QStringLiteral("https://h/share/clip.mp4");
        const QString oldFile = waitTask(VideoThumbnailService::fileFor(oldSource));
        const QString newFile = waitTask(VideoThumbnailService::fileFor(newSource));
        QCOMPARE(QFileInfo(newFile).fileName(),
                 VideoThumbnailService::key(newSource) + QStringLiteral(".jpg"));
        // isNull(), not isEmpty(), so that rows with an empty file really get one.
        if (!oldBytes.isNull())
            writeFile(oldFile, oldBytes);
        if (!newBytes.isNull())
            writeFile(newFile, newBytes);
        auto job = std::make_shared<ThumbnailJob>();
        // Registered under the old source only, so finding the job under the new one later means
        // alias() carried it over.
        VideoThumbnailService::setInflight(oldSource, job);

        waitTask(VideoThumbnailService::alias(oldSource, newSource));
        // Where no thumbnail is expected, a missing file and an empty one are both accepted.
        if (expected.isNull())
            QVERIFY(!QFile::exists(newFile) || readWholeFile(newFile).isEmpty());
        else
            QCOMPARE(readWholeFile(newFile), expected);
        // The capture of the old source counts for the new one when the thumbnail was copied.
        const bool copied = !oldBytes.isEmpty() && newBytes.isEmpty();
        // The job follows only a copy that took place. With "MINE" already present, the new source
        // keeps its own thumbnail and gets no job.
        QCOMPARE(VideoThumbnailService::inflight(newSource) == job, copied);
    }

    // Equal or empty sources must do nothing. An empty string has a key of its own, so without the
    // check a copy could appear under that name and make two files.
    void aliasIgnoresEmptyAndEqualSources()
    {
        TempDir dir;
        VideoThumbnailService::setFolderForTesting(dir.filePath(QStringLiteral("video_thumbs")));
        const QString source = QStringLiteral("https://h/a.mp4");
        writeFile(waitTask(VideoThumbnailService::fileFor(source)), "JPEG");
        waitTask(VideoThumbnailService::alias(source, source));
        waitTask(VideoThumbnailService::alias(source, QString()));
        waitTask(VideoThumbnailService::alias(QString(), source));
        QCOMPARE(QDir(dir.filePath(QStringLiteral("video_thumbs"))).entryList(QDir::Files).size(),
                 1);
    }

    // The first result stands: the later nullopt neither replaces the path nor sends the signal
    // again.
    void thumbnailJobFinishesOnce()
    {
        ThumbnailJob job;
        QSignalSpy spy(&job, &ThumbnailJob::finished);
        job.finish(QStringLiteral("/a.jpg"));
        job.finish(std::nullopt);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(job.file(), std::optional<QString>(QStringLiteral("/a.jpg")));
    }

private:
    // One clock for all tests, never set back here: time runs on from one test to the next, so
    // tests rely on steps, not on absolute times.
    ManualScheduler m_clock;
};

// Needs no display: the tests work on files, timers and signals, for which a QCoreApplication is
// enough.
QTEST_GUILESS_MAIN(TstMediaHelpers)
#include "tst_media_helpers.moc"
