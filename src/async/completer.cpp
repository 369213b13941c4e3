#include "async/completer.h"

#include <QCoroSignal>

#include <memory>

namespace morvex {

namespace {

// Fires at most once, whichever of its sources comes first.
class Gate : public QObject {
    Q_OBJECT
public:
    bool result = false;
    void fire(bool value)
    {
        if (m_fired)
            return;
        m_fired = true;
        result = value;
        // Queued: the awaiting coroutine may not be suspended yet when a source fires.
        QMetaObject::invokeMethod(this, &Gate::fired, Qt::QueuedConnection);
    }
Q_SIGNALS:
    void fired();

private:
    bool m_fired = false;
};

} // namespace

QCoro::Task<bool> waitForCompleter(QPointer<Completer> c, Scheduler &scheduler,
                                   std::chrono::milliseconds limit)
{
    if (!c)
        co_return false;
    if (c->isCompleted())
        co_return true;
    auto gate = std::make_unique<Gate>();
    Gate *g = gate.get();
    QObject::connect(c.data(), &Completer::completed, g, [g]() { g->fire(true); });
    QObject::connect(c.data(), &QObject::destroyed, g, [g]() { g->fire(false); });
    Scheduler::TimerId timer = 0;
    if (limit.count() >= 0)
        timer = scheduler.schedule(limit, g, [g]() { g->fire(false); });
    co_await qCoro(g, &Gate::fired);
    if (timer)
        scheduler.cancel(timer);
    co_return g->result;
}

} // namespace morvex

#include "completer.moc"
