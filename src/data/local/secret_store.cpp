#include "data/local/secret_store.h"

#include <QCoroSignal>

#include <coroutine>
#include <memory>

namespace morvex {

namespace {

struct Unit { };

// Outcome of a backend call raced against the time limit. Shared by the call and the waiter, so
// that a call finishing after the time-out writes into state that is still alive.
template<typename T> struct RaceState {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    bool timedOut = false;
    std::coroutine_handle<> waiter;

    void finish()
    {
        if (done)
            return;
        done = true;
        if (auto h = std::exchange(waiter, {}))
            h.resume();
    }
};

template<typename T> struct RaceAwaiter {
    std::shared_ptr<RaceState<T>> state;
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
    void await_resume() const noexcept { }
};

template<typename T>
QCoro::Task<void> runInto(std::shared_ptr<RaceState<T>> state, QCoro::Task<T> op)
{
    try {
        T value = co_await std::move(op);
        if (!state->done)
            state->value = std::move(value);
    } catch (...) {
        if (!state->done)
            state->error = std::current_exception();
    }
    state->finish();
}

QCoro::Task<Unit> asUnit(QCoro::Task<void> op)
{
    co_await std::move(op);
    co_return Unit {};
}

template<typename T>
QCoro::Task<T> withLimit(QCoro::Task<T> op, Scheduler &scheduler, std::chrono::milliseconds limit)
{
    auto state = std::make_shared<RaceState<T>>();
    // Runs on by itself; the task object may go, the coroutine finishes on its own.
    {
        auto detached = runInto(state, std::move(op));
    }
    if (!state->done) {
        const auto timer = scheduler.schedule(limit, nullptr, [state]() {
            if (state->done)
                return;
            state->timedOut = true;
            state->finish();
        });
        co_await RaceAwaiter<T> {state};
        if (!state->timedOut)
            scheduler.cancel(timer);
    }
    if (state->timedOut)
        throw SecretStoreException(
            SecretStoreException::Kind::TimedOut,
            QStringLiteral("protected storage did not answer within %1 ms").arg(limit.count()));
    if (state->error)
        std::rethrow_exception(state->error);
    co_return std::move(*state->value);
}

} // namespace

SecretStoreException::SecretStoreException(Kind kind, QString message)
    : m_kind(kind), m_message(std::move(message)), m_what(m_message.toUtf8())
{ }

SecretStore::SecretStore(Scheduler &scheduler, std::chrono::milliseconds limit)
    : m_scheduler(&scheduler), m_limit(limit)
{ }

SecretStore::~SecretStore() = default;

QCoro::Task<std::optional<QString>> SecretStore::read(QString key)
{
    co_return co_await withLimit(readEntry(std::move(key)), *m_scheduler, m_limit);
}

QCoro::Task<void> SecretStore::write(QString key, QString value)
{
    co_await withLimit(asUnit(writeEntry(std::move(key), std::move(value))), *m_scheduler, m_limit);
}

QCoro::Task<void> SecretStore::remove(QString key)
{
    co_await withLimit(asUnit(removeEntry(std::move(key))), *m_scheduler, m_limit);
}

InMemorySecretStore::InMemorySecretStore(Scheduler &scheduler, std::chrono::milliseconds limit)
    : SecretStore(scheduler, limit)
{ }

void InMemorySecretStore::setHanging(bool hanging)
{
    m_hanging = hanging;
    if (!hanging)
        Q_EMIT released();
}

QCoro::Task<void> InMemorySecretStore::gate()
{
    if (m_hanging)
        co_await guarded(m_tasks, qCoro(this, &InMemorySecretStore::released));
    if (m_failure)
        throw SecretStoreException(SecretStoreException::Kind::Failed, *m_failure);
}

QCoro::Task<std::optional<QString>> InMemorySecretStore::readEntry(QString key)
{
    co_await guarded(m_tasks, gate());
    const auto it = m_entries.constFind(key);
    if (it == m_entries.cend())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<void> InMemorySecretStore::writeEntry(QString key, QString value)
{
    co_await guarded(m_tasks, gate());
    m_entries.insert(key, value);
}

QCoro::Task<void> InMemorySecretStore::removeEntry(QString key)
{
    co_await guarded(m_tasks, gate());
    m_entries.remove(key);
}

} // namespace morvex
