#include "data/local/secret_store.h"

#include "async/one_shot.h"

#include <QCoroSignal>

#include <memory>

namespace morvex {

namespace {

struct Unit { };

// A backend call raced against the time limit: whichever ends first is the outcome. Shared by
// the call and the waiter, so that a call finishing after the time-out finds it still alive.
template<typename T> QCoro::Task<void> runInto(std::shared_ptr<OneShot<T>> race, QCoro::Task<T> op)
{
    try {
        race->set(co_await std::move(op));
    } catch (...) {
        race->fail(std::current_exception());
    }
}

QCoro::Task<Unit> asUnit(QCoro::Task<void> op)
{
    co_await std::move(op);
    co_return Unit {};
}

template<typename T>
QCoro::Task<T> withLimit(QCoro::Task<T> op, Scheduler &scheduler, std::chrono::milliseconds limit)
{
    auto race = std::make_shared<OneShot<T>>(OneShot<T>::Resume::Now);
    // Runs on by itself; the task object may go, the coroutine finishes on its own.
    {
        auto detached = runInto(race, std::move(op));
    }
    Scheduler::TimerId timer = 0;
    if (!race->isSet())
        timer = scheduler.schedule(limit, nullptr, [race, limit]() {
            race->fail(std::make_exception_ptr(
                SecretStoreException(SecretStoreException::Kind::TimedOut,
                                     QStringLiteral("protected storage did not answer within %1 ms")
                                         .arg(limit.count()))));
        });
    std::optional<T> value;
    std::exception_ptr failure;
    try {
        value.emplace(co_await OneShot<T>::wait(race));
    } catch (...) {
        failure = std::current_exception();
    }
    if (timer)
        scheduler.cancel(timer);
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*value);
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
