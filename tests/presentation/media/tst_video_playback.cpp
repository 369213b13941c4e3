// Video bubbles on the real libmpv player, offscreen through its software renderer: a generated
// clip streams over loopback HTTP and seeks, a file that will not stream plays from its
// download, files that cannot play become chips, and the download that stands in for a stream
// stops at its cap.
#include "data/services/remote_media_cache.h"
#include "data/services/video_thumbnails.h"
#include "loopback_https.h"
#include "presentation/chat/media/ulvo_file_attachment.h"
#include "presentation/chat/media/ulvo_video_message.h"
#include "presentation/chat/media/ulvo_video_controls.h"
#include "presentation/chat/media/ulvo_video_popup.h"
#include "presentation/chat/media/video_controller.h"
#include "presentation/chat/media/video_thumbnail_capture.h"
#include "presentation/chat/message_row_context.h"
#include "presentation/media/media_test_support.h"
#include "presentation/widgets/mpv_player.h"
#include "temp_dir.h"

#include <QDir>
#include <QStandardPaths>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

class TstVideoPlayback : public QObject {
    Q_OBJECT

    TempDir dir_;
    MediaHttpServer server_;
    std::unique_ptr<RemoteMediaCache> cache_;
    UlvoMessageRowContext context_;
    QStringList opened_;
    QString cacheFolder_;
    QString clip_;

    struct Bubble {
        std::unique_ptr<QWidget> host;
        UlvoVideoMessage *video = nullptr;
    };

    Bubble bubble(const QString &url, bool outgoing = false)
    {
        Bubble b;
        b.host = std::make_unique<QWidget>();
        b.host->resize(440, 300);
        UlvoVideoMessage::Inputs in;
        in.url = url;
        in.mime = QStringLiteral("video/mp4");
        in.outgoing = outgoing;
        b.video = new UlvoVideoMessage(in, &context_, b.host.get());
        b.video->setGeometry(10, 10, 400, b.video->heightForWidth(400));
        b.host->show();
        return b;
    }

    // What the cache folder holds, other than its URL tags.
    QStringList cachedFiles() const
    {
        return QDir(cacheFolder_).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        MpvPlayer::setAudioOutputOverride(QStringLiteral("null"));
        QVERIFY(dir_.isValid());
        clip_ = dir_.filePath("clip.mp4");
        const QString tail = dir_.filePath("tail.mp4");
        // Made once for the whole run: three seconds of the test pattern.
        QVERIFY2(makeTestVideo(clip_, 3, true), "ffmpeg (a test dependency) is needed");
        // Larger than what the player keeps of a stream, so that reaching the index at its end
        // needs a seek the server cannot answer.
        QVERIFY(makeTestVideo(tail, 3, false, QStringLiteral("320x240"), true));
        server_.set("/clip.mp4", {readAll(clip_), "video/mp4", true});
        server_.set("/tail.mp4", {readAll(tail), "video/mp4", false});
        QByteArray garbage(64 * 1024, '\0');
        for (int i = 0; i < garbage.size(); ++i)
            garbage[i] = char((i * 7919) % 251);
        server_.set("/corrupt.mp4", {garbage, "video/mp4", true});
        QVERIFY(writeAll(dir_.filePath("own-corrupt.mp4"), garbage));
        // Never a video; far more than the cap of a download nobody asked for.
        MediaHttpServer::Entry endless;
        endless.endless = 300LL * 1024 * 1024;
        server_.set("/endless.mp4", endless);

        // Files that name other files: a redirect, a playlist and a stream's segment list.
        MediaHttpServer::Entry hop;
        hop.status = 302;
        hop.headers = "Location: " + server_.url("/hop-target.mp4").toUtf8() + "\r\n";
        server_.set("/hop.mp4", hop);
        server_.set("/hop-target.mp4", {readAll(clip_), "video/mp4", true});
        server_.set("/list.m3u",
                    {server_.url("/list-target.mp4").toUtf8() + '\n', "audio/x-mpegurl", true});
        server_.set("/list-target.mp4", {readAll(clip_), "video/mp4", true});
        server_.set("/stream.m3u8",
                    {"#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:3.0,\n" +
                         server_.url("/segment.ts").toUtf8() + "\n#EXT-X-ENDLIST\n",
                     "application/vnd.apple.mpegurl", true});
        server_.set("/segment.ts", {readAll(clip_), "video/mp2t", true});

        cacheFolder_ = dir_.filePath("media_playback");
        cache_ = std::make_unique<RemoteMediaCache>(FetchPolicy::allowingLoopback());
        cache_->setFolderForTest(cacheFolder_);
        context_.mediaCache = cache_.get();
        context_.ownMediaFolders = {dir_.path()};
        context_.openAttachmentUrl = [this](const QString &url, const std::optional<QString> &,
                                            bool) { opened_ << url; };
        VideoThumbnailService::setFolderForTesting(dir_.filePath("video_thumbs"));
    }

    void init() { opened_.clear(); }

    // Plays inline, draws real frames, and seeks to the middle from the seek bar.
    void streamsAndSeeks()
    {
        Bubble b = bubble(server_.url("/clip.mp4"));
        UlvoVideoMessage *v = b.video;
        QVERIFY(!v->player());
        v->toggle();
        QVERIFY(v->loading());
        QTRY_VERIFY_WITH_TIMEOUT(v->player() && v->player()->position() >= 0.5, 5000);
        QVERIFY(v->controller());
        QVERIFY(v->playing());
        QVERIFY(!v->failed());
        QTRY_VERIFY_WITH_TIMEOUT(v->controller()->hasFrame(), 5000);
        // Frames are made for the bubble's box: the 160x120 clip is not blown up.
        QCOMPARE(v->player()->frame().size(), QSize(160, 120));
        // The picture is the test pattern, not black.
        const QImage shot = v->grab(v->frameRect().toRect()).toImage();
        const QColor middle = shot.pixelColor(shot.width() / 2, shot.height() / 4);
        QVERIFY2(middle.lightness() > 40, qPrintable(middle.name()));
        QTRY_VERIFY_WITH_TIMEOUT(v->duration() > 2.5, 5000);
        QVERIFY(v->stripShown());

        // Pause, then taps on the bar: at its start (so that where the pause left it does not
        // count as landed), then at half its width, which seeks to the middle.
        QTest::mouseClick(v->playControl(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!v->playing(), 5000);
        VideoSeekBar *bar = v->seekBar();
        QVERIFY(bar->seekEnabled());
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(0, bar->height() / 2));
        QTRY_VERIFY_WITH_TIMEOUT(v->player()->position() < 0.3, 5000);
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() / 2));
        QTRY_VERIFY2_WITH_TIMEOUT(qAbs(v->player()->position() - 1.5) <= 0.5,
                                  qPrintable(QString::number(v->player()->position())), 5000);
        QVERIFY(!v->playing());
        QVERIFY(!v->dragValue());

        // The full-window view shares the player and leaves it as it was when it closes.
        MediaPlayer *shared = v->player();
        v->openPopup();
        QTRY_VERIFY(v->popup());
        QCOMPARE(v->popup()->player(), shared);
        QTRY_VERIFY_WITH_TIMEOUT(v->popup()->controller()->hasFrame(), 5000);
        QVERIFY(v->popup()->playOverlay()->isVisible());
        QTest::mouseClick(v->popup()->closeControl(), Qt::LeftButton);
        QTRY_VERIFY(!v->popup());
        QCOMPARE(v->player(), shared);
        QVERIFY(!v->playing());
        QCOMPARE(server_.requestsFor("/clip.mp4") > 0, true);
        QVERIFY(cachedFiles().isEmpty());
    }

    // No byte ranges and the index at the end: the player cannot stream it, so the download
    // plays.
    void aFileThatWillNotStreamPlaysFromItsDownload()
    {
        Bubble b = bubble(server_.url("/tail.mp4"));
        b.video->toggle();
        QTRY_VERIFY_WITH_TIMEOUT(b.video->player() && b.video->player()->position() >= 0.5, 10000);
        QVERIFY(!b.video->failed());
        QCOMPARE(cachedFiles().size(), 1);
        QCOMPARE(QFileInfo(QDir(cacheFolder_).filePath(cachedFiles().first())).size(),
                 QFileInfo(dir_.filePath("tail.mp4")).size());
        QVERIFY(server_.requestsFor("/tail.mp4") >= 2); // the stream, then the download
    }

    // Over TLS the player checks certificates itself: one it cannot check (the test's own
    // authority is known to the process's downloads only) is never streamed unchecked; the
    // download, which checks it, plays.
    void anUncheckedCertificateIsNotStreamed()
    {
        LoopbackHttpsServer https;
        QVERIFY(https.start(dir_.path()));
        const QByteArray clip = readAll(clip_);
        https.answer = [clip](QSslSocket &socket, const HttpRequest &) {
            LoopbackHttpsServer::reply(socket,
                                       "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n"
                                       "Content-Length: " +
                                           QByteArray::number(clip.size()) +
                                           "\r\nConnection: close\r\n\r\n" + clip);
        };
        RemoteMediaCache cache(FetchPolicy::allowingLoopback());
        cache.setFolderForTest(dir_.filePath("tls-cache"));
        UlvoMessageRowContext tls = context_;
        tls.mediaCache = &cache;
        auto host = std::make_unique<QWidget>();
        auto *video = new UlvoVideoMessage(
            {https.url("/clip.mp4"), QStringLiteral("video/mp4"), false, false, {}}, &tls,
            host.get());
        video->setGeometry(0, 0, 400, 240);
        host->show();
        video->toggle();
        QTRY_VERIFY_WITH_TIMEOUT(video->player() && video->player()->position() >= 0.3, 10000);
        // Every request that got an answer is the download's (the player's handshakes fail).
        QCOMPARE(https.requests.size(), 1);
        QCOMPARE(QDir(dir_.filePath("tls-cache")).entryList(QDir::Files).size(), 1);
    }

    // The player opens the one URL the fetch policy passed and nothing that file names: a
    // redirect is followed by the download alone (which checks each hop), and a playlist or a
    // segment list plays nothing they list.
    void thePlayerOpensNothingAFileNames_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<bool>("plays");
        QTest::newRow("redirect") << QByteArray("/hop.mp4") << QByteArray("/hop-target.mp4")
                                  << true;
        QTest::newRow("playlist") << QByteArray("/list.m3u") << QByteArray("/list-target.mp4")
                                  << false;
        QTest::newRow("segment list")
            << QByteArray("/stream.m3u8") << QByteArray("/segment.ts") << false;
    }
    void thePlayerOpensNothingAFileNames()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, target);
        QFETCH(bool, plays);
        Bubble b = bubble(server_.url(QString::fromLatin1(path)));
        b.video->toggle();
        if (plays) {
            QTRY_VERIFY_WITH_TIMEOUT(b.video->player() && b.video->player()->position() >= 0.3,
                                     10000);
            // Only the download reached the target: the player asks for byte ranges.
            QVERIFY(server_.requestsFor(target) >= 1);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(b.video->failed(), 15000);
            QCOMPARE(server_.requestsFor(target), 0);
        }
        QVERIFY(server_.rangeRequestsFor(path) >= 1);
        QCOMPARE(server_.rangeRequestsFor(target), 0);
    }

    void filesThatCannotPlayBecomeChips_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("outgoing");
        QTest::addColumn<QByteArray>("path"); // on the server: no request for an own file
        QTest::newRow("remote") << QStringLiteral("/corrupt.mp4") << false
                                << QByteArray("/corrupt.mp4");
        QTest::newRow("own file") << QStringLiteral("own-corrupt.mp4") << true
                                  << QByteArray("/own-corrupt.mp4");
    }
    void filesThatCannotPlayBecomeChips()
    {
        QFETCH(QString, url);
        QFETCH(bool, outgoing);
        QFETCH(QByteArray, path);
        const QString source = outgoing ? dir_.filePath(url) : server_.url(url);
        const QStringList before = cachedFiles();
        Bubble b = bubble(source, outgoing);
        b.video->toggle();
        QTRY_VERIFY_WITH_TIMEOUT(b.video->failed(), 15000);
        auto *chip = qobject_cast<UlvoFileAttachmentChip *>(b.video->fallbackChip());
        QVERIFY(chip && chip->isVisible() && !chip->inert());
        QCOMPARE(b.video->heightForWidth(400), UlvoFileAttachmentChip::kHeight);
        QVERIFY(!b.video->player());
        QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
        QCOMPARE(opened_, QStringList {source});
        if (outgoing)
            QCOMPARE(server_.requestsFor(path), 0);
        // The garbage is small: its download was tried and kept, and it still did not play.
        QVERIFY(cachedFiles().size() >= before.size());
    }

    // A "video" that never ends: streaming fails, the download stops at the cap (lowered here
    // from its 200 MB, so that the case stays short), and the bubble is a chip; nothing of it
    // stays in the cache.
    void theDownloadStopsAtTheCap()
    {
        constexpr qint64 cap = 16LL * 1024 * 1024;
        RemoteMediaCache cache(FetchPolicy::allowingLoopback());
        const QString folder = dir_.filePath("capped-cache");
        cache.setFolderForTest(folder);
        cache.setAutomaticMaxBytesForTest(cap);
        UlvoMessageRowContext capped = context_;
        capped.mediaCache = &cache;
        auto host = std::make_unique<QWidget>();
        auto *video = new UlvoVideoMessage(
            {server_.url("/endless.mp4"), QStringLiteral("video/mp4"), false, false, {}}, &capped,
            host.get());
        video->setGeometry(0, 0, 400, 240);
        host->show();
        video->toggle();
        QTRY_VERIFY_WITH_TIMEOUT(video->failed(), 60000);
        const qint64 sent = server_.sentFor("/endless.mp4");
        // One download up to the cap, shared by playback and the still picture, and what the
        // players read while probing; never the whole answer.
        QVERIFY2(sent > cap && sent < cap + 48LL * 1024 * 1024, qPrintable(QString::number(sent)));
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
    }

    // The still picture of a video is taken by the real player and shown under the orb.
    void showsItsStillPicture()
    {
        VideoThumbnails::resetForTesting();
        VideoThumbnails::setPatienceForTesting(std::chrono::seconds(120), std::chrono::seconds(8));
        VideoThumbnailService::setFolderForTesting(dir_.filePath("thumbs-still"));
        Bubble b = bubble(clip_, true);
        QTRY_VERIFY_WITH_TIMEOUT(b.video->hasThumbnail(), 30000);
        QCOMPARE(b.video->veilAlpha(), 0.22);
        QVERIFY(b.video->playOverlay()->isVisible());
        QVERIFY(!b.video->player());
        VideoThumbnails::resetForTesting();
    }
};

QTEST_MAIN(TstVideoPlayback)
#include "tst_video_playback.moc"
