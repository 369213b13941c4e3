#include "presentation/chat/media/video_thumbnail_capture.h"

#include "async/off_thread.h"
#include "async/slot_limiter.h"
#include "async/task_scope.h"
#include "data/services/fetch_policy.h"
#include "data/services/remote_media_cache.h"
#include "data/services/video_thumbnails.h"
#include "domain/checked_save.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QCoroSignal>
#include <QDebug>
#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <memory>

namespace morvex {

namespace {

// Resolves once, by whichever comes first.
struct Latch {
    std::shared_ptr<QPromise<void>> promise = std::make_shared<QPromise<void>>();
    Latch() { promise->start(); }
    void open() const
    {
        if (!promise->future().isFinished())
            promise->finish();
    }
    QFuture<void> future() const { return promise->future(); }
};

// Ends after ms, or as soon as context is destroyed.
QCoro::Task<void> waitFor(std::chrono::milliseconds ms, QObject *context)
{
    Latch latch;
    QObject::connect(context, &QObject::destroyed, [latch] { latch.open(); });
    QTimer::singleShot(ms, context, [latch] { latch.open(); });
    co_await latch.future();
}

// Sources whose file opened (or was refused for its size) and gave no picture.
QSet<QString> &unplayable()
{
    static QSet<QString> *set = new QSet<QString>; // lives until the process ends
    return *set;
}

void markUnplayable(const QString &source)
{
    unplayable().insert(source);
}

// A source that gave no picture is remembered beside its thumbnail, so that a later start does
// not capture it again; the marker names its source, as keys of two sources may be equal.
QString markerOf(const QString &thumbnailFile)
{
    QString marker = thumbnailFile;
    if (marker.endsWith(QLatin1String(".jpg")))
        marker.chop(4);
    return marker + QStringLiteral(".none");
}

bool markedUnplayable(const QString &thumbnailFile, const QString &source)
{
    QFile marker(markerOf(thumbnailFile));
    return marker.open(QIODevice::ReadOnly) && QString::fromUtf8(marker.read(64 * 1024)) == source;
}

bool writeMarker(const QString &thumbnailFile, const QString &source)
{
    return saveFileChecked(markerOf(thumbnailFile), source.toUtf8()).saved();
}

// Throws MediaPlayerError when the source opens neither way; ends (ScopeClosed) once the player
// is gone.
QCoro::Task<void> openOrFetch(MpvPlayer *player, TaskGuard life, PlayableSource source,
                              GuardedPtr<RemoteMediaCache> cache)
{
    bool opened = false;
    try {
        co_await guarded(life, player->open(source));
        opened = true;
    } catch (const MediaRefusedError &) {
        markUnplayable(source.uri());
        throw;
    } catch (const std::exception &) {
        opened = false;
    }
    if (opened)
        co_return;
    if (source.kind() != PlayableSource::Kind::Remote || !cache)
        throw MediaPlayerError("cannot open");
    // The cache downloads under its size cap; beyond it there is no picture. The cache reports
    // its own end through MediaCacheClosed.
    const QString local =
        co_await guarded(life, cache->ensureLocal(source.uri(), cache->automaticMaxBytes()));
    const std::optional<PlayableSource> cached = PlayableSource::fromMediaCache(local);
    if (!cached)
        throw MediaPlayerError("not cached");
    co_await guarded(life, player->open(*cached));
}

// Takes the first frame of the opened player as JPEG; ends (ScopeClosed) once the player is gone.
QCoro::Task<QByteArray> grabFrame(MpvPlayer *player, TaskGuard life, PlayableSource source,
                                  GuardedPtr<RemoteMediaCache> cache,
                                  std::chrono::milliseconds widthWait)
{
    co_await guarded(life, openOrFetch(player, life, source, cache));

    Latch width;
    QObject::connect(player, &MpvPlayer::videoSizeChanged, player, [width](int w, int) {
        if (w >= 1)
            width.open();
    });
    QObject::connect(player, &QObject::destroyed, [width] { width.open(); });
    if (player->videoWidth() >= 1)
        width.open();
    QTimer::singleShot(widthWait, player, [width] { width.open(); });
    co_await guarded(life, width.future());
    co_await guarded(life, waitFor(MpvFrameCapturer::kFrameSettle, player));

    // Grabbing a full-size frame and encoding it take long enough to be felt on the UI thread.
    QImage frame = co_await guarded(life, player->screenshotOffThread());
    // A video whose first frame is not decoded yet gives no picture either: on a loaded machine
    // that takes longer than the settle time, so look again, within the width wait, before the
    // source counts as giving none (which is remembered across starts).
    const auto frameDeadline = std::chrono::steady_clock::now() + widthWait;
    while (frame.isNull() && player->videoWidth() >= 1 &&
           std::chrono::steady_clock::now() < frameDeadline) {
        co_await guarded(life, waitFor(MpvFrameCapturer::kFrameSettle, player));
        frame = co_await guarded(life, player->screenshotOffThread());
    }
    player->stop();
    delete player;
    if (frame.isNull()) {
        // It opened and gave no picture: it will not give one next time either.
        markUnplayable(source.uri());
        co_return QByteArray();
    }
    auto encode = [frame] {
        // A frame decoded before the player's scaler took effect comes at full size.
        const QImage still = std::max(frame.width(), frame.height()) > kThumbnailFrameEdge
            ? frame.scaled(kThumbnailFrameEdge, kThumbnailFrameEdge, Qt::KeepAspectRatio,
                           Qt::SmoothTransformation)
            : frame;
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        if (!still.save(&buffer, "JPEG"))
            jpeg.clear();
        return jpeg;
    };
    co_return co_await runOffThread(std::move(encode));
}

struct State {
    VideoFrameCapturer *testCapturer = nullptr;
    std::chrono::milliseconds captureLimit = VideoThumbnails::kCaptureLimit;
    std::chrono::milliseconds widthWait = MpvFrameCapturer::kWidthWait;
    int started = 0;
    SlotLimiter captures {VideoThumbnails::kMaxConcurrent};
    TaskScope tasks;
    QObject context;
};

State &state()
{
    static State *s = new State; // lives until the process ends
    return *s;
}

VideoFrameCapturer &capturer()
{
    static MpvFrameCapturer mpv;
    return state().testCapturer ? *state().testCapturer : mpv;
}

// The capture under the overall limit. At the limit the capture's scope goes, and with it the
// player it made: a capture that overran holds nothing while the next one runs.
QCoro::Task<QByteArray> captureLimited(PlayableSource source, GuardedPtr<RemoteMediaCache> cache)
{
    struct Run {
        QPromise<QByteArray> result;
        std::unique_ptr<QObject> scope = std::make_unique<QObject>();
    };
    auto run = std::make_shared<Run>();
    run->result.start();
    auto settle = [run](const QByteArray &bytes) {
        if (run->result.future().isFinished())
            return;
        run->result.addResult(bytes);
        run->result.finish();
        // Later, not here: settle may run inside a call of the scope's player.
        if (run->scope)
            run->scope.release()->deleteLater();
    };
    QTimer::singleShot(state().captureLimit, &state().context, [settle] { settle(QByteArray()); });
    auto capture = [](PlayableSource source, GuardedPtr<RemoteMediaCache> cache, QObject *scope,
                      std::function<void(const QByteArray &)> settle) -> QCoro::Task<void> {
        QByteArray bytes;
        try {
            bytes = co_await capturer().capture(source, cache, scope);
        } catch (const std::exception &) {
            bytes.clear();
        }
        settle(bytes);
    };
    state().tasks.spawn("[VideoThumbnails] capture",
                        capture(source, cache, run->scope.get(), settle));
    const QByteArray bytes = co_await run->result.future();
    co_return bytes;
}

// A peer's remote video is opened without anyone asking only where the media cache's fetch
// policy lets its media be fetched; without a cache (and so without a policy), not at all.
bool mayCapture(const PlayableSource &source, const GuardedPtr<RemoteMediaCache> &cache)
{
    return source.kind() == PlayableSource::Kind::LocalFile || cache.isOpen();
}

QCoro::Task<void> load(QString source, std::optional<PlayableSource> playable,
                       GuardedPtr<RemoteMediaCache> cache, std::shared_ptr<ThumbnailJob> job)
{
    std::optional<QString> out;
    try {
        const QString file = co_await VideoThumbnailService::fileFor(source);
        bool capture =
            !VideoThumbnailService::isPresent(file) && playable && mayCapture(*playable, cache);
        if (capture) {
            auto known = [file, uri = playable->uri()] { return markedUnplayable(file, uri); };
            if (co_await runOffThread(std::move(known)))
                capture = false;
        }
        // A peer's video is played at the address that was checked, never looked up again.
        if (capture && playable->kind() == PlayableSource::Kind::Remote) {
            // The cache may have gone while the file was looked at: then there is no policy
            // to check the address with, and no capture.
            const RemoteMediaCache *live = cache.get();
            capture = live != nullptr;
            if (capture) {
                const FetchTarget target = co_await resolveFetchTarget(
                    QUrl(playable->uri()), live->policy(), live->scheduler());
                capture =
                    target.verdict == FetchTarget::Verdict::Allowed && !target.addresses.isEmpty();
                if (capture)
                    playable = playable->pinnedTo(target.addresses.first());
            }
        }
        if (VideoThumbnailService::isPresent(file)) {
            out = file;
        } else if (capture) {
            co_await state().captures.acquire();
            ++state().started;
            QByteArray bytes;
            try {
                bytes = co_await captureLimited(*playable, cache);
            } catch (...) {
                state().captures.release();
                throw;
            }
            state().captures.release();
            if (bytes.isEmpty() && unplayable().contains(playable->uri())) {
                auto mark = [file, uri = playable->uri()] { return writeMarker(file, uri); };
                co_await runOffThread(std::move(mark));
            }
            if (!bytes.isEmpty()) {
                auto write = [file, bytes] { return saveFileChecked(file, bytes); };
                const SaveResult saved = co_await runOffThread(std::move(write));
                if (saved.saved())
                    out = file;
                else
                    qWarning().noquote() << "[VideoThumbnails]" << saved.error;
            }
        }
    } catch (const std::exception &) {
        out.reset();
    }
    job->finish(out);
}

} // namespace

QCoro::Task<QByteArray>
MpvFrameCapturer::capture(PlayableSource source, GuardedPtr<RemoteMediaCache> cache, QObject *scope)
{
    MediaPlayerOptions options;
    options.muted = true;
    options.decodeVideo = true;
    // Owned by the scope until the frame is taken: the scope's end stops and frees it, and ends
    // the capture's waits with it.
    auto *player = new MpvPlayer(options, scope);
    if (!player->isValid()) {
        delete player;
        co_return QByteArray();
    }
    auto life = std::make_shared<TaskScope>();
    QObject::connect(player, &QObject::destroyed, [life] { life->close(); });
    co_return co_await answerWhenClosed(
        grabFrame(player, life->guard(), std::move(source), cache, state().widthWait),
        QByteArray());
}

QCoro::Task<std::optional<QString>> VideoThumbnails::get(QString source,
                                                         std::optional<PlayableSource> playable,
                                                         RemoteMediaCache *cache)
{
    if (source.isEmpty())
        co_return std::nullopt;
    std::shared_ptr<ThumbnailJob> job = VideoThumbnailService::inflight(source);
    if (!job) {
        job = std::make_shared<ThumbnailJob>();
        VideoThumbnailService::setInflight(source, job);
        state().tasks.spawn(
            "[VideoThumbnails] load",
            load(source, playable, cache ? cache->handle() : GuardedPtr<RemoteMediaCache>(), job));
    }
    if (!job->isFinished())
        co_await qCoro(job.get(), &ThumbnailJob::finished);
    co_return job->file();
}

QCoro::Task<std::optional<QString>> VideoThumbnails::get(QString localPath)
{
    const QFileInfo info(localPath);
    // Picked by the user: the file's own folder counts as ours for the player.
    const std::optional<PlayableSource> playable = info.isFile()
        ? PlayableSource::classify(info.absoluteFilePath(), true, {info.absolutePath()})
        : std::nullopt;
    co_return co_await get(localPath, playable, nullptr);
}

void VideoThumbnails::setCapturerForTesting(VideoFrameCapturer *c)
{
    state().testCapturer = c;
}

int VideoThumbnails::capturesStartedForTesting()
{
    return state().started;
}

int VideoThumbnails::capturesRunningForTesting()
{
    return state().captures.held();
}

void VideoThumbnails::setPatienceForTesting(std::chrono::milliseconds captureLimit,
                                            std::chrono::milliseconds widthWait)
{
    state().captureLimit = captureLimit;
    state().widthWait = widthWait;
}

void VideoThumbnails::resetForTesting()
{
    state().started = 0;
    unplayable().clear();
    state().captureLimit = kCaptureLimit;
    state().widthWait = MpvFrameCapturer::kWidthWait;
    VideoThumbnailService::resetForTesting();
}

} // namespace morvex
