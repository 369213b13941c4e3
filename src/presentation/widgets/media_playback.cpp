#include "presentation/widgets/media_playback.h"

#include "data/services/media_source.h"

#include <QDir>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace morvex {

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

PlayableSource PlayableSource::pinnedTo(const QHostAddress &address) const
{
    PlayableSource pinned = *this;
    if (kind_ == Kind::Remote && !address.isNull())
        pinned.pinned_ = address;
    return pinned;
}

namespace {

// The host of a pinned source when it is a name (a literal address needs no pinning).
QString pinnedName(const PlayableSource &source)
{
    if (source.kind() != PlayableSource::Kind::Remote || !source.pinnedAddress())
        return {};
    const QUrl url(source.uri());
    const QString host = url.host(QUrl::FullyEncoded);
    return QHostAddress(host).isNull() ? host : QString();
}

} // namespace

QString mediaSourceUri(const PlayableSource &source)
{
    if (source.kind() == PlayableSource::Kind::Remote) {
        if (pinnedName(source).isEmpty())
            return source.uri();
        QUrl url(source.uri());
        QHostAddress address = *source.pinnedAddress();
        // An IPv4 address the resolver gave in mapped form is dialled as IPv4.
        bool mapped = false;
        const quint32 v4 = address.toIPv4Address(&mapped);
        if (mapped)
            address = QHostAddress(v4);
        address.setScopeId(QString());
        url.setHost(address.toString());
        return url.toString(QUrl::FullyEncoded);
    }
    return QUrl::fromLocalFile(source.uri()).toString(QUrl::FullyEncoded);
}

QString pinnedHostHeader(const PlayableSource &source)
{
    const QString name = pinnedName(source);
    if (name.isEmpty())
        return {};
    const QUrl url(source.uri());
    const int port = url.port();
    return port > 0 ? name + u':' + QString::number(port) : name;
}

QString pinnedTlsName(const PlayableSource &source)
{
    const QString name = pinnedName(source);
    if (name.isEmpty() || QUrl(source.uri()).scheme().toLower() != u"https")
        return {};
    return name;
}

// --- Frames ----------------------------------------------------------------------------------

QSize videoRenderSize(QSize video, const QList<QPair<QSize, VideoFit>> &boxes)
{
    if (video.width() < 1 || video.height() < 1)
        return {};
    double scale = 0;
    for (const auto &[box, fit] : boxes) {
        if (box.width() < 1 || box.height() < 1)
            continue;
        const double sx = double(box.width()) / video.width();
        const double sy = double(box.height()) / video.height();
        scale = std::max(scale, fit == VideoFit::Cover ? std::max(sx, sy) : std::min(sx, sy));
    }
    if (scale <= 0)
        return {};
    scale = std::min(scale, 1.0);
    return QSize(std::max(1, int(std::lround(video.width() * scale))),
                 std::max(1, int(std::lround(video.height() * scale))));
}

void MediaPlayer::setFrameDemand(const void *view, QSize box, VideoFit fit)
{
    const QSize before = frameTarget();
    demands_.insert(view, {box, fit});
    if (frameTarget() != before)
        frameTargetChanged();
}

void MediaPlayer::dropFrameDemand(const void *view)
{
    const QSize before = frameTarget();
    if (demands_.remove(view) && frameTarget() != before)
        frameTargetChanged();
}

QSize MediaPlayer::frameTarget() const
{
    return videoRenderSize(QSize(videoWidth_, videoHeight_), demands_.values());
}

void MediaPlayer::setPosition(double seconds)
{
    position_ = seconds;
    emit positionChanged(seconds);
}

void MediaPlayer::setDuration(double seconds)
{
    duration_ = seconds;
    emit durationChanged(seconds);
}

void MediaPlayer::setPlayingState(bool playing)
{
    if (playing == playing_)
        return;
    playing_ = playing;
    emit playingChanged(playing);
}

void MediaPlayer::setVideoSize(int width, int height)
{
    if (width == videoWidth_ && height == videoHeight_)
        return;
    const QSize before = frameTarget();
    videoWidth_ = width;
    videoHeight_ = height;
    emit videoSizeChanged(width, height);
    if (frameTarget() != before)
        frameTargetChanged();
}

void MediaPlayer::setFrame(QImage frame)
{
    frame_ = std::move(frame);
    emit frameReady();
}

} // namespace morvex
