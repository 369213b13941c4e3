// The own-key bootstrap and peer keys against the test server's key nodes.
#include "key_fixture.h"

#include "data/network/stanza_builder.h"

#include <QRegularExpression>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

const QString kCodePattern = QStringLiteral("^[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{24}$");

QString readIq(const QString &to, const QString &node)
{
    return XmppService::pepReadIq(QStringLiteral("%1"), to, node);
}

} // namespace

class TestKeysLive : public QObject {
    Q_OBJECT

    ProsodyFixture fx = ProsodyFixture::fromEnvironment();

    // A fresh account whose first sign-in made and published its key.
    void signedIn(KeyedAccount &a, const QString &prefix)
    {
        QVERIFY(a.start(fx.createUser(prefix), fx));
        QVERIFY(a.keySetupDone());
        QCOMPARE(a.backupCodes().size(), 1);
    }

private Q_SLOTS:
    void initTestCase()
    {
        qRegisterMetaType<XmppEvent>();
        QVERIFY(ProsodyFixture::available());
        QVERIFY(addTestCaToDefaultSslConfiguration(fx.caFile()));
        QVERIFY(isPgpNativeAvailable());
    }

    void firstSignInMakesPublishesAndProtectsTheKey()
    {
        KeyedAccount a, b;
        QVERIFY(a.start(fx.createUser(QStringLiteral("ka")), fx));
        QVERIFY(b.start(fx.createUser(QStringLiteral("kb")), fx));
        QVERIFY(a.keySetupDone());
        QVERIFY(b.keySetupDone());

        for (KeyedAccount *acc : {&a, &b}) {
            QTRY_COMPARE(acc->backupCodes().size(), 1);
            const QString code = acc->backupCodes().first();
            QVERIFY2(QRegularExpression(kCodePattern).match(code).hasMatch(), "24-character code");
            QCOMPARE(acc->pgp->recoveryCode().value_or(QString()), code);
            QVERIFY(acc->pgp->isReady());
            // Both nodes hold the key: the public key as it is, the escrow of the private key.
            const auto published = waitTask(acc->service->fetchOwnPublicBundle());
            QVERIFY(published);
            QCOMPARE(pgp::fingerprint(*published), acc->pgp->fingerprint().value_or(QString()));
            QVERIFY(waitTask(acc->service->fetchOwnSecretBundle()));
            // No recovery code, key text or password in the log.
            for (const QString &line : *acc->log) {
                QVERIFY(!line.contains(code));
                QVERIFY(!line.contains(QStringLiteral("BEGIN PGP")));
                QVERIFY(!line.contains(ProsodyFixture::passwordFor(acc->jid)));
            }
        }

        // The escrow is for the owner only.
        const auto secret = b.iq(readIq(a.jid, XmppService::kSecretKeysNode));
        QVERIFY(secret);
        QCOMPARE(secret->attribute(QStringLiteral("type")), QStringLiteral("error"));
        QVERIFY(!XmppService::pepItemText(*secret, QStringLiteral("secret-keys")));

        // B fetches A's key on demand, keeps it and encrypts to A from then on.
        QVERIFY(!b.service->shouldEncryptTo(a.jid));
        QVERIFY(waitTask(b.service->ensurePeerKey(a.jid + QStringLiteral("/res"))));
        QVERIFY(b.service->shouldEncryptTo(a.jid));
        QCOMPARE(pgp::fingerprint(b.pgp->getPeerPublicKey(a.jid).value_or(QString())),
                 a.pgp->fingerprint().value_or(QString()));
        const auto row = waitTask(b.db->getPeerKey(a.jid));
        QVERIFY(row);
        QCOMPARE(row->publicKey, b.pgp->getPeerPublicKey(a.jid));
        QVERIFY(row->lastFetchedAt.value_or(0) > 0);
        // Never to the own account, whatever keys are held.
        QVERIFY(!b.service->shouldEncryptTo(b.jid));
        QVERIFY(!b.service->shouldEncryptTo(b.jid + QStringLiteral("/other")));
    }

    void peerWithoutKeyGivesFalseAndStoresNothing()
    {
        KeyedAccount a;
        signedIn(a, QStringLiteral("kn"));
        const QString bare = fx.createUser(QStringLiteral("knokey"));
        QVERIFY(!waitTask(a.service->ensurePeerKey(bare)));
        QVERIFY(!a.service->shouldEncryptTo(bare));
        QVERIFY(!waitTask(a.db->getPeerKey(bare)));
        QVERIFY(waitTask(a.db->getAllPeerKeys()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestKeysLive)
#include "tst_keys_live.moc"
