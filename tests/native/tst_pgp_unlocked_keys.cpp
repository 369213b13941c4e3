// Repeated calls with the same own key in one process: the library keeps the opened key, and every
// call must still answer exactly as the first one would.
#include "pgp_reply.h"

#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace morvex::test;

namespace {

QByteArray keyUtf8(const QString &s)
{
    return s.toUtf8();
}

PgpReply encryptAndSign(const QString &recipientPublic, const PgpKey &from,
                        const QString &passphrase, const QString &plaintext)
{
    return takeReply(morvex_pgp_encrypt_sign(
        keyUtf8(recipientPublic).constData(), keyUtf8(from.privateKey).constData(),
        keyUtf8(passphrase).constData(), keyUtf8(plaintext).constData()));
}

PgpReply decryptAndVerify(const PgpKey &own, const QString &passphrase, const QString &ciphertext,
                          const QString &senderPublic)
{
    return takeReply(morvex_pgp_decrypt_verify(
        keyUtf8(own.privateKey).constData(), keyUtf8(passphrase).constData(),
        keyUtf8(ciphertext).constData(), keyUtf8(senderPublic).constData()));
}

const QString kText = QStringLiteral("a short message for the cache");

} // namespace

class TstPgpUnlockedKeys : public QObject {
    Q_OBJECT

    PgpKey alice;
    PgpKey carol;

private slots:
    void initTestCase()
    {
        alice = generateTestKey("alice@localhost", "alice-pass");
        carol = generateTestKey("carol@localhost", "carol-pass");
        QVERIFY(!alice.privateKey.isEmpty());
        QVERIFY(!carol.privateKey.isEmpty());
    }

    // An opened key serves only the passphrase it was opened with, whichever came first.
    void passphraseStaysPartOfEveryCall_data()
    {
        QTest::addColumn<bool>("decrypt");
        QTest::addColumn<QStringList>("passphrases");
        QTest::addColumn<QList<bool>>("expected");
        const QStringList rightFirst = {"own-pass", "wrong", "own-pass", "", "own-pass"};
        const QStringList wrongFirst = {"wrong", "own-pass", "wrong", "own-pass "};
        QTest::newRow("encrypt, right first")
            << false << rightFirst << QList<bool> {true, false, true, false, true};
        QTest::newRow("decrypt, right first")
            << true << rightFirst << QList<bool> {true, false, true, false, true};
        QTest::newRow("encrypt, wrong first")
            << false << wrongFirst << QList<bool> {false, true, false, false};
        QTest::newRow("decrypt, wrong first")
            << true << wrongFirst << QList<bool> {false, true, false, false};
    }

    void passphraseStaysPartOfEveryCall()
    {
        QFETCH(bool, decrypt);
        QFETCH(QStringList, passphrases);
        QFETCH(QList<bool>, expected);
        const PgpKey own = generateTestKey("own@localhost", "own-pass");
        const QString toOwn = encryptAndSign(own.publicKey, alice, alice.passphrase, kText).data;
        QVERIFY(!toOwn.isEmpty());
        for (int i = 0; i < passphrases.size(); ++i) {
            const PgpReply r = decrypt
                ? decryptAndVerify(own, passphrases[i], toOwn, alice.publicKey)
                : encryptAndSign(alice.publicKey, own, passphrases[i], kText);
            QVERIFY(r.wellFormed);
            QVERIFY2(r.ok == expected[i], qPrintable(QString("call %1").arg(i)));
            if (r.ok && decrypt) {
                QCOMPARE(r.data, kText);
            }
        }
    }

    void unprotectedKeyOpensWithAnyPassphrase()
    {
        const PgpKey plain = generateTestKey("plain@localhost", "");
        for (const QString &passphrase : {QString(), QString("anything"), QString()}) {
            const PgpReply enc = encryptAndSign(plain.publicKey, plain, passphrase, kText);
            QVERIFY2(enc.ok, qPrintable(enc.error));
            const PgpReply dec = decryptAndVerify(plain, passphrase, enc.data, plain.publicKey);
            QVERIFY2(dec.ok, qPrintable(dec.error));
            QCOMPARE(dec.data, kText);
        }
    }

    // The other party's key is there for one call only: a later call that names another sender
    // fails the same way as on a key never used before.
    void otherPartysKeyLeavesNothingBehind()
    {
        const PgpKey own = generateTestKey("own@localhost", "own-pass");
        const QString fromAlice =
            encryptAndSign(own.publicKey, alice, alice.passphrase, kText).data;
        const PgpReply cold = decryptAndVerify(own, own.passphrase, fromAlice, carol.publicKey);
        QVERIFY(!cold.ok);

        QVERIFY(decryptAndVerify(own, own.passphrase, fromAlice, alice.publicKey).ok);
        QVERIFY(encryptAndSign(alice.publicKey, own, own.passphrase, kText).ok);
        const PgpReply warm = decryptAndVerify(own, own.passphrase, fromAlice, carol.publicKey);
        QVERIFY(!warm.ok);
        QCOMPARE(warm.error, cold.error);
    }

    // The same key of the other party under another text (here an armor header more) serves as
    // it would in a fresh context, and the first text still does afterwards.
    void otherTextOfAKnownKey()
    {
        const PgpKey own = generateTestKey("own@localhost", "own-pass");
        QString again = alice.publicKey;
        const int header = again.indexOf(QLatin1Char('\n'));
        QVERIFY(header > 0);
        again.insert(header + 1, QStringLiteral("Comment: the same key again\n"));
        const QString fromAlice =
            encryptAndSign(own.publicKey, alice, alice.passphrase, kText).data;
        for (const QString &text : {alice.publicKey, again, alice.publicKey, again}) {
            const PgpReply enc = encryptAndSign(text, own, own.passphrase, kText);
            QVERIFY2(enc.ok, qPrintable(enc.error));
            QCOMPARE(decryptAndVerify(alice, alice.passphrase, enc.data, own.publicKey).data,
                     kText);
            QCOMPARE(decryptAndVerify(own, own.passphrase, fromAlice, text).data, kText);
        }
        QVERIFY(!decryptAndVerify(own, own.passphrase, fromAlice, carol.publicKey).ok);
    }

    // More parties than the opened key keeps: the ones it let go are opened again when named, and
    // a message still verifies only against the sender named.
    void manyParties()
    {
        const PgpKey own = generateTestKey("own@localhost", "own-pass");
        QList<PgpKey> parties;
        for (int i = 0; i < 70; ++i) {
            parties.append(generateTestKey(QString("party%1@localhost").arg(i), ""));
            QVERIFY(!parties.last().publicKey.isEmpty());
        }
        const QString fromFirst =
            encryptAndSign(own.publicKey, parties.first(), QString(), kText).data;
        QVERIFY(!fromFirst.isEmpty());
        for (const PgpKey &p : std::as_const(parties)) {
            const PgpReply enc = encryptAndSign(p.publicKey, own, own.passphrase, kText);
            QVERIFY2(enc.ok, qPrintable(enc.error));
            QCOMPARE(decryptAndVerify(p, QString(), enc.data, own.publicKey).data, kText);
        }
        const PgpReply wrong =
            decryptAndVerify(own, own.passphrase, fromFirst, parties.last().publicKey);
        QVERIFY(!wrong.ok);
        QCOMPARE(decryptAndVerify(own, own.passphrase, fromFirst, parties.first().publicKey).data,
                 kText);
        const PgpReply stillWrong =
            decryptAndVerify(own, own.passphrase, fromFirst, parties.last().publicKey);
        QCOMPARE(stillWrong.error, wrong.error);
    }

    // The own public key as recipient or sender, and peer keys that cannot be read, leave the
    // opened key working.
    void ownKeySurvivesEveryKindOfPeerKey()
    {
        const PgpKey own = generateTestKey("own@localhost", "own-pass");
        const QString toSelf = encryptAndSign(own.publicKey, own, own.passphrase, kText).data;
        QVERIFY(!toSelf.isEmpty());
        QCOMPARE(decryptAndVerify(own, own.passphrase, toSelf, own.publicKey).data, kText);
        QVERIFY(!decryptAndVerify(own, own.passphrase, toSelf, alice.publicKey).ok);

        QVERIFY(!encryptAndSign("garbage", own, own.passphrase, kText).ok);
        QVERIFY(
            !encryptAndSign(alice.publicKey + "\n" + carol.publicKey, own, own.passphrase, kText)
                 .ok);
        QVERIFY(!decryptAndVerify(own, own.passphrase, toSelf, "garbage").ok);

        const QString toAlice = encryptAndSign(alice.publicKey, own, own.passphrase, kText).data;
        QCOMPARE(decryptAndVerify(alice, alice.passphrase, toAlice, own.publicKey).data, kText);
        QCOMPARE(decryptAndVerify(own, own.passphrase, toSelf, own.publicKey).data, kText);
        const QString fromAlice =
            encryptAndSign(own.publicKey, alice, alice.passphrase, kText).data;
        QCOMPARE(decryptAndVerify(own, own.passphrase, fromAlice, alice.publicKey).data, kText);
    }

    // Eight threads make the first calls with a key nobody has opened yet.
    void firstCallsRaceOnANewKey()
    {
        const PgpKey own = generateTestKey("race@localhost", "race-pass");
        const QString fromAlice =
            encryptAndSign(own.publicKey, alice, alice.passphrase, kText).data;
        std::atomic<int> good {0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&, i] {
                const QString text = QString("message %1").arg(i);
                const PgpReply dec =
                    decryptAndVerify(own, own.passphrase, fromAlice, alice.publicKey);
                const PgpReply enc = encryptAndSign(alice.publicKey, own, own.passphrase, text);
                const PgpReply back =
                    decryptAndVerify(alice, alice.passphrase, enc.data, own.publicKey);
                const PgpReply wrong = decryptAndVerify(own, "wrong", fromAlice, alice.publicKey);
                if (dec.ok && dec.data == kText && back.ok && back.data == text && !wrong.ok) {
                    ++good;
                }
            });
        }
        for (auto &t : threads) {
            t.join();
        }
        QCOMPARE(good.load(), 8);
    }
};

QTEST_GUILESS_MAIN(TstPgpUnlockedKeys)
#include "tst_pgp_unlocked_keys.moc"
