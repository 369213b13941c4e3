#include "presentation/chat/media/playback_follower.h"

#include "presentation/widgets/media_player.h"

#include <cmath>

namespace morvex {

void PlaybackFollower::follow(MediaPlayer *player, QObject *receiver, std::function<void()> changed,
                              std::function<void()> failed)
{
    stop();
    if (!player)
        return;
    subscriptions_ << QObject::connect(player, &MediaPlayer::positionChanged, receiver,
                                       [this, changed](double s) {
                                           if (!clock_.tick())
                                               return;
                                           position_ = std::round(s * 1000) / 1000;
                                           changed();
                                       });
    subscriptions_ << QObject::connect(player, &MediaPlayer::durationChanged, receiver,
                                       [this, changed](double s) {
                                           if (s <= 0)
                                               return;
                                           duration_ = s;
                                           changed();
                                       });
    subscriptions_ << QObject::connect(player, &MediaPlayer::playingChanged, receiver,
                                       [this, changed](bool playing) {
                                           if (playing == playing_)
                                               return;
                                           if (!playing)
                                               clock_.reset();
                                           playing_ = playing;
                                           changed();
                                       });
    subscriptions_ << QObject::connect(player, &MediaPlayer::errorOccurred, receiver,
                                       [failed] { failed(); });
    if (player->duration() > 0)
        duration_ = player->duration();
    playing_ = player->isPlaying();
}

void PlaybackFollower::stop()
{
    for (const auto &c : std::as_const(subscriptions_))
        QObject::disconnect(c);
    subscriptions_.clear();
}

void PlaybackFollower::reset()
{
    position_ = 0;
    duration_ = 0;
    playing_ = false;
    clock_.reset();
}

} // namespace morvex
