#include "data/local/credential_store.h"
#include "data/local/keychain_secret_store.h"
#include "data/local/presence_store.h"
#include "log_capture.h"
#include "wait_task.h"

#include <QTest>
#include <QUuid>

using namespace morvex;
using morvex::test::LogCapture;
using morvex::test::waitTask;

// Runs against the Secret Service of the test's own D-Bus session.
class TestKeychainStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void savedLoginRoundTrips_data()
    {
        QTest::addColumn<bool>("keychain");
        QTest::newRow("keychain") << true;
        QTest::newRow("in memory") << false;
    }

    void savedLoginRoundTrips()
    {
        QFETCH(bool, keychain);
        // A fresh service name per run keeps runs apart even on a shared keyring.
        const QString service = QStringLiteral("MorvexTest-") + QUuid::createUuid().toString();
        std::shared_ptr<SecretStore> storage;
        if (keychain)
            storage = std::make_shared<KeychainSecretStore>(service);
        else
            storage = std::make_shared<InMemorySecretStore>();
        const QString password = QStringLiteral("pw-") + QUuid::createUuid().toString();
        const StoredCredentials login(QStringLiteral("bob@localhost/desk"), password,
                                      QStringLiteral("localhost"));

        LogCapture capture;
        CredentialStore store(storage);
        QCOMPARE(waitTask(store.load()), std::nullopt);
        waitTask(store.save(login));
        // A second store over a new handle reads what the first wrote.
        std::shared_ptr<SecretStore> again = keychain
            ? std::shared_ptr<SecretStore>(std::make_shared<KeychainSecretStore>(service))
            : storage;
        QCOMPARE(waitTask(CredentialStore(again).load()), std::optional(login));

        PresenceStore presence(storage);
        const StoredPresence mine(QStringLiteral("dnd"), QStringLiteral("В дороге"), true);
        waitTask(presence.save(mine));
        QCOMPARE(waitTask(PresenceStore(again).load()), mine);

        waitTask(store.clear());
        QCOMPARE(waitTask(store.load()), std::nullopt);
        // Clearing what is already gone is no error.
        waitTask(store.clear());

        QCOMPARE(capture.lines(),
                 (QStringList {"[CredentialStore] load: no item", "[CredentialStore] save OK",
                               "[CredentialStore] load: found item", "[PresenceStore] save OK",
                               "[CredentialStore] load: no item"}));
        QVERIFY(!capture.anyContains(password));
    }
};

QTEST_GUILESS_MAIN(TestKeychainStore)
#include "tst_keychain_store.moc"
