// The video bubble: its decisions (time, seek, strip, veil, frame sizes) and its state machine
// over a scripted player, with the real media cache on loopback HTTP: the fallback to a
// download, the chip, the full-window view, errors after playing, the seek bar, the position
// throttle and a change of URL.
#include "data/services/remote_media_cache.h"
#include "data/services/video_thumbnails.h"
#include "manual_scheduler.h"
#include "presentation/chat/media/ulvo_attachment_preview.h"
#include "presentation/chat/media/ulvo_file_attachment.h"
#include "presentation/chat/media/ulvo_video_message.h"
#include "presentation/chat/media/ulvo_video_controls.h"
#include "presentation/chat/media/ulvo_video_popup.h"
#include "presentation/chat/media/video_controller.h"
#include "presentation/chat/media/video_thumbnail_capture.h"
#include "presentation/chat/message_row_context.h"
#include "presentation/media/media_test_support.h"
#include "presentation/theme/motion.h"
#include "presentation/widgets/screen_awake.h"
#include "presentation/widgets/ulvo_spinner.h"
#include "temp_dir.h"
#include "wait_task.h"

#include <QBuffer>
#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

using FrameBoxes = QList<QPair<QSize, VideoFit>>;

namespace {

// No still pictures are taken here: the capture answers at once with none.
class NoCapture final : public VideoFrameCapturer {
public:
    QCoro::Task<QByteArray> capture(PlayableSource, GuardedPtr<RemoteMediaCache>,
                                    QObject *) override
    {
        ++calls;
        co_return QByteArray();
    }
    int calls = 0;
};

QByteArray videoJpegOf(QColor color)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

} // namespace

// The desktop's screen saver on a private bus: it hands out cookies and lists the ones held.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QList<uint> held;
    QStringList reasons;

public slots:
    uint Inhibit(const QString &, const QString &reason)
    {
        held.append(++next_);
        reasons.append(reason);
        return next_;
    }
    void UnInhibit(uint cookie) { held.removeAll(cookie); }

private:
    uint next_ = 0;
};

class TstVideoMessage : public QObject {
    Q_OBJECT

    TempDir dir_;
    MediaHttpServer server_;
    std::unique_ptr<RemoteMediaCache> cache_;
    std::shared_ptr<FakePlayer::Script> script_;
    ManualScheduler clock_;
    UlvoMessageRowContext context_;
    NoCapture capture_;
    QStringList opened_;
    int folder_ = 0;

    struct Bubble {
        std::unique_ptr<QWidget> host;
        UlvoVideoMessage *video = nullptr;
    };

    Bubble bubble(const QString &url, bool outgoing = false)
    {
        Bubble b;
        b.host = std::make_unique<QWidget>();
        b.host->resize(440, 300);
        b.video = new UlvoVideoMessage({url, QStringLiteral("video/mp4"), outgoing, false, {}},
                                       &context_, b.host.get());
        b.video->setGeometry(10, 10, 400, b.video->heightForWidth(400));
        b.host->show();
        return b;
    }

    QString cachePathOf(const QString &url) const
    {
        return QUrl::fromLocalFile(dir_.filePath(QStringLiteral("cache-%1/").arg(folder_)) +
                                   RemoteMediaCache::key(url) + QStringLiteral(".mp4"))
            .toString(QUrl::FullyEncoded);
    }

    FakePlayer *lastPlayer() const
    {
        return script_->made.isEmpty() ? nullptr : script_->made.last().data();
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        server_.set("/v.mp4", {QByteArray(4096, 'v'), "video/mp4", true});
        VideoThumbnails::setCapturerForTesting(&capture_);
    }

    void init()
    {
        // A fresh cache folder and player script for every case.
        ++folder_;
        cache_ = std::make_unique<RemoteMediaCache>(FetchPolicy::allowingLoopback());
        cache_->setFolderForTest(dir_.filePath(QStringLiteral("cache-%1").arg(folder_)));
        script_ = std::make_shared<FakePlayer::Script>();
        context_ = {};
        context_.mediaCache = cache_.get();
        context_.ownMediaFolders = {dir_.path()};
        context_.makePlayer = FakePlayer::factory(script_);
        context_.scheduler = &clock_;
        opened_.clear();
        capture_.calls = 0;
        context_.openAttachmentUrl = [this](const QString &url, const std::optional<QString> &,
                                            bool) { opened_ << url; };
        VideoThumbnails::resetForTesting();
        VideoThumbnailService::setFolderForTesting(
            dir_.filePath(QStringLiteral("thumbs-%1").arg(folder_)));
    }

    // --- Decisions -------------------------------------------------------------------------

    void timeTexts_data()
    {
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("duration");
        QTest::addColumn<QString>("text");
        QTest::newRow("5 s, no length yet") << 5.0 << 0.0 << "00:05";
        QTest::newRow("754 s") << 754.0 << 0.0 << "12:34";
        QTest::newRow("3723 s") << 3723.0 << 0.0 << "1:02:03";
        QTest::newRow("with the length") << 65.4321 << 3725.0 << "01:05 / 1:02:05";
        QTest::newRow("at the start") << 0.0 << 3.0 << "00:00 / 00:03";
    }
    void timeTexts()
    {
        QFETCH(double, position);
        QFETCH(double, duration);
        QFETCH(QString, text);
        QCOMPARE(videoTimeText(position, duration), text);
    }

    void seekTargets_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("duration");
        QTest::addColumn<qint64>("ms");
        QTest::newRow("half of 3 s") << 0.5 << 3.0 << qint64(1500);
        QTest::newRow("a third rounds") << 1.0 / 3 << 1.0 << qint64(333);
        QTest::newRow("two thirds rounds up") << 2.0 / 3 << 1.0 << qint64(667);
        QTest::newRow("the end") << 1.0 << 3725.4321 << qint64(3725432);
        QTest::newRow("no length") << 0.7 << 0.0 << qint64(0);
    }
    void seekTargets()
    {
        QFETCH(double, value);
        QFETCH(double, duration);
        QFETCH(qint64, ms);
        QCOMPARE(videoSeekTargetMs(value, duration), ms);
    }

    void strip_data()
    {
        QTest::addColumn<bool>("controller");
        QTest::addColumn<bool>("hovering");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<bool>("dragging");
        QTest::addColumn<bool>("shown");
        QTest::newRow("thumbnail, hovered") << false << true << false << false << false;
        QTest::newRow("paused, away") << true << false << false << false << false;
        QTest::newRow("paused, hovered") << true << true << false << false << true;
        QTest::newRow("playing") << true << false << true << false << true;
        QTest::newRow("dragging") << true << false << false << true << true;
    }
    void strip()
    {
        QFETCH(bool, controller);
        QFETCH(bool, hovering);
        QFETCH(bool, playing);
        QFETCH(bool, dragging);
        QFETCH(bool, shown);
        QCOMPARE(videoStripVisible(controller, hovering, playing, dragging), shown);
    }

    void veil_data()
    {
        QTest::addColumn<bool>("controller");
        QTest::addColumn<bool>("thumbnail");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<double>("alpha");
        QTest::newRow("nothing yet") << false << false << false << 1.0;
        QTest::newRow("thumbnail") << false << true << false << 0.22;
        QTest::newRow("paused video") << true << true << false << 0.28;
        QTest::newRow("playing video") << true << true << true << 0.0;
    }
    void veil()
    {
        QFETCH(bool, controller);
        QFETCH(bool, thumbnail);
        QFETCH(bool, playing);
        QFETCH(double, alpha);
        QCOMPARE(videoVeilAlpha(controller, thumbnail, playing), alpha);
    }

    void sliderValues_data()
    {
        QTest::addColumn<double>("held"); // < 0: none
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("duration");
        QTest::addColumn<double>("value");
        QTest::newRow("held wins") << 0.8 << 1.0 << 4.0 << 0.8;
        QTest::newRow("position over length") << -1.0 << 1.0 << 4.0 << 0.25;
        QTest::newRow("past the end") << -1.0 << 5.0 << 4.0 << 1.0;
        QTest::newRow("no length") << -1.0 << 1.0 << 0.0 << 0.0;
    }
    void sliderValues()
    {
        QFETCH(double, held);
        QFETCH(double, position);
        QFETCH(double, duration);
        QFETCH(double, value);
        const std::optional<double> h = held < 0 ? std::nullopt : std::optional(held);
        QCOMPARE(videoSliderValue(h, position, duration), value);
    }

    // Frames are made for the most demanding view, never above the video's own size.
    void renderSizes_data()
    {
        QTest::addColumn<QSize>("video");
        QTest::addColumn<FrameBoxes>("boxes");
        QTest::addColumn<QSize>("size");
        using B = QList<QPair<QSize, VideoFit>>;
        QTest::newRow("bubble crops a wide video")
            << QSize(1280, 720) << B {{QSize(400, 240), VideoFit::Cover}} << QSize(427, 240);
        QTest::newRow("full window fits it")
            << QSize(1280, 720) << B {{QSize(1000, 1000), VideoFit::Contain}} << QSize(1000, 563);
        QTest::newRow("largest demand")
            << QSize(1280, 720)
            << B {{QSize(400, 240), VideoFit::Cover}, {QSize(1000, 1000), VideoFit::Contain}}
            << QSize(1000, 563);
        QTest::newRow("never blown up")
            << QSize(160, 120) << B {{QSize(400, 240), VideoFit::Cover}} << QSize(160, 120);
        QTest::newRow("no view") << QSize(1280, 720) << B {} << QSize();
        QTest::newRow("size not known yet")
            << QSize(0, 0) << B {{QSize(400, 240), VideoFit::Cover}} << QSize();
    }
    void renderSizes()
    {
        QFETCH(QSize, video);
        QFETCH(FrameBoxes, boxes);
        QFETCH(QSize, size);
        QCOMPARE(videoRenderSize(video, boxes), size);
    }

    void frameRects()
    {
        const VideoFrameRects cover =
            videoFrameRects(QSizeF(200, 100), QRectF(0, 0, 100, 100), VideoFit::Cover);
        QCOMPARE(cover.source, QRectF(50, 0, 100, 100));
        QCOMPARE(cover.target, QRectF(0, 0, 100, 100));
        const VideoFrameRects fit =
            videoFrameRects(QSizeF(200, 100), QRectF(0, 0, 100, 100), VideoFit::Contain);
        QCOMPARE(fit.source, QRectF(0, 0, 200, 100));
        QCOMPARE(fit.target, QRectF(0, 25, 100, 50));
    }

    // --- State machine ---------------------------------------------------------------------

    void aRemoteVideoThatFailsPlaysItsLocalCopy()
    {
        script_->fails = [](const QString &uri) { return uri.startsWith("http"); };
        const QString url = server_.url("/v.mp4");
        const int before = server_.requestsFor("/v.mp4");
        Bubble b = bubble(url);
        QVERIFY(!b.video->player());
        QCOMPARE(b.video->veilAlpha(), 1.0); // no picture: black under the orb
        QVERIFY(b.video->playOverlay()->isVisible());
        b.video->toggle();
        QTRY_VERIFY(!b.video->loading());
        QVERIFY(!b.video->failed());
        QCOMPARE(script_->opened, (QStringList {url, cachePathOf(url)}));
        QCOMPARE(server_.requestsFor("/v.mp4"), before + 1);
        QVERIFY(b.video->controller());
        QVERIFY(b.video->playing());
        QVERIFY(!b.video->playOverlay()->isVisible());
        QCOMPARE(b.video->veilAlpha(), 0.0);
        QVERIFY(b.video->stripShown());
        // A second tap pauses the same player.
        MediaPlayer *player = b.video->player();
        b.video->toggle();
        QVERIFY(!b.video->playing());
        QCOMPARE(b.video->veilAlpha(), 0.28);
        b.video->toggle();
        QTRY_VERIFY(b.video->playing());
        QCOMPARE(b.video->player(), player);
        QCOMPARE(script_->made.size(), 1);
    }

    void aVideoThatPlaysNeitherWayBecomesAChip()
    {
        script_->fails = [](const QString &) { return true; };
        const QString url = server_.url("/v.mp4");
        const int before = server_.requestsFor("/v.mp4");
        Bubble b = bubble(url);
        QSignalSpy changed(b.video, &UlvoVideoMessage::stateChanged);
        b.video->toggle();
        QTRY_VERIFY(b.video->failed());
        // The stream, the copy, then the copy once more on a fresh player; one download.
        QCOMPARE(script_->opened, (QStringList {url, cachePathOf(url), cachePathOf(url)}));
        QCOMPARE(server_.requestsFor("/v.mp4"), before + 1);
        auto *chip = qobject_cast<UlvoFileAttachmentChip *>(b.video->fallbackChip());
        QVERIFY(chip && chip->isVisible() && !chip->inert());
        QVERIFY(!b.video->player());
        QVERIFY(!b.video->loading());
        QVERIFY(!changed.isEmpty());
        QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
        QCOMPARE(opened_, QStringList {url});
        // Final: a tap opens nothing more.
        b.video->toggle();
        QCOMPARE(script_->opened.size(), 3);
    }

    void anOwnFileThatCannotPlayIsAChipWithoutADownload()
    {
        script_->fails = [](const QString &) { return true; };
        const QString file = dir_.filePath("own.mp4");
        QVERIFY(writeAll(file, "not a video"));
        const int before = server_.requestsFor("/v.mp4");
        Bubble b = bubble(file, true);
        b.video->toggle();
        QTRY_VERIFY(b.video->failed());
        QCOMPARE(script_->opened, QStringList {QUrl::fromLocalFile(file).toString()});
        QCOMPARE(server_.requestsFor("/v.mp4"), before);
    }

    // A peer's attachment that is no http(s) URL never reaches a player: an inert chip.
    void aPeersLocalPathIsInert()
    {
        UlvoAttachmentPreview::Inputs in;
        in.url = dir_.filePath("own.mp4");
        in.mime = QStringLiteral("video/mp4");
        in.outgoing = false;
        QWidget host;
        auto *preview = new UlvoAttachmentPreview(in, &context_, &host);
        QCOMPARE(preview->kind(), AttachmentKind::Inert);
        QVERIFY(!preview->video());
        auto *chip = qobject_cast<UlvoFileAttachmentChip *>(preview->content());
        QVERIFY(chip && chip->inert());
        QVERIFY(script_->made.isEmpty());
    }

    // A peer's URL at an address the fetch policy refuses reaches no player and no download.
    void aRefusedAddressIsAChip()
    {
        RemoteMediaCache standard;
        standard.setFolderForTest(dir_.filePath("standard-cache"));
        context_.mediaCache = &standard;
        Bubble b = bubble(QStringLiteral("http://10.9.8.7/v.mp4"));
        b.video->toggle();
        QTRY_VERIFY(b.video->failed());
        QVERIFY(script_->opened.isEmpty());
        QVERIFY(!QDir(dir_.filePath("standard-cache")).exists() ||
                QDir(dir_.filePath("standard-cache")).isEmpty());
    }

    void theFullWindowViewOpensThePlayerFirst()
    {
        script_->hold = true;
        const QString url = server_.url("/v.mp4");
        Bubble b = bubble(url);
        b.video->openPopup();
        QVERIFY(b.video->loading());
        QVERIFY(b.video->spinner()->isVisible());
        QVERIFY(!b.video->popup());
        // Taps while it opens start nothing more.
        b.video->toggle();
        b.video->openPopup();
        QTRY_COMPARE(script_->held.size(), 1);
        script_->releaseAll();
        QTRY_VERIFY(b.video->popup());
        VideoPopup *popup = b.video->popup();
        QCOMPARE(popup->player(), b.video->player());
        QCOMPARE(popup->parentWidget(), b.host.get());
        QCOMPARE(popup->geometry(), b.host->rect());
        QVERIFY(popup->playing());
        QVERIFY(!popup->playOverlay()->isVisible());
        // A tap on the view pauses the shared player; the bubble follows.
        QTest::mouseClick(popup, Qt::LeftButton, {}, popup->rect().center());
        QVERIFY(!popup->playing());
        QVERIFY(popup->playOverlay()->isVisible());
        QVERIFY(!b.video->playing());
        QTest::mouseClick(popup->closeControl(), Qt::LeftButton);
        QTRY_VERIFY(!b.video->popup());
        QVERIFY(!b.video->playing());
        QCOMPARE(script_->made.size(), 1);
    }

    // While the video plays in the full window the screen saver waits; a pause and the close
    // let it go on.
    void theFullWindowViewKeepsTheScreenOn()
    {
        QProcess daemon;
        daemon.start(QStringLiteral("dbus-daemon"),
                     {"--session", "--nofork", "--nosyslog", "--print-address=1"});
        QVERIFY2(daemon.waitForStarted(5000), "dbus-daemon is needed (scripts/install-deps.sh)");
        QTRY_VERIFY_WITH_TIMEOUT(daemon.canReadLine(), 5000);
        const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
        QDBusConnection desktop = QDBusConnection::connectToBus(address, "desktop");
        QDBusConnection client = QDBusConnection::connectToBus(address, "client");
        QVERIFY(desktop.isConnected() && client.isConnected());
        FakeScreenSaver saver;
        QVERIFY(desktop.registerObject("/org/freedesktop/ScreenSaver", &saver,
                                       QDBusConnection::ExportAllSlots));
        QVERIFY(desktop.registerService("org.freedesktop.ScreenSaver"));
        ScreenAwake::setBusForTesting("client");

        Bubble b = bubble(server_.url("/v.mp4"));
        b.video->openPopup();
        QTRY_VERIFY(b.video->popup());
        VideoPopup *popup = b.video->popup();
        QVERIFY(popup->playing());
        QTRY_COMPARE(saver.held.size(), 1);
        QCOMPARE(saver.reasons, QStringList {"Playing a video"});
        QTest::mouseClick(popup, Qt::LeftButton, {}, popup->rect().center());
        QTRY_VERIFY(saver.held.isEmpty());
        QTest::mouseClick(popup, Qt::LeftButton, {}, popup->rect().center());
        QTRY_COMPARE(saver.held.size(), 1);
        QTest::mouseClick(popup->closeControl(), Qt::LeftButton);
        QTRY_VERIFY(!b.video->popup());
        QTRY_VERIFY(saver.held.isEmpty());
        // Playback in the bubble does not hold the screen.
        QVERIFY(b.video->playing());
        QCOMPARE(saver.reasons.size(), 2);

        ScreenAwake::setBusForTesting({});
        QDBusConnection::disconnectFromBus("client");
        QDBusConnection::disconnectFromBus("desktop");
        daemon.terminate();
        daemon.waitForFinished(5000);
    }

    // The full-window road has no second try from the cache.
    void theFullWindowViewOfAVideoThatFails()
    {
        script_->fails = [](const QString &) { return true; };
        const QString url = server_.url("/v.mp4");
        Bubble b = bubble(url);
        b.video->openPopup();
        QTRY_VERIFY(b.video->failed());
        QCOMPARE(script_->opened, (QStringList {url, cachePathOf(url)}));
        QVERIFY(!b.video->popup());
    }

    void anErrorAfterPlayingBecomesAChip()
    {
        Bubble b = bubble(server_.url("/v.mp4"));
        b.video->toggle();
        QTRY_VERIFY(b.video->playing());
        lastPlayer()->fail(QStringLiteral("decoder failed"));
        QVERIFY(b.video->failed());
        QVERIFY(b.video->fallbackChip()->isVisible());
        QVERIFY(!b.video->player());
    }

    void positionsAreThrottled()
    {
        Bubble b = bubble(server_.url("/v.mp4"));
        QVERIFY(!b.video->seekBar()->seekEnabled()); // no view, no length
        b.video->toggle();
        QTRY_VERIFY(b.video->playing());
        FakePlayer *p = lastPlayer();
        QCOMPARE(b.video->duration(), 3.0);
        QVERIFY(b.video->seekBar()->seekEnabled());
        p->report(0.2);
        QCOMPARE(b.video->position(), 0.2);
        p->report(0.3);
        QCOMPARE(b.video->position(), 0.2);
        clock_.advance(250);
        p->report(0.4567891);
        QCOMPARE(b.video->position(), 0.457);
        QCOMPARE(b.video->timeText(), QStringLiteral("00:00 / 00:03"));
        // A pause lets the next position through at once.
        b.video->toggle();
        p->report(0.5);
        QCOMPARE(b.video->position(), 0.5);
        // A length of 0 is not taken.
        p->reportDuration(0);
        QCOMPARE(b.video->duration(), 3.0);
    }

    void theSeekBarSeeksOnRelease()
    {
        Bubble b = bubble(server_.url("/v.mp4"));
        b.video->toggle();
        QTRY_VERIFY(b.video->playing());
        FakePlayer *p = lastPlayer();
        VideoSeekBar *bar = b.video->seekBar();
        const int w = bar->width();
        QVERIFY(w > 100);
        const int quarter = w / 4;
        const int later = int(w * 0.6);
        QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(quarter, 7));
        QVERIFY(b.video->dragValue());
        QCOMPARE(*b.video->dragValue(), double(quarter) / w);
        QCOMPARE(bar->value(), double(quarter) / w);
        QVERIFY(qAbs(bar->knobRect().center().x() - quarter) < 0.5);
        QVERIFY(p->seeks.isEmpty());
        QMouseEvent move(QEvent::MouseMove, QPointF(later, 7), bar->mapToGlobal(QPointF(later, 7)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(bar, &move);
        QCOMPARE(*b.video->dragValue(), double(later) / w);
        QVERIFY(p->seeks.isEmpty());
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(later, 7));
        QCOMPARE(p->seeks, QList<double> {videoSeekTargetMs(double(later) / w, 3.0) / 1000.0});
        QVERIFY(!b.video->dragValue());
        // Past the end of the bar: the end.
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(w + 40, 7));
        QCOMPARE(p->seeks.last(), 3.0);
    }

    void theStripShowsOnHoverOnceThereIsAVideo()
    {
        Motion::setReducedSetting(true);
        Bubble b = bubble(server_.url("/v.mp4"));
        QEnterEvent enter(QPointF(50, 50), QPointF(50, 50), QPointF(50, 50));
        QApplication::sendEvent(b.video, &enter);
        QVERIFY(b.video->hovering());
        QVERIFY(!b.video->stripShown());
        b.video->toggle();
        QTRY_VERIFY(b.video->playing());
        b.video->toggle();
        QVERIFY(b.video->stripShown());
        QCOMPARE(b.video->stripFade(), 1.0);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(b.video, &leave);
        QVERIFY(!b.video->stripShown());
        QCOMPARE(b.video->stripFade(), 0.0);
        Motion::setReducedSetting(false);
        // Opening outside needs an opener; without one the control is not offered.
        context_.openAttachmentUrl = {};
        Bubble plain = bubble(server_.url("/v.mp4"));
        QVERIFY(!plain.video->externalControl()->isVisibleTo(plain.video));
    }

    // The uploaded URL replaces the local file: the still picture stays (through the alias),
    // playback starts over, and no new picture is taken.
    void aNewUrlKeepsThePictureAndStartsOver()
    {
        const QString file = dir_.filePath(QStringLiteral("send-%1.mp4").arg(folder_));
        QVERIFY(writeAll(file, "video bytes"));
        const QString thumb = waitTask(VideoThumbnailService::fileFor(file));
        QVERIFY(writeAll(thumb, videoJpegOf(Qt::red)));
        Bubble b = bubble(file, true);
        QTRY_VERIFY(b.video->hasThumbnail());
        QCOMPARE(b.video->veilAlpha(), 0.22);
        b.video->toggle();
        QTRY_VERIFY(b.video->playing());
        lastPlayer()->report(1.2);
        QCOMPARE(b.video->position(), 1.2);

        const QString url = server_.url("/uploaded.mp4");
        b.video->setInputs({url, QStringLiteral("video/mp4"), true, false, {}});
        QVERIFY(!b.video->player());
        QVERIFY(!b.video->controller());
        QVERIFY(!b.video->playing());
        QCOMPARE(b.video->position(), 0.0);
        QCOMPARE(b.video->duration(), 0.0);
        QVERIFY(b.video->hasThumbnail());
        const QString aliased = waitTask(VideoThumbnailService::fileFor(url));
        QTRY_VERIFY(VideoThumbnailService::isPresent(aliased));
        QCOMPARE(readAll(aliased), readAll(thumb));
        b.video->update();
        QTRY_VERIFY(VideoThumbnailService::inflight(url));
        QTRY_VERIFY(VideoThumbnailService::inflight(url)->isFinished());
        // The request of the uploaded URL shares the local file's: the same picture.
        QCOMPARE(VideoThumbnailService::inflight(url)->file(), std::optional(thumb));
        QCOMPARE(capture_.calls, 0);
        QVERIFY(b.video->hasThumbnail());
        // Playing again opens the new URL on a fresh player.
        b.video->toggle();
        QTRY_VERIFY(b.video->playing());
        QCOMPARE(script_->opened.last(), url);
        QCOMPARE(script_->made.size(), 2);
    }
};

QTEST_MAIN(TstVideoMessage)
#include "tst_video_message.moc"
