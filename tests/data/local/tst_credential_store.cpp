#include "data/local/credential_store.h"
#include "data/local/presence_store.h"
#include "log_capture.h"
#include "manual_scheduler.h"
#include "wait_task.h"

#include <QJsonDocument>
#include <QTest>

using namespace morvex;
using morvex::test::LogCapture;
using morvex::test::ManualScheduler;
using morvex::test::waitTask;

namespace {

const QString kPassword = QStringLiteral("s3cr3t-Pässwörd");
const StoredCredentials kLogin(QStringLiteral("alice@example.org"), kPassword,
                               QStringLiteral("example.org"));

// Runs task to its end while the manual clock passes the storage's time limit.
template<typename T> T runPastLimit(ManualScheduler &clock, QCoro::Task<T> task)
{
    clock.advance(5000);
    return waitTask(std::move(task));
}

} // namespace

class TestCredentialStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void credentialsJsonKeepsKeyOrder()
    {
        QCOMPARE(kLogin.toJsonText(),
                 QByteArray(R"({"jid":"alice@example.org","password":"s3cr3t-Pässwörd",)"
                            R"("host":"example.org"})"));
        QCOMPARE(StoredCredentials::fromJson(kLogin.toJson()), kLogin);
    }

    void load_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QStringList>("log");
        const QStringList found {"[CredentialStore] load: found item"};
        QTest::newRow("valid") << std::optional<QString>(QString::fromUtf8(kLogin.toJsonText()))
                               << true << found;
        QTest::newRow("absent") << std::optional<QString>() << false
                                << QStringList {"[CredentialStore] load: no item"};
        QTest::newRow("empty text") << std::optional<QString>(QString()) << false
                                    << QStringList {"[CredentialStore] load: no item"};
        QTest::newRow("no host")
            << std::optional<QString>(
                   QStringLiteral(R"({"jid":"alice@example.org","password":"%1"})").arg(kPassword))
            << false << found;
        QTest::newRow("host not a string")
            << std::optional<QString>(
                   QStringLiteral(R"({"jid":"a@b","password":"%1","host":7})").arg(kPassword))
            << false << found;
        QTest::newRow("not json") << std::optional<QString>(QStringLiteral("{\"jid\":")) << false
                                  << found;
        QTest::newRow("a list") << std::optional<QString>(QStringLiteral("[1]")) << false << found;
    }

    void load()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(bool, found);
        QFETCH(QStringList, log);
        auto storage = std::make_shared<InMemorySecretStore>();
        if (stored)
            storage->setEntry(CredentialStore::kEntryKey, *stored);
        CredentialStore store(storage);
        LogCapture capture;
        const auto got = waitTask(store.load());
        QCOMPARE(got.has_value(), found);
        if (found)
            QCOMPARE(*got, kLogin);
        QCOMPARE(capture.lines(), log);
    }

    void saveLoadClearRoundTrip()
    {
        auto storage = std::make_shared<InMemorySecretStore>();
        CredentialStore store(storage);
        LogCapture capture;
        waitTask(store.save(kLogin));
        QCOMPARE(storage->entries().value(CredentialStore::kEntryKey),
                 QString::fromUtf8(kLogin.toJsonText()));
        QCOMPARE(waitTask(store.load()), std::optional<StoredCredentials>(kLogin));
        waitTask(store.clear());
        QCOMPARE(waitTask(store.load()), std::nullopt);
        QCOMPARE(capture.lines(),
                 (QStringList {"[CredentialStore] save OK", "[CredentialStore] load: found item",
                               "[CredentialStore] load: no item"}));
    }

    void storageFailures_data()
    {
        QTest::addColumn<bool>("hang");
        QTest::newRow("error") << false;
        QTest::newRow("no answer within 5 s") << true;
    }

    void storageFailures()
    {
        QFETCH(bool, hang);
        ManualScheduler clock;
        auto storage = std::make_shared<InMemorySecretStore>(clock);
        storage->setEntry(CredentialStore::kEntryKey, QString::fromUtf8(kLogin.toJsonText()));
        if (hang)
            storage->setHanging(true);
        else
            storage->setFailure(QStringLiteral("keyring locked"));
        const QString reason = hang ? QStringLiteral("did not answer within 5000 ms")
                                    : QStringLiteral("keyring locked");
        CredentialStore store(storage);
        LogCapture capture;

        // save logs, then passes the same error on.
        try {
            runPastLimit(clock, store.save(kLogin));
            QFAIL("save should fail");
        } catch (const SecretStoreException &e) {
            QCOMPARE(e.isTimeout(), hang);
            QVERIFY(e.message().contains(reason));
        }
        QCOMPARE(capture.lines().size(), 1);
        QVERIFY(capture.lines().at(0).startsWith("[CredentialStore] save FAILED: "));
        QVERIFY(capture.lines().at(0).contains(reason));

        // load logs and gives none.
        capture.clear();
        QCOMPARE(runPastLimit(clock, store.load()), std::nullopt);
        QCOMPARE(capture.lines().size(), 1);
        QVERIFY(capture.lines().at(0).startsWith("[CredentialStore] load FAILED: "));

        // clear fails without a line.
        capture.clear();
        QVERIFY_THROWS_EXCEPTION(SecretStoreException, runPastLimit(clock, store.clear()));
        QVERIFY(capture.lines().isEmpty());

        // presence: load gives the empty value after its line, save swallows after its line.
        PresenceStore presence(storage);
        capture.clear();
        QCOMPARE(runPastLimit(clock, presence.load()), StoredPresence::empty());
        runPastLimit(clock, presence.save(StoredPresence(QStringLiteral("away"), std::nullopt)));
        QCOMPARE(capture.lines().size(), 2);
        QVERIFY(capture.lines().at(0).startsWith("[PresenceStore] load FAILED: "));
        QVERIFY(capture.lines().at(1).startsWith("[PresenceStore] save FAILED: "));
    }

    void presenceJson_data()
    {
        QTest::addColumn<StoredPresence>("presence");
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("empty") << StoredPresence::empty() << QByteArray("{}");
        QTest::newRow("birthday only") << StoredPresence(std::nullopt, std::nullopt, true)
                                       << QByteArray(R"({"birthday":true})");
        QTest::newRow("all fields, in order")
            << StoredPresence(QStringLiteral("dnd"), QStringLiteral("Coding"), true,
                              QStringLiteral("x7"), QStringLiteral("до вечера"))
            << QByteArray(R"({"standardId":"dnd","xStatus":"Coding","birthday":true,)"
                          R"("xstatusId":"x7","xstatusDesc":"до вечера"})");
        QTest::newRow("false flag is left out")
            << StoredPresence(QStringLiteral("online"), std::nullopt, false, QStringLiteral(""))
            << QByteArray(R"({"standardId":"online","xstatusId":""})");
    }

    void presenceJson()
    {
        QFETCH(StoredPresence, presence);
        QFETCH(QByteArray, json);
        QCOMPARE(presence.toJsonText(), json);
        QCOMPARE(QJsonDocument(presence.toJson()).toJson(QJsonDocument::Compact),
                 QJsonDocument::fromJson(json).toJson(QJsonDocument::Compact));

        auto storage = std::make_shared<InMemorySecretStore>();
        PresenceStore store(storage);
        LogCapture capture;
        waitTask(store.save(presence));
        QCOMPARE(storage->entries().value(PresenceStore::kEntryKey), QString::fromUtf8(json));
        QCOMPARE(waitTask(store.load()), presence);
        QCOMPARE(capture.lines(), QStringList {"[PresenceStore] save OK"});

        OwnPresence own;
        own.loadFrom(presence);
        QCOMPARE(own.snapshot(), presence);
    }

    void presenceLoad_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<StoredPresence>("expected");
        QTest::newRow("birthday as string")
            << R"({"standardId":"away","birthday":"yes"})"
            << StoredPresence(QStringLiteral("away"), std::nullopt, false);
        QTest::newRow("nulls are none")
            << R"({"standardId":null,"xStatus":"x","xstatusDesc":null,"birthday":true})"
            << StoredPresence(std::nullopt, QStringLiteral("x"), true);
        QTest::newRow("standardId a number")
            << R"({"standardId":5,"xStatus":"x"})" << StoredPresence::empty();
        QTest::newRow("xstatusDesc an object")
            << R"({"xStatus":"x","xstatusDesc":{}})" << StoredPresence::empty();
        QTest::newRow("not json") << "{" << StoredPresence::empty();
        QTest::newRow("a list") << "[]" << StoredPresence::empty();
        QTest::newRow("empty text") << "" << StoredPresence::empty();
    }

    void presenceLoad()
    {
        QFETCH(QString, stored);
        QFETCH(StoredPresence, expected);
        auto storage = std::make_shared<InMemorySecretStore>();
        storage->setEntry(PresenceStore::kEntryKey, stored);
        PresenceStore store(storage);
        LogCapture capture;
        QCOMPARE(waitTask(store.load()), expected);
        QVERIFY(capture.lines().isEmpty());
    }

    // The entry names its account after the presence's own keys; another account does not take
    // it over, and one that names no account belongs only to the stored login.
    void presenceOwner_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("takeUnowned");
        QTest::addColumn<StoredPresence>("expected");
        const StoredPresence away(QStringLiteral("away"), QStringLiteral("Out"));
        const QString mine = R"({"standardId":"away","xStatus":"Out","account":"ann@x.org"})";
        const QString unowned = R"({"standardId":"away","xStatus":"Out"})";
        QTest::newRow("own") << mine << "ann@x.org" << false << away;
        QTest::newRow("own, other case") << mine << "Ann@X.org" << false << away;
        QTest::newRow("another account's") << mine << "bob@x.org" << true << StoredPresence::empty();
        QTest::newRow("unowned, stored login") << unowned << "ann@x.org" << true << away;
        QTest::newRow("unowned, another login")
            << unowned << "ann@x.org" << false << StoredPresence::empty();
        QTest::newRow("account not a string")
            << R"({"standardId":"away","account":5})" << "ann@x.org" << true
            << StoredPresence::empty();
        QTest::newRow("empty account") << R"({"standardId":"away","account":""})" << "" << true
                                       << StoredPresence::empty();
    }

    void presenceOwner()
    {
        QFETCH(QString, stored);
        QFETCH(QString, account);
        QFETCH(bool, takeUnowned);
        QFETCH(StoredPresence, expected);
        auto storage = std::make_shared<InMemorySecretStore>();
        storage->setEntry(PresenceStore::kEntryKey, stored);
        PresenceStore store(storage);
        QCOMPARE(waitTask(store.loadFor(account, takeUnowned)), expected);
    }

    void presenceSavedWithItsAccount_data()
    {
        QTest::addColumn<StoredPresence>("presence");
        QTest::addColumn<QString>("json");
        QTest::newRow("empty") << StoredPresence::empty() << R"({"account":"ann@x.org"})";
        QTest::newRow("all fields")
            << StoredPresence(QStringLiteral("dnd"), QStringLiteral("Coding"), true,
                              QStringLiteral("x7"), QStringLiteral("до вечера"))
            << R"({"standardId":"dnd","xStatus":"Coding","birthday":true,"xstatusId":"x7",)"
               R"("xstatusDesc":"до вечера","account":"ann@x.org"})";
    }

    void presenceSavedWithItsAccount()
    {
        QFETCH(StoredPresence, presence);
        QFETCH(QString, json);
        auto storage = std::make_shared<InMemorySecretStore>();
        PresenceStore store(storage);
        waitTask(store.save(presence, QStringLiteral("Ann@x.org")));
        QCOMPARE(storage->entries().value(PresenceStore::kEntryKey), json);
        QCOMPARE(waitTask(store.loadFor(QStringLiteral("ann@x.org"), false)), presence);
        // Readers that know nothing of the account still read the presence.
        QCOMPARE(waitTask(store.load()), presence);
    }

    void savedPresenceSurvivesItsStore()
    {
        // The chat state starts the save without waiting and may drop its store at once.
        ManualScheduler clock;
        auto storage = std::make_shared<InMemorySecretStore>(clock);
        storage->setHanging(true);
        {
            PresenceStore store(storage);
            auto pending = store.save(StoredPresence(QStringLiteral("away"), std::nullopt));
        }
        storage->setHanging(false);
        QTRY_COMPARE(storage->entries().value(PresenceStore::kEntryKey),
                     QStringLiteral(R"({"standardId":"away"})"));
    }
};

QTEST_GUILESS_MAIN(TestCredentialStore)
#include "tst_credential_store.moc"
