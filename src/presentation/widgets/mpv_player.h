#pragma once

// The one libmpv wrapper of the program. Its events are drained on the UI thread when libmpv
// wakes it; it follows time-pos, duration, pause, eof-reached and the video size; a file that
// fails to load or ends with an error is its error stream (error lines of the log are not).
// With a video output it renders frames in software (mpv's SW render API) off the UI thread, at
// the size its views ask for, into images the views paint. User configuration, scripts and
// external downloaders are off; a remote source reaches no file, a local one no network; nothing a
// file names (playlists, segment lists, references, redirects) is opened beside it.

#include "async/task_scope.h"
#include "presentation/widgets/media_playback.h"

#include <QCoroTask>
#include <QImage>
#include <QPromise>

#include <cstdint>
#include <memory>
#include <optional>

struct mpv_handle;

namespace morvex {

class MpvPlayer : public MediaPlayer {
    Q_OBJECT
public:
    // libmpv needs the C numeric locale; the constructor sets it too.
    static void initializeLibrary();
    // The audio output to use instead of the default ("null" in tests and benchmarks). The
    // environment variable MORVEX_MPV_AO sets it too.
    static void setAudioOutputOverride(const QString &ao);
    // A PEM file of every authority the process trusts, for players made from now on; without
    // one the player trusts the system's. A build that trusts an extra authority (the
    // development settings) hands its whole set here, so that players check what downloads do.
    static void setTrustedAuthoritiesFile(const QString &pemFile);

    // libmpv itself is started on a worker with the first open.
    explicit MpvPlayer(MediaPlayerOptions options = {}, QObject *parent = nullptr);
    ~MpvPlayer() override;

    // False once libmpv could not be started.
    bool isValid() const override { return !startFailed_; }
    QCoro::Task<void> open(PlayableSource source) override;
    void play() override;
    void pause() override;
    void stop() override;
    void seek(double seconds) override;
    void setMuted(bool muted) override;

    // The current frame as decoded (video only), or a null image.
    QImage screenshot();
    // The same, taken and converted on a worker.
    QCoro::Task<QImage> screenshotOffThread();
    // Frames rendered so far (tests and benchmarks).
    int framesRendered() const { return framesRendered_; }

    struct Core;

protected:
    void frameTargetChanged() override;

private:
    Q_INVOKABLE void drainEvents();
    Q_INVOKABLE void renderWanted();
    // Starts libmpv on a worker once; later calls wait for that start.
    QCoro::Task<void> start();
    QCoro::Task<void> startNow(std::shared_ptr<QPromise<void>> done);
    QCoro::Task<void> openNow(PlayableSource source);
    QCoro::Task<void> renderFrames();
    void handleEvent(const void *event);
    void updatePlaying();
    // What a loaded file states of itself.
    struct LoadInfo {
        // The largest video the container announces, or an empty size.
        QSize video;
        // False for an MP4 in which the source cannot seek.
        bool seekable = true;
    };
    // Reads it on a worker (a still-picture player sets its scaling there too); for the
    // on_preloaded hook, keeps it, refuses a video past kMaxVideoPixels and continues the hook,
    // else finishes the load with it.
    QCoro::Task<void> readLoadInfo(std::optional<uint64_t> hook);
    void fileLoaded(const LoadInfo &info);
    // Stops a video past kMaxVideoPixels: the open fails, or the error stream reports it.
    void refuseTooLarge();
    // Both queued on the core, in order, without waiting for it (it may be busy with the file).
    void command(const QList<QByteArray> &args);
    void setProperty(const char *name, const char *value);
    // Ends the open in progress: an empty message for success.
    void finishOpen(const QString &error);

    MediaPlayerOptions options_;
    std::shared_ptr<Core> core_;
    // Set once the core has started; before that, calls other than open do nothing.
    mpv_handle *handle_ = nullptr;
    std::shared_ptr<QPromise<void>> starting_;
    bool startFailed_ = false;
    bool remote_ = false;
    bool paused_ = false;
    bool eof_ = false;
    // The current file was refused for its size.
    bool refused_ = false;
    // Read at the current file's on_preloaded hook.
    std::optional<LoadInfo> loadInfo_;
    // The open in progress; finished with the empty text on success, else the reason.
    std::shared_ptr<QPromise<QString>> opening_;
    bool rendering_ = false;
    bool renderAgain_ = false;
    bool forceRender_ = false;
    int framesRendered_ = 0;
    TaskScope tasks_;
};

} // namespace morvex
