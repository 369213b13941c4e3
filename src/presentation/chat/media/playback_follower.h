#pragma once

#include "presentation/chat/media/throttled_media_clock.h"

#include <QList>
#include <QMetaObject>

#include <functional>

class QObject;

namespace morvex {

class MediaPlayer;

// What a media view shows of its player: the position (let through by the 250 ms clock, to whole
// milliseconds), the length once it is above 0, and whether it plays; a stop lets the next
// position through at once. It follows one player at a time.
class PlaybackFollower {
public:
    explicit PlaybackFollower(Scheduler &scheduler = Scheduler::system()) : clock_(scheduler) { }
    ~PlaybackFollower() { stop(); }
    PlaybackFollower(const PlaybackFollower &) = delete;
    PlaybackFollower &operator=(const PlaybackFollower &) = delete;

    // Follows player from now on, for as long as receiver lives: changed after each value shown
    // changes, failed when the player reports an error.
    void follow(MediaPlayer *player, QObject *receiver, std::function<void()> changed,
                std::function<void()> failed);
    // Follows nothing more.
    void stop();
    // Back to the start: no position, no length, not playing.
    void reset();
    void setPlaying(bool playing) { playing_ = playing; }

    double position() const { return position_; }
    double duration() const { return duration_; }
    bool playing() const { return playing_; }

private:
    ThrottledMediaClock clock_;
    QList<QMetaObject::Connection> subscriptions_;
    double position_ = 0;
    double duration_ = 0;
    bool playing_ = false;
};

} // namespace morvex
