#pragma once

#include <QObject>
#include <QPointer>
#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>

namespace morvex {

// Time and timers go through a Scheduler so that back-offs, debounces and time limits can run on
// a manual clock in tests. Production code uses Scheduler::system().
class Scheduler {
public:
    using TimerId = std::uint64_t;

    virtual ~Scheduler() = default;

    // Wall clock, milliseconds since the epoch.
    virtual qint64 nowMs() const = 0;
    // Monotonic milliseconds (only differences are meaningful).
    virtual qint64 monotonicMs() const = 0;

    // Runs fn once after delay on the event loop, unless cancelled first or context is destroyed.
    // Returns a non-zero id.
    virtual TimerId schedule(std::chrono::milliseconds delay, QObject *context,
                             std::function<void()> fn) = 0;
    virtual void cancel(TimerId id) = 0;

    // Completes after delay (on the event loop). The scheduler must outlive the wait.
    QCoro::Task<void> sleep(std::chrono::milliseconds delay);

    // The real clock and Qt timers; lives for the whole process.
    static Scheduler &system();
};

// A single-shot timer member: start() cancels a pending run before arming the next one.
class OneShotTimer {
public:
    explicit OneShotTimer(Scheduler &scheduler, QObject *context = nullptr)
        : m_scheduler(&scheduler), m_context(context) {}
    ~OneShotTimer() { cancel(); }
    OneShotTimer(const OneShotTimer &) = delete;
    OneShotTimer &operator=(const OneShotTimer &) = delete;

    void start(std::chrono::milliseconds delay, std::function<void()> fn);
    void cancel();
    bool isActive() const { return m_id != 0; }

private:
    Scheduler *m_scheduler;
    QPointer<QObject> m_context;
    Scheduler::TimerId m_id = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace morvex
