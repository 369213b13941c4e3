/*
 * Runs callbacks after a delay on Qt timers, and builds a coroutine sleep and a restartable
 * one-shot timer on top of that. The system scheduler maps each id to its pending QTimer; firing,
 * cancelling and the end of the context each drop the entry and delete the timer through the event
 * loop. OneShotTimer keeps just the pending id and goes through whichever Scheduler it was given.
 */
#include "async/scheduler.h"

#include <QCoroSignal>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QTimer>

#include <memory>

namespace morvex {

namespace {

class SystemScheduler final : public Scheduler {
public:
    SystemScheduler() { m_elapsed.start(); }

    qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
    qint64 monotonicMs() const override { return m_elapsed.elapsed(); }

    TimerId schedule(std::chrono::milliseconds delay, QObject *context,
                     std::function<void()> fn) override
    {
        // Counting starts at 1, so 0 stays free for OneShotTimer to mean that nothing is pending.
        const TimerId id = ++m_next;
        auto *timer = new QTimer();
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QPointer<QObject> guard(context);
        // The guard is null both for a destroyed context and for none given; this flag tells them
        // apart, so a call without a context still fires.
        const bool hasContext = context != nullptr;
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, guard, hasContext,
                                                          fn = std::move(fn)]() {
            m_timers.remove(id);
            timer->deleteLater();
            if (hasContext && guard.isNull())
                return;
            fn();
        });
        if (context)
            QObject::connect(context, &QObject::destroyed, timer, [this, id, timer]() {
                m_timers.remove(id);
                timer->deleteLater();
            });
        m_timers.insert(id, timer);
        timer->start(delay);
        return id;
    }

    void cancel(TimerId id) override
    {
        if (QTimer *t = m_timers.take(id)) {
            t->stop();
            t->deleteLater();
        }
    }

private:
    QElapsedTimer m_elapsed;
    TimerId m_next = 0;
    QHash<TimerId, QTimer *> m_timers;
};

class SleepSignal : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void done();
};

} // namespace

Scheduler &Scheduler::system()
{
    static SystemScheduler instance;
    return instance;
}

QCoro::Task<void> Scheduler::sleep(std::chrono::milliseconds delay)
{
    auto signal = std::make_unique<SleepSignal>();
    SleepSignal *raw = signal.get();
    // Queued so that a zero delay still resumes after the awaiter is set up.
    schedule(delay, raw, [raw]() { QMetaObject::invokeMethod(raw, &SleepSignal::done, Qt::QueuedConnection); });
    co_await qCoro(raw, &SleepSignal::done);
}

void OneShotTimer::start(std::chrono::milliseconds delay, std::function<void()> fn)
{
    cancel();
    std::weak_ptr<bool> alive = m_alive;
    m_id = m_scheduler->schedule(delay, m_context.data(), [this, alive, fn = std::move(fn)]() {
        if (alive.expired())
            return;
        // Cleared before fn runs, so that fn may call start() again: clearing afterwards would
        // wipe the new id, and cancel() could no longer reach that run.
        m_id = 0;
        fn();
    });
}

void OneShotTimer::cancel()
{
    if (m_id != 0) {
        m_scheduler->cancel(m_id);
        m_id = 0;
    }
}

} // namespace morvex

#include "scheduler.moc"
