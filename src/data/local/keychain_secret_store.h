#pragma once

#include "data/local/secret_store.h"

namespace morvex {

// The operating system's keychain (Secret Service on Linux, the credential store on Windows)
// through QtKeychain. Never falls back to a plain file.
class KeychainSecretStore final : public SecretStore {
public:
    static inline const QString kDefaultService = QStringLiteral("Morvex");

    explicit KeychainSecretStore(QString service = kDefaultService,
                                 Scheduler &scheduler = Scheduler::system(),
                                 std::chrono::milliseconds limit = kDefaultLimit);

    QString service() const { return m_service; }

protected:
    QCoro::Task<std::optional<QString>> readEntry(QString key) override;
    QCoro::Task<void> writeEntry(QString key, QString value) override;
    QCoro::Task<void> removeEntry(QString key) override;

private:
    QString m_service;
};

} // namespace morvex
