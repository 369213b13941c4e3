#pragma once

// Still pictures of videos: a JPEG of an early frame, taken once per source by playing the
// video muted and without a window on libmpv and taking a raw screenshot; stored in the
// thumbnail folder so that it is made once per video. Requests for one source share one result
// for the whole process, a missing picture included; at most two captures run at a time.

#include "async/task_scope.h"
#include "presentation/widgets/mpv_player.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace morvex {

class RemoteMediaCache;

// Takes the JPEG of an early frame; empty bytes when there is none. What the capture makes (the
// player) is a child of scope: when the time is up the scope is destroyed, which stops and frees
// it, and the capture then ends with empty bytes without touching it (nor scope) again. The
// cache may go while the capture runs: it is used only while its handle reports open.
class VideoFrameCapturer {
public:
    virtual ~VideoFrameCapturer() = default;
    virtual QCoro::Task<QByteArray> capture(PlayableSource source,
                                            GuardedPtr<RemoteMediaCache> cache,
                                            QObject *scope) = 0;
};

class MpvFrameCapturer final : public VideoFrameCapturer {
public:
    static constexpr auto kWidthWait = std::chrono::milliseconds(8000);
    static constexpr auto kFrameSettle = std::chrono::milliseconds(220);
    QCoro::Task<QByteArray> capture(PlayableSource source, GuardedPtr<RemoteMediaCache> cache,
                                    QObject *scope) override;
};

class VideoThumbnails {
public:
    static constexpr int kMaxConcurrent = 2;
    static constexpr auto kCaptureLimit = std::chrono::milliseconds(10000);

    // The thumbnail file of source, or none. playable: how the player may open it (none: only
    // an existing file is found). A remote source that cannot be streamed is fetched through
    // the media cache, under its size cap, or gets no picture.
    static QCoro::Task<std::optional<QString>>
    get(QString source, std::optional<PlayableSource> playable, RemoteMediaCache *cache = nullptr);
    // A file the user picked to send (a staged video).
    static QCoro::Task<std::optional<QString>> get(QString localPath);

    static void setCapturerForTesting(VideoFrameCapturer *capturer);
    // Longer waits for the real player on a slow machine (a sanitizer build under load): the
    // whole capture, and the wait for the video's size. resetForTesting() restores both.
    static void setPatienceForTesting(std::chrono::milliseconds captureLimit,
                                      std::chrono::milliseconds widthWait);
    static int capturesStartedForTesting();
    static int capturesRunningForTesting();
    static void resetForTesting();
};

} // namespace morvex
