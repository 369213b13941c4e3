#pragma once

#include <functional>

namespace morvex {

// The queue of deferred image decodes: at most two start per drawn frame, in the order they
// came into view, and none while the message list scrolls. A job already handed to a frame
// still runs when a scroll starts meanwhile. UI thread only.
class UlvoImageDecodeGate {
public:
    static constexpr int maxInFlight = 2;

    static void schedule(std::function<void()> job);
    // Set by the message list on every scroll start and update.
    static void setPaused(bool paused);
    // Clears the paused flag and starts queued jobs; nothing when not paused.
    static void resume();

    static bool paused();
    static int inFlight();
    static int queued();
    // Drops every queued job and resets the counters (tests).
    static void resetForTest();

private:
    static void pump();
};

} // namespace morvex
