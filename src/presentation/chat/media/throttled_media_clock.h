#pragma once

#include "async/scheduler.h"

#include <optional>

namespace morvex {

// Lets media position updates through at most once every 250 ms, so that a playing medium does
// not redraw its view on every position event.
class ThrottledMediaClock {
public:
    static constexpr qint64 kIntervalMs = 250;

    explicit ThrottledMediaClock(Scheduler &scheduler = Scheduler::system())
        : scheduler_(&scheduler)
    { }

    // True when no tick was let through yet or at least 250 ms have passed since the last one.
    bool tick();
    // The next tick is let through.
    void reset() { last_.reset(); }

private:
    Scheduler *scheduler_;
    std::optional<qint64> last_;
};

} // namespace morvex
