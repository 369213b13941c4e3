#pragma once

#include "async/scheduler.h"

#include <QPointer>

#include <map>
#include <utility>

namespace morvex::test {

// A scheduler whose clock moves only when the test says so. Timers fire in due order, on the
// caller's stack, inside advance().
class ManualScheduler final : public Scheduler {
public:
    explicit ManualScheduler(qint64 startMs = 1'700'000'000'000) : m_now(startMs) { }

    qint64 nowMs() const override { return m_now; }
    qint64 monotonicMs() const override { return m_now; }

    TimerId schedule(std::chrono::milliseconds delay, QObject *context,
                     std::function<void()> fn) override;
    void cancel(TimerId id) override;

    // Moves the clock forward by ms, firing every timer that falls due on the way.
    void advance(qint64 ms);
    void advance(std::chrono::milliseconds ms) { advance(qint64(ms.count())); }
    void setNow(qint64 ms) { m_now = ms; }

    int pendingCount() const { return int(m_timers.size()); }
    // Those of one context object (a client's dead-connection watchdog, say).
    int pendingCountFor(const QObject *context) const;
    // All but those of the context object.
    int pendingCountExcept(const QObject *context) const
    {
        return pendingCount() - pendingCountFor(context);
    }
    // Delay (from now) of the earliest pending timer, or -1.
    qint64 nextDelay() const;

private:
    struct Entry {
        QPointer<QObject> context;
        bool hasContext = false;
        std::function<void()> fn;
    };
    qint64 m_now;
    TimerId m_next = 0;
    // (due time, id) keeps insertion order among equal due times.
    std::map<std::pair<qint64, TimerId>, Entry> m_timers;
};

} // namespace morvex::test
