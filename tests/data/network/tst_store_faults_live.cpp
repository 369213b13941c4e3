#include "live_rig.h"
#include "small_file_system.h"

#include "data/local/store_error.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <atomic>

using namespace morvex;
using namespace morvex::test;
using namespace std::chrono_literals;

namespace {

// Empties the store's log into its file, so that the next write must grow the log: on a full
// disk it then fails at once instead of reusing room the log already has.
bool truncateLog(const QString &file)
{
    bool done = false;
    {
        QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                   QStringLiteral("store-faults-checkpoint"));
        c.setDatabaseName(file);
        if (c.open()) {
            for (int i = 0; i < 50 && !done; ++i) {
                QSqlQuery q(c);
                // busy, log frames, checkpointed frames
                done = q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")) && q.next() &&
                    q.value(0).toInt() == 0 && q.value(1).toInt() == 0;
                if (!done)
                    QTest::qWait(50);
            }
            c.close();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("store-faults-checkpoint"));
    return done;
}

// The bodies of the conversation's rows, oldest first.
QStringList bodiesOf(Account &a, const QString &peer)
{
    QStringList out;
    const QList<ChatMessage> rows = waitTask(a.db->getMessages(peer, 200));
    for (auto it = rows.crbegin(); it != rows.crend(); ++it)
        out << it->body;
    return out;
}

QStringList eventBodies(const QSignalSpy &events)
{
    QStringList out;
    for (const QList<QVariant> &args : events) {
        const auto e = args.at(0).value<XmppEvent>();
        if (e.type == XmppEventType::message)
            out << e.body.value_or(QString());
    }
    return out;
}

} // namespace

// A store that cannot be written loses nothing: what arrives meanwhile stays unconfirmed on the
// server and comes from the archive once writing works again.
class TestStoreFaultsLive : public QObject {
    Q_OBJECT

    ProsodyFixture fx;

private Q_SLOTS:
    void initTestCase() { QVERIFY(useTestServer(&fx)); }

    void unwritableStoreKeepsMessagesOnTheServer_data()
    {
        QTest::addColumn<bool>("realDisk");
        QTest::newRow("full disk") << true;
        QTest::newRow("failing commit") << false;
    }

    void unwritableStoreKeepsMessagesOnTheServer()
    {
        QFETCH(bool, realDisk);
        TempDir mountDir;
        std::optional<SmallFileSystem> disk;
        if (realDisk) {
            disk.emplace(mountDir.filePath(QStringLiteral("fs")), 32);
            if (!disk->mounted())
                QSKIP("this machine does not let the test mount a small file system");
        }
        auto failing = std::make_shared<std::atomic<bool>>(false);
        Account a;
        Account b;
        if (disk)
            a.storeDir = disk->path();
        a.tuneStore = [failing](ChatDatabaseOptions &o) {
            o.beforeCommitForTest = [failing]() {
                if (*failing)
                    throw StoreError(QStringLiteral("database or disk is full"));
            };
        };
        a.tuneService = [](XmppServiceOptions &o) { o.storeRetryInterval = 300ms; };
        const QString aJid = fx.createUser(QStringLiteral("sfa"));
        const QString bJid = fx.createUser(QStringLiteral("sfb"));
        QVERIFY(connectAccount(a, aJid, ProsodyFixture::passwordFor(aJid), fx.wssUrl()));
        QVERIFY(connectAccount(b, bJid, ProsodyFixture::passwordFor(bJid), fx.wssUrl()));
        XmppService &svc = *a.service;
        xmpp::Client &client = *svc.clientForTesting();
        QSignalSpy blocked(&svc, &XmppService::storageBlockedChanged);
        QSignalSpy events(&svc, &XmppService::events);

        QVERIFY(sendNumbered(*b.service, aJid, 1, 5, 5));
        QTRY_COMPARE_WITH_TIMEOUT(bodiesOf(a, bJid), numberedBodies(1, 5), 10000);
        QTRY_COMPARE(client.inboundWaiting(), 0);

        // The store stops taking writes.
        if (disk) {
            QVERIFY(truncateLog(a.db->databaseFile()));
            QVERIFY(disk->fill());
        } else {
            *failing = true;
        }
        QVERIFY(sendNumbered(*b.service, aJid, 6, 15, 10));
        QTRY_VERIFY_WITH_TIMEOUT(svc.storageBlocked(), 10000);
        QTRY_COMPARE(blocked.size(), 1);
        QCOMPARE(blocked.first().first().toBool(), true);
        // None of them is confirmed to the server, stored or announced.
        QTRY_VERIFY(client.inboundWaiting() >= 10);
        const quint32 h = client.inboundHandled();
        QTest::qWait(1000);
        QCOMPARE(client.inboundHandled(), h);
        QCOMPARE(bodiesOf(a, bJid), numberedBodies(1, 5));
        for (const QString &body : numberedBodies(6, 15))
            QVERIFY2(!eventBodies(events).contains(body), qPrintable(body));
        QVERIFY(a.waitLog(QStringLiteral("[store] storing received messages failed")));

        // The server kept them: the resumed session brings them again.
        QSignalSpy negotiated(&client, &xmpp::Client::streamNegotiated);
        QStringList again;
        QObject::connect(&client, &xmpp::Client::message, &client,
                         [&](const xmpp::Message &m) { again << m.body(); });
        client.abortTransportForTesting();
        QTRY_VERIFY_WITH_TIMEOUT(!negotiated.isEmpty(), 20000);
        QCOMPARE(negotiated.first().first().toBool(), true);
        for (const QString &body : numberedBodies(6, 15))
            QTRY_VERIFY2(again.contains(body), qPrintable(body));
        QVERIFY(svc.storageBlocked());
        QVERIFY(sendNumbered(*b.service, aJid, 16, 18, 3));
        QTRY_VERIFY(again.contains(numberedBody(18)));
        QCOMPARE(bodiesOf(a, bJid), numberedBodies(1, 5));

        // Writing works again: the archive fills the gap, each message once and in order.
        if (disk)
            disk->empty();
        else
            *failing = false;
        QTRY_VERIFY_WITH_TIMEOUT(!svc.storageBlocked(), 30000);
        QTRY_COMPARE(blocked.size(), 2);
        QCOMPARE(blocked.last().first().toBool(), false);
        QTRY_COMPARE_WITH_TIMEOUT(bodiesOf(a, bJid), numberedBodies(1, 18), 10000);
        // ... and the server is told it may forget them.
        QTRY_COMPARE(client.inboundWaiting(), 0);
        QVERIFY(client.inboundHandled() > h);
        for (const QString &body : numberedBodies(6, 18))
            QTRY_VERIFY2(eventBodies(events).contains(body), qPrintable(body));

        // What comes next is stored as it arrives.
        QVERIFY(sendNumbered(*b.service, aJid, 19, 19));
        QTRY_COMPARE(bodiesOf(a, bJid), numberedBodies(1, 19));
        QTest::qWait(500);
        QCOMPARE(bodiesOf(a, bJid), numberedBodies(1, 19));
    }
};

QTEST_MAIN(TestStoreFaultsLive)
#include "tst_store_faults_live.moc"
