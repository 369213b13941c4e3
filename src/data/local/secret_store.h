#pragma once

#include "async/scheduler.h"
#include "async/task_scope.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <exception>
#include <optional>

namespace morvex {

// A failure of the protected storage: the backend's own error, or no answer within the limit.
// The text never holds a stored value.
class SecretStoreException : public std::exception {
public:
    enum class Kind { Failed, TimedOut };

    SecretStoreException(Kind kind, QString message);

    Kind kind() const noexcept { return m_kind; }
    bool isTimeout() const noexcept { return m_kind == Kind::TimedOut; }
    QString message() const { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    Kind m_kind;
    QString m_message;
    QByteArray m_what;
};

// Per-user protected storage of text values by key (the OS keychain in production).
//
// Every call is limited in time: when the backend has not answered within the limit the call
// fails with a TimedOut SecretStoreException. The limit ends the wait only; the backend's
// operation may still complete later.
class SecretStore {
public:
    static constexpr std::chrono::milliseconds kDefaultLimit {5000};

    explicit SecretStore(Scheduler &scheduler = Scheduler::system(),
                         std::chrono::milliseconds limit = kDefaultLimit);
    virtual ~SecretStore();
    SecretStore(const SecretStore &) = delete;
    SecretStore &operator=(const SecretStore &) = delete;

    // The value stored under key, or std::nullopt when there is none.
    QCoro::Task<std::optional<QString>> read(QString key);
    // Stores value under key, replacing any previous value.
    QCoro::Task<void> write(QString key, QString value);
    // Deletes key; removing an absent key succeeds.
    QCoro::Task<void> remove(QString key);

    std::chrono::milliseconds limit() const { return m_limit; }

protected:
    // Backend operations, without a time limit; failures throw SecretStoreException.
    // They must not touch the store after their first suspension if the store can go away
    // while they run (a timed-out call keeps running after its caller gave up).
    virtual QCoro::Task<std::optional<QString>> readEntry(QString key) = 0;
    virtual QCoro::Task<void> writeEntry(QString key, QString value) = 0;
    virtual QCoro::Task<void> removeEntry(QString key) = 0;

private:
    Scheduler *m_scheduler;
    std::chrono::milliseconds m_limit;
};

// Keeps the values in memory, for tests. It can be told to fail every call or to stop
// answering (calls then hang until setHanging(false), and run after that).
class InMemorySecretStore final : public QObject, public SecretStore {
    Q_OBJECT
public:
    explicit InMemorySecretStore(Scheduler &scheduler = Scheduler::system(),
                                 std::chrono::milliseconds limit = kDefaultLimit);

    // Every call fails with this message while set.
    void setFailure(std::optional<QString> message) { m_failure = std::move(message); }
    void setHanging(bool hanging);

    // Direct access for tests, without the time limit.
    QHash<QString, QString> entries() const { return m_entries; }
    void setEntry(const QString &key, const QString &value) { m_entries.insert(key, value); }

Q_SIGNALS:
    void released();

protected:
    QCoro::Task<std::optional<QString>> readEntry(QString key) override;
    QCoro::Task<void> writeEntry(QString key, QString value) override;
    QCoro::Task<void> removeEntry(QString key) override;

private:
    QCoro::Task<void> gate();

    QHash<QString, QString> m_entries;
    std::optional<QString> m_failure;
    bool m_hanging = false;
    TaskScope m_tasks; // a call still hanging when the store goes ends there
};

} // namespace morvex
