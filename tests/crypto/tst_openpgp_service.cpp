// OpenPgpService over real account stores and the real OpenPGP library.
#include "crypto/open_pgp_service.h"
#include "data/local/chat_database.h"
#include "data/local/secret_store.h"
#include "temp_dir.h"
#include "wait_task.h"

#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace morvex;
using morvex::test::waitTask;

namespace {

// One account's store in a temporary folder, with in-memory protected storage.
struct Account {
    test::TempDir dir;
    InMemorySecretStore secrets;
    std::unique_ptr<ChatDatabase> db;
    std::unique_ptr<OpenPgpService> pgp;

    Account()
    {
        ChatDatabaseOptions options;
        options.secrets = &secrets;
        db = waitTask(ChatDatabase::open(dir.path(), "morvex_v2_test", options));
        pgp = std::make_unique<OpenPgpService>(db.get());
    }
    ~Account()
    {
        pgp.reset();
        waitTask(db->close());
    }
    std::optional<MyKey> row(const QString &jid) { return waitTask(db->getMyKey(jid)); }
};

template<typename T> QString stateErrorOf(QCoro::Task<T> &&task)
{
    try {
        waitTask(std::move(task));
    } catch (const PgpStateError &e) {
        return e.message();
    }
    return QString();
}

const QString kAlice = "alice@localhost";
const QString kBob = "bob@localhost";

} // namespace

class TstOpenPgpService : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(isPgpNativeAvailable());
        bob = pgp::generateKey(kBob, "bob-pass");
    }

    void ensureKeyMakesStoresAndReloadsTheKey()
    {
        Account a;
        QVERIFY(!a.pgp->isReady());
        QVERIFY(!waitTask(a.pgp->hasLocalKey(kAlice)));
        QVERIFY(waitTask(a.pgp->ensureKey(kAlice, "alice-pass")));
        QVERIFY(a.pgp->isReady());
        QVERIFY(waitTask(a.pgp->hasLocalKey(kAlice)));

        const QString code = a.pgp->recoveryCode().value_or("");
        QVERIFY(
            QRegularExpression("^[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{24}$").match(code).hasMatch());
        QCOMPARE(a.pgp->fingerprint().value_or(""), pgp::fingerprint(*a.pgp->publicKey()));

        const std::optional<MyKey> row = a.row(kAlice);
        QVERIFY(row);
        QCOMPARE(row->publicKey, a.pgp->publicKey());
        QCOMPARE(row->privateKeyEncrypted, a.pgp->privateKey());
        QCOMPARE(row->recoveryCode, a.pgp->recoveryCode());
        QCOMPARE(row->fingerprint, a.pgp->fingerprint());

        // A later login over the same store loads the key instead of making one.
        OpenPgpService again(a.db.get());
        QVERIFY(!waitTask(again.ensureKey(kAlice, "alice-pass")));
        QVERIFY(again.isReady());
        QCOMPARE(again.privateKey(), a.pgp->privateKey());
        QCOMPARE(again.recoveryCode(), a.pgp->recoveryCode());
        QCOMPARE(again.fingerprint(), a.pgp->fingerprint());
    }

    void storedRowWithoutFingerprintGetsOne()
    {
        Account a;
        QVERIFY(waitTask(a.pgp->ensureKey(kAlice, "pw")));
        MyKey row = *a.row(kAlice);
        const QString expected = *row.fingerprint;
        row.fingerprint.reset();
        waitTask(a.db->saveMyKey(row));

        OpenPgpService later(a.db.get());
        QVERIFY(!waitTask(later.ensureKey(kAlice, "pw")));
        QCOMPARE(later.fingerprint().value_or(""), expected);
    }

    void recoveryCodes()
    {
        QSet<QString> seen;
        for (int i = 0; i < 50; ++i) {
            const QString code = OpenPgpService::generateRecoveryCode();
            QCOMPARE(code.size(), 24);
            for (QChar c : code) {
                QVERIFY(QByteArray(OpenPgpService::kRecoveryAlphabet).contains(char(c.unicode())));
            }
            seen.insert(code);
        }
        QCOMPARE(seen.size(), 50);
    }

    void stateErrorsComeInOrder_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("expected");
        QTest::newRow("to peer: no peer key wins over no own key") << "none"
                                                                   << "to:bob@localhost/phone"
                                                                   << "no key for bob@localhost";
        QTest::newRow("to peer: peer key, no own key") << "peer"
                                                       << "to:bob@localhost"
                                                       << "no secret key";
        QTest::newRow("to self: nothing") << "none"
                                          << "self"
                                          << "no own public key";
        QTest::newRow("to self: public key only") << "public"
                                                  << "self"
                                                  << "no secret key";
        QTest::newRow("escrow: no key") << "public"
                                        << "escrow"
                                        << "no secret key to escrow";
    }

    void stateErrorsComeInOrder()
    {
        QFETCH(QString, setup);
        QFETCH(QString, operation);
        QFETCH(QString, expected);
        Account a;
        if (setup == "peer") {
            a.pgp->registerPeerKey(kBob, bob.publicKey);
        } else if (setup == "public") {
            waitTask(a.pgp->applyPublicKey(bob.publicKey));
        }
        QString got;
        if (operation.startsWith("to:")) {
            got = stateErrorOf(a.pgp->encryptToAsync(operation.mid(3), "hi"));
        } else if (operation == "self") {
            got = stateErrorOf(a.pgp->encryptToSelfAsync("hi"));
        } else {
            try {
                a.pgp->escrowBlob();
            } catch (const PgpStateError &e) {
                got = e.message();
            }
        }
        QCOMPARE(got, expected);
    }

    void peerKeysByBareJid()
    {
        Account a;
        a.pgp->registerPeerKey("bob@localhost/laptop", bob.publicKey);
        QVERIFY(a.pgp->hasPeerKey(kBob));
        QVERIFY(a.pgp->hasPeerKey("bob@localhost/phone"));
        QCOMPARE(a.pgp->getPeerPublicKey("bob@localhost/phone"),
                 std::optional<QString>(bob.publicKey));
        QVERIFY(!a.pgp->hasPeerKey("Bob@localhost"));
        QVERIFY(!a.pgp->getPeerPublicKey("carol@localhost"));

        PeerKey stored;
        stored.jid = "carol@localhost";
        stored.publicKey = bob.publicKey;
        waitTask(a.db->savePeerKey(stored));
        PeerKey empty;
        empty.jid = "dave@localhost";
        waitTask(a.db->savePeerKey(empty));
        // Stored keys that no longer read as public keys are not used.
        for (const auto &[jid, text] : {std::pair {"erin@localhost", bob.privateKey},
                                        std::pair {"frank@localhost", QString("not a key")}}) {
            PeerKey wrong;
            wrong.jid = jid;
            wrong.publicKey = text;
            waitTask(a.db->savePeerKey(wrong));
        }
        waitTask(a.pgp->preloadPeerKeys());
        QVERIFY(a.pgp->hasPeerKey("carol@localhost/x"));
        QVERIFY(!a.pgp->hasPeerKey("dave@localhost"));
        QVERIFY(!a.pgp->hasPeerKey("erin@localhost"));
        QVERIFY(!a.pgp->hasPeerKey("frank@localhost"));
        QVERIFY(a.pgp->hasPeerKey(kBob)); // preloading adds, it does not clear
    }

    // A key is a contact's only when it is one OpenPGP public key naming that contact.
    void keyOfAContact_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("jid");
        QTest::addColumn<bool>("ofContact");
        QTest::newRow("own key") << bob.publicKey << kBob << true;
        QTest::newRow("other letter case") << bob.publicKey << "Bob@LocalHost" << true;
        QTest::newRow("someone else's") << bob.publicKey << kAlice << false;
        QTest::newRow("secret key") << bob.privateKey << kBob << false;
        QTest::newRow("text") << QString("hello") << kBob << false;
        QTest::newRow("empty") << QString() << kBob << false;
        QTest::newRow("cut short") << bob.publicKey.left(bob.publicKey.size() / 2) << kBob << false;
    }
    void keyOfAContact()
    {
        QFETCH(QString, text);
        QFETCH(QString, jid);
        QFETCH(bool, ofContact);
        QCOMPARE(pgp::isPublicKeyOf(text, jid), ofContact);
    }

    void messagesBetweenTwoAccounts()
    {
        Account alice;
        Account bobAccount;
        QVERIFY(waitTask(alice.pgp->ensureKey(kAlice, "alice-pass")));
        QVERIFY(waitTask(bobAccount.pgp->ensureKey(kBob, "bob-pass")));
        alice.pgp->registerPeerKey(kBob, *bobAccount.pgp->publicKey());
        bobAccount.pgp->registerPeerKey(kAlice, *alice.pgp->publicKey());

        // A key registered under the bare JID serves a full JID.
        const QString ciphertext =
            waitTask(alice.pgp->encryptToAsync("bob@localhost/phone", "hello bob"));
        QCOMPARE(waitTask(bobAccount.pgp->decryptFromAsync(ciphertext, kAlice)),
                 std::optional<QString>("hello bob"));
        QCOMPARE(waitTask(bobAccount.pgp->decryptFromAsync(ciphertext, "alice@localhost/pc")),
                 std::optional<QString>("hello bob"));
        // Claimed by someone else, or by a sender whose key is unknown: nothing.
        QCOMPARE(waitTask(bobAccount.pgp->decryptFromAsync(ciphertext, kBob)), std::nullopt);
        QCOMPARE(waitTask(bobAccount.pgp->decryptFromAsync(ciphertext, "carol@localhost")),
                 std::nullopt);
        QCOMPARE(waitTask(bobAccount.pgp->decryptFromAsync("garbage", kAlice)), std::nullopt);

        // The own sender copy reads back as the own account's message only.
        const QString copy = waitTask(alice.pgp->encryptToSelfAsync("note to self"));
        QCOMPARE(waitTask(alice.pgp->decryptFromAsync(copy, kAlice)),
                 std::optional<QString>("note to self"));
        QCOMPARE(waitTask(alice.pgp->decryptFromAsync(copy, "alice@localhost/other")),
                 std::optional<QString>("note to self"));
        // A peer sending it back must not make it verify as the peer's message.
        QCOMPARE(waitTask(alice.pgp->decryptFromAsync(copy, kBob)), std::nullopt);
        QCOMPARE(waitTask(alice.pgp->decryptFromAsync(copy, "mallory@localhost")), std::nullopt);
    }

    void decryptWithoutKeyGivesNothing()
    {
        Account a;
        QCOMPARE(waitTask(a.pgp->decryptFromAsync("-----BEGIN PGP MESSAGE-----", kBob)),
                 std::nullopt);
    }

    void escrowImports()
    {
        Account origin;
        QVERIFY(waitTask(origin.pgp->ensureKey(kAlice, "alice-pass")));
        const QString blob = origin.pgp->escrowBlob();
        const QString code = *origin.pgp->recoveryCode();
        const QString privateKey = origin.pgp->privateKey()->trimmed();

        // With the recovery code: the code stays, the fingerprint comes from the published key.
        Account byCode;
        QCOMPARE(waitTask(byCode.pgp->importKey(kAlice, "alice-pass", code, blob,
                                                origin.pgp->publicKey()))
                     .trimmed(),
                 privateKey);
        QVERIFY(byCode.pgp->isReady());
        QCOMPARE(byCode.pgp->recoveryCode(), std::optional<QString>(code));
        QCOMPARE(byCode.pgp->fingerprint(), origin.pgp->fingerprint());
        QCOMPARE(byCode.row(kAlice)->recoveryCode, std::optional<QString>(code));

        // With the password: the recovery code is cleared, in memory and in the row.
        Account byPassword;
        byPassword.pgp->registerPeerKey(kBob, bob.publicKey);
        waitTask(byPassword.pgp->ensureKey(kAlice, "alice-pass"));
        QVERIFY(!byPassword.pgp->recoveryCode()->isEmpty());
        QCOMPARE(waitTask(byPassword.pgp->importKeyWithPassword(kAlice, "alice-pass", blob,
                                                                origin.pgp->publicKey()))
                     .trimmed(),
                 privateKey);
        QCOMPARE(byPassword.pgp->recoveryCode(), std::optional<QString>(""));
        QCOMPARE(byPassword.row(kAlice)->recoveryCode.value_or("(null)"), QString(""));
        QCOMPARE(byPassword.row(kAlice)->privateKeyEncrypted->trimmed(), privateKey);
        QCOMPARE(byPassword.pgp->fingerprint(), origin.pgp->fingerprint());
        QVERIFY(byPassword.pgp->isReady());
        QVERIFY(!waitTask(byPassword.pgp->encryptToAsync(kBob, "restored")).isEmpty());

        // A wrong code fails and changes nothing.
        Account wrong;
        bool raised = false;
        try {
            waitTask(wrong.pgp->importKey(kAlice, "alice-pass", "WRONGWRONGWRONGWRONGWRON", blob,
                                          std::nullopt));
        } catch (const PgpException &) {
            raised = true;
        }
        QVERIFY(raised);
        QVERIFY(!wrong.pgp->isReady());
        QVERIFY(!wrong.pgp->accountJid());
        QVERIFY(!wrong.row(kAlice));
    }

    // The escrow made on a worker opens with what it was made from; the same key, code and
    // password give the same blob again, and a changed one gives a new blob.
    void escrowOnAWorker()
    {
        Account a;
        QCOMPARE(stateErrorOf(a.pgp->escrowBlobAsync()), QString("no secret key to escrow"));
        QVERIFY(waitTask(a.pgp->ensureKey(kAlice, "alice-pass")));
        const QString code = *a.pgp->recoveryCode();
        const QString privateKey = a.pgp->privateKey()->trimmed();
        const QString blob = waitTask(a.pgp->escrowBlobAsync());
        QCOMPARE(pgp::unlockEscrowed(blob, code).trimmed(), privateKey);
        QCOMPARE(pgp::unlockEscrowedWithPassword(blob, "alice-pass").trimmed(), privateKey);
        QCOMPARE(waitTask(a.pgp->escrowBlobAsync()), blob);

        // Restored with the password, the key has no recovery code any more.
        waitTask(a.pgp->importKeyWithPassword(kAlice, "alice-pass", blob, a.pgp->publicKey()));
        const QString passwordOnly = waitTask(a.pgp->escrowBlobAsync());
        QVERIFY(passwordOnly != blob);
        QCOMPARE(pgp::unlockEscrowedWithPassword(passwordOnly, "alice-pass").trimmed(), privateKey);
        bool raised = false;
        try {
            pgp::unlockEscrowed(passwordOnly, code);
        } catch (const PgpException &) {
            raised = true;
        }
        QVERIFY(raised);
    }

    void publishedKeyComparison()
    {
        Account a;
        QVERIFY(!a.pgp->matchesPublishedPublic(bob.publicKey));
        QVERIFY(waitTask(a.pgp->ensureKey(kAlice, "pw")));
        QVERIFY(a.pgp->matchesPublishedPublic("\n" + *a.pgp->publicKey() + "\n"));
        QVERIFY(!a.pgp->matchesPublishedPublic(bob.publicKey));
        QVERIFY(!a.pgp->matchesPublishedPublic("garbage"));

        const std::optional<QString> before = a.pgp->fingerprint();
        waitTask(a.pgp->applyPublicKey(""));
        waitTask(a.pgp->applyPublicKey("garbage"));
        QCOMPARE(a.pgp->fingerprint(), before);
        waitTask(a.pgp->applyPublicKey(bob.publicKey));
        QCOMPARE(a.pgp->fingerprint(), std::optional<QString>(bob.fingerprint));
        QCOMPARE(a.row(kAlice)->publicKey, std::optional<QString>(bob.publicKey));
    }

    void keyUnderAnOldPasswordIsNotReady()
    {
        Account a;
        QVERIFY(waitTask(a.pgp->ensureKey(kAlice, "old-pass")));

        OpenPgpService later(a.db.get());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[openpgp\\] .*current password"));
        QVERIFY(!waitTask(later.ensureKey(kAlice, "new-pass")));
        QVERIFY(!later.isReady());
        QVERIFY(later.privateKey());

        // The right password makes it ready again.
        OpenPgpService right(a.db.get());
        QVERIFY(!waitTask(right.ensureKey(kAlice, "old-pass")));
        QVERIFY(right.isReady());
    }

    void failuresReachTheCaller()
    {
        Account a;
        a.pgp->registerPeerKey(kBob, "not a key");
        QVERIFY(waitTask(a.pgp->ensureKey(kAlice, "pw")));
        bool raised = false;
        try {
            waitTask(a.pgp->encryptToAsync(kBob, "x"));
        } catch (const PgpException &e) {
            raised = !e.error().isEmpty();
        }
        QVERIFY(raised);
    }

    void workersLeaveTheEventLoopFree()
    {
        Account a;
        int ticks = 0;
        QTimer timer;
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, [&ticks] { ++ticks; });
        timer.start();
        QVERIFY(waitTask(a.pgp->ensureKey(kAlice, "pw")));
        const int afterKeygen = ticks;
        a.pgp->registerPeerKey(kBob, bob.publicKey);
        waitTask(a.pgp->encryptToAsync(kBob, "x"));
        timer.stop();
        // Key generation alone takes many timer periods; a blocked loop would see at most one.
        QVERIFY2(afterKeygen >= 3, qPrintable(QString::number(afterKeygen)));
        QVERIFY(ticks > afterKeygen);
    }

private:
    PgpKeyBundle bob;
};

QTEST_GUILESS_MAIN(TstOpenPgpService)
#include "tst_openpgp_service.moc"
