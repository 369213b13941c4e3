// Our messages, keys and escrow blobs against two independent OpenPGP tools: rnp and sq.
#include "pgp_reply.h"
#include "temp_dir.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace morvex::test;

namespace {

QByteArray u8(const QString &s)
{
    return s.toUtf8();
}

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

} // namespace

class TstPgpInterop : public QObject {
    Q_OBJECT

    TempDir dir;
    PgpKey alice;
    PgpKey bob;
    QString samKey; // made by sq, unprotected
    QString samCert;

    QString write(const QString &name, const QByteArray &content)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            qFatal("cannot write %s", qPrintable(path));
        }
        f.write(content);
        return path;
    }

    Run run(const QString &program, const QStringList &args, const QByteArray &input = {})
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir.path());
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir.path());
        p.start(program, args);
        if (!p.waitForStarted(10000)) {
            return {};
        }
        p.write(input);
        p.closeWriteChannel();
        p.waitForFinished(60000);
        Run r;
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }

    QStringList rnpArgs(const QString &keyFile)
    {
        QStringList args {"--homedir", dir.filePath("rnp-home"), "--notty"};
        if (!keyFile.isEmpty()) {
            args << "--keyfile" << keyFile;
        }
        return args;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        for (const char *tool : {"rnp", "sq"}) {
            if (QStandardPaths::findExecutable(tool).isEmpty()) {
                QFAIL(qPrintable(QString("%1 is not installed").arg(tool)));
            }
        }
        QDir(dir.path()).mkpath("rnp-home");
        alice = generateTestKey("alice@localhost", "alice-pass");
        bob = generateTestKey("bob@localhost", "bob-pass");
        QVERIFY(!alice.privateKey.isEmpty() && !bob.privateKey.isEmpty());

        const Run gen = run("sq",
                            {"key", "generate", "--userid", "<sam@localhost>", "--export",
                             dir.filePath("sam.key")});
        QVERIFY2(gen.exitCode == 0, gen.err.constData());
        QFile keyFile(dir.filePath("sam.key"));
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        samKey = QString::fromUtf8(keyFile.readAll());
        const Run cert = run("sq", {"key", "extract-cert"}, u8(samKey));
        QVERIFY2(cert.exitCode == 0, cert.err.constData());
        samCert = QString::fromUtf8(cert.out);
    }

    void sqSeesOurKeyProfile()
    {
        const Run r = run("sq", {"inspect", write("alice.pub", u8(alice.publicKey))});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const QString text = QString::fromUtf8(r.out);
        QVERIFY2(text.contains("xmpp:alice@localhost"), qPrintable(text));
        QVERIFY2(text.contains("EdDSA"), qPrintable(text));
        QVERIFY2(text.contains("ECDH"), qPrintable(text));
        QVERIFY2(text.contains(alice.fingerprint), qPrintable(text));
    }

    void rnpDecryptsOurMessage()
    {
        const QString plaintext = "to bob, read by rnp";
        const PgpReply enc = takeReply(
            morvex_pgp_encrypt_sign(u8(bob.publicKey).constData(), u8(alice.privateKey).constData(),
                                    u8(alice.passphrase).constData(), u8(plaintext).constData()));
        QVERIFY2(enc.ok, qPrintable(enc.error));
        const QString keys = write("rnp-keys.asc", u8(bob.privateKey + "\n" + alice.publicKey));
        const QString msg = write("to-bob.asc", u8(enc.data));
        const Run r = run("rnp",
                          rnpArgs(keys) << "--decrypt"
                                        << "--password" << bob.passphrase << msg << "--output"
                                        << "-");
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QCOMPARE(QString::fromUtf8(r.out), plaintext);
        QVERIFY2(r.err.contains("Good signature"), r.err.constData());
        QVERIFY2(r.err.contains(u8(alice.fingerprint.right(16).toLower())) ||
                     r.err.contains(u8(alice.fingerprint.right(16))),
                 r.err.constData());
    }

    void rnpMessageDecryptsHere()
    {
        const QString plaintext = "from bob via rnp";
        const QString keys = write("rnp-keys2.asc", u8(bob.privateKey + "\n" + alice.publicKey));
        const QString in = write("plain.txt", u8(plaintext));
        const Run r =
            run("rnp",
                rnpArgs(keys) << "--encrypt"
                              << "--sign"
                              << "--recipient"
                              << "xmpp:alice@localhost"
                              << "--userid"
                              << "xmpp:bob@localhost"
                              << "--password" << bob.passphrase << "--armor" << in << "--output"
                              << "-");
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const PgpReply dec = takeReply(morvex_pgp_decrypt_verify(
            u8(alice.privateKey).constData(), u8(alice.passphrase).constData(), r.out.constData(),
            u8(bob.publicKey).constData()));
        QVERIFY2(dec.ok, qPrintable(dec.error));
        QCOMPARE(dec.data, plaintext);
    }

    void sqDecryptsAndVerifiesOurMessage()
    {
        const QString plaintext = "to sam, checked by sq";
        const PgpReply enc = takeReply(
            morvex_pgp_encrypt_sign(u8(samCert).constData(), u8(alice.privateKey).constData(),
                                    u8(alice.passphrase).constData(), u8(plaintext).constData()));
        QVERIFY2(enc.ok, qPrintable(enc.error));
        const Run r =
            run("sq",
                {"decrypt", "--recipient-key", dir.filePath("sam.key"), "--signer-cert",
                 write("alice.pub", u8(alice.publicKey)), write("to-sam.asc", u8(enc.data))});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QCOMPARE(QString::fromUtf8(r.out), plaintext);

        // sq refuses it when it expects bob's signature: the signature really is alice's.
        const Run wrong =
            run("sq",
                {"decrypt", "--recipient-key", dir.filePath("sam.key"), "--signer-cert",
                 write("bob.pub", u8(bob.publicKey)), dir.filePath("to-sam.asc")});
        QVERIFY(wrong.exitCode != 0);
    }

    void sqMessageDecryptsAndVerifiesHere_data()
    {
        QTest::addColumn<bool>("withSignature");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("signed by sam") << true << "sam" << true;
        QTest::newRow("signed by sam, bob claimed") << true << "bob" << false;
        QTest::newRow("unsigned") << false << "sam" << false;
    }

    void sqMessageDecryptsAndVerifiesHere()
    {
        QFETCH(bool, withSignature);
        QFETCH(QString, sender);
        QFETCH(bool, accepted);
        const QString plaintext = "from sam via sq";
        QStringList args {"encrypt", "--recipient-cert", write("alice.pub", u8(alice.publicKey))};
        if (withSignature) {
            args << "--signer-key" << dir.filePath("sam.key");
        }
        const Run r = run("sq", args, u8(plaintext));
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const QString senderKey = sender == "sam" ? samCert : bob.publicKey;
        const PgpReply dec = takeReply(morvex_pgp_decrypt_verify(
            u8(alice.privateKey).constData(), u8(alice.passphrase).constData(), r.out.constData(),
            u8(senderKey).constData()));
        QCOMPARE(dec.ok, accepted);
        if (accepted) {
            QCOMPARE(dec.data, plaintext);
        }
    }

    void rnpOpensOurEscrow_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<bool>("opens");
        QTest::newRow("recovery code") << "K7M2XQ9PLR4TW8ZC3NVB6HJD" << true;
        QTest::newRow("account password") << "account pass" << true;
        QTest::newRow("wrong secret") << "K7M2XQ9PLR4TW8ZC3NVB6HJE" << false;
    }

    void rnpOpensOurEscrow()
    {
        QFETCH(QString, secret);
        QFETCH(bool, opens);
        const PgpReply blob = takeReply(morvex_pgp_escrow_secret(
            u8(alice.privateKey).constData(), "K7M2XQ9PLR4TW8ZC3NVB6HJD", "account pass"));
        QVERIFY2(blob.ok, qPrintable(blob.error));
        const QString file = write("escrow.asc", u8(blob.data));
        const Run r = run("rnp",
                          rnpArgs({}) << "--decrypt"
                                      << "--password" << secret << file << "--output"
                                      << "-");
        if (!opens) {
            QVERIFY(r.exitCode != 0);
            QVERIFY(r.out.isEmpty());
            return;
        }
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QCOMPARE(r.out, u8(alice.privateKey.trimmed()));
    }
};

QTEST_GUILESS_MAIN(TstPgpInterop)
#include "tst_pgp_interop.moc"
