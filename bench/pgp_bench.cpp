// Median time of the OpenPGP library's operations over 20 runs, against the targets: key
// generation at most 300 ms, every other operation at most 100 ms. Exits 1 when a target is missed.
#include "morvex_pgp.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kRuns = 20;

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
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
        s.pop_back();
    }
    return s;
}

struct Key {
    std::string pub;
    std::string sec;
};

Key keygen(const char *jid, const char *pass)
{
    const auto bundle = nlohmann::json::parse(take(morvex_pgp_generate_key(jid, pass)));
    return {bundle.at("public_key").get<std::string>(),
            bundle.at("private_key").get<std::string>()};
}

double medianMs(const std::function<bool()> &op)
{
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!op()) {
            std::fprintf(stderr, "operation failed\n");
            return 1e9;
        }
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    std::sort(times.begin(), times.end());
    return (times[kRuns / 2 - 1] + times[kRuns / 2]) / 2;
}

} // namespace

int main()
{
    const Key alice = keygen("alice@localhost", "alice password");
    const Key bob = keygen("bob@localhost", "bob password");
    const std::string plaintext(200, 'm');
    const std::string ciphertext = take(morvex_pgp_encrypt_sign(
        bob.pub.c_str(), alice.sec.c_str(), "alice password", plaintext.c_str()));
    const char *code = "K7M2XQ9PLR4TW8ZC3NVB6HJD";
    const std::string blob =
        take(morvex_pgp_escrow_secret(alice.sec.c_str(), code, "alice password"));

    struct Row {
        const char *name;
        double targetMs;
        std::function<bool()> op;
    };
    const std::vector<Row> rows = {
        {"keygen", 300,
         [] {
             bool ok = false;
             take(morvex_pgp_generate_key("carol@localhost", "carol password"), &ok);
             return ok;
         }},
        {"encrypt-sign 200 B", 100,
         [&] {
             bool ok = false;
             take(morvex_pgp_encrypt_sign(bob.pub.c_str(), alice.sec.c_str(), "alice password",
                                          plaintext.c_str()),
                  &ok);
             return ok;
         }},
        {"decrypt-verify 200 B", 100,
         [&] {
             bool ok = false;
             return take(morvex_pgp_decrypt_verify(bob.sec.c_str(), "bob password",
                                                   ciphertext.c_str(), alice.pub.c_str()),
                         &ok) == plaintext;
         }},
        {"escrow create", 100,
         [&] {
             bool ok = false;
             take(morvex_pgp_escrow_secret(alice.sec.c_str(), code, "alice password"), &ok);
             return ok;
         }},
        {"escrow open (code)", 100,
         [&] {
             return take(morvex_pgp_unlock_escrowed(blob.c_str(), code)) == trimmed(alice.sec);
         }},
        {"escrow open (password)", 100,
         [&] {
             return take(morvex_pgp_unlock_escrowed_with_password(
                        blob.c_str(), "alice password")) == trimmed(alice.sec);
         }},
    };

    bool allMet = true;
    std::printf("%-24s %10s %10s\n", "operation", "median ms", "target ms");
    for (const Row &row : rows) {
        const double ms = medianMs(row.op);
        const bool met = ms <= row.targetMs;
        allMet = allMet && met;
        std::printf("%-24s %10.1f %10.0f %s\n", row.name, ms, row.targetMs, met ? "" : "MISSED");
    }
    return allMet ? 0 : 1;
}
