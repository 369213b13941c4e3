#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace morvex {

// A value (or a failure) delivered once to at most one waiting coroutine. The first set() or
// fail() wins and later ones are ignored; a wait that starts after the value came passes at
// once. The waiter resumes in a later turn of the event loop (Resume::Later, never inside the
// call that delivers) or inside that call (Resume::Now). Setter and waiter share it through a
// shared_ptr, so either may come after the other has gone; a waiting coroutine whose frame is
// destroyed before the value came is never resumed. One thread: the one whose event loop runs.
template<typename T> class OneShot {
    // The waiting coroutine; cleared when its frame goes, so that a late delivery skips it.
    struct Waiter {
        std::coroutine_handle<> handle;
    };

public:
    enum class Resume { Later, Now };

    explicit OneShot(Resume resume = Resume::Later) : m_resume(resume) { }
    OneShot(const OneShot &) = delete;
    OneShot &operator=(const OneShot &) = delete;

    bool isSet() const { return m_value.has_value() || m_failure != nullptr; }
    // Delivers value unless something came first; returns whether this one was taken.
    bool set(T value)
    {
        if (isSet())
            return false;
        m_value.emplace(std::move(value));
        wake();
        return true;
    }
    // The waiter gets failure thrown instead of a value.
    bool fail(std::exception_ptr failure)
    {
        if (isSet() || !failure)
            return false;
        m_failure = std::move(failure);
        wake();
        return true;
    }

    class Awaiter {
    public:
        Awaiter() = default;
        explicit Awaiter(std::shared_ptr<OneShot> shot) : m_shot(std::move(shot)) { }
        Awaiter(Awaiter &&) = default;
        Awaiter &operator=(Awaiter &&) = default;
        ~Awaiter()
        {
            // A frame destroyed while it waits must not be resumed later.
            if (m_waiter)
                m_waiter->handle = {};
        }

        bool await_ready() const noexcept { return m_shot->isSet(); }
        void await_suspend(std::coroutine_handle<> handle)
        {
            m_waiter = std::make_shared<Waiter>(Waiter {handle});
            m_shot->m_waiter = m_waiter;
        }
        T await_resume()
        {
            if (m_shot->m_failure)
                std::rethrow_exception(m_shot->m_failure);
            return std::move(*m_shot->m_value);
        }

    private:
        std::shared_ptr<OneShot> m_shot;
        std::shared_ptr<Waiter> m_waiter;
    };

    // `co_await OneShot<T>::wait(shot)` gives the value or throws the failure. One waiter at a
    // time.
    static Awaiter wait(std::shared_ptr<OneShot> shot) { return Awaiter(std::move(shot)); }

private:
    void wake()
    {
        const std::shared_ptr<Waiter> waiter = std::exchange(m_waiter, {}).lock();
        if (!waiter || !waiter->handle)
            return;
        if (m_resume == Resume::Now) {
            std::exchange(waiter->handle, {}).resume();
            return;
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [waiter]() {
                if (auto handle = std::exchange(waiter->handle, {}))
                    handle.resume();
            },
            Qt::QueuedConnection);
    }

    Resume m_resume;
    std::optional<T> m_value;
    std::exception_ptr m_failure;
    std::weak_ptr<Waiter> m_waiter;
};

} // namespace morvex
