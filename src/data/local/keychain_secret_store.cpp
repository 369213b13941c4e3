#include "data/local/keychain_secret_store.h"

#include <QCoroSignal>

#include <qt6keychain/keychain.h>

namespace morvex {

namespace {

template<typename JobT> JobT *makeJob(const QString &service, const QString &key)
{
    auto *job = new JobT(service);
    // A job that times out may still finish; we delete it ourselves once it has.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// Waits for the job and deletes it afterwards. Touches nothing but the job, so it is safe to
// outlive the store after a time-out.
QCoro::Task<void> finish(QKeychain::Job *job)
{
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    job->deleteLater();
}

SecretStoreException failure(const QKeychain::Job *job)
{
    return SecretStoreException(SecretStoreException::Kind::Failed, job->errorString());
}

} // namespace

KeychainSecretStore::KeychainSecretStore(QString service, Scheduler &scheduler,
                                         std::chrono::milliseconds limit)
    : SecretStore(scheduler, limit), m_service(std::move(service))
{ }

QCoro::Task<std::optional<QString>> KeychainSecretStore::readEntry(QString key)
{
    auto *job = makeJob<QKeychain::ReadPasswordJob>(m_service, key);
    co_await finish(job);
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw failure(job);
    co_return job->textData();
}

QCoro::Task<void> KeychainSecretStore::writeEntry(QString key, QString value)
{
    auto *job = makeJob<QKeychain::WritePasswordJob>(m_service, key);
    job->setTextData(value);
    co_await finish(job);
    if (job->error() != QKeychain::NoError)
        throw failure(job);
}

QCoro::Task<void> KeychainSecretStore::removeEntry(QString key)
{
    auto *job = makeJob<QKeychain::DeletePasswordJob>(m_service, key);
    co_await finish(job);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw failure(job);
}

} // namespace morvex
