// C interface of the Morvex OpenPGP library. Every argument is a NUL-terminated UTF-8 text; every
// function but morvex_pgp_free returns a reply allocated by the library: a JSON object
// {"ok": true, "data": "..."} or {"ok": false, "error": "..."}, released with morvex_pgp_free.
//
// Keys are Ed25519 primary keys with a Curve25519 encryption subkey and the user ID "xmpp:" plus
// the bare JID. Keys, ciphertexts and escrow blobs are ASCII-armored; white space at the ends of
// keys, ciphertexts, blobs, user IDs and recovery codes is ignored. Passphrases and plaintexts are
// used exactly as given. Each call works in its own librnp context, so calls may come from several
// threads at once.
#ifndef MORVEX_PGP_H
#define MORVEX_PGP_H

#if defined(_WIN32)
#if defined(MORVEX_PGP_BUILDING)
#define MORVEX_PGP_API __declspec(dllexport)
#else
#define MORVEX_PGP_API __declspec(dllimport)
#endif
#else
#define MORVEX_PGP_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// data: JSON text of {"public_key", "private_key", "fingerprint"}. The secret key is protected by
// the passphrase (left unprotected when the passphrase is empty).
MORVEX_PGP_API char *morvex_pgp_generate_key(const char *user_id, const char *passphrase);

// data: the armored message for the recipient, signed with the own key.
MORVEX_PGP_API char *morvex_pgp_encrypt_sign(const char *recipient_public_key,
                                             const char *private_key, const char *passphrase,
                                             const char *plaintext);

// data: the plaintext. Fails unless the message is integrity-protected and carries only valid
// signatures, at least one, all made by the sender's key; an empty sender key fails.
MORVEX_PGP_API char *morvex_pgp_decrypt_verify(const char *private_key, const char *passphrase,
                                               const char *ciphertext,
                                               const char *sender_public_key);

// data: the 40 upper-case hex digits of the primary key's fingerprint.
MORVEX_PGP_API char *morvex_pgp_fingerprint(const char *public_key);

// data: one armored OpenPGP message holding the armored secret key, with one password packet for
// the recovery code and one for the account password, so that either opens it. An empty secret
// gets no packet; both empty fails.
MORVEX_PGP_API char *morvex_pgp_escrow_secret(const char *private_key, const char *recovery_code,
                                              const char *password);

// data: the armored secret key exactly as it was escrowed.
MORVEX_PGP_API char *morvex_pgp_unlock_escrowed_with_password(const char *blob,
                                                              const char *password);
MORVEX_PGP_API char *morvex_pgp_unlock_escrowed(const char *blob, const char *recovery_code);

// data: 64 lower-case hex digits of PBKDF2-HMAC-SHA256 over the trimmed text, salt
// "morvex-escrow-passphrase-v1", 100000 iterations, 32 bytes.
MORVEX_PGP_API char *morvex_pgp_derive_escrow_passphrase(const char *text);

// Releases a reply of this library; NULL is ignored.
MORVEX_PGP_API void morvex_pgp_free(char *reply);

#ifdef __cplusplus
}
#endif

#endif
