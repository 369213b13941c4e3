#include "async/slot_limiter.h"

#include <QCoroFuture>

#include <algorithm>

namespace morvex {

SlotLimiter::SlotLimiter(int limit) : m_limit(std::max(limit, 1)) { }

SlotLimiter::~SlotLimiter()
{
    // No promise is left unfinished.
    for (const auto &waiter : m_waiters)
        waiter->finish();
}

QCoro::Task<void> SlotLimiter::acquire()
{
    if (m_held < m_limit) {
        ++m_held;
        co_return;
    }
    auto waiter = std::make_shared<QPromise<void>>();
    waiter->start();
    m_waiters.push_back(waiter);
    // The releasing holder hands its slot straight over, so the count stays as it is.
    co_await waiter->future();
}

void SlotLimiter::release()
{
    if (!m_waiters.empty()) {
        const auto next = m_waiters.front();
        m_waiters.pop_front();
        next->finish();
        return;
    }
    m_held = std::max(m_held - 1, 0);
}

} // namespace morvex
