#pragma once

// What plays media in the program: voice messages, the nudge sound, video bubbles and the video
// thumbnails. LazyMkPlayer makes its player (the libmpv one, mpv_player.h, unless a factory is
// given) when something is first played; the player's face and its sources are in
// media_playback.h.

#include "async/task_scope.h"
#include "presentation/widgets/media_playback.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QPromise>

#include <functional>
#include <memory>

namespace morvex {

class RemoteMediaCache;

// Makes the players of LazyMkPlayer; the libmpv player when none is given.
using MediaPlayerFactory = std::function<std::unique_ptr<MediaPlayer>(const MediaPlayerOptions &)>;

// A player made only when something is first played; a failing http(s) source is tried once
// more from the local media cache. With a cache, a remote source is opened only when the cache's
// fetch policy allows its address (the player resolves the name again itself).
class LazyMkPlayer : public QObject {
    Q_OBJECT
public:
    explicit LazyMkPlayer(MediaPlayerOptions options = {}, RemoteMediaCache *cache = nullptr,
                          MediaPlayerFactory factory = {}, QObject *parent = nullptr);
    ~LazyMkPlayer() override;

    // Creates the player on the first call, opens the source and plays; later calls only play
    // again. Throws MediaPlayerError when the source is refused or cannot be opened.
    QCoro::Task<MediaPlayer *> open(PlayableSource source);
    MediaPlayer *player() const { return player_; }
    void dispose();

private:
    QCoro::Task<MediaPlayer *> openNow(PlayableSource source);
    QCoro::Task<void> doOpen(PlayableSource source);
    std::unique_ptr<MediaPlayer> makePlayer() const;

    MediaPlayerOptions options_;
    RemoteMediaCache *cache_;
    MediaPlayerFactory factory_;
    QPointer<MediaPlayer> player_;
    // The open in progress: its outcome, the empty text for success.
    std::shared_ptr<QPromise<QString>> pending_;
    quint64 generation_ = 0;
    // The media cache's file the player reads, kept from eviction meanwhile.
    std::shared_ptr<void> cacheHold_;
    TaskScope tasks_;
};

} // namespace morvex
