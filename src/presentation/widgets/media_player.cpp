#include "presentation/widgets/media_player.h"

#include "data/services/media_source.h"
#include "data/services/remote_media_cache.h"
#include "domain/off_thread.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>

#include <mpv/client.h>

#include <atomic>
#include <clocale>

namespace morvex {

namespace {

QString &audioOverride()
{
    static QString ao;
    return ao;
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

void setOption(mpv_handle *h, const char *name, const char *value)
{
    mpv_set_option_string(h, name, value);
}

} // namespace

// --- Sources ---------------------------------------------------------------------------------

std::optional<PlayableSource> PlayableSource::classify(const QString &source, bool ownOutgoing,
                                                       const QStringList &ownFolders)
{
    switch (classifyMediaSource(source, ownOutgoing, ownFolders)) {
    case MediaSourceKind::Remote:
        return PlayableSource(Kind::Remote, source);
    case MediaSourceKind::Local:
        return PlayableSource(Kind::LocalFile, QDir::cleanPath(source));
    case MediaSourceKind::Inert:
        break;
    }
    return std::nullopt;
}

std::optional<PlayableSource> PlayableSource::fromMediaCache(const QString &path)
{
    if (!QDir::isAbsolutePath(path) || path.startsWith(u"//") || path.contains(u'\\'))
        return std::nullopt;
    return PlayableSource(Kind::LocalFile, QDir::cleanPath(path));
}

// --- Player ----------------------------------------------------------------------------------

void MediaPlayer::initializeLibrary()
{
    std::setlocale(LC_NUMERIC, "C");
}

void MediaPlayer::setAudioOutputOverride(const QString &ao)
{
    audioOverride() = ao;
}

MediaPlayer::MediaPlayer(MediaPlayerOptions options, QObject *parent) : QObject(parent)
{
    initializeLibrary();
    handle_ = mpv_create();
    if (!handle_)
        return;
    // Nothing of the user's own set-up and nothing that runs code or fetches helpers.
    setOption(handle_, "config", "no");
    setOption(handle_, "load-scripts", "no");
    setOption(handle_, "ytdl", "no");
    setOption(handle_, "osc", "no");
    setOption(handle_, "load-stats-overlay", "no");
    setOption(handle_, "load-osd-console", "no");
    setOption(handle_, "load-auto-profiles", "no");
    setOption(handle_, "input-default-bindings", "no");
    setOption(handle_, "input-vo-keyboard", "no");
    setOption(handle_, "terminal", "no");
    setOption(handle_, "msg-level", "all=error");
    // Nothing is loaded beside the one file asked for.
    setOption(handle_, "load-unsafe-playlists", "no");
    setOption(handle_, "access-references", "no");
    setOption(handle_, "ordered-chapters", "no");
    setOption(handle_, "autoload-files", "no");
    setOption(handle_, "audio-file-auto", "no");
    setOption(handle_, "sub-auto", "no");
    setOption(handle_, "cover-art-auto", "no");
    setOption(handle_, "sid", "no");
    setOption(handle_, "hwdec", "no");
    setOption(handle_, "idle", "yes");
    setOption(handle_, "keep-open", "yes");
    setOption(handle_, "audio-pitch-correction", "yes");
    setOption(handle_, "demuxer-max-bytes", "33554432");
    setOption(handle_, "network-timeout", "20");
    setOption(handle_, "vo", options.videoOutput ? "libmpv" : "null");
    if (!options.videoOutput && !options.decodeVideo)
        setOption(handle_, "vid", "no");
    setOption(handle_, "mute", options.muted ? "yes" : "no");
    const QByteArray ao = audioOutput().toUtf8();
    if (!ao.isEmpty())
        setOption(handle_, "ao", ao.constData());
    if (mpv_initialize(handle_) < 0) {
        mpv_terminate_destroy(handle_);
        handle_ = nullptr;
        return;
    }
    mpv_observe_property(handle_, 1, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(handle_, 2, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(handle_, 3, "pause", MPV_FORMAT_FLAG);
    mpv_observe_property(handle_, 4, "eof-reached", MPV_FORMAT_FLAG);
    mpv_observe_property(handle_, 5, "width", MPV_FORMAT_INT64);
    mpv_observe_property(handle_, 6, "height", MPV_FORMAT_INT64);
    mpv_set_wakeup_callback(
        handle_,
        [](void *ctx) {
            QMetaObject::invokeMethod(static_cast<MediaPlayer *>(ctx), "drainEvents",
                                      Qt::QueuedConnection);
        },
        this);
}

MediaPlayer::~MediaPlayer()
{
    closing_ = true;
    if (handle_) {
        mpv_set_wakeup_callback(handle_, nullptr, nullptr);
        mpv_terminate_destroy(handle_);
        handle_ = nullptr;
    }
    finishOpen(QStringLiteral("player closed"));
}

void MediaPlayer::finishOpen(const QString &error)
{
    if (!opening_)
        return;
    const std::shared_ptr<QPromise<QString>> promise = std::move(opening_);
    opening_.reset();
    promise->addResult(error);
    promise->finish();
}

void MediaPlayer::command(const QList<QByteArray> &args)
{
    if (!handle_)
        return;
    QList<const char *> argv;
    for (const QByteArray &a : args)
        argv.append(a.constData());
    argv.append(nullptr);
    mpv_command_async(handle_, 0, argv.data());
}

QCoro::Task<void> MediaPlayer::open(PlayableSource source)
{
    if (!handle_)
        throw MediaPlayerError("no media player");
    QPointer<MediaPlayer> self(this);
    const char *protocols = protocolsFor(source.kind());
    mpv_set_property_string(handle_, "demuxer-lavf-o", protocols);
    mpv_set_property_string(handle_, "stream-lavf-o", protocols);
    finishOpen(QStringLiteral("replaced"));
    loaded_ = false;
    eof_ = false;
    paused_ = false;
    position_ = 0;
    duration_ = 0;
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    opening_ = promise;
    mpv_set_property_string(handle_, "pause", "no");
    command({"loadfile", source.uri().toUtf8(), "replace"});
    // The promise, not a signal of this object: the player may go away while the open waits.
    const QString error = co_await promise->future();
    if (!self || closing_)
        throw MediaPlayerError("player closed");
    if (!error.isEmpty())
        throw MediaPlayerError(error.toStdString());
}

void MediaPlayer::play()
{
    if (!handle_)
        return;
    if (eof_)
        command({"seek", "0", "absolute"});
    mpv_set_property_string(handle_, "pause", "no");
}

void MediaPlayer::pause()
{
    if (handle_)
        mpv_set_property_string(handle_, "pause", "yes");
}

void MediaPlayer::stop()
{
    command({"stop"});
}

void MediaPlayer::seek(double seconds)
{
    command({"seek", QByteArray::number(seconds, 'f', 3), "absolute"});
}

void MediaPlayer::setMuted(bool muted)
{
    if (handle_)
        mpv_set_property_string(handle_, "mute", muted ? "yes" : "no");
}

namespace {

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
        if (data && w > 0 && h > 0 && stride >= w * 4 && format == "bgr0" &&
            data->size >= size_t(stride * h)) {
            image = QImage(static_cast<const uchar *>(data->data), int(w), int(h), int(stride),
                           QImage::Format_RGB32)
                        .copy();
        }
    }
    mpv_free_node_contents(&result);
    return image;
}

} // namespace

QImage MediaPlayer::screenshot()
{
    if (!handle_ || !loaded_)
        return {};
    return rawScreenshot(handle_);
}

QCoro::Task<QImage> MediaPlayer::screenshotOffThread()
{
    if (!handle_ || !loaded_)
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
    co_return co_await runOffThread(std::move(grab));
}

void MediaPlayer::drainEvents()
{
    while (handle_) {
        mpv_event *event = mpv_wait_event(handle_, 0);
        if (!event || event->event_id == MPV_EVENT_NONE)
            break;
        handleEvent(event);
    }
}

void MediaPlayer::handleEvent(const void *raw)
{
    const auto *event = static_cast<const mpv_event *>(raw);
    switch (event->event_id) {
    case MPV_EVENT_FILE_LOADED:
        loaded_ = true;
        finishOpen(QString());
        updatePlaying();
        break;
    case MPV_EVENT_END_FILE: {
        const auto *end = static_cast<const mpv_event_end_file *>(event->data);
        loaded_ = false;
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
            position_ = *static_cast<const double *>(prop->data);
            emit positionChanged(position_);
            break;
        case 2:
            duration_ = *static_cast<const double *>(prop->data);
            emit durationChanged(duration_);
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
            const int v = int(*static_cast<const qint64 *>(prop->data));
            (event->reply_userdata == 5 ? videoWidth_ : videoHeight_) = v;
            emit videoSizeChanged(videoWidth_, videoHeight_);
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

void MediaPlayer::updatePlaying()
{
    const bool now = loaded_ && !paused_ && !eof_;
    if (now == playing_)
        return;
    playing_ = now;
    emit playingChanged(now);
}

// --- Lazy player -----------------------------------------------------------------------------

LazyMkPlayer::LazyMkPlayer(MediaPlayerOptions options, RemoteMediaCache *cache, QObject *parent)
    : QObject(parent), options_(options), cache_(cache)
{ }

LazyMkPlayer::~LazyMkPlayer()
{
    dispose();
}

QCoro::Task<MediaPlayer *> LazyMkPlayer::open(PlayableSource source)
{
    QPointer<LazyMkPlayer> self(this);
    if (player_ && !pending_) {
        player_->play();
        co_return player_.data();
    }
    if (pending_) {
        QFuture<QString> waiting = pending_->future();
        const QString error = co_await waiting;
        if (!self)
            throw MediaPlayerError("player closed");
        if (!error.isEmpty() || !player_)
            throw MediaPlayerError(error.isEmpty() ? "player closed" : error.toStdString());
        player_->play();
        co_return player_.data();
    }
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    pending_ = promise;
    const quint64 generation = ++generation_;
    QString error;
    try {
        co_await doOpen(source);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
        if (error.isEmpty())
            error = QStringLiteral("open failed");
    }
    promise->addResult(error);
    promise->finish();
    if (!self)
        throw MediaPlayerError("player closed");
    if (generation == generation_)
        pending_.reset();
    if (!error.isEmpty()) {
        // A player that could not open is not kept: the next open starts afresh.
        if (generation == generation_ && player_)
            player_->deleteLater();
        if (generation == generation_)
            player_ = nullptr;
        throw MediaPlayerError(error.toStdString());
    }
    if (!player_)
        throw MediaPlayerError("player closed");
    co_return player_.data();
}

QCoro::Task<void> LazyMkPlayer::doOpen(PlayableSource source)
{
    QPointer<LazyMkPlayer> self(this);
    auto *player = new MediaPlayer(options_, this);
    player_ = player;
    QPointer<MediaPlayer> p(player);
    if (!player->isValid())
        throw MediaPlayerError("no media player");
    try {
        co_await player->open(source);
        co_return;
    } catch (const MediaPlayerError &) {
        if (source.kind() != PlayableSource::Kind::Remote || !cache_ || !self || !p)
            throw;
    }
    RemoteMediaCache *cache = cache_;
    const QString local = co_await cache->ensureLocal(source.uri());
    if (!self || !p)
        throw MediaPlayerError("player closed");
    const auto cached = PlayableSource::fromMediaCache(local);
    if (!cached)
        throw MediaPlayerError("no local copy");
    co_await p->open(*cached);
}

void LazyMkPlayer::dispose()
{
    ++generation_;
    pending_.reset();
    if (player_)
        delete player_.data();
    player_ = nullptr;
}

} // namespace morvex
