#pragma once

// The one media player of the program, on libmpv: voice messages, the nudge sound, video views
// and thumbnails all play through it. It opens only sources that passed the media-source rule:
// files this client wrote itself, or http(s) URLs. User configuration, scripts and external
// downloaders are off.

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

struct mpv_handle;

namespace morvex {

class RemoteMediaCache;

// A source the player may open. Made only by the media-source rule or from the media cache.
class PlayableSource {
public:
    enum class Kind { LocalFile, Remote };

    // none when the source is neither an own file (of an own outgoing message, inside one of
    // ownFolders) nor an http(s) URL.
    static std::optional<PlayableSource> classify(const QString &source, bool ownOutgoing,
                                                  const QStringList &ownFolders);
    // A file the media cache downloaded: ours by construction.
    static std::optional<PlayableSource> fromMediaCache(const QString &path);

    Kind kind() const { return kind_; }
    // What the player is given: the absolute path, or the URL as written.
    const QString &uri() const { return uri_; }
    bool operator==(const PlayableSource &) const = default;

private:
    PlayableSource(Kind kind, QString uri) : kind_(kind), uri_(std::move(uri)) { }
    Kind kind_;
    QString uri_;
};

class MediaPlayerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct MediaPlayerOptions {
    bool muted = false;
    // Frames for a video view's render context; without it the player has no video output.
    bool videoOutput = false;
    // Without a video output, still decode the video so that screenshots can be taken.
    bool decodeVideo = false;
};

class MediaPlayer : public QObject {
    Q_OBJECT
public:
    // libmpv needs the C numeric locale; call once after the QApplication exists.
    static void initializeLibrary();
    // The audio output to use instead of the default ("null" in tests and benchmarks). The
    // environment variable MORVEX_MPV_AO sets it too.
    static void setAudioOutputOverride(const QString &ao);

    explicit MediaPlayer(MediaPlayerOptions options = {}, QObject *parent = nullptr);
    ~MediaPlayer() override;

    bool isValid() const { return handle_ != nullptr; }
    // Opens the source and starts playing; completes once it is loaded. Throws MediaPlayerError
    // when it cannot be opened (or the player is destroyed meanwhile).
    QCoro::Task<void> open(PlayableSource source);
    void play();
    void pause();
    void stop();
    void seek(double seconds);
    void setMuted(bool muted);

    bool isPlaying() const { return playing_; }
    bool isLoaded() const { return loaded_; }
    double position() const { return position_; }
    double duration() const { return duration_; }
    int videoWidth() const { return videoWidth_; }
    int videoHeight() const { return videoHeight_; }
    // The current frame (video only), or a null image.
    QImage screenshot();
    // The same, taken and converted on a worker.
    QCoro::Task<QImage> screenshotOffThread();
    // For a video view's render context.
    mpv_handle *handle() const { return handle_; }

signals:
    void positionChanged(double seconds);
    void durationChanged(double seconds);
    void playingChanged(bool playing);
    void errorOccurred(const QString &message);
    void videoSizeChanged(int width, int height);
    void endReached();

private:
    Q_INVOKABLE void drainEvents();
    void handleEvent(const void *event);
    void updatePlaying();
    void command(const QList<QByteArray> &args);
    // Ends the open in progress: an empty message for success.
    void finishOpen(const QString &error);

    mpv_handle *handle_ = nullptr;
    bool loaded_ = false;
    bool paused_ = false;
    bool eof_ = false;
    bool playing_ = false;
    // The open in progress; finished with the empty text on success, else the reason.
    std::shared_ptr<QPromise<QString>> opening_;
    bool closing_ = false;
    double position_ = 0;
    double duration_ = 0;
    int videoWidth_ = 0;
    int videoHeight_ = 0;
};

// A player made only when something is first played; a failing http(s) source is tried once
// more from the local media cache.
class LazyMkPlayer : public QObject {
    Q_OBJECT
public:
    explicit LazyMkPlayer(MediaPlayerOptions options = {}, RemoteMediaCache *cache = nullptr,
                          QObject *parent = nullptr);
    ~LazyMkPlayer() override;

    // Creates the player on the first call, opens the source and plays; later calls only play
    // again. Throws MediaPlayerError when the source is refused or cannot be opened.
    QCoro::Task<MediaPlayer *> open(PlayableSource source);
    MediaPlayer *player() const { return player_; }
    void dispose();

private:
    QCoro::Task<void> doOpen(PlayableSource source);

    MediaPlayerOptions options_;
    RemoteMediaCache *cache_;
    QPointer<MediaPlayer> player_;
    // The open in progress: its outcome, the empty text for success.
    std::shared_ptr<QPromise<QString>> pending_;
    quint64 generation_ = 0;
};

} // namespace morvex
