#include "presentation/widgets/mpv_player.h"

#include "async/off_thread.h"

#include <QCoroFuture>
#include <QFile>
#include <QFuture>

#include <mpv/client.h>
#include <mpv/render.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdlib>
#include <mutex>

namespace morvex {

namespace {

QString &audioOverride()
{
    static QString ao;
    return ao;
}

QString &authoritiesFile()
{
    static QString file;
    return file;
}

QString audioOutput()
{
    if (!audioOverride().isEmpty())
        return audioOverride();
    return qEnvironmentVariable("MORVEX_MPV_AO");
}

// What ffmpeg may open below the player, per kind of source: a remote source never reaches the
// file system, a local one never the network.
const char *protocolsFor(PlayableSource::Kind kind)
{
    return kind == PlayableSource::Kind::Remote ? "protocol_whitelist=[http,https,tcp,tls,crypto]"
                                                : "protocol_whitelist=[file]";
}

// The stream of a remote source is the one URL the fetch policy passed: a redirect is not
// followed here (the open fails, and the media cache's download follows it, checking each hop).
const char *streamOptionsFor(PlayableSource::Kind kind)
{
    return kind == PlayableSource::Kind::Remote
        ? "protocol_whitelist=[http,https,tcp,tls,crypto],max_redirects=0"
        : "protocol_whitelist=[file]";
}

void setOption(mpv_handle *h, const char *name, const char *value)
{
    mpv_set_option_string(h, name, value);
}

[[noreturn]] void raiseMpvPlayerClosed()
{
    throw MediaPlayerError("player closed");
}

} // namespace

// The libmpv core of one player. Its callbacks come from libmpv's threads and reach the player
// (while it lives) only as queued calls; the last holder (the player, or a frame being rendered
// on a worker) frees the render context and then the core.
struct MpvPlayer::Core {
    mpv_handle *handle = nullptr;
    mpv_render_context *render = nullptr;
    std::mutex lock; // guards target
    MpvPlayer *target = nullptr;
    std::atomic<bool> drainPosted {false};
    std::atomic<bool> renderPosted {false};

    ~Core()
    {
        if (render) {
            mpv_render_context_set_update_callback(render, nullptr, nullptr);
            mpv_render_context_free(render);
        }
        if (handle) {
            mpv_set_wakeup_callback(handle, nullptr, nullptr);
            mpv_terminate_destroy(handle);
        }
    }

    // One queued call at a time: the callee clears the flag before it looks for work.
    void post(const char *method, std::atomic<bool> &posted)
    {
        if (posted.exchange(true))
            return;
        std::lock_guard guard(lock);
        if (target)
            QMetaObject::invokeMethod(target, method, Qt::QueuedConnection);
    }
};

namespace {

// Freeing a core waits for libmpv's threads to end: on a worker, so that the UI thread does not.
TaskScope &reaper()
{
    static TaskScope *scope = new TaskScope; // lives until the process ends
    return *scope;
}

QCoro::Task<void> releaseOffThread(std::shared_ptr<MpvPlayer::Core> core)
{
    auto release = [core = std::move(core)]() mutable { core.reset(); };
    co_await runOffThread(std::move(release));
}

struct RenderedFrame {
    QImage image;
    bool rendered = false;
};

// One frame of the SW renderer into a fresh image; a worker thread, one call at a time per core.
// Without a frame target the frame is still taken (libmpv waits for it) but not kept.
RenderedFrame renderFrame(MpvPlayer::Core &core, QSize size, bool force)
{
    const uint64_t flags = mpv_render_context_update(core.render);
    if (!(flags & MPV_RENDER_UPDATE_FRAME) && !force)
        return {};
    const bool keep = size.width() > 0 && size.height() > 0;
    const QSize s = keep ? size : QSize(16, 16);
    // 64-byte rows and buffer: the fast path of the renderer.
    const size_t stride = (size_t(s.width()) * 4 + 63) / 64 * 64;
    void *buffer = std::aligned_alloc(64, stride * size_t(s.height()));
    if (!buffer)
        return {};
    int dims[2] = {s.width(), s.height()};
    size_t strideArg = stride;
    char format[] = "bgr0";
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_SW_SIZE, dims},         {MPV_RENDER_PARAM_SW_FORMAT, format},
        {MPV_RENDER_PARAM_SW_STRIDE, &strideArg}, {MPV_RENDER_PARAM_SW_POINTER, buffer},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    if (mpv_render_context_render(core.render, params) < 0 || !keep) {
        std::free(buffer);
        return {QImage(), true};
    }
    // The padding byte is left undefined: make the pixels opaque, as RGB32 wants them.
    auto *bytes = static_cast<uchar *>(buffer);
    for (int y = 0; y < s.height(); ++y) {
        auto *row = reinterpret_cast<quint32 *>(bytes + stride * size_t(y));
        for (int x = 0; x < s.width(); ++x)
            row[x] |= 0xff000000u;
    }
    QImage image(
        bytes, s.width(), s.height(), qsizetype(stride), QImage::Format_RGB32,
        [](void *p) { std::free(p); }, buffer);
    return {image, true};
}

// The current frame of the player behind handle; any thread (the client API is thread-safe).
QImage rawScreenshot(mpv_handle *handle)
{
    const char *args[] = {"screenshot-raw", "video", nullptr};
    mpv_node result;
    if (mpv_command_ret(handle, args, &result) < 0)
        return {};
    QImage image;
    if (result.format == MPV_FORMAT_NODE_MAP) {
        qint64 w = 0, h = 0, stride = 0;
        QByteArray format;
        const mpv_byte_array *data = nullptr;
        for (int i = 0; i < result.u.list->num; ++i) {
            const char *key = result.u.list->keys[i];
            const mpv_node &v = result.u.list->values[i];
            if (!qstrcmp(key, "w") && v.format == MPV_FORMAT_INT64)
                w = v.u.int64;
            else if (!qstrcmp(key, "h") && v.format == MPV_FORMAT_INT64)
                h = v.u.int64;
            else if (!qstrcmp(key, "stride") && v.format == MPV_FORMAT_INT64)
                stride = v.u.int64;
            else if (!qstrcmp(key, "format") && v.format == MPV_FORMAT_STRING)
                format = v.u.string;
            else if (!qstrcmp(key, "data") && v.format == MPV_FORMAT_BYTE_ARRAY)
                data = v.u.ba;
        }
        if (data && w > 0 && h > 0 && w * h <= kMaxVideoPixels && stride >= w * 4 &&
            format == "bgr0" && data->size >= size_t(stride * h)) {
            image = QImage(static_cast<const uchar *>(data->data), int(w), int(h), int(stride),
                           QImage::Format_RGB32)
                        .copy();
        }
    }
    mpv_free_node_contents(&result);
    return image;
}

// The video size the file states (container): the largest of its video tracks, any of which may
// be chosen. Any thread.
QSize announcedVideoSize(mpv_handle *handle)
{
    qint64 count = 0;
    if (mpv_get_property(handle, "track-list/count", MPV_FORMAT_INT64, &count) < 0)
        return {};
    qint64 bestW = 0, bestH = 0;
    // A file may list any number of tracks; the first few are what the player would choose.
    for (qint64 i = 0; i < std::min<qint64>(count, 64); ++i) {
        const QByteArray base = "track-list/" + QByteArray::number(i) + '/';
        char *type = mpv_get_property_string(handle, (base + "type").constData());
        const bool video = type && qstrcmp(type, "video") == 0;
        mpv_free(type);
        qint64 w = 0, h = 0;
        if (!video ||
            mpv_get_property(handle, (base + "demux-w").constData(), MPV_FORMAT_INT64, &w) < 0 ||
            mpv_get_property(handle, (base + "demux-h").constData(), MPV_FORMAT_INT64, &h) < 0)
            continue;
        // Past the limit either way; kept within int.
        w = std::clamp<qint64>(w, 0, kMaxVideoPixels + 1);
        h = std::clamp<qint64>(h, 0, kMaxVideoPixels + 1);
        if (w * h > bestW * bestH) {
            bestW = w;
            bestH = h;
        }
    }
    return QSize(int(bestW), int(bestH));
}

// False for an MP4 (or QuickTime) file the source cannot seek in. Any thread.
bool seekableEnough(mpv_handle *handle)
{
    int seekable = 1;
    if (mpv_get_property(handle, "seekable", MPV_FORMAT_FLAG, &seekable) < 0 || seekable)
        return true;
    char *format = mpv_get_property_string(handle, "file-format");
    const QByteArray name(format ? format : "");
    mpv_free(format);
    return !name.split(',').contains("mp4") && !name.split(',').contains("mov");
}

// Frames of a still-picture player are scaled down before they are kept. Any thread.
void scaleStills(mpv_handle *handle, QSize video)
{
    const int edge = std::max(video.width(), video.height());
    if (edge <= 0 || qint64(video.width()) * video.height() > kMaxVideoPixels)
        return;
    if (edge <= kThumbnailFrameEdge) {
        mpv_set_property_string(handle, "vf", "");
        return;
    }
    const double scale = double(kThumbnailFrameEdge) / edge;
    // Even sizes: what the scaler keeps for subsampled chroma.
    const int w = std::max(2, int(video.width() * scale) / 2 * 2);
    const int h = std::max(2, int(video.height() * scale) / 2 * 2);
    const QByteArray filter = "scale=w=" + QByteArray::number(w) + ":h=" + QByteArray::number(h);
    mpv_set_property_string(handle, "vf", filter.constData());
}

// What a player's libmpv core is made with; read on the UI thread, used on a worker.
struct StartSettings {
    MediaPlayerOptions options;
    QByteArray audioOutput;
    QByteArray authoritiesFile;
};

// Creates and initializes the libmpv core of a player: it loads its outputs and starts its
// threads, which takes long enough to be felt on the UI thread, so a worker does it. False when
// libmpv cannot be set up.
bool startCore(MpvPlayer::Core &core, const StartSettings &settings)
{
    mpv_handle *h = mpv_create();
    if (!h)
        return false;
    const MediaPlayerOptions &options = settings.options;
    // Nothing of the user's own set-up and nothing that runs code or fetches helpers.
    setOption(h, "config", "no");
    setOption(h, "load-scripts", "no");
    setOption(h, "ytdl", "no");
    setOption(h, "osc", "no");
    setOption(h, "load-stats-overlay", "no");
    setOption(h, "load-osd-console", "no");
    setOption(h, "load-auto-profiles", "no");
    setOption(h, "input-default-bindings", "no");
    setOption(h, "input-vo-keyboard", "no");
    setOption(h, "terminal", "no");
    setOption(h, "msg-level", "all=error");
    // Nothing is loaded beside the one file asked for.
    setOption(h, "load-unsafe-playlists", "no");
    setOption(h, "access-references", "no");
    setOption(h, "ordered-chapters", "no");
    setOption(h, "autoload-files", "no");
    setOption(h, "audio-file-auto", "no");
    setOption(h, "sub-auto", "no");
    setOption(h, "cover-art-auto", "no");
    setOption(h, "sid", "no");
    setOption(h, "hwdec", "no");
    setOption(h, "idle", "yes");
    setOption(h, "keep-open", "yes");
    setOption(h, "audio-pitch-correction", "yes");
    // No sound device (a server, a test run) still plays, silently.
    setOption(h, "audio-fallback-to-null", "yes");
    // The read-ahead of a player is capped in both directions; a still picture needs little.
    const bool stills = !options.videoOutput && options.decodeVideo;
    setOption(h, "demuxer-max-bytes", stills ? "4194304" : "33554432");
    setOption(h, "demuxer-max-back-bytes", stills ? "0" : "8388608");
    // No decoder makes a frame above the pixel limit, whatever the file says of its size.
    const QByteArray decoderOptions = "max_pixels=" + QByteArray::number(kMaxVideoPixels);
    setOption(h, "vd-lavc-o", decoderOptions.constData());
    if (stills)
        setOption(h, "vd-lavc-threads", "1");
    setOption(h, "network-timeout", "20");
    // Certificates are checked against the system's authorities; a file that fails the check
    // is played from the media cache's download, which checks them as every request does.
    setOption(h, "tls-verify", "yes");
    if (!settings.authoritiesFile.isEmpty())
        setOption(h, "tls-ca-file", settings.authoritiesFile.constData());
    setOption(h, "vo", options.videoOutput ? "libmpv" : "null");
    if (!options.videoOutput && !options.decodeVideo)
        setOption(h, "vid", "no");
    setOption(h, "mute", options.muted ? "yes" : "no");
    if (!settings.audioOutput.isEmpty())
        setOption(h, "ao", settings.audioOutput.constData());
    if (mpv_initialize(h) < 0) {
        mpv_terminate_destroy(h);
        return false;
    }
    core.handle = h;
    if (options.videoOutput) {
        char api[] = MPV_RENDER_API_TYPE_SW;
        mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, api},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        if (mpv_render_context_create(&core.render, h, params) < 0) {
            core.render = nullptr;
        } else {
            mpv_render_context_set_update_callback(
                core.render,
                [](void *ctx) {
                    auto *c = static_cast<MpvPlayer::Core *>(ctx);
                    c->post("renderWanted", c->renderPosted);
                },
                &core);
        }
    }
    mpv_observe_property(h, 1, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(h, 2, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(h, 3, "pause", MPV_FORMAT_FLAG);
    mpv_observe_property(h, 4, "eof-reached", MPV_FORMAT_FLAG);
    mpv_observe_property(h, 5, "width", MPV_FORMAT_INT64);
    mpv_observe_property(h, 6, "height", MPV_FORMAT_INT64);
    // Between reading the file's header and starting its decoders: where its size is checked.
    mpv_hook_add(h, 0, "on_preloaded", 0);
    mpv_set_wakeup_callback(
        h,
        [](void *ctx) {
            auto *c = static_cast<MpvPlayer::Core *>(ctx);
            c->post("drainEvents", c->drainPosted);
        },
        &core);
    return true;
}

} // namespace

void MpvPlayer::initializeLibrary()
{
    std::setlocale(LC_NUMERIC, "C");
}

void MpvPlayer::setAudioOutputOverride(const QString &ao)
{
    audioOverride() = ao;
}

void MpvPlayer::setTrustedAuthoritiesFile(const QString &pemFile)
{
    authoritiesFile() = pemFile;
}

MpvPlayer::MpvPlayer(MediaPlayerOptions options, QObject *parent)
    : MediaPlayer(parent), options_(options)
{
    initializeLibrary();
    core_ = std::make_shared<Core>();
    core_->target = this;
}

MpvPlayer::~MpvPlayer()
{
    tasks_.close();
    {
        std::lock_guard guard(core_->lock);
        core_->target = nullptr;
    }
    handle_ = nullptr;
    finishOpen(QStringLiteral("player closed"));
    reaper().spawn("[MpvPlayer] close", releaseOffThread(std::move(core_)));
}

void MpvPlayer::finishOpen(const QString &error)
{
    if (!opening_)
        return;
    const std::shared_ptr<QPromise<QString>> promise = std::move(opening_);
    opening_.reset();
    promise->addResult(error);
    promise->finish();
}

void MpvPlayer::command(const QList<QByteArray> &args)
{
    if (!handle_)
        return;
    QList<const char *> argv;
    for (const QByteArray &a : args)
        argv.append(a.constData());
    argv.append(nullptr);
    mpv_command_async(handle_, 0, argv.data());
}

QCoro::Task<void> MpvPlayer::open(PlayableSource source)
{
    co_await guarded(tasks_, openNow(std::move(source))).orThrow(raiseMpvPlayerClosed);
}

QCoro::Task<void> MpvPlayer::start()
{
    if (handle_ || startFailed_)
        co_return;
    if (!starting_) {
        starting_ = std::make_shared<QPromise<void>>();
        starting_->start();
        tasks_.spawn("[MpvPlayer] start", startNow(starting_));
    }
    const QFuture<void> started = starting_->future();
    co_await guarded(tasks_, started);
}

QCoro::Task<void> MpvPlayer::startNow(std::shared_ptr<QPromise<void>> done)
{
    StartSettings settings {options_, audioOutput().toUtf8(), QFile::encodeName(authoritiesFile())};
    std::shared_ptr<Core> core = core_;
    // The worker lets go of the core before it ends: should the player be gone by then, the
    // core is freed there, never on the UI thread.
    auto job = [core = std::move(core), settings = std::move(settings)]() mutable {
        const bool ok = startCore(*core, settings);
        core.reset();
        return ok;
    };
    const bool ok = co_await guarded(tasks_, runOffThread(std::move(job)));
    if (ok)
        handle_ = core_->handle;
    else
        startFailed_ = true;
    done->finish();
    // What libmpv said before the player could listen.
    drainEvents();
}

QCoro::Task<void> MpvPlayer::openNow(PlayableSource source)
{
    co_await guarded(tasks_, start());
    if (!handle_)
        throw MediaPlayerError("no media player");
    // A remote source is dialled at the address its host was checked at; the server still sees
    // the name, in the Host header and over TLS as the name sent and checked.
    if (source.kind() == PlayableSource::Kind::Remote && !source.pinnedAddress())
        throw MediaPlayerError("remote source without a checked address");
    QByteArray streamOptions = streamOptionsFor(source.kind());
    const QString tlsName = pinnedTlsName(source);
    if (!tlsName.isEmpty())
        streamOptions += ",verifyhost=[" + tlsName.toLatin1() + ']';
    const QString hostHeader = pinnedHostHeader(source);
    const QByteArray headers =
        hostHeader.isEmpty() ? QByteArray() : "Host: " + hostHeader.toLatin1();
    finishOpen(QStringLiteral("replaced"));
    remote_ = source.kind() == PlayableSource::Kind::Remote;
    setLoaded(false);
    eof_ = false;
    paused_ = false;
    refused_ = false;
    loadInfo_.reset();
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    opening_ = promise;
    // A set waits for the core, which may be busy with the file playing: on a worker. The calls
    // stay synchronous there, so the file's options are in place before it loads.
    auto load = [core = core_, protocols = QByteArray(protocolsFor(source.kind())),
                 streamOptions = std::move(streamOptions), headers,
                 uri = mediaSourceUri(source).toUtf8()]() mutable {
        mpv_handle *h = core->handle;
        mpv_set_property_string(h, "demuxer-lavf-o", protocols.constData());
        mpv_set_property_string(h, "stream-lavf-o", streamOptions.constData());
        mpv_set_property_string(h, "http-header-fields", headers.constData());
        mpv_set_property_string(h, "pause", "no");
        // Queued after the sets, which are done by now.
        const char *args[] = {"loadfile", uri.constData(), "replace", nullptr};
        mpv_command_async(h, 0, args);
        core.reset();
    };
    co_await guarded(tasks_, runOffThread(std::move(load))).orThrow(raiseMpvPlayerClosed);
    // The promise, not a signal of this object: the player may go away while the open waits.
    const QString error = co_await guarded(tasks_, promise->future());
    if (!error.isEmpty() && refused_)
        throw MediaRefusedError(error.toStdString());
    if (!error.isEmpty())
        throw MediaPlayerError(error.toStdString());
}

void MpvPlayer::play()
{
    if (!handle_)
        return;
    if (eof_)
        command({"seek", "0", "absolute"});
    mpv_set_property_string(handle_, "pause", "no");
}

void MpvPlayer::pause()
{
    if (handle_)
        mpv_set_property_string(handle_, "pause", "yes");
}

void MpvPlayer::stop()
{
    command({"stop"});
}

void MpvPlayer::seek(double seconds)
{
    command({"seek", QByteArray::number(seconds, 'f', 3), "absolute"});
}

void MpvPlayer::setMuted(bool muted)
{
    if (handle_)
        mpv_set_property_string(handle_, "mute", muted ? "yes" : "no");
}

QImage MpvPlayer::screenshot()
{
    if (!handle_ || !isLoaded())
        return {};
    return rawScreenshot(handle_);
}

QCoro::Task<QImage> MpvPlayer::screenshotOffThread()
{
    if (!handle_ || !isLoaded())
        co_return QImage();
    // A client handle of its own keeps the player's core alive while the worker uses it, also
    // when the player is destroyed meanwhile.
    mpv_handle *client = mpv_create_client(handle_, nullptr);
    if (!client)
        co_return QImage();
    auto grab = [client] {
        QImage image = rawScreenshot(client);
        mpv_destroy(client);
        return image;
    };
    co_return co_await guarded(tasks_, runOffThread(std::move(grab))).orThrow(raiseMpvPlayerClosed);
}

void MpvPlayer::frameTargetChanged()
{
    // A paused video shows its frame at the new size too.
    forceRender_ = true;
    renderWanted();
}

void MpvPlayer::renderWanted()
{
    if (!core_)
        return;
    core_->renderPosted = false;
    // Until the core has started, the worker that starts it owns it.
    if (!handle_ || !core_->render)
        return;
    if (rendering_) {
        renderAgain_ = true;
        return;
    }
    rendering_ = true;
    tasks_.spawn("[MpvPlayer] frames", renderFrames());
}

QCoro::Task<void> MpvPlayer::renderFrames()
{
    do {
        renderAgain_ = false;
        const bool force = forceRender_;
        forceRender_ = false;
        std::shared_ptr<Core> core = core_;
        const QSize size = frameTarget();
        // libmpv may hold the call until the frame is due: never on the UI thread.
        auto job = [core = std::move(core), size, force]() mutable {
            RenderedFrame frame = renderFrame(*core, size, force);
            core.reset();
            return frame;
        };
        const RenderedFrame frame = co_await guarded(tasks_, runOffThread(std::move(job)));
        if (frame.rendered)
            ++framesRendered_;
        if (!frame.image.isNull())
            setFrame(frame.image);
    } while (renderAgain_);
    rendering_ = false;
}

void MpvPlayer::drainEvents()
{
    if (core_)
        core_->drainPosted = false;
    while (handle_) {
        mpv_event *event = mpv_wait_event(handle_, 0);
        if (!event || event->event_id == MPV_EVENT_NONE)
            break;
        handleEvent(event);
    }
}

void MpvPlayer::handleEvent(const void *raw)
{
    const auto *event = static_cast<const mpv_event *>(raw);
    switch (event->event_id) {
    case MPV_EVENT_FILE_LOADED:
        // What the file states was read while it was held before its decoders; once they start,
        // the core is busy with the first frame and a read would wait for it.
        if (loadInfo_)
            fileLoaded(*loadInfo_);
        else
            tasks_.spawn("[MpvPlayer] loaded", readLoadInfo(std::nullopt));
        break;
    case MPV_EVENT_HOOK:
        if (const auto *hook = static_cast<const mpv_event_hook *>(event->data))
            tasks_.spawn("[MpvPlayer] preloaded", readLoadInfo(hook->id));
        break;
    case MPV_EVENT_END_FILE: {
        const auto *end = static_cast<const mpv_event_end_file *>(event->data);
        setLoaded(false);
        if (end && end->reason == MPV_END_FILE_REASON_ERROR) {
            QString message = QString::fromUtf8(mpv_error_string(end->error));
            if (message.isEmpty())
                message = QStringLiteral("playback failed");
            if (opening_)
                finishOpen(message);
            else
                emit errorOccurred(message);
        } else if (end && end->reason == MPV_END_FILE_REASON_EOF) {
            emit endReached();
        }
        updatePlaying();
        break;
    }
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto *prop = static_cast<const mpv_event_property *>(event->data);
        if (!prop || !prop->data)
            break;
        switch (event->reply_userdata) {
        case 1:
            setPosition(*static_cast<const double *>(prop->data));
            break;
        case 2:
            setDuration(*static_cast<const double *>(prop->data));
            break;
        case 3:
            paused_ = *static_cast<const int *>(prop->data) != 0;
            updatePlaying();
            break;
        case 4: {
            const bool eof = *static_cast<const int *>(prop->data) != 0;
            const bool reached = eof && !eof_;
            eof_ = eof;
            if (reached)
                emit endReached();
            updatePlaying();
            break;
        }
        case 5:
        case 6: {
            const qint64 value = *static_cast<const qint64 *>(prop->data);
            const qint64 w = event->reply_userdata == 5 ? value : videoWidth();
            const qint64 h = event->reply_userdata == 6 ? value : videoHeight();
            if (w > kMaxVideoPixels || h > kMaxVideoPixels || w * h > kMaxVideoPixels) {
                refuseTooLarge();
                break;
            }
            setVideoSize(int(w), int(h));
            break;
        }
        default:
            break;
        }
        break;
    }
    default:
        break;
    }
}

QCoro::Task<void> MpvPlayer::readLoadInfo(std::optional<uint64_t> hook)
{
    const bool stills = options_.decodeVideo && !options_.videoOutput;
    // The worker holds the core: should the player go meanwhile, the result is dropped and the
    // core is freed there.
    auto read = [core = core_, stills]() mutable {
        LoadInfo info {announcedVideoSize(core->handle), seekableEnough(core->handle)};
        if (stills)
            scaleStills(core->handle, info.video);
        core.reset();
        return info;
    };
    const LoadInfo info = co_await guarded(tasks_, runOffThread(std::move(read)));
    if (!handle_)
        co_return;
    if (!hook) {
        fileLoaded(info);
        co_return;
    }
    loadInfo_ = info;
    // Refused here, before a decoder starts; the hook holds the load until then.
    if (opening_ && qint64(info.video.width()) * info.video.height() > kMaxVideoPixels)
        refuseTooLarge();
    mpv_hook_continue(handle_, *hook);
}

void MpvPlayer::fileLoaded(const LoadInfo &info)
{
    // An MP4 (or QuickTime) file needs to seek while it plays, to its index and back: from a
    // server that cannot seek in it (no byte ranges) it stalls for good. It does not open, so
    // that its download plays instead.
    if (remote_ && opening_ && !info.seekable) {
        command({"stop"});
        finishOpen(QStringLiteral("the server cannot seek in the file"));
        return;
    }
    // The size the file gives for its video, read before a frame is decoded.
    if (qint64(info.video.width()) * info.video.height() > kMaxVideoPixels) {
        refuseTooLarge();
        return;
    }
    setLoaded(true);
    finishOpen(QString());
    updatePlaying();
}

void MpvPlayer::refuseTooLarge()
{
    command({"stop"});
    setLoaded(false);
    refused_ = true;
    const QString message = QStringLiteral("video too large");
    if (opening_)
        finishOpen(message);
    else
        emit errorOccurred(message);
    updatePlaying();
}

void MpvPlayer::updatePlaying()
{
    setPlayingState(isLoaded() && !paused_ && !eof_);
}

} // namespace morvex
