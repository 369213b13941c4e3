#pragma once

#include <QCoroTask>
#include <QPromise>

#include <deque>
#include <memory>

namespace morvex {

// At most `limit` holders at once. acquire() completes at once while a slot is free, else once
// a holder releases; waiters are served in the order they asked, and a released slot goes
// straight to the longest waiter, never free in between. Each acquire() that completed is paired
// with one release(). The waiter resumes in a later turn of the event loop, never inside
// release(). Destroying the limiter lets its waiters go on as if served: an owner whose waits on
// it are guarded closes its scope first, so that they end there instead. One thread.
class SlotLimiter {
public:
    explicit SlotLimiter(int limit);
    ~SlotLimiter();
    SlotLimiter(const SlotLimiter &) = delete;
    SlotLimiter &operator=(const SlotLimiter &) = delete;

    QCoro::Task<void> acquire();
    void release();

    int limit() const { return m_limit; }
    // Slots held now, counting those handed to a waiter that has not resumed yet.
    int held() const { return m_held; }
    int waiting() const { return int(m_waiters.size()); }

private:
    int m_limit;
    int m_held = 0;
    std::deque<std::shared_ptr<QPromise<void>>> m_waiters;
};

} // namespace morvex
