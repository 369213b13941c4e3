#pragma once

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>
#include <type_traits>
#include <utility>

namespace morvex {

// Work for one thread of its own: a thread that never expires runs the jobs one at a time in
// the order given, for state that only it touches (a database connection, a file's content).
// Destroying the queue waits for every job given to it.
class SerialQueue {
public:
    SerialQueue()
    {
        m_pool.setMaxThreadCount(1);
        m_pool.setExpiryTimeout(-1);
    }
    ~SerialQueue() { m_pool.waitForDone(); }
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    // Queues fn; the future completes with its result (or its exception, when a QException).
    template<class F> QFuture<std::invoke_result_t<F &>> run(F fn)
    {
        return QtConcurrent::run(&m_pool, std::move(fn));
    }
    // Queues fn without a result to wait for.
    void post(std::function<void()> fn) { m_pool.start(std::move(fn)); }
    // Returns once every job given so far has ended.
    void waitForDone() { m_pool.waitForDone(); }

private:
    QThreadPool m_pool;
};

} // namespace morvex
