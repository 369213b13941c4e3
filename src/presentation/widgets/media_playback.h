#pragma once

// The face of a media player as the views use it (MediaPlayer), the sources it may open (only
// those that passed the media-source rule: files this client wrote itself, or http(s) URLs),
// its options and the errors it throws. MpvPlayer (mpv_player.h) is the one implementation in
// the program; LazyMkPlayer (media_player.h) makes one when something is first played.

#include <QCoroTask>
#include <QHash>
#include <QHostAddress>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace morvex {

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
    // The absolute path, or the URL as written.
    const QString &uri() const { return uri_; }
    bool operator==(const PlayableSource &) const = default;

    // A remote source bound to one address its host was checked at: the player connects there
    // and never looks the name up itself.
    PlayableSource pinnedTo(const QHostAddress &address) const;
    // The address a remote source is bound to; the player opens no remote source without one.
    const std::optional<QHostAddress> &pinnedAddress() const { return pinned_; }

private:
    PlayableSource(Kind kind, QString uri) : kind_(kind), uri_(std::move(uri)) { }
    Kind kind_;
    QString uri_;
    std::optional<QHostAddress> pinned_;
};

// What the player is given: an http(s) URL unchanged (with a pinned address in place of its
// host), a file as its file URI.
QString mediaSourceUri(const PlayableSource &source);
// For a pinned remote source whose host is a name: the Host header the server must see
// ("name" or "name:port"); empty otherwise.
QString pinnedHostHeader(const PlayableSource &source);
// For a pinned https source whose host is a name: the name its certificate is checked against
// (and sent as the server name); empty otherwise.
QString pinnedTlsName(const PlayableSource &source);

class MediaPlayerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file is refused for what it is (a video too large to decode), not for how it was reached:
// trying it again gives the same answer.
class MediaRefusedError : public MediaPlayerError {
public:
    using MediaPlayerError::MediaPlayerError;
};

// The largest video frame any player decodes (width × height): about 8 megapixels, a 4K UHD
// frame (3840 × 2160) included. A frame of 16000 × 16000 would take a gigabyte to decode.
inline constexpr qint64 kMaxVideoPixels = 8LL * 1024 * 1024;
// What a thumbnail's frame is scaled to in the player, along its longer edge.
inline constexpr int kThumbnailFrameEdge = 640;

struct MediaPlayerOptions {
    bool muted = false;
    // Frames for video views; without it the player has no video output.
    bool videoOutput = false;
    // Without a video output, still decode the video so that screenshots can be taken; such a
    // player makes still pictures only: one decoding thread, a small read-ahead, and frames
    // scaled down to kThumbnailFrameEdge.
    bool decodeVideo = false;
};

// How a view fills its box with the video: cropped to fill, or fitted inside.
enum class VideoFit { Cover, Contain };

// The size to render frames at for views of the given boxes (device pixels): large enough for
// the most demanding view, never above the video's own size, the video's shape kept.
QSize videoRenderSize(QSize video, const QList<QPair<QSize, VideoFit>> &boxes);

class MediaPlayer : public QObject {
    Q_OBJECT
public:
    explicit MediaPlayer(QObject *parent = nullptr) : QObject(parent) { }

    virtual bool isValid() const { return true; }
    // Opens the source and starts playing; completes once it is loaded. Throws MediaPlayerError
    // when it cannot be opened (or the player is destroyed meanwhile).
    virtual QCoro::Task<void> open(PlayableSource source) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void seek(double seconds) = 0;
    virtual void setMuted(bool muted) = 0;

    bool isPlaying() const { return playing_; }
    bool isLoaded() const { return loaded_; }
    double position() const { return position_; }
    double duration() const { return duration_; }
    int videoWidth() const { return videoWidth_; }
    int videoHeight() const { return videoHeight_; }

    // The newest video frame (a player with a video output only), or a null image.
    const QImage &frame() const { return frame_; }
    // The box a view shows the frames in (device pixels); frames are made for the largest one.
    void setFrameDemand(const void *view, QSize box, VideoFit fit);
    void dropFrameDemand(const void *view);
    QSize frameTarget() const;

signals:
    void positionChanged(double seconds);
    void durationChanged(double seconds);
    void playingChanged(bool playing);
    // A file that failed while loading or playing (not every error line of the library).
    void errorOccurred(const QString &message);
    void videoSizeChanged(int width, int height);
    void endReached();
    void frameReady();

protected:
    // For implementations: each setter emits its signal when the value changes.
    void setPosition(double seconds);
    void setDuration(double seconds);
    void setPlayingState(bool playing);
    void setLoaded(bool loaded) { loaded_ = loaded; }
    void setVideoSize(int width, int height);
    void setFrame(QImage frame);
    // The demanded size changed: frames should be made at frameTarget() from now on.
    virtual void frameTargetChanged() { }

private:
    bool playing_ = false;
    bool loaded_ = false;
    double position_ = 0;
    double duration_ = 0;
    int videoWidth_ = 0;
    int videoHeight_ = 0;
    QImage frame_;
    QHash<const void *, QPair<QSize, VideoFit>> demands_;
};

} // namespace morvex
