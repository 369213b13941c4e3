#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace morvex {

// Detached work ("started without awaiting") has one owner: a TaskScope member of the object
// whose members the work touches. The scope holds each spawned task until it ends and reports an
// escaped exception to the process-wide failure sink. Closing the scope (the owner's destructor,
// close() or disconnect()) does not stop a suspended coroutine; it makes the scope's guards
// report closed, and every coroutine re-checks its guard after each co_await:
//
//     QCoro::Task<> Owner::refresh()
//     {
//         const TaskGuard guard = m_tasks.guard(); // before the first co_await
//         const auto rows = co_await m_store->load();
//         if (!guard)
//             co_return; // the owner is gone or closed: touch no member
//         m_rows = rows;
//     }
//     ...
//     m_tasks.spawn("[Owner] refresh", refresh());
//
// Everything runs on the thread that owns the scope; only the failure sink is thread-safe.

class TaskGuard {
public:
    // A default guard is closed.
    TaskGuard() = default;

    // True while the scope that issued it is open. Stays valid (and cheap) after the scope and
    // its owner are destroyed.
    bool isOpen() const { return m_state && !m_state->closed; }
    explicit operator bool() const { return isOpen(); }

private:
    friend class TaskScope;
    struct State {
        bool closed = false;
        int running = 0; // spawned tasks of this generation not yet ended
    };
    explicit TaskGuard(std::shared_ptr<const State> state) : m_state(std::move(state)) { }
    std::shared_ptr<const State> m_state;
};

// A guard with the owner's pointer, for coroutines that are not members (lambdas, helpers):
// dereference it only while it reports open.
template<typename T> class GuardedPtr {
public:
    GuardedPtr() = default;
    GuardedPtr(T *owner, TaskGuard guard) : m_owner(owner), m_guard(std::move(guard)) { }
    bool isOpen() const { return m_owner && m_guard.isOpen(); }
    explicit operator bool() const { return isOpen(); }
    T *get() const { return isOpen() ? m_owner : nullptr; }
    T *operator->() const { return m_owner; }

private:
    T *m_owner = nullptr;
    TaskGuard m_guard;
};

class TaskScope {
public:
    TaskScope();
    ~TaskScope(); // closes
    TaskScope(const TaskScope &) = delete;
    TaskScope &operator=(const TaskScope &) = delete;

    // Keeps task alive until it ends; an exception escaping it goes to the failure sink with tag
    // (a string literal: it is kept by pointer). The task has already run up to its first
    // co_await when it gets here, so spawning on a closed scope still lets it run to its first
    // guard check.
    void spawn(const char *tag, QCoro::Task<> task);
    template<typename T> void spawn(const char *tag, QCoro::Task<T> task)
    {
        spawn(tag, discardResult(std::move(task)));
    }

    // A guard of the current generation, for a coroutine to copy before its first co_await.
    TaskGuard guard() const { return TaskGuard(m_state); }
    template<typename T> GuardedPtr<T> guard(T *owner) const
    {
        return GuardedPtr<T>(owner, guard());
    }

    // Ends the current generation: its guards report closed from now on. Idempotent.
    void close();
    bool isClosed() const { return m_state->closed; }
    // After close(), starts a fresh generation (for owners that connect again after a
    // disconnect). Guards of the closed generation stay closed.
    void reopen();

    // Tasks spawned in the current generation that have not ended yet.
    int running() const { return m_state->running; }

private:
    template<typename T> static QCoro::Task<> discardResult(QCoro::Task<T> task)
    {
        co_await std::move(task);
    }

    static QCoro::Task<> runDetached(const char *tag, QCoro::Task<> task,
                                     std::shared_ptr<TaskGuard::State> state);

    std::shared_ptr<TaskGuard::State> m_state;
};

// Where failures of detached tasks go: (tag, description). The diagnostic log installs itself
// here; without a sink (or after setTaskFailureSink({})), failures go to qWarning.
using TaskFailureSink = std::function<void(const char *tag, const QString &what)>;
void setTaskFailureSink(TaskFailureSink sink);
// Reports through the sink; also for callers that catch a failure of their own detached work.
void reportTaskFailure(const char *tag, const QString &what);

} // namespace morvex
