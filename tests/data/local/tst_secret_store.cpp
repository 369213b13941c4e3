#include "data/local/secret_store.h"
#include "manual_scheduler.h"
#include "wait_task.h"

#include <QTest>

using namespace morvex;
using morvex::test::ManualScheduler;
using morvex::test::waitTask;

class TestSecretStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void roundTripAndAbsentKey()
    {
        InMemorySecretStore store;
        QCOMPARE(waitTask(store.read(QStringLiteral("k"))), std::nullopt);
        waitTask(store.write(QStringLiteral("k"), QStringLiteral("v1")));
        waitTask(store.write(QStringLiteral("k"), QStringLiteral("v2")));
        QCOMPARE(waitTask(store.read(QStringLiteral("k"))), QStringLiteral("v2"));
        // An empty value is a value, not an absent key.
        waitTask(store.write(QStringLiteral("e"), QString()));
        QCOMPARE(waitTask(store.read(QStringLiteral("e"))), QString());
        waitTask(store.remove(QStringLiteral("k")));
        QCOMPARE(waitTask(store.read(QStringLiteral("k"))), std::nullopt);
        waitTask(store.remove(QStringLiteral("never-there")));
    }

    void failureCarriesBackendText()
    {
        InMemorySecretStore store;
        store.setFailure(QStringLiteral("backend broke"));
        try {
            waitTask(store.write(QStringLiteral("k"), QStringLiteral("secret")));
            QFAIL("write should fail");
        } catch (const SecretStoreException &e) {
            QCOMPARE(e.kind(), SecretStoreException::Kind::Failed);
            QCOMPARE(e.message(), QStringLiteral("backend broke"));
        }
        QVERIFY(store.entries().isEmpty());
    }

    void hangingCallTimesOutAndMayStillComplete()
    {
        ManualScheduler clock;
        InMemorySecretStore store(clock, std::chrono::milliseconds(5000));
        store.setHanging(true);
        auto write = store.write(QStringLiteral("k"), QStringLiteral("late"));
        clock.advance(4999);
        QVERIFY(!write.isReady());
        clock.advance(1);
        QVERIFY(write.isReady());
        try {
            waitTask(write);
            QFAIL("write should time out");
        } catch (const SecretStoreException &e) {
            QVERIFY(e.isTimeout());
            QVERIFY(!e.message().contains(QStringLiteral("late")));
        }
        // The time-out ended the wait, not the write.
        store.setHanging(false);
        QTRY_COMPARE(store.entries().value(QStringLiteral("k")), QStringLiteral("late"));
    }

    void answerBeforeLimitCancelsTimer()
    {
        ManualScheduler clock;
        InMemorySecretStore store(clock, std::chrono::milliseconds(5000));
        store.setHanging(true);
        auto read = store.read(QStringLiteral("k"));
        clock.advance(1000);
        store.setEntry(QStringLiteral("k"), QStringLiteral("v"));
        store.setHanging(false);
        QTRY_VERIFY(read.isReady());
        QCOMPARE(waitTask(read), QStringLiteral("v"));
        QCOMPARE(clock.pendingCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSecretStore)
#include "tst_secret_store.moc"
