/*
 * Holds the account's OpenPGP key pair and the peers' public keys in memory, and encrypts,
 * decrypts and escrows with them. A key arrives by ensureKey() or one of the imports, passes
 * through loadFrom() into the members and is written to the store. The asynchronous operations
 * copy what they need into an argument struct, run a static function on it off the thread, and
 * touch members again only after a guarded wait. If the owner closes during such a wait, most
 * callers get a PgpStateError instead of ScopeClosed. isReady() depends on both a loaded private
 * key and the result of the last unlock check.
 */
#include "crypto/open_pgp_service.h"

#include "domain/jid_helpers.h"

#include "async/off_thread.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace morvex {

// Members are initialised in the order of their declaration, so m_message has to be declared
// before m_what, which is converted from it; the parameter is already moved from by then.
PgpStateError::PgpStateError(QString message)
    : m_message(std::move(message)), m_what(m_message.toUtf8())
{ }

namespace {

bool nonEmpty(const std::optional<QString> &s)
{
    return s && !s->isEmpty();
}

// The service went away while a worker ran: nothing of it may be touched any more.
[[noreturn]] void raiseGone()
{
    throw PgpStateError(QStringLiteral("OpenPGP service closed"));
}

} // namespace

OpenPgpService::OpenPgpService(PgpKeyStore *db, QObject *parent) : QObject(parent), m_db(db) { }

QString OpenPgpService::generateRecoveryCode()
{
    // sizeof counts the terminating zero of the literal, hence the minus one: 33 bytes give 32
    // symbols, and bounded(32) yields an index from 0 to 31.
    constexpr int alphabetSize = int(sizeof(kRecoveryAlphabet)) - 1;
    static_assert(alphabetSize == 32);
    QString code;
    code.reserve(kRecoveryCodeLength);
    QRandomGenerator *random = QRandomGenerator::system();
    for (int i = 0; i < kRecoveryCodeLength; ++i) {
        code.append(QLatin1Char(kRecoveryAlphabet[random->bounded(alphabetSize)]));
    }
    return code;
}

// The unlock flag alone is not enough: loadFrom() sets it to true before anything is checked, and
// it says nothing about an empty key.
bool OpenPgpService::isReady() const
{
    return nonEmpty(m_privateKey) && m_keyUnlocks;
}

// The functions named Isolate take their arguments by value and use no member, so a worker can run
// them even while the service changes its key or is destroyed.
PgpKeyBundle OpenPgpService::generateKeyIsolate(KeygenArgs args)
{
    return pgp::generateKey(args.userId, args.passphrase);
}

QString OpenPgpService::encryptSignIsolate(EncryptArgs args)
{
    return pgp::encryptSign(args.recipientPublicKey, args.privateKey, args.passphrase,
                            args.plaintext);
}

// Every failure turns into nullopt, so the caller cannot tell a wrong passphrase from damaged text
// or a failed verification.
std::optional<QString> OpenPgpService::decryptVerifyIsolate(DecryptArgs args)
{
    try {
        return pgp::decryptVerify(args.privateKey, args.passphrase, args.ciphertext,
                                  args.senderPublicKey);
    } catch (...) {
        return std::nullopt;
    }
}

QString OpenPgpService::unlockIsolate(UnlockArgs args)
{
    return args.withPassword ? pgp::unlockEscrowedWithPassword(args.blob, args.secret)
                             : pgp::unlockEscrowed(args.blob, args.secret);
}

QString OpenPgpService::escrowIsolate(EscrowArgs args)
{
    return pgp::escrowSecret(args.privateKey, args.recoveryCode, args.password);
}

// Returns true only when a new key pair was made and saved, false when a stored one was loaded.
// The account and password are set before the first wait, because checkKeyUnlocks() reads the
// password from the member.
QCoro::Task<bool> OpenPgpService::ensureKey(QString jid, QString password)
{
    m_accountJid = jid;
    m_password = password;

    const std::optional<MyKey> row =
        co_await guarded(m_tasks, m_db->getMyKey(jid)).orThrow(raiseGone);
    if (row && row->privateKeyEncrypted) {
        loadFrom(row->publicKey.value_or(QString()), row->recoveryCode.value_or(QString()),
                 *row->privateKeyEncrypted, row->fingerprint);
        shareWithNse();
        co_await guarded(m_tasks, checkKeyUnlocks()).orThrow(raiseGone);
        co_return false;
    }

    auto generate = [args = KeygenArgs {jid, password}] {
        return OpenPgpService::generateKeyIsolate(args);
    };
    const PgpKeyBundle bundle =
        co_await guarded(m_tasks, runOffThread(std::move(generate))).orThrow(raiseGone);
    const QString code = generateRecoveryCode();
    // The record below is filled from the members, so this has to come first; loadFrom() may also
    // add a fingerprint that the bundle lacks. No unlock check follows, as the key was just made
    // with this very password.
    loadFrom(bundle.publicKey, code, bundle.privateKey, bundle.fingerprint);
    MyKey key;
    key.jid = jid;
    key.publicKey = m_publicKey;
    key.privateKeyEncrypted = m_privateKey;
    key.recoveryCode = m_recoveryCode;
    key.fingerprint = m_fingerprint;
    co_await guarded(m_tasks, m_db->saveMyKey(key)).orThrow(raiseGone);
    shareWithNse();
    co_return true;
}

// Asks the store and not the members, so it can be called before ensureKey() and changes nothing.
// A row whose private key is empty counts as no key.
QCoro::Task<bool> OpenPgpService::hasLocalKey(QString jid)
{
    const std::optional<MyKey> row =
        co_await guarded(m_tasks, m_db->getMyKey(jid)).orThrow(raiseGone);
    co_return row &&nonEmpty(row->privateKeyEncrypted);
}

// Replaces the account's key with the one inside the escrowed blob, opened by the recovery code,
// and returns that private key. The key is saved before it is checked, so one that does not open
// with the password is still kept, but isReady() then reports false.
QCoro::Task<QString> OpenPgpService::importKey(QString jid, QString password, QString recoveryCode,
                                               QString blob,
                                               std::optional<QString> publishedPublicKey)
{
    auto unlock = [args = UnlockArgs {blob, recoveryCode, false}] {
        return OpenPgpService::unlockIsolate(args);
    };
    // The unlock comes before any member is assigned: when it throws, for example on a wrong code,
    // the key, account and password in use stay as they were.
    const QString privateKey =
        co_await guarded(m_tasks, runOffThread(std::move(unlock))).orThrow(raiseGone);
    m_accountJid = jid;
    m_password = password;
    // No fingerprint is passed, so loadFrom() derives it from the published key. Without a
    // published key it stays unset, and matchesPublishedPublic() answers false until
    // applyPublicKey() supplies one.
    loadFrom(publishedPublicKey.value_or(QString()), recoveryCode, privateKey, std::nullopt);
    co_await guarded(m_tasks, persist()).orThrow(raiseGone);
    shareWithNse();
    co_await guarded(m_tasks, checkKeyUnlocks()).orThrow(raiseGone);
    co_return privateKey;
}

QCoro::Task<QString>
OpenPgpService::importKeyWithPassword(QString jid, QString password, QString blob,
                                      std::optional<QString> publishedPublicKey)
{
    auto unlock = [args = UnlockArgs {blob, password, true}] {
        return OpenPgpService::unlockIsolate(args);
    };
    const QString privateKey =
        co_await guarded(m_tasks, runOffThread(std::move(unlock))).orThrow(raiseGone);
    m_accountJid = jid;
    m_password = password;
    // This path never learns the recovery code, so an empty one replaces any earlier code; a later
    // escrow is then made with an empty code and the password.
    loadFrom(publishedPublicKey.value_or(QString()), QString(), privateKey, std::nullopt);
    co_await guarded(m_tasks, persist()).orThrow(raiseGone);
    shareWithNse();
    co_await guarded(m_tasks, checkKeyUnlocks()).orThrow(raiseGone);
    co_return privateKey;
}

// Swaps only the public half and saves the whole record again. An empty key is ignored, so a
// failed lookup passed in as an empty string cannot erase the current one.
QCoro::Task<void> OpenPgpService::applyPublicKey(QString publicKey)
{
    if (publicKey.isEmpty()) {
        co_return;
    }
    m_publicKey = publicKey;
    try {
        m_fingerprint = pgp::fingerprint(publicKey);
    } catch (...) {
        // The previous fingerprint stays.
    }
    co_await guarded(m_tasks, persist()).orThrow(raiseGone);
}

// Compares fingerprints and not the key text, so two different encodings of one key still match.
// An unknown own fingerprint or an unreadable key counts as no match.
bool OpenPgpService::matchesPublishedPublic(const QString &publicKey) const
{
    if (!nonEmpty(m_fingerprint)) {
        return false;
    }
    try {
        return pgp::fingerprint(publicKey) == *m_fingerprint;
    } catch (...) {
        return false;
    }
}

// Does the work on the calling thread and neither reads nor fills the cache that escrowBlobAsync()
// keeps.
QString OpenPgpService::escrowBlob() const
{
    if (!nonEmpty(m_privateKey)) {
        throw PgpStateError(QStringLiteral("no secret key to escrow"));
    }
    return pgp::escrowSecret(*m_privateKey, m_recoveryCode.value_or(QString()), passwordOrEmpty());
}

// Digest of all that goes into an escrow, used to tell whether the cached blob is still current.
QByteArray OpenPgpService::escrowInputs() const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &part : {m_privateKey.value_or(QString()),
                                m_recoveryCode.value_or(QString()), passwordOrEmpty()}) {
        const QByteArray bytes = part.toUtf8();
        // The byte length in front keeps the borders between parts: "ab", "c" is hashed as 2:ab1:c
        // but "a", "bc" as 1:a2:bc. Without it both would be abc, and a changed secret could pass
        // for the old one.
        hash.addData(QByteArray::number(bytes.size()) + ':');
        hash.addData(bytes);
    }
    return hash.result();
}

QCoro::Task<QString> OpenPgpService::escrowBlobAsync()
{
    if (!nonEmpty(m_privateKey)) {
        throw PgpStateError(QStringLiteral("no secret key to escrow"));
    }
    // Taken before the wait and stored with the blob afterwards, so the two belong together. If
    // the password changes while the worker runs, the next call computes another digest and makes
    // a new blob.
    const QByteArray inputs = escrowInputs();
    if (!m_escrow.isEmpty() && inputs == m_escrowInputs) {
        co_return m_escrow;
    }
    auto escrow =
        [args = EscrowArgs {*m_privateKey, m_recoveryCode.value_or(QString()), passwordOrEmpty()}] {
            return OpenPgpService::escrowIsolate(args);
        };
    const QString blob =
        co_await guarded(m_tasks, runOffThread(std::move(escrow))).orThrow(raiseGone);
    m_escrowInputs = inputs;
    m_escrow = blob;
    co_return blob;
}

// Fills the peer map from the store. The waits here have no orThrow, so closing the service ends
// this with ScopeClosed, which a TaskScope takes as a clean end.
QCoro::Task<void> OpenPgpService::preloadPeerKeys()
{
    const QList<PeerKey> rows = co_await guarded(m_tasks, m_db->getAllPeerKeys());
    // A stored key that no longer reads as a public key is not used: the peer counts as without
    // one until a real key is fetched.
    auto usable = [](QList<PeerKey> rows) {
        QList<PeerKey> out;
        for (const PeerKey &row : rows) {
            if (!row.jid.isEmpty() && row.publicKey && pgp::isPublicKey(*row.publicKey)) {
                out.append(row);
            }
        }
        return out;
    };
    auto check = [usable, rows] { return usable(rows); };
    const QList<PeerKey> keys = co_await guarded(m_tasks, runOffThread(std::move(check)));
    for (const PeerKey &row : keys) {
        // A key registered meanwhile was just fetched: it is the newer one.
        if (!m_peerKeys.contains(row.jid)) {
            m_peerKeys.insert(row.jid, *row.publicKey);
        }
    }
}

// A later key for the same peer replaces the earlier one. Lookups reduce the address with
// bareJid() in the same way, so they find the key from any full address of that peer.
void OpenPgpService::registerPeerKey(const QString &jid, const QString &publicKey)
{
    m_peerKeys.insert(bareJid(jid), publicKey);
}

std::optional<QString> OpenPgpService::getPeerPublicKey(const QString &jid) const
{
    const auto it = m_peerKeys.constFind(bareJid(jid));
    if (it == m_peerKeys.cend()) {
        return std::nullopt;
    }
    return *it;
}

bool OpenPgpService::hasPeerKey(const QString &jid) const
{
    return m_peerKeys.contains(bareJid(jid));
}

QCoro::Task<QString> OpenPgpService::encryptToAsync(QString peerJid, QString plaintext)
{
    const QString peer = bareJid(peerJid);
    const auto key = m_peerKeys.constFind(peer);
    if (key == m_peerKeys.cend()) {
        throw PgpStateError(QStringLiteral("no key for ") + peer);
    }
    if (!nonEmpty(m_privateKey)) {
        throw PgpStateError(QStringLiteral("no secret key"));
    }
    // The key is copied out of the map before the wait; the iterator must not be used after it,
    // since a key registered meanwhile can move the entries.
    auto job = [args = EncryptArgs {*key, *m_privateKey, passwordOrEmpty(), plaintext}] {
        return OpenPgpService::encryptSignIsolate(args);
    };
    co_return co_await guarded(m_tasks, runOffThread(std::move(job))).orThrow(raiseGone);
}

// Encrypts to the own public key, which gives a copy that the account itself can read back with
// decryptFromAsync() under its own address.
QCoro::Task<QString> OpenPgpService::encryptToSelfAsync(QString plaintext)
{
    if (!nonEmpty(m_publicKey)) {
        throw PgpStateError(QStringLiteral("no own public key"));
    }
    if (!nonEmpty(m_privateKey)) {
        throw PgpStateError(QStringLiteral("no secret key"));
    }
    auto job = [args = EncryptArgs {*m_publicKey, *m_privateKey, passwordOrEmpty(), plaintext}] {
        return OpenPgpService::encryptSignIsolate(args);
    };
    co_return co_await guarded(m_tasks, runOffThread(std::move(job))).orThrow(raiseGone);
}

QCoro::Task<std::optional<QString>> OpenPgpService::decryptFromAsync(QString ciphertext,
                                                                     QString senderJid)
{
    if (!m_privateKey) {
        co_return std::nullopt;
    }
    // A peer's message verifies only against that peer's key; the own key only ever vouches
    // for the own account, so a peer cannot pass off one of our own sender copies as theirs.
    const QString sender = bareJid(senderJid);
    // Stays empty when the sender is neither a peer with a registered key nor the own account. A
    // registered key is looked up first, so it wins even for the own address.
    QString senderKey;
    if (const auto it = m_peerKeys.constFind(sender); it != m_peerKeys.cend()) {
        senderKey = *it;
    } else if (m_accountJid && sender.compare(*m_accountJid, Qt::CaseInsensitive) == 0) {
        senderKey = m_publicKey.value_or(QString());
    }
    auto job = [args = DecryptArgs {*m_privateKey, passwordOrEmpty(), ciphertext, senderKey}] {
        return OpenPgpService::decryptVerifyIsolate(args);
    };
    co_return co_await guarded(m_tasks, runOffThread(std::move(job))).orThrow(raiseGone);
}

// Replaces the whole key state at once, so no field of an earlier key survives. A given
// fingerprint is taken as it is; only a missing or empty one is computed from the public key.
void OpenPgpService::loadFrom(const QString &publicKey, const QString &recoveryCode,
                              const QString &privateKey, const std::optional<QString> &fingerprint)
{
    m_privateKey = privateKey;
    m_publicKey = publicKey;
    m_recoveryCode = recoveryCode;
    m_fingerprint = fingerprint;
    // Assumed until checkKeyUnlocks() says otherwise, so between loading and that answer isReady()
    // can already be true.
    m_keyUnlocks = true;
    if (!publicKey.isEmpty() && !nonEmpty(m_fingerprint)) {
        try {
            m_fingerprint = pgp::fingerprint(publicKey);
        } catch (...) {
            // Left as it was.
        }
    }
}

// Writes the full record from the members, not just what changed. Without an account or a private
// key there is nothing to save, and it returns without an error.
QCoro::Task<void> OpenPgpService::persist()
{
    if (!m_accountJid || !m_privateKey) {
        co_return;
    }
    MyKey key;
    key.jid = *m_accountJid;
    key.privateKeyEncrypted = m_privateKey;
    key.publicKey = m_publicKey;
    key.recoveryCode = m_recoveryCode;
    key.fingerprint = m_fingerprint;
    co_await guarded(m_tasks, m_db->saveMyKey(key)).orThrow(raiseGone);
}

void OpenPgpService::shareWithNse()
{
    // The desktop client has no notification extension to share the key with.
}

// A key made under an earlier account password no longer opens: signing a throw-away message to
// the key itself tells. Such a key does not count as ready, so nothing relies on it silently.
QCoro::Task<void> OpenPgpService::checkKeyUnlocks()
{
    if (!nonEmpty(m_privateKey)) {
        co_return;
    }
    const QString privateKey = *m_privateKey;
    // Without a public key the private key text serves as the recipient, so a key imported with no
    // published half can be tested too.
    const QString recipient = nonEmpty(m_publicKey) ? *m_publicKey : privateKey;
    auto check = [args = EncryptArgs {recipient, privateKey, passwordOrEmpty(), QString()}] {
        try {
            OpenPgpService::encryptSignIsolate(args);
            return true;
        } catch (const PgpException &e) {
            // Without the library nothing can be told; every later call reports that itself.
            return e.error() == QLatin1String("PGP native library not available");
        } catch (...) {
            return false;
        }
    };
    // A close during this wait throws ScopeClosed, but callers inside the service hold a guard of
    // the same scope, find it closed first and raise PgpStateError.
    const bool unlocks = co_await guarded(m_tasks, runOffThread(std::move(check)));
    // Another key may have been loaded while the worker ran. The answer then concerns the old key
    // and is dropped, or a failed check of key A would switch off a working key B.
    if (m_privateKey != privateKey) {
        co_return;
    }
    m_keyUnlocks = unlocks;
    if (!unlocks) {
        qWarning("[openpgp] the stored private key does not open with the current password; "
                 "encryption is off until the key is restored or replaced");
    }
}

} // namespace morvex
