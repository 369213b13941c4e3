#pragma once

#include "async/task_scope.h"
#include "crypto/pgp_native.h"
#include "domain/pgp_key_store.h"

#include <QCoroTask>
#include <QException>
#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

namespace morvex {

// A call made in a state that cannot serve it ("no secret key", "no key for bob@x", ...), raised
// before any work starts.
class PgpStateError : public QException {
public:
    explicit PgpStateError(QString message);

    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

    void raise() const override { throw *this; }
    PgpStateError *clone() const override { return new PgpStateError(*this); }

private:
    QString m_message;
    QByteArray m_what;
};

// The account's own OpenPGP key pair and its contacts' public keys, for one login. Every
// cryptographic step that takes time runs on a worker of its own; all state lives on the event
// loop.
class OpenPgpService : public QObject {
    Q_OBJECT
public:
    // db: where the keys are kept (the account's store).
    explicit OpenPgpService(PgpKeyStore *db, QObject *parent = nullptr);

    // 24 characters, each drawn uniformly from an alphabet without I, O, 0 and 1.
    static QString generateRecoveryCode();
    static constexpr char kRecoveryAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    static constexpr int kRecoveryCodeLength = 24;

    // A private key is loaded and it opens with the current password.
    bool isReady() const;

    const std::optional<QString> &accountJid() const { return m_accountJid; }
    const std::optional<QString> &publicKey() const { return m_publicKey; }
    const std::optional<QString> &privateKey() const { return m_privateKey; }
    const std::optional<QString> &fingerprint() const { return m_fingerprint; }
    const std::optional<QString> &recoveryCode() const { return m_recoveryCode; }

    // Loads the stored own key or makes a new one; true only when a key was made.
    QCoro::Task<bool> ensureKey(QString jid, QString password);
    QCoro::Task<bool> hasLocalKey(QString jid);
    // Restore the private key from an escrow blob; they return the private key.
    QCoro::Task<QString> importKey(QString jid, QString password, QString recoveryCode,
                                   QString blob, std::optional<QString> publishedPublicKey);
    QCoro::Task<QString> importKeyWithPassword(QString jid, QString password, QString blob,
                                               std::optional<QString> publishedPublicKey);
    QCoro::Task<void> applyPublicKey(QString publicKey);
    bool matchesPublishedPublic(const QString &publicKey) const;
    QString escrowBlob() const;
    // The same on a worker: the password's S2K takes tens of milliseconds. The blob made last is
    // given again while the key, the recovery code and the password are unchanged.
    QCoro::Task<QString> escrowBlobAsync();

    QCoro::Task<void> preloadPeerKeys();
    void registerPeerKey(const QString &jid, const QString &publicKey);
    std::optional<QString> getPeerPublicKey(const QString &jid) const;
    bool hasPeerKey(const QString &jid) const;

    QCoro::Task<QString> encryptToAsync(QString peerJid, QString plaintext);
    QCoro::Task<QString> encryptToSelfAsync(QString plaintext);
    QCoro::Task<std::optional<QString>> decryptFromAsync(QString ciphertext, QString senderJid);

    // Worker records and entry points; each worker gets its record by value.
    struct KeygenArgs {
        QString userId;
        QString passphrase;
    };
    struct EncryptArgs {
        QString recipientPublicKey;
        QString privateKey;
        QString passphrase;
        QString plaintext;
    };
    struct DecryptArgs {
        QString privateKey;
        QString passphrase;
        QString ciphertext;
        QString senderPublicKey;
    };
    struct UnlockArgs {
        QString blob;
        QString secret;
        bool withPassword = false;
    };
    struct EscrowArgs {
        QString privateKey;
        QString recoveryCode;
        QString password;
    };
    static PgpKeyBundle generateKeyIsolate(KeygenArgs args);
    static QString encryptSignIsolate(EncryptArgs args);
    static std::optional<QString> decryptVerifyIsolate(DecryptArgs args);
    static QString unlockIsolate(UnlockArgs args);
    static QString escrowIsolate(EscrowArgs args);

private:
    void loadFrom(const QString &publicKey, const QString &recoveryCode, const QString &privateKey,
                  const std::optional<QString> &fingerprint);
    QCoro::Task<void> persist();
    void shareWithNse();
    QCoro::Task<void> checkKeyUnlocks();
    QCoro::Task<QString> encryptWith(QString recipientKey);
    QString passwordOrEmpty() const { return m_password.value_or(QString()); }
    QByteArray escrowInputs() const;

    PgpKeyStore *m_db;
    std::optional<QString> m_accountJid;
    std::optional<QString> m_publicKey;
    std::optional<QString> m_privateKey;
    std::optional<QString> m_password;
    std::optional<QString> m_fingerprint;
    std::optional<QString> m_recoveryCode;
    // False once the loaded private key was found not to open with the current password.
    bool m_keyUnlocks = true;
    QHash<QString, QString> m_peerKeys;
    // The last escrow made, under a hash of what it was made from (no second copy of a secret).
    QByteArray m_escrowInputs;
    QString m_escrow;
    // The guard of every wait; closed by the destructor.
    TaskScope m_tasks;
};

} // namespace morvex
