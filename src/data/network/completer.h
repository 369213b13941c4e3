#pragma once

#include "domain/scheduler.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>

namespace morvex {

// A one-shot signal that many coroutines can wait on. Once completed it stays completed; waiters
// that arrive later pass at once.
class Completer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool isCompleted() const { return m_done; }
    void complete()
    {
        if (m_done)
            return;
        m_done = true;
        Q_EMIT completed();
    }

Q_SIGNALS:
    void completed();

private:
    bool m_done = false;
};

// Completes with true when c completes (or already has), false after limit or when c is
// destroyed first. A negative limit waits without end.
QCoro::Task<bool> waitForCompleter(QPointer<Completer> c, Scheduler &scheduler,
                                   std::chrono::milliseconds limit);

} // namespace morvex
