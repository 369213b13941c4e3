#include "presentation/chat/media/ulvo_cached_image.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <deque>

namespace morvex {

namespace {
struct GateState {
    std::deque<std::function<void()>> queue;
    int inFlight = 0;
    bool paused = false;
    // Raised by a reset so that frame callbacks of an earlier generation do not count.
    int generation = 0;
};

GateState &gate()
{
    static GateState state;
    return state;
}
} // namespace

void UlvoImageDecodeGate::schedule(std::function<void()> job)
{
    if (!job)
        return;
    gate().queue.push_back(std::move(job));
    pump();
}

void UlvoImageDecodeGate::setPaused(bool paused)
{
    gate().paused = paused;
}

void UlvoImageDecodeGate::resume()
{
    if (!gate().paused)
        return;
    gate().paused = false;
    pump();
}

bool UlvoImageDecodeGate::paused()
{
    return gate().paused;
}

int UlvoImageDecodeGate::inFlight()
{
    return gate().inFlight;
}

int UlvoImageDecodeGate::queued()
{
    return int(gate().queue.size());
}

void UlvoImageDecodeGate::resetForTest()
{
    GateState &g = gate();
    g.queue.clear();
    g.inFlight = 0;
    g.paused = false;
    ++g.generation;
}

void UlvoImageDecodeGate::pump()
{
    GateState &g = gate();
    if (g.paused)
        return;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    while (g.inFlight < maxInFlight && !g.queue.empty()) {
        std::function<void()> job = std::move(g.queue.front());
        g.queue.pop_front();
        ++g.inFlight;
        const int generation = g.generation;
        // Queued behind the paint events already posted: the job runs after the next frame.
        QMetaObject::invokeMethod(
            app,
            [job = std::move(job), generation]() {
                GateState &s = gate();
                if (generation != s.generation)
                    return;
                job();
                --s.inFlight;
                if (!s.queue.empty())
                    pump();
            },
            Qt::QueuedConnection);
    }
}

} // namespace morvex
