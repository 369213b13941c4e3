// Video thumbnails: file names by FNV-1a over UTF-16, one shared capture per source, at most
// two at a time, failures that stick, and real captures on libmpv of generated files.
#include "data/services/remote_media_cache.h"
#include "data/services/video_thumbnails.h"
#include "presentation/chat/media/video_thumbnail_capture.h"
#include "presentation/widgets/media_player.h"
#include "presentation/widgets/mpv_player.h"
#include "temp_dir.h"
#include "wait_task.h"

#include <QCoroFuture>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QProcess>
#include <QPromise>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThreadPool>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

// Holds every capture until the test lets it finish.
class GatedCapturer final : public VideoFrameCapturer {
public:
    QCoro::Task<QByteArray> capture(PlayableSource source, GuardedPtr<RemoteMediaCache>,
                                    QObject *) override
    {
        ++calls;
        uris << source.uri();
        auto gate = std::make_shared<QPromise<void>>();
        gate->start();
        gates << gate;
        co_await gate->future();
        co_return QByteArray(answer); // a copy: the answer serves every capture
    }
    void releaseAll()
    {
        for (auto &g : gates) {
            if (!g->future().isFinished())
                g->finish();
        }
    }
    int calls = 0;
    QStringList uris;
    QList<std::shared_ptr<QPromise<void>>> gates;
    QByteArray answer = QByteArray("\xff\xd8jpeg", 6);
};

// An independent reference: the hash written out here over the string's UTF-16 units.
QString referenceKey(const QString &s)
{
    quint32 h = 2166136261u;
    for (const char16_t unit : s.toStdU16String()) {
        h ^= unit;
        h *= 16777619u;
    }
    return QStringLiteral("%1").arg(h, 8, 16, QLatin1Char('0'));
}

bool ffmpeg(const QStringList &args)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        return false;
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            QStringList {"-hide_banner", "-loglevel", "error", "-y"} + args);
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

} // namespace

class TstVideoThumbnails : public QObject {
    Q_OBJECT

    TempDir m_dir;
    QString m_folder;

    std::optional<PlayableSource> localSource(const QString &path)
    {
        return PlayableSource::classify(path, true, {m_dir.path()});
    }

private Q_SLOTS:
    void init()
    {
        VideoThumbnails::resetForTesting();
        m_folder = m_dir.filePath(QStringLiteral("thumbs-%1").arg(QTest::currentTestFunction()));
        VideoThumbnailService::setFolderForTesting(m_folder);
    }
    void cleanup() { VideoThumbnails::setCapturerForTesting(nullptr); }

    void keys_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("key");
        QTest::newRow("empty") << ""
                               << "811c9dc5";
        QTest::newRow("a") << "a"
                           << "e40c292c";
        // UTF-16 units, not UTF-8 bytes (that would give 038964ce).
        QTest::newRow("non-ascii") << QStringLiteral("https://x/é.mp4") << "c84a4ad7";
        QTest::newRow("surrogate pair") << QStringLiteral("https://x/😀.mp4") << "5f030837";
    }
    void keys()
    {
        QFETCH(QString, source);
        QFETCH(QString, key);
        QCOMPARE(VideoThumbnailService::key(source), key);
        QCOMPARE(referenceKey(source), key);
    }

    void concurrentRequestsShareOneCapture()
    {
        GatedCapturer fake;
        VideoThumbnails::setCapturerForTesting(&fake);
        const QString video = m_dir.filePath("same.mp4");
        QFile(video).open(QIODevice::WriteOnly);
        auto first = VideoThumbnails::get(video, localSource(video));
        auto second = VideoThumbnails::get(video, localSource(video));
        QTRY_COMPARE(fake.calls, 1);
        fake.releaseAll();
        const auto a = waitTask(std::move(first));
        const auto b = waitTask(std::move(second));
        QVERIFY(a);
        QCOMPARE(a, b);
        QCOMPARE(QFileInfo(*a).fileName(), VideoThumbnailService::key(video) + ".jpg");
        QFile f(*a);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), fake.answer);
        // Found on disk from now on: no capture.
        QCOMPARE(waitTask(VideoThumbnails::get(video, localSource(video))), a);
        QCOMPARE(fake.calls, 1);
    }

    void atMostTwoAtATime()
    {
        GatedCapturer fake;
        VideoThumbnails::setCapturerForTesting(&fake);
        std::vector<QCoro::Task<std::optional<QString>>> tasks;
        for (int i = 0; i < 4; ++i) {
            const QString v = m_dir.filePath(QStringLiteral("v%1.mp4").arg(i));
            QFile(v).open(QIODevice::WriteOnly);
            tasks.push_back(VideoThumbnails::get(v, localSource(v)));
        }
        QTRY_COMPARE(fake.calls, 2);
        QTest::qWait(50);
        QCOMPARE(fake.calls, 2);
        QCOMPARE(VideoThumbnails::capturesRunningForTesting(), 2);
        fake.gates[0]->finish();
        QTRY_COMPARE(fake.calls, 3);
        fake.releaseAll();
        QTRY_COMPARE(fake.calls, 4);
        fake.releaseAll();
        for (auto &t : tasks)
            QVERIFY(waitTask(std::move(t)));
        QCOMPARE(VideoThumbnails::capturesRunningForTesting(), 0);
    }

    void aFailureSticksForTheProcess()
    {
        GatedCapturer fake;
        fake.answer.clear();
        VideoThumbnails::setCapturerForTesting(&fake);
        const QString video = m_dir.filePath("broken.mp4");
        QFile(video).open(QIODevice::WriteOnly);
        auto first = VideoThumbnails::get(video, localSource(video));
        QTRY_COMPARE(fake.calls, 1);
        fake.releaseAll();
        QCOMPARE(waitTask(std::move(first)), std::nullopt);
        QCOMPARE(waitTask(VideoThumbnails::get(video, localSource(video))), std::nullopt);
        QCOMPARE(fake.calls, 1);
        // Without a way to play it there is no capture at all.
        QCOMPARE(waitTask(VideoThumbnails::get(QStringLiteral("/not/ours.mp4"), std::nullopt)),
                 std::nullopt);
        QCOMPARE(fake.calls, 1);
    }

    // A peer's video is captured only where its media may be fetched: never without the media
    // cache's policy, never at an address the policy refuses (checked before any connection).
    void remoteCapturesFollowTheFetchPolicy()
    {
        GatedCapturer fake;
        VideoThumbnails::setCapturerForTesting(&fake);
        RemoteMediaCache standard;
        const QString privateUrl = QStringLiteral("http://10.1.2.3/v.mp4");
        const QString loopbackUrl = QStringLiteral("http://127.0.0.1:9/v.mp4");
        QCOMPARE(waitTask(VideoThumbnails::get(
                     privateUrl, PlayableSource::classify(privateUrl, false, {}), &standard)),
                 std::nullopt);
        QCOMPARE(waitTask(VideoThumbnails::get(
                     loopbackUrl, PlayableSource::classify(loopbackUrl, false, {}), nullptr)),
                 std::nullopt);
        QCOMPARE(fake.calls, 0);
        RemoteMediaCache loopback(FetchPolicy::allowingLoopback());
        const QString allowed = QStringLiteral("http://127.0.0.1:9/w.mp4");
        auto request =
            VideoThumbnails::get(allowed, PlayableSource::classify(allowed, false, {}), &loopback);
        QTRY_COMPARE(fake.calls, 1);
        fake.releaseAll();
        QVERIFY(waitTask(std::move(request)));
    }

    void anEmptyFileCountsAsMissing()
    {
        GatedCapturer fake;
        VideoThumbnails::setCapturerForTesting(&fake);
        const QString video = m_dir.filePath("zero.mp4");
        QFile(video).open(QIODevice::WriteOnly);
        const QString file = waitTask(VideoThumbnailService::fileFor(video));
        QFile(file).open(QIODevice::WriteOnly); // 0 bytes
        auto t = VideoThumbnails::get(video, localSource(video));
        QTRY_COMPARE(fake.calls, 1);
        fake.releaseAll();
        QCOMPARE(waitTask(std::move(t)), std::optional(file));
        QCOMPARE(QFileInfo(file).size(), fake.answer.size());
    }

    void realCaptureOfAGeneratedVideo()
    {
        const QString video = m_dir.filePath("clip.mp4");
        if (!ffmpeg({"-f", "lavfi", "-i", "testsrc=size=96x64:rate=10", "-t", "2", "-pix_fmt",
                     "yuv420p", video}))
            QSKIP("ffmpeg is not available");
        // The player starts slowly in a sanitizer build on a loaded machine.
        VideoThumbnails::setPatienceForTesting(std::chrono::minutes(2), std::chrono::minutes(2));
        const auto file = waitTask(VideoThumbnails::get(video));
        QVERIFY(file);
        QCOMPARE(QFileInfo(*file).fileName(), VideoThumbnailService::key(video) + ".jpg");
        QImage img;
        QVERIFY(img.load(*file, "JPEG"));
        QCOMPARE(img.size(), QSize(96, 64));
    }

    // A remote video whose server never answers: at the capture limit the player is stopped
    // and freed (its connection closes then, not at the player's own network time-out), and
    // the slot is free again.
    void captureThatRunsOutOfTimeFreesItsPlayer()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QList<QPointer<QTcpSocket>> peers;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *s = server.nextPendingConnection())
                peers << s; // read nothing, answer nothing
        });
        const QString url =
            QStringLiteral("http://127.0.0.1:%1/stalled.mp4").arg(server.serverPort());
        const std::optional<PlayableSource> remote = PlayableSource::classify(url, false, {});
        QVERIFY(remote);
        RemoteMediaCache cache(FetchPolicy::allowingLoopback());
        cache.setFolderForTest(m_dir.filePath("stalled-cache"));
        QElapsedTimer clock;
        clock.start();
        auto request = VideoThumbnails::get(url, remote, &cache);
        QTRY_VERIFY_WITH_TIMEOUT(!peers.isEmpty(), 5000);
        QCOMPARE(waitTask(std::move(request)), std::nullopt);
        QVERIFY(clock.elapsed() >= 9000);
        QCOMPARE(VideoThumbnails::capturesRunningForTesting(), 0);
        const auto closed = [&] {
            for (const QPointer<QTcpSocket> &p : peers) {
                if (p && p->state() == QAbstractSocket::ConnectedState)
                    return false;
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(closed(), 3000);
        QVERIFY(clock.elapsed() < 15000);
    }

    // The media cache goes (its owner signed out) while the player still waits for a remote
    // video that will not open: the capture falls back to nothing instead of asking the
    // cache for a download.
    void aCacheThatGoesDuringACaptureIsLeftAlone()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QList<QPointer<QTcpSocket>> peers;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *s = server.nextPendingConnection())
                peers << s;
        });
        const QString url = QStringLiteral("http://127.0.0.1:%1/gone.mp4").arg(server.serverPort());
        auto cache = std::make_unique<RemoteMediaCache>(FetchPolicy::allowingLoopback());
        cache->setFolderForTest(m_dir.filePath("gone-cache"));
        auto request =
            VideoThumbnails::get(url, PlayableSource::classify(url, false, {}), cache.get());
        QTRY_VERIFY_WITH_TIMEOUT(!peers.isEmpty(), 5000);
        cache.reset();
        // The player's request fails now; the download it would fall back to has no cache.
        for (const QPointer<QTcpSocket> &p : peers) {
            if (p)
                p->abort();
        }
        server.close();
        QCOMPARE(waitTask(std::move(request)), std::nullopt);
        QCOMPARE(VideoThumbnails::capturesRunningForTesting(), 0);
    }

    // A small file whose video is far larger than any player decodes: no picture, no frame
    // decoded at full size, and the refusal is remembered across a restart.
    void aVideoTooLargeIsRefusedAndRemembered()
    {
        const QString video = m_dir.filePath("huge.mp4");
        // 4000 × 4000: twice the pixel limit, and quick to make.
        if (!ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=4000x4000:r=1", "-frames:v", "1", "-c:v",
                     "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", video}))
            QSKIP("ffmpeg is not available");
        VideoThumbnails::setPatienceForTesting(std::chrono::minutes(2), std::chrono::minutes(2));
        QCOMPARE(waitTask(VideoThumbnails::get(video)), std::nullopt);
        QCOMPARE(VideoThumbnails::capturesStartedForTesting(), 1);

        // The next start of the program.
        VideoThumbnails::resetForTesting();
        VideoThumbnailService::setFolderForTesting(m_folder);
        GatedCapturer fake;
        VideoThumbnails::setCapturerForTesting(&fake);
        QCOMPARE(waitTask(VideoThumbnails::get(video)), std::nullopt);
        QCOMPARE(fake.calls, 0);
        QCOMPARE(VideoThumbnails::capturesStartedForTesting(), 0);
    }

    // The inline and full-window players refuse it too, without falling back to a download.
    void playersRefuseAVideoTooLarge_data()
    {
        QTest::addColumn<QString>("size");
        QTest::addColumn<bool>("opens");
        QTest::newRow("4000x4000") << "4000x4000" << false;
        QTest::newRow("4 Mpx") << "2560x1600" << true;
    }
    void playersRefuseAVideoTooLarge()
    {
        QFETCH(QString, size);
        QFETCH(bool, opens);
        const QString video = m_dir.filePath(QStringLiteral("play-%1.mp4").arg(size));
        if (!ffmpeg({"-f", "lavfi", "-i", QStringLiteral("color=c=red:s=%1:r=1").arg(size),
                     "-frames:v", "1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                     "yuv420p", video}))
            QSKIP("ffmpeg is not available");
        const auto source = localSource(video);
        QVERIFY(source);
        MediaPlayerOptions options;
        options.muted = true;
        options.videoOutput = true;
        LazyMkPlayer lazy(options);
        bool refused = false;
        waitTask([&]() -> QCoro::Task<void> {
            try {
                co_await lazy.open(*source);
            } catch (const MediaRefusedError &) {
                refused = true;
            } catch (const MediaPlayerError &) { }
        }());
        QCOMPARE(refused, !opens);
        QCOMPARE(bool(lazy.player()), opens);
    }

    // A large video's picture is scaled down by the player before it is kept.
    void aLargeVideoGivesAScaledPicture()
    {
        const QString video = m_dir.filePath("wide.mp4");
        if (!ffmpeg({"-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=10", "-t", "1", "-pix_fmt",
                     "yuv420p", video}))
            QSKIP("ffmpeg is not available");
        VideoThumbnails::setPatienceForTesting(std::chrono::minutes(2), std::chrono::minutes(2));
        const auto file = waitTask(VideoThumbnails::get(video));
        QVERIFY(file);
        QImage img;
        QVERIFY(img.load(*file, "JPEG"));
        QCOMPARE(img.size(), QSize(640, 360));
    }

    // A player may go at any point of a load: while the file's options are set, while its
    // header is read at the hook, or once it has loaded. What was in flight for it is dropped.
    // With the workers all taken, the player goes while its work waits for one.
    void aPlayerGoneDuringItsLoadLetsGo_data()
    {
        QTest::addColumn<bool>("videoOutput");
        QTest::addColumn<int>("afterMs");
        QTest::addColumn<bool>("workersBusy");
        for (const bool out : {true, false}) {
            const char *kind = out ? "inline" : "still";
            QTest::addRow("%s, workers busy", kind) << out << 5 << true;
            for (const int ms : {0, 1, 5, 20, 80})
                QTest::addRow("%s, gone after %d ms", kind, ms) << out << ms << false;
        }
    }
    void aPlayerGoneDuringItsLoadLetsGo()
    {
        QFETCH(bool, videoOutput);
        QFETCH(int, afterMs);
        QFETCH(bool, workersBusy);
        const QString video = m_dir.filePath("gone.mp4");
        if (!QFile::exists(video) &&
            !ffmpeg({"-f", "lavfi", "-i", "testsrc=size=1280x720:rate=10", "-t", "1", "-pix_fmt",
                     "yuv420p", video}))
            QSKIP("ffmpeg is not available");
        const auto source = localSource(video);
        QVERIFY(source);
        MediaPlayerOptions options;
        options.muted = true;
        options.videoOutput = videoOutput;
        options.decodeVideo = true;
        auto *player = new MpvPlayer(options);
        QPointer<MpvPlayer> alive(player);
        // A first load starts libmpv, so that the second reaches it at once.
        bool failed = false;
        waitTask([&]() -> QCoro::Task<void> {
            try {
                co_await player->open(*source);
            } catch (const MediaPlayerError &) {
                failed = true;
            }
        }());
        QVERIFY(!failed);
        QVERIFY(player->isLoaded());
        bool closed = false;
        auto reopening = [&]() -> QCoro::Task<void> {
            try {
                co_await player->open(*source);
            } catch (const MediaPlayerError &) {
                closed = true;
            }
        };
        QThreadPool *pool = QThreadPool::globalInstance();
        QSemaphore release;
        QSemaphore held;
        if (workersBusy) {
            for (int i = 0; i < pool->maxThreadCount(); ++i)
                pool->start([&] {
                    held.release();
                    release.acquire();
                });
            held.acquire(pool->maxThreadCount());
        }
        auto task = reopening();
        QTest::qWait(afterMs);
        const bool loadedBefore = player->isLoaded();
        delete player;
        // The workers are let go first: a load that still waited for one would never end.
        release.release(workersBusy ? pool->maxThreadCount() : 0);
        waitTask(std::move(task));
        pool->waitForDone(60000);
        QVERIFY(!alive);
        // A load not over when the player went fails with it.
        QVERIFY(loadedBefore || closed);
        // Late answers of the worker and of libmpv find nothing to touch.
        QTest::qWait(200);
    }

    void audioOnlyGivesNone()
    {
        const QString audio = m_dir.filePath("tone.m4a");
        if (!ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", audio}))
            QSKIP("ffmpeg is not available");
        QCOMPARE(waitTask(VideoThumbnails::get(audio)), std::nullopt);
    }
};

QTEST_MAIN(TstVideoThumbnails)
#include "tst_video_thumbnails.moc"
