#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace morvex {

// Detached work ("started without awaiting") has one owner: a TaskScope member of the object
// whose members the work touches. The scope holds each spawned task until it ends and reports an
// escaped exception to the process-wide failure sink.
//
// A coroutine that belongs to an object waits only through guarded(): it resumes while the
// owner's scope is open, and once the scope is closed (the owner's destructor, close() or
// disconnect()) it ends at that wait instead, touching no member:
//
//     QCoro::Task<> Owner::refresh()
//     {
//         const auto rows = co_await guarded(m_tasks, m_store->load());
//         m_rows = rows; // only reached while the owner is open
//     }
//     ...
//     m_tasks.spawn("[Owner] refresh", refresh());
//
// Ending works by unwinding: the wait throws ScopeClosed, which is no std::exception, so the
// coroutine's locals are destroyed and its frame is freed by whoever holds its task, as for any
// finished task. A coroutine awaiting the ended one receives the same ScopeClosed and ends too,
// so no frame of the chain runs on into the closed owner; spawn() takes it as a clean end. An
// owner whose own scope is still open and that waited (guarded) for another owner's void work
// goes on, as after an early return; a result it waited for never came, so it ends as well.
// Hence: never swallow it with catch (...) in a coroutine (rethrow ScopeClosed first), and
// destructors of locals must not touch the owner unless they hold a guard of their own.
//
// Everything runs on the thread that owns the scope; only the failure sink is thread-safe.

// Thrown out of a guarded wait whose scope closed meanwhile.
struct ScopeClosed { };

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
    const TaskGuard &guard() const { return m_guard; }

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
    // (a string literal: it is kept by pointer); ScopeClosed ends it silently. The task has
    // already run up to its first co_await when it gets here, so spawning on a closed scope still
    // lets it run to its first guarded wait.
    void spawn(const char *tag, QCoro::Task<> task);
    template<typename T> void spawn(const char *tag, QCoro::Task<T> task)
    {
        spawn(tag, discardResult(std::move(task)));
    }

    // A guard of the current generation: for guarded() waits outside members (lambdas, helpers)
    // and for destructors of locals that run while the owner may be gone.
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

namespace detail {

template<typename T> struct IsQCoroTask : std::false_type { };
template<typename T> struct IsQCoroTask<QCoro::Task<T>> : std::true_type { };

template<typename A> struct AwaitResult {
    using type = QCoro::detail::convertible_awaitable_return_type_t<A>;
};
template<typename T> struct AwaitResult<QCoro::Task<T>> {
    using type = T;
};

// Holds the awaited thing by value for as long as the wait lasts.
template<typename A> QCoro::Task<typename AwaitResult<A>::type> awaitAsTask(A awaitable)
{
    co_return co_await std::move(awaitable);
}

} // namespace detail

// The one way an owned coroutine waits: `co_await guarded(m_tasks, expr)` gives expr's result
// (or its exception) while the guard's scope is open, and throws ScopeClosed otherwise. expr is
// a QCoro::Task or anything QCoro can await (a QFuture, a QNetworkReply *, ...).
template<typename T> class [[nodiscard]] GuardedWait {
public:
    GuardedWait(TaskGuard guard, QCoro::Task<T> task)
        : m_guard(std::move(guard)), m_task(std::move(task))
    { }

    // For an owner whose callers are other objects that expect its own "closed" error: once the
    // scope has closed, raise (which must throw, touching nothing of the owner) replaces
    // ScopeClosed.
    GuardedWait &&orThrow(void (*raise)()) &&
    {
        m_raise = raise;
        return std::move(*this);
    }

    bool await_ready() const noexcept { return m_task.isReady(); }
    void await_suspend(std::coroutine_handle<> awaiting) noexcept
    {
        m_task.operator co_await().await_suspend(awaiting);
    }
    T await_resume()
    {
        // Checked before the result is read: a closed owner learns nothing, not even a failure.
        if (!m_guard) {
            if (m_raise)
                m_raise();
            throw ScopeClosed {};
        }
        if constexpr (std::is_void_v<T>) {
            try {
                m_task.operator co_await().await_resume();
            } catch (const ScopeClosed &) {
                // Work of another owner that closed meanwhile: for this open owner it has simply
                // ended, as an early return would have.
            }
        } else {
            return m_task.operator co_await().await_resume();
        }
    }

private:
    TaskGuard m_guard;
    QCoro::Task<T> m_task;
    void (*m_raise)() = nullptr;
};

template<typename A> auto guarded(TaskGuard guard, A &&awaitable)
{
    using Plain = std::remove_cvref_t<A>;
    using T = typename detail::AwaitResult<Plain>::type;
    if constexpr (detail::IsQCoroTask<Plain>::value)
        return GuardedWait<T>(std::move(guard), std::forward<A>(awaitable));
    else
        return GuardedWait<T>(std::move(guard),
                              detail::awaitAsTask(Plain(std::forward<A>(awaitable))));
}

template<typename A> auto guarded(const TaskScope &scope, A &&awaitable)
{
    return guarded(scope.guard(), std::forward<A>(awaitable));
}

template<typename O, typename A> auto guarded(const GuardedPtr<O> &owner, A &&awaitable)
{
    return guarded(owner.guard(), std::forward<A>(awaitable));
}

// The edge of an owner whose operations other objects await (a service that promises to
// complete its calls at disconnect): inside, the operation's guarded waits end it once the
// owner's scope has closed; here its caller gets `closed`, the operation's "nothing", instead of
// ScopeClosed. Touches nothing of the owner.
template<typename T> QCoro::Task<T> answerWhenClosed(QCoro::Task<T> operation, T closed)
{
    std::optional<T> result;
    try {
        result.emplace(co_await std::move(operation));
    } catch (const ScopeClosed &) {
        // the owner closed while the operation waited: its answer is closed
    }
    co_return result ? std::move(*result) : std::move(closed);
}

inline QCoro::Task<void> answerWhenClosed(QCoro::Task<void> operation)
{
    try {
        co_await std::move(operation);
    } catch (const ScopeClosed &) {
        // the owner closed while the operation waited: it has simply ended
    }
}

// Where failures of detached tasks go: (tag, description). The diagnostic log installs itself
// here; without a sink (or after setTaskFailureSink({})), failures go to qWarning.
using TaskFailureSink = std::function<void(const char *tag, const QString &what)>;
void setTaskFailureSink(TaskFailureSink sink);
// Reports through the sink; also for callers that catch a failure of their own detached work.
void reportTaskFailure(const char *tag, const QString &what);

} // namespace morvex
