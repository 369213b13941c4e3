#pragma once

#include <QCoreApplication>
#include <QCoroTask>
#include <QThread>

#include <memory>

namespace morvex::test {

// Drives an operation of an object that is destroyed while the operation runs: the test starts
// it, lets a number of event-loop turns pass (each turn resumes about one await point), destroys
// the object, and then lets the operation end. Whatever resumes into the destroyed object is a
// use-after-free that the sanitizer build reports.
class TeardownProbe {
public:
    // Starts op; ended() turns true once it has finished, with or without an exception.
    template<typename T> void start(QCoro::Task<T> op)
    {
        m_ended = std::make_shared<bool>(false);
        m_task.emplace(track(std::move(op), m_ended));
    }
    bool ended() const { return m_ended && *m_ended; }

    // One turn: lets the worker threads finish what they run, then delivers what they posted.
    static void turn()
    {
        QThread::usleep(300);
        QCoreApplication::processEvents();
    }
    // Turns until the operation has ended or limit turns have passed; the number of turns taken.
    int turnsUntilEnded(int limit)
    {
        int n = 0;
        while (!ended() && n < limit) {
            turn();
            ++n;
        }
        return n;
    }
    static void turns(int n)
    {
        for (int i = 0; i < n; ++i)
            turn();
    }

private:
    template<typename T> static QCoro::Task<> track(QCoro::Task<T> op, std::shared_ptr<bool> ended)
    {
        try {
            co_await std::move(op);
        } catch (...) {
            // The operation may fail once its object is gone; only its end matters here.
        }
        *ended = true;
    }

    std::shared_ptr<bool> m_ended;
    std::optional<QCoro::Task<>> m_task;
};

} // namespace morvex::test
