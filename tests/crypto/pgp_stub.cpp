// A stand-in for the OpenPGP library with scripted replies, to test the binding's decoding. The
// fingerprint and key-generation exports return their first argument as the reply ("NULL" gives a
// null pointer, "BADUTF8" a reply with a malformed UTF-8 sequence); the others echo their
// arguments joined by "|". Built with MORVEX_PGP_STUB_OMIT_DERIVE it lacks one export.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#define STUB_API extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<int> g_frees {0};
std::atomic<int> g_calls {0};

char *scripted(const char *raw)
{
    ++g_calls;
    if (!raw || std::strcmp(raw, "NULL") == 0) {
        return nullptr;
    }
    if (std::strcmp(raw, "BADUTF8") == 0) {
        return strdup("{\"ok\":true,\"data\":\"a\xff"
                      "b\"}");
    }
    return strdup(raw);
}

template<typename... A> char *echo(A... args)
{
    ++g_calls;
    std::string joined;
    bool first = true;
    for (const char *a : {args...}) {
        if (!first) {
            joined += '|';
        }
        first = false;
        joined += a ? a : "(null)";
    }
    return strdup(("{\"ok\":true,\"data\":\"" + joined + "\"}").c_str());
}

} // namespace

STUB_API char *morvex_pgp_generate_key(const char *a, const char *)
{
    return scripted(a);
}
STUB_API char *morvex_pgp_encrypt_sign(const char *a, const char *b, const char *c, const char *d)
{
    return echo(a, b, c, d);
}
STUB_API char *morvex_pgp_decrypt_verify(const char *a, const char *b, const char *c, const char *d)
{
    return echo(a, b, c, d);
}
STUB_API char *morvex_pgp_fingerprint(const char *a)
{
    return scripted(a);
}
STUB_API char *morvex_pgp_escrow_secret(const char *a, const char *b, const char *c)
{
    return echo(a, b, c);
}
STUB_API char *morvex_pgp_unlock_escrowed_with_password(const char *a, const char *b)
{
    return echo(a, b, "password");
}
STUB_API char *morvex_pgp_unlock_escrowed(const char *a, const char *b)
{
    return echo(a, b, "code");
}
#ifndef MORVEX_PGP_STUB_OMIT_DERIVE
STUB_API char *morvex_pgp_derive_escrow_passphrase(const char *a)
{
    return scripted(a);
}
#endif
STUB_API void morvex_pgp_free(char *p)
{
    ++g_frees;
    std::free(p);
}
STUB_API int morvex_pgp_stub_free_count()
{
    return g_frees.load();
}
STUB_API int morvex_pgp_stub_call_count()
{
    return g_calls.load();
}
