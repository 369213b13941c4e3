// Median time of the OpenPGP library's operations over 20 runs, against the targets: key
// generation at most 300 ms, encrypt-and-sign and decrypt-and-verify of a short message at most
// 10 ms once the key has been used in this process, every other operation at most 100 ms. Beside
// them, librnp's own encrypt-and-sign and decrypt-and-verify on the same keys, opened once, as the
// floor, and the two run alternately with their ratio against the goals (at most 2x for
// encrypt-and-sign, 1.5x for decrypt-and-verify). Exits 1 when a target is missed.
#include "morvex_pgp.h"

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

// Must stay even and above zero: medianMs() averages the two middle samples by fixed positions.
// The side by side comparison runs five times as many, 100 of each.
constexpr int kRuns = 20;

// Unpacks one reply of the library, a JSON object with "ok" and "data", and frees it, so the
// caller must not touch raw afterwards. A null reply is read as an empty object and counts as
// failed. Failure gives an empty string, which empty data would give too; callers that need to
// tell them apart pass ok.
std::string take(char *raw, bool *ok = nullptr)
{
    const auto reply = nlohmann::json::parse(raw ? raw : "{}");
    morvex_pgp_free(raw);
    const bool good = reply.value("ok", false) == true;
    if (ok) {
        *ok = good;
    }
    return good ? reply.value("data", std::string()) : std::string();
}

std::string trimmed(std::string s)
{
    // The cast is needed because std::isspace is undefined for negative values, which a plain char
    // may hold.
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
        s.pop_back();
    }
    return s;
}

// A key pair with what is needed to use it: pass unlocks sec, and fingerprint is how RawRnp finds
// the key again after importing it.
struct Key {
    std::string pub;
    std::string sec;
    std::string fingerprint;
    std::string pass;
};

// The data of the reply is itself JSON text, hence the second parse. If generation fails, that
// text is empty and the parse throws, so the benchmark does not go on without keys.
Key keygen(const char *jid, const char *pass)
{
    const auto bundle = nlohmann::json::parse(take(morvex_pgp_generate_key(jid, pass)));
    return {bundle.at("public_key").get<std::string>(), bundle.at("private_key").get<std::string>(),
            bundle.at("fingerprint").get<std::string>(), pass};
}

double msSince(std::chrono::steady_clock::time_point t0)
{
    // The steady clock never runs backwards, so a change of the system time cannot distort a
    // measurement.
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Runs the operation kRuns times and returns the median. The operation reports its own success;
// the first failure ends the series with 1e9, far above any target, so the row shows as missed.
double medianMs(const std::function<bool()> &op)
{
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!op()) {
            std::fprintf(stderr, "operation failed\n");
            return 1e9;
        }
        times.push_back(msSince(t0));
    }
    std::sort(times.begin(), times.end());
    // With 20 runs these are the sorted positions 9 and 10, the tenth and eleventh fastest.
    return (times[kRuns / 2 - 1] + times[kRuns / 2]) / 2;
}

// A single measurement with the same failure value as medianMs(). It serves for first calls, which
// cannot be repeated within a process, and for the alternating comparison.
double onceMs(const std::function<bool()> &op)
{
    const auto t0 = std::chrono::steady_clock::now();
    if (!op()) {
        std::fprintf(stderr, "operation failed\n");
        return 1e9;
    }
    return msSince(t0);
}

// librnp used directly: one context holding both key pairs, each opened once.
class RawRnp {
public:
    // Each step runs only while ok still holds, so the first failure skips the rest. Both keys are
    // imported and unlocked before the handles are looked up.
    RawRnp(const Key &sender, const Key &recipient)
    {
        ok = rnp_ffi_create(&m_ffi, "GPG", "GPG") == RNP_SUCCESS;
        for (const Key *k : {&sender, &recipient}) {
            // Only the secret key is imported. An OpenPGP secret key carries its public part as
            // well, so it also serves for encrypting to the recipient and checking the sender's
            // signature.
            ok = ok && import(k->sec, RNP_LOAD_SAVE_SECRET_KEYS) && unlock(*k);
        }
        ok = ok &&
            rnp_locate_key(m_ffi, "fingerprint", sender.fingerprint.c_str(), &m_sender) == 0 &&
            rnp_locate_key(m_ffi, "fingerprint", recipient.fingerprint.c_str(), &m_recipient) == 0;
    }
    ~RawRnp()
    {
        // The key handles belong to the context and therefore go before it.
        rnp_key_handle_destroy(m_sender);
        rnp_key_handle_destroy(m_recipient);
        rnp_ffi_destroy(m_ffi);
    }

    // Returns the armored message, or nothing when any step fails. Both keys were unlocked in the
    // constructor, so no password is handled here and the time is that of the operation alone.
    std::optional<std::string> encryptSign(const std::string &plaintext)
    {
        rnp_input_t in = nullptr;
        rnp_output_t out = nullptr;
        rnp_op_encrypt_t op = nullptr;
        // The chain stops at the first call that fails, leaving later handles null. The false
        // tells librnp not to copy the plaintext, so the string must stay alive until the input is
        // destroyed below.
        bool good = rnp_input_from_memory(&in, reinterpret_cast<const uint8_t *>(plaintext.data()),
                                          plaintext.size(), false) == 0 &&
            rnp_output_to_memory(&out, 0) == 0 && rnp_op_encrypt_create(&op, m_ffi, in, out) == 0 &&
            rnp_op_encrypt_add_recipient(op, m_recipient) == 0 &&
            rnp_op_encrypt_add_signature(op, m_sender, nullptr) == 0 &&
            rnp_op_encrypt_set_cipher(op, "AES256") == 0 &&
            rnp_op_encrypt_set_hash(op, "SHA256") == 0 && rnp_op_encrypt_set_armor(op, true) == 0 &&
            rnp_op_encrypt_execute(op) == 0;
        std::optional<std::string> result;
        if (good) {
            // Copied out before the output, which owns the bytes, is destroyed.
            result = bytes(out);
        }
        // Reached on success and failure alike. The operation goes first because it works on the
        // output and input.
        rnp_op_encrypt_destroy(op);
        rnp_output_destroy(out);
        rnp_input_destroy(in);
        return result;
    }

    // Gives the plaintext only if the message decrypts and carries exactly one signature, and that
    // one is valid; otherwise nothing. This makes the work comparable to the library's
    // decrypt-and-verify.
    std::optional<std::string> decryptVerify(const std::string &ciphertext)
    {
        rnp_input_t in = nullptr;
        rnp_output_t out = nullptr;
        rnp_op_verify_t op = nullptr;
        size_t sigs = 0;
        rnp_op_verify_signature_t sig = nullptr;
        bool good = rnp_input_from_memory(&in, reinterpret_cast<const uint8_t *>(ciphertext.data()),
                                          ciphertext.size(), false) == 0 &&
            rnp_output_to_memory(&out, 0) == 0 && rnp_op_verify_create(&op, m_ffi, in, out) == 0 &&
            rnp_op_verify_set_flags(op, RNP_VERIFY_REQUIRE_ALL_SIGS) == 0 &&
            rnp_op_verify_execute(op) == 0 && rnp_op_verify_get_signature_count(op, &sigs) == 0 &&
            sigs == 1 && rnp_op_verify_get_signature_at(op, 0, &sig) == 0 &&
            rnp_op_verify_signature_get_status(sig) == 0;
        std::optional<std::string> result;
        if (good) {
            result = bytes(out);
        }
        rnp_op_verify_destroy(op);
        rnp_output_destroy(out);
        rnp_input_destroy(in);
        return result;
    }

    // Set by the constructor and to be checked before the other methods are called; main() ends
    // with 1 when it is false.
    bool ok = false;

private:
    bool import(const std::string &text, uint32_t flags)
    {
        rnp_input_t in = nullptr;
        const bool good = rnp_input_from_memory(&in, reinterpret_cast<const uint8_t *>(text.data()),
                                                text.size(), false) == 0 &&
            rnp_import_keys(m_ffi, in, flags, nullptr) == 0;
        rnp_input_destroy(in);
        return good;
    }
    // Unlocks the primary key and then each subkey, since every one has secret material of its own
    // and encryption commonly uses a subkey. The unlocked state stays with the key in the context
    // after these handles are destroyed, which is what makes the later operations free of password
    // work.
    bool unlock(const Key &k)
    {
        rnp_key_handle_t primary = nullptr;
        bool good = rnp_locate_key(m_ffi, "fingerprint", k.fingerprint.c_str(), &primary) == 0 &&
            rnp_key_unlock(primary, k.pass.c_str()) == 0;
        size_t count = 0;
        good = good && rnp_key_get_subkey_count(primary, &count) == 0;
        // Stops at the first subkey that fails; its handle is still destroyed at the end of the
        // pass.
        for (size_t i = 0; good && i < count; ++i) {
            rnp_key_handle_t sub = nullptr;
            good = rnp_key_get_subkey_at(primary, i, &sub) == 0 &&
                rnp_key_unlock(sub, k.pass.c_str()) == 0;
            rnp_key_handle_destroy(sub);
        }
        rnp_key_handle_destroy(primary);
        return good;
    }
    static std::string bytes(rnp_output_t out)
    {
        uint8_t *buf = nullptr;
        size_t len = 0;
        // The false leaves the buffer in the ownership of the output, so it is copied into the
        // string here and must not be freed.
        rnp_output_memory_get_buf(out, &buf, &len, false);
        return std::string(reinterpret_cast<const char *>(buf), len);
    }

    rnp_ffi_t m_ffi = nullptr;
    rnp_key_handle_t m_sender = nullptr;
    rnp_key_handle_t m_recipient = nullptr;
};

} // namespace

int main()
{
    const Key alice = keygen("alice@localhost", "alice password");
    const Key bob = keygen("bob@localhost", "bob password");
    const std::string plaintext(200, 'm');
    // Used both to create the escrow blob and to open it, so the two places must keep using the
    // same value.
    const char *code = "K7M2XQ9PLR4TW8ZC3NVB6HJD";

    // The encrypted text is dropped and only success counts, as this lambda exists to be timed.
    const auto encrypt = [&] {
        bool ok = false;
        take(morvex_pgp_encrypt_sign(bob.pub.c_str(), alice.sec.c_str(), alice.pass.c_str(),
                                     plaintext.c_str()),
             &ok);
        return ok;
    };
    std::string ciphertext;
    // Sees ciphertext by reference. The string is still empty here and has to be filled before the
    // first call. A run succeeds only if the exact plaintext comes back.
    const auto decrypt = [&] {
        bool ok = false;
        return take(morvex_pgp_decrypt_verify(bob.sec.c_str(), bob.pass.c_str(), ciphertext.c_str(),
                                              alice.pub.c_str()),
                    &ok) == plaintext;
    };
    // The first call of a process opens the key; the rows below measure the calls after it.
    const double firstEncrypt = onceMs(encrypt);
    // Placed after the timed first encryption, which would otherwise no longer be the first. Both
    // the library and librnp decrypt this one message.
    ciphertext = take(morvex_pgp_encrypt_sign(bob.pub.c_str(), alice.sec.c_str(),
                                              alice.pass.c_str(), plaintext.c_str()));
    const double firstDecrypt = onceMs(decrypt);
    // Made once and opened by both escrow rows below, so creating it is not part of their times.
    const std::string blob =
        take(morvex_pgp_escrow_secret(alice.sec.c_str(), code, alice.pass.c_str()));

    RawRnp raw(alice, bob);
    if (!raw.ok) {
        std::fprintf(stderr, "librnp anchor cannot be set up\n");
        return 1;
    }
    const double rawEncrypt = medianMs([&] { return raw.encryptSign(plaintext).has_value(); });
    // An empty optional never equals the plaintext, so a failed decryption counts as a failed run.
    const double rawDecrypt = medianMs([&] { return raw.decryptVerify(ciphertext) == plaintext; });

    // The library against librnp call by call, alternating, so that the load of a shared machine
    // falls on both alike.
    struct Pair {
        const char *name;
        std::function<bool()> ours;
        std::function<bool()> anchor;
        // The highest allowed ratio of the library's median to librnp's, the bound included.
        double goal;
    };
    const std::vector<Pair> pairs = {
        {"encrypt-sign 200 B / librnp", encrypt, [&] { return raw.encryptSign(plaintext).has_value(); },
         2.0},
        {"decrypt-verify 200 B / librnp", decrypt,
         [&] { return raw.decryptVerify(ciphertext) == plaintext; }, 1.5},
    };
    bool ratiosMet = true;
    std::printf("%-30s %10s %10s %8s %6s\n", "side by side", "ours ms", "librnp ms", "ratio",
                "goal");
    for (const Pair &pair : pairs) {
        std::vector<double> ours, anchor;
        for (int i = 0; i < 5 * kRuns; ++i) {
            // One call of each in turn, and the 100 samples of each side are sorted separately
            // afterwards.
            ours.push_back(onceMs(pair.ours));
            anchor.push_back(onceMs(pair.anchor));
        }
        std::sort(ours.begin(), ours.end());
        std::sort(anchor.begin(), anchor.end());
        const double o = ours[ours.size() / 2];
        const double a = anchor[anchor.size() / 2];
        // A median of 3 ms against 2 ms gives 1.5, which meets either goal.
        const double ratio = o / a;
        const bool met = ratio <= pair.goal;
        // A miss is remembered, but the loop goes on so that every pair is printed.
        ratiosMet = ratiosMet && met;
        std::printf("%-30s %10.3f %10.3f %7.2fx %5.1fx %s\n", pair.name, o, a, ratio, pair.goal,
                    met ? "" : "MISSED");
    }
    std::printf("\n");

    // One line of the second table. Only the median against targetMs decides whether a row is met;
    // firstMs and anchorMs are shown for comparison and may be absent.
    struct Row {
        const char *name;
        double targetMs;
        std::function<bool()> op;
        std::optional<double> firstMs;
        std::optional<double> anchorMs;
    };
    const std::vector<Row> rows = {
        {"keygen",
         300,
         [] {
             bool ok = false;
             take(morvex_pgp_generate_key("carol@localhost", "carol password"), &ok);
             return ok;
         },
         {},
         {}},
        {"encrypt-sign 200 B", 10, encrypt, firstEncrypt, rawEncrypt},
        {"decrypt-verify 200 B", 10, decrypt, firstDecrypt, rawDecrypt},
        {"escrow create",
         100,
         [&] {
             bool ok = false;
             // Makes a new blob on each run and drops it.
             take(morvex_pgp_escrow_secret(alice.sec.c_str(), code, alice.pass.c_str()), &ok);
             return ok;
         },
         {},
         {}},
        {"escrow open (code)",
         100,
         [&] { return take(morvex_pgp_unlock_escrowed(blob.c_str(), code)) == trimmed(alice.sec); },
         {},
         {}},
        {"escrow open (password)",
         100,
         [&] {
             // The secret key comes back without trailing whitespace, so the original is trimmed
             // before comparing. A wrong result counts as a failure, not as a fast run.
             return take(morvex_pgp_unlock_escrowed_with_password(
                        blob.c_str(), alice.pass.c_str())) == trimmed(alice.sec);
         },
         {},
         {}},
    };

    bool allMet = true;
    std::printf("%-24s %10s %10s %10s %10s\n", "operation", "median ms", "target ms", "first ms",
                "librnp ms");
    for (const Row &row : rows) {
        const double ms = medianMs(row.op);
        const bool met = ms <= row.targetMs;
        allMet = allMet && met;
        // Starts empty, so a row without this figure prints a blank column and the table stays
        // aligned.
        char first[16] = "";
        char anchor[16] = "";
        if (row.firstMs) {
            std::snprintf(first, sizeof(first), "%.1f", *row.firstMs);
        }
        if (row.anchorMs) {
            std::snprintf(anchor, sizeof(anchor), "%.2f", *row.anchorMs);
        }
        std::printf("%-24s %10.2f %10.0f %10s %10s %s\n", row.name, ms, row.targetMs, first, anchor,
                    met ? "" : "MISSED");
    }
    // Needs both tables to be met. The times of the first calls do not enter into the exit code.
    return allMet && ratiosMet ? 0 : 1;
}
