/*
 * Measures against the last tick let through; refused ticks leave last_ alone, so they cannot
 * postpone the next one.
 */
#include "presentation/chat/media/throttled_media_clock.h"

namespace morvex {

bool ThrottledMediaClock::tick()
{
    const qint64 now = scheduler_->monotonicMs();
    if (last_ && now - *last_ < kIntervalMs)
        return false;
    last_ = now;
    return true;
}

} // namespace morvex
