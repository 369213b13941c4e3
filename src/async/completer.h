#pragma once

#include "async/scheduler.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <utility>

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

// Completes a completer and lets it go when its holder ends, however that ends: also when a
// closed owner's guarded wait unwinds the coroutine that holds it, so that whoever waits on it is
// always released. Touches nothing but the completer.
class CompleteOnExit {
public:
    explicit CompleteOnExit(QPointer<Completer> completer) : m_completer(std::move(completer)) { }
    ~CompleteOnExit() { complete(); }
    CompleteOnExit(const CompleteOnExit &) = delete;
    CompleteOnExit &operator=(const CompleteOnExit &) = delete;

    QPointer<Completer> completer() const { return m_completer; }
    // Now rather than at the end; once only.
    void complete()
    {
        if (m_completer) {
            m_completer->complete();
            m_completer->deleteLater();
            m_completer.clear();
        }
    }

private:
    QPointer<Completer> m_completer;
};

// Completes with true when c completes (or already has), false after limit or when c is
// destroyed first. A negative limit waits without end.
QCoro::Task<bool> waitForCompleter(QPointer<Completer> c, Scheduler &scheduler,
                                   std::chrono::milliseconds limit);

} // namespace morvex
