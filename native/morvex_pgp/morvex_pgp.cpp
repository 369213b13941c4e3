// One file on purpose (over 800 lines): every exported C call shares the cached contexts and
// the error mapping defined here, and reads best beside them.
#include "morvex_pgp.h"

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Error texts are fixed strings: nothing taken from the inputs or from librnp's diagnostics (which
// may quote packet contents) ever goes into a reply's "error".
struct Failure {
    const char *message;
};

char *makeReply(const nlohmann::json &reply)
{
    const std::string text = reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    char *out = static_cast<char *>(std::malloc(text.size() + 1));
    if (out) {
        std::memcpy(out, text.c_str(), text.size() + 1);
    }
    return out;
}

char *okReply(const std::string &data)
{
    return makeReply({{"ok", true}, {"data", data}});
}

char *errorReply(const char *message)
{
    return makeReply({{"ok", false}, {"error", message}});
}

template<typename F> char *guarded(F &&body) noexcept
{
    try {
        return okReply(body());
    } catch (const Failure &f) {
        try {
            return errorReply(f.message);
        } catch (...) {
            return nullptr;
        }
    } catch (...) {
        try {
            return errorReply("internal error");
        } catch (...) {
            return nullptr;
        }
    }
}

std::string arg(const char *text)
{
    return text ? std::string(text) : std::string();
}

std::string trimmed(const char *text)
{
    std::string_view v = text ? std::string_view(text) : std::string_view();
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!v.empty() && blank(v.front())) {
        v.remove_prefix(1);
    }
    while (!v.empty() && blank(v.back())) {
        v.remove_suffix(1);
    }
    return std::string(v);
}

void check(rnp_result_t rc, const char *message)
{
    if (rc != RNP_SUCCESS) {
        throw Failure {message};
    }
}

// Overwrites a secret copy before its memory is released.
void wipe(std::string &s)
{
    volatile char *p = s.data();
    for (size_t i = 0; i < s.size(); ++i) {
        p[i] = 0;
    }
    s.clear();
}

struct SecretString {
    std::string value;
    explicit SecretString(std::string v) : value(std::move(v)) { }
    ~SecretString() { wipe(value); }
    SecretString(const SecretString &) = delete;
    SecretString &operator=(const SecretString &) = delete;
};

struct RnpBuffer {
    char *p = nullptr;
    ~RnpBuffer() { rnp_buffer_destroy(p); }
    std::string str() const { return p ? std::string(p) : std::string(); }
};

struct Input {
    rnp_input_t h = nullptr;
    explicit Input(const std::string &data)
    {
        // librnp refuses an empty memory buffer; an empty message is still a message.
        const rnp_result_t rc = data.empty()
            ? rnp_input_from_callback(&h, &Input::readNothing, nullptr, nullptr)
            : rnp_input_from_memory(&h, reinterpret_cast<const uint8_t *>(data.data()), data.size(),
                                    false);
        check(rc, "cannot read input");
    }
    static bool readNothing(void *, void *, size_t, size_t *read)
    {
        *read = 0;
        return true;
    }
    ~Input() { rnp_input_destroy(h); }
};

struct Output {
    rnp_output_t h = nullptr;
    Output() { check(rnp_output_to_memory(&h, 0), "cannot create output"); }
    ~Output() { rnp_output_destroy(h); }
    std::string bytes() const
    {
        uint8_t *buf = nullptr;
        size_t len = 0;
        // librnp reports a buffer that nothing was written to as an error: that is empty output.
        if (rnp_output_memory_get_buf(h, &buf, &len, false) != RNP_SUCCESS || !buf) {
            return std::string();
        }
        return std::string(reinterpret_cast<const char *>(buf), len);
    }
};

struct KeyHandle {
    rnp_key_handle_t h = nullptr;
    ~KeyHandle() { rnp_key_handle_destroy(h); }
};

// One librnp context per call. Its diagnostics go to /dev/null instead of stderr.
struct Ffi {
    rnp_ffi_t h = nullptr;
    Ffi()
    {
        check(rnp_ffi_create(&h, "GPG", "GPG"), "cannot create context");
        const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            throw Failure {"cannot silence diagnostics"};
        }
        // On success the context owns the descriptor and closes it when destroyed.
        if (rnp_ffi_set_log_fd(h, fd) != RNP_SUCCESS) {
            ::close(fd);
            throw Failure {"cannot silence diagnostics"};
        }
    }
    ~Ffi() { rnp_ffi_destroy(h); }
    Ffi(const Ffi &) = delete;
    Ffi &operator=(const Ffi &) = delete;

    // Answers every password request with the given secret; an empty one answers none.
    void usePassword(const std::string *secret)
    {
        check(
            rnp_ffi_set_pass_provider(h, &Ffi::providePassword, const_cast<std::string *>(secret)),
            "cannot set password provider");
    }

    static bool providePassword(rnp_ffi_t, void *ctx, rnp_key_handle_t, const char *, char buf[],
                                size_t len)
    {
        const auto *secret = static_cast<const std::string *>(ctx);
        if (!secret || secret->empty() || secret->size() + 1 > len) {
            return false;
        }
        std::memcpy(buf, secret->c_str(), secret->size() + 1);
        return true;
    }
};

struct KeyInfo {
    std::string fingerprint;
    bool primary = false;
    bool secret = false;
    // What the import did to the key's public part: "new", "unchanged", "updated", ...
    std::string publicStatus;
};

// Imports the keys of an armored text; returns what was imported, primaries and subkeys.
std::vector<KeyInfo> importKeys(Ffi &ffi, const std::string &text, uint32_t flags,
                                const char *message)
{
    if (text.empty()) {
        throw Failure {message};
    }
    Input in(text);
    RnpBuffer result;
    check(rnp_import_keys(ffi.h, in.h, flags, &result.p), message);
    std::vector<KeyInfo> keys;
    const auto parsed = nlohmann::json::parse(result.str(), nullptr, false);
    if (!parsed.is_object() || !parsed.contains("keys") || !parsed["keys"].is_array()) {
        throw Failure {message};
    }
    for (const auto &k : parsed["keys"]) {
        if (!k.is_object() || !k.contains("fingerprint") || !k["fingerprint"].is_string()) {
            continue;
        }
        KeyInfo info;
        if (k.contains("public") && k["public"].is_string()) {
            info.publicStatus = k["public"].get<std::string>();
        }
        KeyHandle key;
        check(rnp_locate_key(ffi.h, "fingerprint", k["fingerprint"].get<std::string>().c_str(),
                             &key.h),
              message);
        if (!key.h) {
            throw Failure {message};
        }
        // The import report spells fingerprints in lower case; the key's own form is canonical.
        RnpBuffer fpr;
        check(rnp_key_get_fprint(key.h, &fpr.p), message);
        info.fingerprint = fpr.str();
        check(rnp_key_is_primary(key.h, &info.primary), message);
        check(rnp_key_have_secret(key.h, &info.secret), message);
        keys.push_back(std::move(info));
    }
    return keys;
}

// The one primary key of a key text; a text holding none or several is refused.
std::string singlePrimary(const std::vector<KeyInfo> &keys, bool needSecret, const char *message)
{
    std::optional<std::string> found;
    for (const auto &k : keys) {
        if (!k.primary) {
            continue;
        }
        if (found || (needSecret && !k.secret)) {
            throw Failure {message};
        }
        found = k.fingerprint;
    }
    if (!found) {
        throw Failure {message};
    }
    return *found;
}

KeyHandle locate(Ffi &ffi, const std::string &fingerprint, const char *message)
{
    KeyHandle key;
    check(rnp_locate_key(ffi.h, "fingerprint", fingerprint.c_str(), &key.h), message);
    if (!key.h) {
        throw Failure {message};
    }
    return key;
}

struct EncryptOp {
    rnp_op_encrypt_t h = nullptr;
    EncryptOp(Ffi &ffi, Input &in, Output &out)
    {
        check(rnp_op_encrypt_create(&h, ffi.h, in.h, out.h), "cannot start encryption");
    }
    ~EncryptOp() { rnp_op_encrypt_destroy(h); }
};

struct VerifyOp {
    rnp_op_verify_t h = nullptr;
    VerifyOp(Ffi &ffi, Input &in, Output &out)
    {
        check(rnp_op_verify_create(&h, ffi.h, in.h, out.h), "cannot start decryption");
    }
    ~VerifyOp() { rnp_op_verify_destroy(h); }
};

// --- Unlocked own keys ---------------------------------------------------------------------------
//
// Opening a private key runs its S2K, which costs tens of milliseconds by design; a session signs
// and decrypts with the same key all the time. So a context with the key imported and unlocked is
// kept for each (private key, passphrase) pair, in this process's memory only: nothing of it is
// ever saved. The pair is known only by a salted hash; a wrong passphrase leaves nothing behind.
// Each context serves one call at a time. The public keys of the parties it talked to stay in it
// (importing and removing one costs more than the operation itself), each known by the salted
// hash of its exact text; a call must answer as it would in a fresh context all the same.

using Digest = std::array<unsigned char, 32>;

struct CachedPeer {
    Digest text;
    std::string fingerprint;
};

struct UnlockedKey {
    std::mutex inUse;
    std::unique_ptr<Ffi> ffi; // null until the first call has opened the key
    std::string fingerprint; // of the primary key
    std::list<CachedPeer> peers; // in ffi, most recently used first
};

class KeyCache {
public:
    static constexpr size_t kCapacity = 8;

    static KeyCache &instance()
    {
        static KeyCache cache;
        return cache;
    }

    Digest digestOf(const std::string &privateKey, const std::string &passphrase) const
    {
        Digest out {};
        unsigned int len = 0;
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        const auto feed = [ctx](const std::string &part) {
            const uint64_t size = part.size();
            return EVP_DigestUpdate(ctx, &size, sizeof(size)) == 1 &&
                EVP_DigestUpdate(ctx, part.data(), part.size()) == 1;
        };
        const bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
            EVP_DigestUpdate(ctx, m_salt.data(), m_salt.size()) == 1 && feed(privateKey) &&
            feed(passphrase) && EVP_DigestFinal_ex(ctx, out.data(), &len) == 1;
        EVP_MD_CTX_free(ctx);
        if (!ok || len != out.size()) {
            throw Failure {"internal error"};
        }
        return out;
    }

    // The entry of a digest, made empty when there is none; the most recently used come first.
    std::shared_ptr<UnlockedKey> entry(const Digest &digest)
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->first == digest) {
                m_entries.splice(m_entries.begin(), m_entries, it);
                return it->second;
            }
        }
        m_entries.emplace_front(digest, std::make_shared<UnlockedKey>());
        if (m_entries.size() > kCapacity) {
            m_entries.pop_back();
        }
        return m_entries.front().second;
    }

    void forget(const std::shared_ptr<UnlockedKey> &key)
    {
        std::lock_guard lock(m_mutex);
        m_entries.remove_if([&](const auto &e) { return e.second == key; });
    }

private:
    KeyCache()
    {
        // The contexts kept here go with the cache when the process exits. The crypto library
        // builds its own statics (its secure allocator among them) with the first context; built
        // before the cache is, they are destroyed after it.
        try {
            Ffi first;
        } catch (const Failure &) {
            // Then no context can be made, and none is kept.
        }
        if (RAND_bytes(m_salt.data(), int(m_salt.size())) != 1) {
            m_salt.fill(0);
        }
    }

    std::array<unsigned char, 32> m_salt {};
    std::mutex m_mutex;
    std::list<std::pair<Digest, std::shared_ptr<UnlockedKey>>> m_entries;
};

// Unlocks every protected secret key of the primary and its subkeys; false when one stays locked.
bool unlockAll(Ffi &ffi, const std::string &primaryFingerprint, const std::string &passphrase)
{
    KeyHandle primary = locate(ffi, primaryFingerprint, "invalid private key");
    const auto open = [&](rnp_key_handle_t key) {
        bool secret = false;
        bool isProtected = false;
        bool locked = false;
        if (rnp_key_have_secret(key, &secret) != RNP_SUCCESS) {
            return false;
        }
        if (!secret) {
            return true;
        }
        if (rnp_key_is_protected(key, &isProtected) != RNP_SUCCESS) {
            return false;
        }
        if (!isProtected) {
            return true;
        }
        if (rnp_key_is_locked(key, &locked) != RNP_SUCCESS) {
            return false;
        }
        // An empty passphrase opens nothing, as no password at all.
        return !locked ||
            (!passphrase.empty() && rnp_key_unlock(key, passphrase.c_str()) == RNP_SUCCESS);
    };
    bool all = open(primary.h);
    size_t count = 0;
    check(rnp_key_get_subkey_count(primary.h, &count), "invalid private key");
    for (size_t i = 0; i < count; ++i) {
        KeyHandle sub;
        check(rnp_key_get_subkey_at(primary.h, i, &sub.h), "invalid private key");
        all = open(sub.h) && all;
    }
    return all;
}

// The own key's context, held for one call. A context that could not be fully opened, or that
// a call changed, serves that call only.
class OwnKey {
public:
    OwnKey(const std::string &privateKey, const std::string &passphrase)
    {
        if (privateKey.empty()) {
            throw Failure {"invalid private key"};
        }
        KeyCache &cache = KeyCache::instance();
        m_key = cache.entry(cache.digestOf(privateKey, passphrase));
        m_lock = std::unique_lock(m_key->inUse);
        if (m_key->ffi) {
            return;
        }
        try {
            auto ffi = std::make_unique<Ffi>();
            std::string fingerprint = singlePrimary(
                importKeys(*ffi, privateKey, RNP_LOAD_SAVE_SECRET_KEYS, "invalid private key"),
                true, "invalid private key");
            m_keep = unlockAll(*ffi, fingerprint, passphrase);
            m_key->ffi = std::move(ffi);
            m_key->fingerprint = std::move(fingerprint);
        } catch (...) {
            cache.forget(m_key);
            throw;
        }
    }
    ~OwnKey()
    {
        if (!m_keep) {
            // Whoever waits for this entry starts from a fresh context.
            m_key->ffi.reset();
            m_key->peers.clear();
            KeyCache::instance().forget(m_key);
        }
    }
    OwnKey(const OwnKey &) = delete;
    OwnKey &operator=(const OwnKey &) = delete;

    Ffi &ffi() { return *m_key->ffi; }
    const std::string &fingerprint() const { return m_key->fingerprint; }
    std::list<CachedPeer> &peers() { return m_key->peers; }
    void discard() { m_keep = false; }

private:
    std::shared_ptr<UnlockedKey> m_key;
    std::unique_lock<std::mutex> m_lock;
    bool m_keep = true;
};

// The other party's public key in the own key's context: the same text as before is found at
// once. A key new to the context stays there; a known key under another text is taken out and
// imported again, so that nothing of the older text serves this call. When an import touched
// anything else, the context is discarded after the call.
class PeerKey {
public:
    static constexpr size_t kCapacity = 64;

    PeerKey(OwnKey &own, const std::string &text, const char *message)
    {
        if (text.empty()) {
            throw Failure {message};
        }
        const Digest digest = KeyCache::instance().digestOf(text, std::string());
        std::list<CachedPeer> &peers = own.peers();
        for (auto it = peers.begin(); it != peers.end(); ++it) {
            if (it->text == digest) {
                peers.splice(peers.begin(), peers, it);
                m_fingerprint = it->fingerprint;
                return;
            }
        }
        try {
            std::vector<KeyInfo> keys = importKeys(own.ffi(), text, RNP_LOAD_SAVE_PUBLIC_KEYS, message);
            m_fingerprint = singlePrimary(keys, false, message);
            if (m_fingerprint != own.fingerprint()) {
                const auto older = std::find_if(peers.begin(), peers.end(), [&](const CachedPeer &p) {
                    return p.fingerprint == m_fingerprint;
                });
                if (older != peers.end()) {
                    peers.erase(older);
                    if (!remove(own, m_fingerprint)) {
                        own.discard();
                        return;
                    }
                    keys = importKeys(own.ffi(), text, RNP_LOAD_SAVE_PUBLIC_KEYS, message);
                    if (singlePrimary(keys, false, message) != m_fingerprint) {
                        throw Failure {message};
                    }
                }
            }
            settle(own, keys, digest);
        } catch (...) {
            own.discard();
            throw;
        }
    }
    PeerKey(const PeerKey &) = delete;
    PeerKey &operator=(const PeerKey &) = delete;

    const std::string &fingerprint() const { return m_fingerprint; }

private:
    void settle(OwnKey &own, const std::vector<KeyInfo> &keys, const Digest &digest)
    {
        bool allNew = !keys.empty();
        bool allKnown = !keys.empty();
        for (const KeyInfo &k : keys) {
            allNew = allNew && k.publicStatus == "new";
            allKnown = allKnown && k.publicStatus == "unchanged";
        }
        if (!allNew) {
            // The own key named as the other party changes nothing; anything else is unexpected.
            if (!allKnown || m_fingerprint != own.fingerprint()) {
                own.discard();
            }
            return;
        }
        std::list<CachedPeer> &peers = own.peers();
        peers.push_front({digest, m_fingerprint});
        if (peers.size() > kCapacity) {
            const std::string oldest = peers.back().fingerprint;
            peers.pop_back();
            if (!remove(own, oldest)) {
                own.discard();
            }
        }
    }

    static bool remove(OwnKey &own, const std::string &fingerprint)
    {
        KeyHandle key;
        return rnp_locate_key(own.ffi().h, "fingerprint", fingerprint.c_str(), &key.h) ==
            RNP_SUCCESS &&
            key.h &&
            rnp_key_remove(key.h, RNP_KEY_REMOVE_PUBLIC | RNP_KEY_REMOVE_SUBKEYS) == RNP_SUCCESS;
    }

    std::string m_fingerprint;
};

std::string generateKey(const char *userIdArg, const char *passphraseArg)
{
    const std::string userId = trimmed(userIdArg);
    if (userId.empty()) {
        throw Failure {"user ID required"};
    }
    SecretString passphrase(arg(passphraseArg));
    Ffi ffi;
    KeyHandle key;
    const std::string uid = "xmpp:" + userId;
    check(rnp_generate_key_25519(ffi.h, uid.c_str(),
                                 passphrase.value.empty() ? nullptr : passphrase.value.c_str(),
                                 &key.h),
          "key generation failed");
    Output pub;
    check(rnp_key_export(key.h, pub.h,
                         RNP_KEY_EXPORT_ARMORED | RNP_KEY_EXPORT_PUBLIC | RNP_KEY_EXPORT_SUBKEYS),
          "key export failed");
    Output sec;
    check(rnp_key_export(key.h, sec.h,
                         RNP_KEY_EXPORT_ARMORED | RNP_KEY_EXPORT_SECRET | RNP_KEY_EXPORT_SUBKEYS),
          "key export failed");
    RnpBuffer fpr;
    check(rnp_key_get_fprint(key.h, &fpr.p), "key generation failed");
    std::string secret = sec.bytes();
    if (secret.empty() || pub.bytes().empty() || fpr.str().empty()) {
        wipe(secret);
        throw Failure {"key export failed"};
    }
    const nlohmann::json bundle = {
        {"public_key", pub.bytes()}, {"private_key", secret}, {"fingerprint", fpr.str()}};
    wipe(secret);
    return bundle.dump();
}

std::string fingerprintOf(const char *publicKeyArg)
{
    Ffi ffi;
    const auto keys =
        importKeys(ffi, trimmed(publicKeyArg), RNP_LOAD_SAVE_PUBLIC_KEYS, "invalid public key");
    return singlePrimary(keys, false, "invalid public key");
}

std::string encryptSign(const char *recipientArg, const char *privateKeyArg,
                        const char *passphraseArg, const char *plaintextArg)
{
    SecretString passphrase(arg(passphraseArg));
    SecretString plaintext(arg(plaintextArg));
    SecretString privateKey(trimmed(privateKeyArg));
    const std::string recipientText = trimmed(recipientArg);
    if (recipientText.empty()) {
        throw Failure {"invalid recipient key"};
    }
    OwnKey own(privateKey.value, passphrase.value);
    const PeerKey recipientKey(own, recipientText, "invalid recipient key");
    KeyHandle recipient = locate(own.ffi(), recipientKey.fingerprint(), "invalid recipient key");
    KeyHandle signer = locate(own.ffi(), own.fingerprint(), "invalid private key");

    Input in(plaintext.value);
    Output out;
    EncryptOp op(own.ffi(), in, out);
    check(rnp_op_encrypt_add_recipient(op.h, recipient.h), "recipient key cannot encrypt");
    check(rnp_op_encrypt_add_signature(op.h, signer.h, nullptr), "private key cannot sign");
    check(rnp_op_encrypt_set_cipher(op.h, "AES256"), "encryption failed");
    check(rnp_op_encrypt_set_hash(op.h, "SHA256"), "encryption failed");
    check(rnp_op_encrypt_set_armor(op.h, true), "encryption failed");
    check(rnp_op_encrypt_execute(op.h), "encryption failed");
    return out.bytes();
}

std::string signerPrimary(rnp_op_verify_signature_t sig)
{
    KeyHandle key;
    if (rnp_op_verify_signature_get_key(sig, &key.h) != RNP_SUCCESS || !key.h) {
        throw Failure {"signature not made by the sender"};
    }
    bool primary = false;
    check(rnp_key_is_primary(key.h, &primary), "signature not made by the sender");
    RnpBuffer fpr;
    check(primary ? rnp_key_get_fprint(key.h, &fpr.p) : rnp_key_get_primary_fprint(key.h, &fpr.p),
          "signature not made by the sender");
    return fpr.str();
}

std::string decryptVerify(const char *privateKeyArg, const char *passphraseArg,
                          const char *ciphertextArg, const char *senderArg)
{
    const std::string senderText = trimmed(senderArg);
    if (senderText.empty()) {
        throw Failure {"sender key required"};
    }
    const std::string ciphertext = trimmed(ciphertextArg);
    if (ciphertext.empty()) {
        throw Failure {"empty ciphertext"};
    }
    SecretString passphrase(arg(passphraseArg));
    SecretString privateKey(trimmed(privateKeyArg));
    OwnKey own(privateKey.value, passphrase.value);
    const PeerKey sender(own, senderText, "invalid sender key");
    const std::string &senderFp = sender.fingerprint();

    Input in(ciphertext);
    Output out;
    VerifyOp op(own.ffi(), in, out);
    check(rnp_op_verify_set_flags(op.h, RNP_VERIFY_REQUIRE_ALL_SIGS), "decryption failed");
    check(rnp_op_verify_execute(op.h), "decryption failed");

    RnpBuffer mode;
    bool integrity = false;
    check(rnp_op_verify_get_protection_info(op.h, &mode.p, nullptr, &integrity),
          "decryption failed");
    if (!integrity || mode.str() == "none" || mode.str() == "cfb") {
        throw Failure {"message not encrypted with integrity protection"};
    }
    size_t count = 0;
    check(rnp_op_verify_get_signature_count(op.h, &count), "decryption failed");
    if (count == 0) {
        throw Failure {"message not signed"};
    }
    for (size_t i = 0; i < count; ++i) {
        rnp_op_verify_signature_t sig = nullptr;
        check(rnp_op_verify_get_signature_at(op.h, i, &sig), "decryption failed");
        if (rnp_op_verify_signature_get_status(sig) != RNP_SUCCESS) {
            throw Failure {"invalid signature"};
        }
        const std::string signer = signerPrimary(sig);
        if (signer != senderFp) {
            // A party known to the context only from earlier calls: a fresh context would not
            // have found its key at all.
            throw Failure {signer == own.fingerprint() ? "signature not made by the sender"
                                                       : "decryption failed"};
        }
    }
    return out.bytes();
}

constexpr size_t kCodeS2kCount = 65536;
constexpr size_t kPasswordS2kCount = 65011712;

std::string escrowSecret(const char *privateKeyArg, const char *codeArg, const char *passwordArg)
{
    SecretString key(trimmed(privateKeyArg));
    SecretString code(trimmed(codeArg));
    SecretString password(arg(passwordArg));
    if (code.value.empty() && password.value.empty()) {
        throw Failure {"recovery code or password required"};
    }
    {
        Ffi check;
        singlePrimary(
            importKeys(check, key.value, RNP_LOAD_SAVE_SECRET_KEYS, "invalid private key"), true,
            "invalid private key");
    }
    Ffi ffi;
    Input in(key.value);
    Output out;
    EncryptOp op(ffi, in, out);
    // The recovery code is 120 random bits and needs no stretching; the account password gets the
    // largest S2K count OpenPGP can encode. The code's packet comes first, so that trying the
    // password against it first costs next to nothing.
    if (!code.value.empty()) {
        check(rnp_op_encrypt_add_password(op.h, code.value.c_str(), "SHA256", kCodeS2kCount,
                                          "AES256"),
              "escrow failed");
    }
    if (!password.value.empty()) {
        check(rnp_op_encrypt_add_password(op.h, password.value.c_str(), "SHA256", kPasswordS2kCount,
                                          "AES256"),
              "escrow failed");
    }
    check(rnp_op_encrypt_set_cipher(op.h, "AES256"), "escrow failed");
    check(rnp_op_encrypt_set_armor(op.h, true), "escrow failed");
    check(rnp_op_encrypt_execute(op.h), "escrow failed");
    return out.bytes();
}

std::string unlockEscrow(const char *blobArg, const char *secretArg, bool trimSecret)
{
    const std::string blob = trimmed(blobArg);
    SecretString secret(trimSecret ? trimmed(secretArg) : arg(secretArg));
    if (blob.empty()) {
        throw Failure {"empty escrow blob"};
    }
    if (secret.value.empty()) {
        throw Failure {"secret required"};
    }
    Ffi ffi;
    ffi.usePassword(&secret.value);
    Input in(blob);
    Output out;
    VerifyOp op(ffi, in, out);
    check(rnp_op_verify_execute(op.h), "cannot open escrow");
    bool integrity = false;
    check(rnp_op_verify_get_protection_info(op.h, nullptr, nullptr, &integrity),
          "cannot open escrow");
    if (!integrity) {
        throw Failure {"cannot open escrow"};
    }
    std::string key = out.bytes();
    try {
        Ffi check;
        singlePrimary(importKeys(check, trimmed(key.c_str()), RNP_LOAD_SAVE_SECRET_KEYS,
                                 "escrow holds no private key"),
                      true, "escrow holds no private key");
    } catch (...) {
        wipe(key);
        throw;
    }
    return key;
}

std::string deriveEscrowPassphrase(const char *textArg)
{
    SecretString text(trimmed(textArg));
    static constexpr char salt[] = "morvex-escrow-passphrase-v1";
    unsigned char out[32];
    if (PKCS5_PBKDF2_HMAC(text.value.data(), static_cast<int>(text.value.size()),
                          reinterpret_cast<const unsigned char *>(salt), sizeof(salt) - 1, 100000,
                          EVP_sha256(), sizeof(out), out) != 1) {
        throw Failure {"derivation failed"};
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string result;
    for (unsigned char b : out) {
        result.push_back(hex[b >> 4]);
        result.push_back(hex[b & 15]);
    }
    return result;
}

} // namespace

extern "C" {

char *morvex_pgp_generate_key(const char *user_id, const char *passphrase)
{
    return guarded([&] { return generateKey(user_id, passphrase); });
}

char *morvex_pgp_encrypt_sign(const char *recipient_public_key, const char *private_key,
                              const char *passphrase, const char *plaintext)
{
    return guarded(
        [&] { return encryptSign(recipient_public_key, private_key, passphrase, plaintext); });
}

char *morvex_pgp_decrypt_verify(const char *private_key, const char *passphrase,
                                const char *ciphertext, const char *sender_public_key)
{
    return guarded(
        [&] { return decryptVerify(private_key, passphrase, ciphertext, sender_public_key); });
}

char *morvex_pgp_fingerprint(const char *public_key)
{
    return guarded([&] { return fingerprintOf(public_key); });
}

char *morvex_pgp_escrow_secret(const char *private_key, const char *recovery_code,
                               const char *password)
{
    return guarded([&] { return escrowSecret(private_key, recovery_code, password); });
}

char *morvex_pgp_unlock_escrowed_with_password(const char *blob, const char *password)
{
    return guarded([&] { return unlockEscrow(blob, password, false); });
}

char *morvex_pgp_unlock_escrowed(const char *blob, const char *recovery_code)
{
    return guarded([&] { return unlockEscrow(blob, recovery_code, true); });
}

char *morvex_pgp_derive_escrow_passphrase(const char *text)
{
    return guarded([&] { return deriveEscrowPassphrase(text); });
}

void morvex_pgp_free(char *reply)
{
    std::free(reply);
}

} // extern "C"
