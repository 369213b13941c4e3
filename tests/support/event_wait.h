#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace morvex::test {

// Runs the event loop until pred holds, at most ms milliseconds, deferred deletes included. Between
// events the thread sleeps in the event dispatcher (a tick wakes it every few milliseconds to look
// at pred again), so a waiting test leaves the processor to the code it waits for.
inline bool runEventsUntil(const std::function<bool()> &pred, int ms)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer tick;
    tick.start(5);
    for (;;) {
        if (pred())
            return true;
        if (elapsed.elapsed() >= ms)
            return false;
        // Handles what is pending, or sleeps until something comes.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Runs the event loop for ms milliseconds of real time, sleeping between events.
inline void runEventsFor(int ms)
{
    runEventsUntil([] { return false; }, ms);
}

} // namespace morvex::test
