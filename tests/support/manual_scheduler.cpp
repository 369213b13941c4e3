#include "manual_scheduler.h"

namespace morvex::test {

Scheduler::TimerId ManualScheduler::schedule(std::chrono::milliseconds delay, QObject *context,
                                             std::function<void()> fn)
{
    const TimerId id = ++m_next;
    m_timers.emplace(std::make_pair(m_now + qint64(delay.count()), id),
                     Entry {QPointer<QObject>(context), context != nullptr, std::move(fn)});
    return id;
}

void ManualScheduler::cancel(TimerId id)
{
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        if (it->first.second == id) {
            m_timers.erase(it);
            return;
        }
    }
}

void ManualScheduler::advance(qint64 ms)
{
    const qint64 target = m_now + ms;
    while (!m_timers.empty() && m_timers.begin()->first.first <= target) {
        auto node = m_timers.extract(m_timers.begin());
        m_now = node.key().first;
        Entry &e = node.mapped();
        if (e.hasContext && e.context.isNull())
            continue;
        e.fn();
    }
    m_now = target;
}

int ManualScheduler::pendingCountFor(const QObject *context) const
{
    int n = 0;
    for (const auto &[key, entry] : m_timers)
        if (entry.hasContext && entry.context == context)
            ++n;
    return n;
}

qint64 ManualScheduler::nextDelay() const
{
    if (m_timers.empty())
        return -1;
    return m_timers.begin()->first.first - m_now;
}

} // namespace morvex::test
