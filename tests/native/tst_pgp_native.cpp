// The C contract of the OpenPGP library, called directly.
#include "pgp_reply.h"
#include "temp_dir.h"

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace morvex::test;

namespace {

QByteArray utf8Of(const QString &s)
{
    return s.toUtf8();
}

PgpReply encryptSign(const PgpKey &to, const PgpKey &from, const QString &plaintext)
{
    return takeReply(morvex_pgp_encrypt_sign(
        utf8Of(to.publicKey).constData(), utf8Of(from.privateKey).constData(),
        utf8Of(from.passphrase).constData(), utf8Of(plaintext).constData()));
}

PgpReply decryptVerify(const PgpKey &own, const QString &ciphertext, const QString &senderPublic)
{
    return takeReply(morvex_pgp_decrypt_verify(
        utf8Of(own.privateKey).constData(), utf8Of(own.passphrase).constData(),
        utf8Of(ciphertext).constData(), utf8Of(senderPublic).constData()));
}

// A message encrypted to the key without any signature, made with librnp itself.
QString unsignedMessageTo(const QString &publicKey, const QByteArray &plaintext)
{
    rnp_ffi_t ffi = nullptr;
    rnp_ffi_create(&ffi, "GPG", "GPG");
    const QByteArray key = publicKey.toUtf8();
    rnp_input_t keyIn = nullptr;
    rnp_input_from_memory(&keyIn, reinterpret_cast<const uint8_t *>(key.constData()), key.size(),
                          false);
    rnp_import_keys(ffi, keyIn, RNP_LOAD_SAVE_PUBLIC_KEYS, nullptr);
    rnp_input_destroy(keyIn);
    rnp_identifier_iterator_t it = nullptr;
    rnp_identifier_iterator_create(ffi, &it, "fingerprint");
    const char *fp = nullptr;
    rnp_identifier_iterator_next(it, &fp);
    rnp_key_handle_t handle = nullptr;
    rnp_locate_key(ffi, "fingerprint", fp, &handle);
    rnp_identifier_iterator_destroy(it);

    rnp_input_t in = nullptr;
    rnp_input_from_memory(&in, reinterpret_cast<const uint8_t *>(plaintext.constData()),
                          plaintext.size(), false);
    rnp_output_t out = nullptr;
    rnp_output_to_memory(&out, 0);
    rnp_op_encrypt_t op = nullptr;
    rnp_op_encrypt_create(&op, ffi, in, out);
    rnp_op_encrypt_add_recipient(op, handle);
    rnp_op_encrypt_set_armor(op, true);
    const bool ok = rnp_op_encrypt_execute(op) == 0;
    uint8_t *buf = nullptr;
    size_t len = 0;
    rnp_output_memory_get_buf(out, &buf, &len, false);
    const QString result =
        ok ? QString::fromUtf8(reinterpret_cast<const char *>(buf), len) : QString();
    rnp_op_encrypt_destroy(op);
    rnp_output_destroy(out);
    rnp_input_destroy(in);
    rnp_key_handle_destroy(handle);
    rnp_ffi_destroy(ffi);
    return result;
}

// What breaks in signedThenEncrypted: nothing, one byte of the signed text (every signature
// fails), or the last byte of the last signature (it fails, the one before still holds).
enum class Break { Nothing, Text, LastSignature };

// Made with librnp itself, in two steps: the signer signs the plaintext with `signatures`
// signatures (an uncompressed signed message), then it is encrypted to the recipient as it is,
// with integrity protection. What `broken` names changes between the steps: the encryption is
// sound and a signature by the right key does not verify.
QString signedThenEncrypted(const QString &recipientPublic, const PgpKey &signer,
                            const QByteArray &plaintext, Break broken, int signatures = 1)
{
    rnp_ffi_t ffi = nullptr;
    if (rnp_ffi_create(&ffi, "GPG", "GPG") != RNP_SUCCESS)
        return {};
    const auto import = [ffi](const QString &text, uint32_t flags) {
        const QByteArray bytes = text.toUtf8();
        rnp_input_t in = nullptr;
        rnp_input_from_memory(&in, reinterpret_cast<const uint8_t *>(bytes.constData()),
                              bytes.size(), true);
        const bool ok = rnp_import_keys(ffi, in, flags, nullptr) == RNP_SUCCESS;
        rnp_input_destroy(in);
        return ok;
    };
    const auto locate = [ffi](const QString &fingerprint) {
        rnp_key_handle_t key = nullptr;
        rnp_locate_key(ffi, "fingerprint", fingerprint.toLatin1().constData(), &key);
        return key;
    };
    QByteArray signedBytes;
    QString result;
    rnp_key_handle_t signingKey = nullptr;
    rnp_key_handle_t recipient = nullptr;
    if (import(signer.privateKey, RNP_LOAD_SAVE_SECRET_KEYS) &&
        import(recipientPublic, RNP_LOAD_SAVE_PUBLIC_KEYS)) {
        signingKey = locate(signer.fingerprint);
        if (signingKey && rnp_key_unlock(signingKey, utf8Of(signer.passphrase).constData()) == 0) {
            rnp_input_t in = nullptr;
            rnp_output_t out = nullptr;
            rnp_op_sign_t op = nullptr;
            rnp_input_from_memory(&in, reinterpret_cast<const uint8_t *>(plaintext.constData()),
                                  plaintext.size(), false);
            rnp_output_to_memory(&out, 0);
            bool added = rnp_op_sign_create(&op, ffi, in, out) == RNP_SUCCESS;
            for (int i = 0; added && i < signatures; ++i)
                added = rnp_op_sign_add_signature(op, signingKey, nullptr) == RNP_SUCCESS;
            if (added &&
                rnp_op_sign_set_compression(op, "zip", 0) == RNP_SUCCESS &&
                rnp_op_sign_set_hash(op, "SHA256") == RNP_SUCCESS &&
                rnp_op_sign_execute(op) == RNP_SUCCESS) {
                uint8_t *buf = nullptr;
                size_t len = 0;
                rnp_output_memory_get_buf(out, &buf, &len, false);
                signedBytes = QByteArray(reinterpret_cast<const char *>(buf), qsizetype(len));
            }
            rnp_op_sign_destroy(op);
            rnp_output_destroy(out);
            rnp_input_destroy(in);
        }
    }
    // The plaintext must lie in the signed message as it is, or the change would not land.
    const qsizetype at = signedBytes.indexOf(plaintext);
    if (at >= 0) {
        if (broken == Break::Text)
            signedBytes[at] = char(signedBytes[at] ^ 0x20);
        else if (broken == Break::LastSignature)
            signedBytes.back() = char(signedBytes.back() ^ 0x01);
        rnp_identifier_iterator_t it = nullptr;
        rnp_input_t in = nullptr;
        rnp_output_t out = nullptr;
        rnp_op_encrypt_t op = nullptr;
        rnp_input_from_memory(&in, reinterpret_cast<const uint8_t *>(signedBytes.constData()),
                              signedBytes.size(), false);
        rnp_output_to_memory(&out, 0);
        // The recipient is the one public key imported without its secret.
        rnp_identifier_iterator_create(ffi, &it, "fingerprint");
        const char *fp = nullptr;
        while (!recipient && rnp_identifier_iterator_next(it, &fp) == RNP_SUCCESS && fp) {
            rnp_key_handle_t key = nullptr;
            bool secret = true;
            bool primary = false;
            if (rnp_locate_key(ffi, "fingerprint", fp, &key) == RNP_SUCCESS && key &&
                rnp_key_is_primary(key, &primary) == RNP_SUCCESS && primary &&
                rnp_key_have_secret(key, &secret) == RNP_SUCCESS && !secret)
                recipient = key;
            else
                rnp_key_handle_destroy(key);
        }
        rnp_identifier_iterator_destroy(it);
        if (recipient && rnp_op_encrypt_create(&op, ffi, in, out) == RNP_SUCCESS &&
            rnp_op_encrypt_add_recipient(op, recipient) == RNP_SUCCESS &&
            rnp_op_encrypt_set_flags(op, RNP_ENCRYPT_NOWRAP) == RNP_SUCCESS &&
            rnp_op_encrypt_set_cipher(op, "AES256") == RNP_SUCCESS &&
            rnp_op_encrypt_set_armor(op, true) == RNP_SUCCESS &&
            rnp_op_encrypt_execute(op) == RNP_SUCCESS) {
            uint8_t *buf = nullptr;
            size_t len = 0;
            rnp_output_memory_get_buf(out, &buf, &len, false);
            result = QString::fromUtf8(reinterpret_cast<const char *>(buf), qsizetype(len));
        }
        rnp_op_encrypt_destroy(op);
        rnp_output_destroy(out);
        rnp_input_destroy(in);
    }
    rnp_key_handle_destroy(recipient);
    rnp_key_handle_destroy(signingKey);
    rnp_ffi_destroy(ffi);
    return result;
}

// Changes one character of the armored body, away from the header and the checksum.
QString tampered(const QString &armored)
{
    QStringList lines = armored.split('\n');
    const int target = lines.size() / 2;
    QString &line = lines[target];
    const int col = line.size() / 2;
    line[col] = line[col] == QChar('A') ? QChar('B') : QChar('A');
    return lines.join('\n');
}

QString truncated(const QString &armored)
{
    return armored.left(armored.size() / 2) + "\n-----END PGP MESSAGE-----\n";
}

// The base64 lines of an armored block: the secret material, without its frame.
QStringList bodyLines(const QString &armored)
{
    QStringList out;
    for (const QString &line : armored.split('\n')) {
        const QString t = line.trimmed();
        if (t.size() >= 40 && !t.startsWith("-----")) {
            out << t;
        }
    }
    return out;
}

const QString kPlain200 = QString("Grüße aus Morvex. ").repeated(12).left(200);

} // namespace

class TstPgpNative : public QObject {
    Q_OBJECT

    PgpKey alice;
    PgpKey bob;
    PgpKey carol;

private slots:
    void initTestCase()
    {
        alice = generateTestKey("alice@localhost", "alice-pass");
        bob = generateTestKey("bob@localhost", "bob-pass");
        carol = generateTestKey("carol@localhost", "carol-pass");
        QVERIFY(!alice.privateKey.isEmpty());
        QVERIFY(!bob.privateKey.isEmpty());
        QVERIFY(!carol.privateKey.isEmpty());
    }

    void generatedKeyShape()
    {
        QVERIFY(alice.publicKey.startsWith("-----BEGIN PGP PUBLIC KEY BLOCK-----"));
        QVERIFY(alice.privateKey.startsWith("-----BEGIN PGP PRIVATE KEY BLOCK-----"));
        QVERIFY(QRegularExpression("^[0-9A-F]{40}$").match(alice.fingerprint).hasMatch());
        QVERIFY(alice.fingerprint != bob.fingerprint);
    }

    void fingerprintOfPublicKeyEqualsGenerated_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("exact") << ""
                               << "";
        QTest::newRow("white space around") << " \n\t "
                                            << "\r\n  \n";
    }

    void fingerprintOfPublicKeyEqualsGenerated()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, suffix);
        for (const PgpKey *k : {&alice, &bob}) {
            const PgpReply r = takeReply(
                morvex_pgp_fingerprint(utf8Of(prefix + k->publicKey + suffix).constData()));
            QVERIFY2(r.ok, qPrintable(r.error));
            QCOMPARE(r.data, k->fingerprint);
        }
    }

    void fingerprintRejectsGarbage_data()
    {
        QTest::addColumn<QString>("input");
        QTest::newRow("empty") << "";
        QTest::newRow("blanks") << "  \n ";
        QTest::newRow("text") << "not a key";
        QTest::newRow("two keys") << alice.publicKey + "\n" + bob.publicKey;
    }

    void fingerprintRejectsGarbage()
    {
        QFETCH(QString, input);
        const PgpReply r = takeReply(morvex_pgp_fingerprint(utf8Of(input).constData()));
        QVERIFY(r.wellFormed);
        QVERIFY(!r.ok);
        QVERIFY(!r.error.isEmpty());
    }

    void encryptSignThenDecryptVerify_data()
    {
        QTest::addColumn<QString>("plaintext");
        QTest::addColumn<bool>("padded");
        QTest::newRow("200 bytes") << kPlain200 << false;
        QTest::newRow("inputs padded with white space") << kPlain200 << true;
        QTest::newRow("plaintext keeps its own white space") << QString("  hi\n") << false;
        QTest::newRow("empty message") << QString() << false;
        QTest::newRow("xml payload")
            << QString("<signcrypt xmlns='urn:xmpp:openpgp:0'><payload/></signcrypt>") << true;
    }

    void encryptSignThenDecryptVerify()
    {
        QFETCH(QString, plaintext);
        QFETCH(bool, padded);
        const auto pad = [padded](const QString &s) { return padded ? "\n  " + s + " \n\t" : s; };
        PgpKey to = bob;
        PgpKey from = alice;
        to.publicKey = pad(to.publicKey);
        from.privateKey = pad(from.privateKey);
        const PgpReply enc = encryptSign(to, from, plaintext);
        QVERIFY2(enc.ok, qPrintable(enc.error));
        QVERIFY(enc.data.startsWith("-----BEGIN PGP MESSAGE-----"));
        QVERIFY(plaintext.isEmpty() || !enc.data.contains(plaintext));

        PgpKey own = bob;
        own.privateKey = pad(own.privateKey);
        const PgpReply dec = decryptVerify(own, pad(enc.data), pad(alice.publicKey));
        QVERIFY2(dec.ok, qPrintable(dec.error));
        QCOMPARE(dec.data, plaintext);
    }

    void decryptVerifyRefuses_data()
    {
        QTest::addColumn<QString>("ciphertext");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("passphrase");

        const QString good = encryptSign(bob, alice, kPlain200).data;
        QVERIFY(!good.isEmpty());
        QTest::newRow("wrong signer") << good << carol.publicKey << bob.passphrase;
        QTest::newRow("own key as sender") << good << bob.publicKey << bob.passphrase;
        QTest::newRow("empty sender key") << good << "" << bob.passphrase;
        QTest::newRow("blank sender key") << good << " \n" << bob.passphrase;
        QTest::newRow("wrong passphrase") << good << alice.publicKey << "nope";
        QTest::newRow("unsigned") << unsignedMessageTo(bob.publicKey, utf8Of(kPlain200))
                                  << alice.publicKey << bob.passphrase;
        QTest::newRow("signed by carol, claimed alice")
            << encryptSign(bob, carol, kPlain200).data << alice.publicKey << bob.passphrase;
        QTest::newRow("for another recipient")
            << encryptSign(carol, alice, kPlain200).data << alice.publicKey << bob.passphrase;
        QTest::newRow("tampered") << tampered(good) << alice.publicKey << bob.passphrase;
        QTest::newRow("signature by the sender that does not verify")
            << signedThenEncrypted(bob.publicKey, alice, utf8Of(kPlain200), Break::Text)
            << alice.publicKey << bob.passphrase;
        QTest::newRow("one good, one bad signature by the sender")
            << signedThenEncrypted(bob.publicKey, alice, utf8Of(kPlain200), Break::LastSignature, 2)
            << alice.publicKey << bob.passphrase;
        QTest::newRow("truncated") << truncated(good) << alice.publicKey << bob.passphrase;
        QTest::newRow("empty") << "" << alice.publicKey << bob.passphrase;
        QTest::newRow("not armored") << "hello" << alice.publicKey << bob.passphrase;
    }

    void decryptVerifyRefuses()
    {
        QFETCH(QString, ciphertext);
        QFETCH(QString, sender);
        QFETCH(QString, passphrase);
        PgpKey own = bob;
        own.passphrase = passphrase;
        const PgpReply r = decryptVerify(own, ciphertext, sender);
        QVERIFY(r.wellFormed);
        QVERIFY(!r.ok);
        QVERIFY(r.data.isEmpty());
        QVERIFY(!r.error.isEmpty());
        QVERIFY(!r.error.contains(kPlain200.left(20)));
        QVERIFY(!r.error.contains(bob.passphrase));
    }

    // The messages of the signature rows above, with their signatures left intact: decrypted
    // and verified. So those rows fail on the signature alone.
    void signedThenEncryptedVerifies_data()
    {
        QTest::addColumn<int>("signatures");
        QTest::newRow("one signature") << 1;
        QTest::newRow("two signatures") << 2;
    }

    void signedThenEncryptedVerifies()
    {
        QFETCH(int, signatures);
        const QString intact = signedThenEncrypted(bob.publicKey, alice, utf8Of(kPlain200),
                                                   Break::Nothing, signatures);
        QVERIFY(!intact.isEmpty());
        const PgpReply r = decryptVerify(bob, intact, alice.publicKey);
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.data, kPlain200);
    }

    void encryptSignRefuses_data()
    {
        QTest::addColumn<QString>("recipient");
        QTest::addColumn<QString>("privateKey");
        QTest::addColumn<QString>("passphrase");
        QTest::newRow("wrong passphrase") << bob.publicKey << alice.privateKey << "nope";
        QTest::newRow("public key as private") << bob.publicKey << alice.publicKey << "alice-pass";
        QTest::newRow("empty recipient") << "" << alice.privateKey << "alice-pass";
        QTest::newRow("garbage recipient") << "xyz" << alice.privateKey << "alice-pass";
    }

    void encryptSignRefuses()
    {
        QFETCH(QString, recipient);
        QFETCH(QString, privateKey);
        QFETCH(QString, passphrase);
        const PgpReply r = takeReply(
            morvex_pgp_encrypt_sign(utf8Of(recipient).constData(), utf8Of(privateKey).constData(),
                                    utf8Of(passphrase).constData(), "secret text"));
        QVERIFY(r.wellFormed);
        QVERIFY(!r.ok);
        QVERIFY(!r.error.contains("secret text"));
        QVERIFY(!r.error.contains(passphrase));
    }

    void nullArgumentsFailCleanly()
    {
        const PgpReply r = takeReply(morvex_pgp_encrypt_sign(nullptr, nullptr, nullptr, nullptr));
        QVERIFY(r.wellFormed);
        QVERIFY(!r.ok);
        QVERIFY(!takeReply(morvex_pgp_decrypt_verify(nullptr, nullptr, nullptr, nullptr)).ok);
        QVERIFY(!takeReply(morvex_pgp_generate_key(nullptr, nullptr)).ok);
        QVERIFY(!takeReply(morvex_pgp_unlock_escrowed(nullptr, nullptr)).ok);
        morvex_pgp_free(nullptr);
    }

    void unprotectedKeyWithEmptyPassphrase()
    {
        const PgpKey plain = generateTestKey("dave@localhost", "");
        QVERIFY(!plain.privateKey.isEmpty());
        const PgpReply enc = encryptSign(plain, plain, "to myself");
        QVERIFY2(enc.ok, qPrintable(enc.error));
        const PgpReply dec = decryptVerify(plain, enc.data, plain.publicKey);
        QVERIFY2(dec.ok, qPrintable(dec.error));
        QCOMPARE(dec.data, QString("to myself"));
    }

    void escrowOpensWithEitherSecret_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("padding");
        QTest::newRow("plain") << "ABCDEFGHJKLMNPQRSTUVWXYZ"
                               << "alice-pass"
                               << "";
        QTest::newRow("padded blob, key and code") << "ABCDEFGHJKLMNPQRSTUVWXYZ"
                                                   << "alice-pass"
                                                   << " \n\t";
    }

    void escrowOpensWithEitherSecret()
    {
        QFETCH(QString, code);
        QFETCH(QString, password);
        QFETCH(QString, padding);
        const PgpReply blob = takeReply(morvex_pgp_escrow_secret(
            utf8Of(padding + alice.privateKey + padding).constData(),
            utf8Of(padding + code + padding).constData(), utf8Of(password).constData()));
        QVERIFY2(blob.ok, qPrintable(blob.error));
        QVERIFY(blob.data.startsWith("-----BEGIN PGP MESSAGE-----"));
        for (const QString &line : bodyLines(alice.privateKey)) {
            QVERIFY(!blob.data.contains(line));
        }
        const QByteArray padded = utf8Of(padding + blob.data + padding);

        const PgpReply byCode =
            takeReply(morvex_pgp_unlock_escrowed(padded.constData(), utf8Of(code).constData()));
        QVERIFY2(byCode.ok, qPrintable(byCode.error));
        QCOMPARE(byCode.data.toUtf8(), alice.privateKey.trimmed().toUtf8());

        const PgpReply byPassword = takeReply(morvex_pgp_unlock_escrowed_with_password(
            padded.constData(), utf8Of(password).constData()));
        QVERIFY2(byPassword.ok, qPrintable(byPassword.error));
        QCOMPARE(byPassword.data.toUtf8(), byCode.data.toUtf8());

        // Both are password packets of one message, so either export opens with either secret.
        QVERIFY(
            takeReply(morvex_pgp_unlock_escrowed(padded.constData(), utf8Of(password).constData()))
                .ok);
    }

    void escrowRefuses_data()
    {
        QTest::addColumn<QString>("blob");
        QTest::addColumn<QString>("secret");
        const QString good =
            takeReply(morvex_pgp_escrow_secret(utf8Of(alice.privateKey).constData(),
                                               "CODECODECODECODECODECODE", "alice-pass"))
                .data;
        QVERIFY(!good.isEmpty());
        QTest::newRow("wrong secret") << good << "CODECODECODECODECODECODF";
        QTest::newRow("empty secret") << good << "";
        QTest::newRow("password with trailing blank") << good << "alice-pass ";
        QTest::newRow("truncated") << truncated(good) << "alice-pass";
        QTest::newRow("tampered") << tampered(good) << "alice-pass";
        QTest::newRow("empty blob") << ""
                                    << "alice-pass";
        QTest::newRow("encrypted message, not an escrow")
            << encryptSign(alice, alice, "x").data << "alice-pass";
    }

    void escrowRefuses()
    {
        QFETCH(QString, blob);
        QFETCH(QString, secret);
        const PgpReply r = takeReply(morvex_pgp_unlock_escrowed_with_password(
            utf8Of(blob).constData(), utf8Of(secret).constData()));
        QVERIFY(r.wellFormed);
        QVERIFY(!r.ok);
        QVERIFY(r.data.isEmpty());
        for (const QString &line : bodyLines(alice.privateKey)) {
            QVERIFY(!r.error.contains(line));
        }
    }

    void escrowNeedsASecretAndAKey()
    {
        QVERIFY(
            !takeReply(morvex_pgp_escrow_secret(utf8Of(alice.privateKey).constData(), "", "")).ok);
        QVERIFY(
            !takeReply(morvex_pgp_escrow_secret(utf8Of(alice.publicKey).constData(), "C", "p")).ok);
        QVERIFY(!takeReply(morvex_pgp_escrow_secret("", "C", "p")).ok);

        // After a password-only restore there is no code: the escrow has one password packet.
        const PgpReply blob =
            takeReply(morvex_pgp_escrow_secret(utf8Of(alice.privateKey).constData(), "", "pw"));
        QVERIFY2(blob.ok, qPrintable(blob.error));
        QVERIFY(
            takeReply(morvex_pgp_unlock_escrowed_with_password(utf8Of(blob.data).constData(), "pw"))
                .ok);
        QVERIFY(!takeReply(morvex_pgp_unlock_escrowed(utf8Of(blob.data).constData(), " ")).ok);
    }

    void derivation_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // PBKDF2-HMAC-SHA256, salt "morvex-escrow-passphrase-v1", 100000 iterations, 32 bytes.
        QTest::newRow("code") << "ABCDEFGHJKLMNPQRSTUVWXYZ"
                              << "56864876ff5b9d9f7518b592a0779ac99983605269e6303d0cb63bee619689d0";
        QTest::newRow("trimmed")
            << "  ABCDEFGHJKLMNPQRSTUVWXYZ\n"
            << "56864876ff5b9d9f7518b592a0779ac99983605269e6303d0cb63bee619689d0";
    }

    void derivation()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        const PgpReply r =
            takeReply(morvex_pgp_derive_escrow_passphrase(utf8Of(input).constData()));
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.data, expected);
    }

    void concurrentCallsFromEightThreads()
    {
        const QString ciphertext = encryptSign(bob, alice, kPlain200).data;
        std::atomic<int> good {0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&, i] {
                const QString text = QString("message %1").arg(i);
                const PgpReply enc = encryptSign(alice, bob, text);
                const PgpReply dec = decryptVerify(alice, enc.data, bob.publicKey);
                const PgpReply dec2 = decryptVerify(bob, ciphertext, alice.publicKey);
                const PgpReply fp =
                    takeReply(morvex_pgp_fingerprint(utf8Of(bob.publicKey).constData()));
                if (dec.ok && dec.data == text && dec2.ok && dec2.data == kPlain200 && fp.ok &&
                    fp.data == bob.fingerprint) {
                    ++good;
                }
            });
        }
        for (auto &t : threads) {
            t.join();
        }
        QCOMPARE(good.load(), 8);
    }

    // librnp prints diagnostics to stderr on failures; they must never carry a secret.
    void failuresWriteNoSecretToStderr()
    {
        TempDir dir;
        const QString path = dir.path() + "/stderr.txt";
        fflush(stderr);
        const int saved = dup(2);
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QVERIFY(fd >= 0);
        dup2(fd, 2);
        ::close(fd);

        const QString secretText = "the secret plaintext 12345";
        const QString good = encryptSign(bob, alice, secretText).data;
        PgpKey wrongPass = bob;
        wrongPass.passphrase = "wrong-pass-67890";
        takeReply(morvex_pgp_encrypt_sign(utf8Of(bob.publicKey).constData(),
                                          utf8Of(alice.privateKey).constData(), "wrong-pass-67890",
                                          utf8Of(secretText).constData()));
        decryptVerify(wrongPass, good, alice.publicKey);
        decryptVerify(bob, good, carol.publicKey);
        decryptVerify(bob, tampered(good), alice.publicKey);
        decryptVerify(bob, truncated(good), alice.publicKey);
        const QString blob =
            takeReply(morvex_pgp_escrow_secret(utf8Of(alice.privateKey).constData(),
                                               "RECOVERYCODE23456789ABCD", "account-pass-13579"))
                .data;
        takeReply(morvex_pgp_unlock_escrowed(utf8Of(blob).constData(), "WRONGCODE"));
        takeReply(morvex_pgp_unlock_escrowed_with_password(utf8Of(truncated(blob)).constData(),
                                                           "account-pass-13579"));
        takeReply(morvex_pgp_unlock_escrowed_with_password(utf8Of(tampered(blob)).constData(),
                                                           "account-pass-13579"));

        fflush(stderr);
        dup2(saved, 2);
        ::close(saved);

        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString written = QString::fromUtf8(f.readAll());
        for (const QString &secret :
             {secretText, QString("wrong-pass-67890"), QString("RECOVERYCODE23456789ABCD"),
              QString("account-pass-13579"), bob.passphrase, alice.passphrase}) {
            QVERIFY2(!written.contains(secret), qPrintable(secret));
        }
        for (const QString &line : bodyLines(alice.privateKey) + bodyLines(bob.privateKey)) {
            QVERIFY(!written.contains(line));
        }
    }
};

QTEST_GUILESS_MAIN(TstPgpNative)
#include "tst_pgp_native.moc"
