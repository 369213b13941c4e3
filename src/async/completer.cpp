#include "async/completer.h"

#include "async/one_shot.h"

#include <memory>

namespace morvex {

QCoro::Task<bool> waitForCompleter(QPointer<Completer> c, Scheduler &scheduler,
                                   std::chrono::milliseconds limit)
{
    if (!c)
        co_return false;
    if (c->isCompleted())
        co_return true;
    // Whichever source comes first; the waiter resumes in a later turn.
    auto gate = std::make_shared<OneShot<bool>>();
    // The sources' connections end with the wait.
    auto sources = std::make_unique<QObject>();
    QObject::connect(c.data(), &Completer::completed, sources.get(), [gate]() { gate->set(true); });
    QObject::connect(c.data(), &QObject::destroyed, sources.get(), [gate]() { gate->set(false); });
    Scheduler::TimerId timer = 0;
    if (limit.count() >= 0)
        timer = scheduler.schedule(limit, sources.get(), [gate]() { gate->set(false); });
    const bool result = co_await OneShot<bool>::wait(gate);
    if (timer)
        scheduler.cancel(timer);
    co_return result;
}

} // namespace morvex
