// The open chat's window against the real server's archive: the catch-up after opening, older
// server pages down to the archive's start, filling a gap once scrolling ends, and paging while
// the server is down.

#include "live_bloc.h"
#include "prosody_fixture.h"

#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <atomic>

using namespace morvex;
using namespace morvex::test;

namespace {

// B sends the messages from..to to A while A is offline: only the archive keeps them. Each run
// of perSecond messages shares one second of its own (the order within a second is unknown to
// the archive's stamps, so the tests compare such runs as sets).
void writeWhileOffline(const ProsodyFixture &fx, const QString &a, const QString &b, int from,
                       int to, int perSecond)
{
    Account acc;
    QVERIFY(connectAccount(acc, b, ProsodyFixture::passwordFor(b), fx.wssUrl()));
    QVERIFY(sendNumbered(*acc.service, a, from, to, perSecond));
}

// Runs SQL on a closed store's file.
bool onStoreFile(const QString &file, const QString &sql)
{
    bool ok = false;
    {
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "raw");
        raw.setDatabaseName(file);
        if (raw.open()) {
            QSqlQuery q(raw);
            ok = q.exec(sql);
        }
        raw.close();
    }
    QSqlDatabase::removeDatabase("raw");
    return ok;
}

QStringList bodiesOf(const QList<MessagePtr> &window)
{
    QStringList out;
    for (const MessagePtr &m : window)
        out << m->body;
    return out;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// A signed-in account with its holder; its store survives restartWith().
struct Side : BlocSide {
    void start(const QString &bare, const ProsodyFixture &server)
    {
        BlocSide::start(bare, server, true);
    }
    // Waits until the service's own archive sync after connecting has ended.
    void waitForSync(int expectedFrom, const QString &peer, int count)
    {
        QVERIFY(
            QTest::qWaitFor([&] { return waitTask(acc.db->messageCount(peer)) >= count; }, 30000));
        QTest::qWait(500);
        QCOMPARE(waitTask(acc.db->messageCount(peer)), qint64(count));
        Q_UNUSED(expectedFrom);
    }
    // Stops everything but the store file, runs sql on it, and signs in again.
    void restartWith(const QString &sql)
    {
        bloc->close();
        bloc.reset();
        waitTask(acc.service->disconnect());
        acc.service.reset();
        const QString file = acc.db->databaseFile();
        waitTask(acc.db->close());
        acc.db.reset();
        QVERIFY(onStoreFile(file, sql));
        acc.openStore(jid);
        start(jid, *fx);
    }
    // Pages older until nothing more can be asked for, waiting for each server page.
    void pageToTheStart(int limit = 100)
    {
        for (int i = 0; i < limit; ++i) {
            if (!bloc->canRequestOlderHistory()) {
                // A server page may still be running.
                QTest::qWait(300);
                if (!bloc->canRequestOlderHistory())
                    return;
            }
            const qsizetype before = bloc->state().activeMessages.size();
            waitTask(bloc->loadOlderMessages());
            [[maybe_unused]] const bool moved = QTest::qWaitFor(
                [&] {
                    return bloc->state().activeMessages.size() > before ||
                        bloc->archiveCompleteForTesting();
                },
                10000);
        }
        QFAIL("paging did not end");
    }
};

// Holds the store's worker inside the next write transaction, so that every store call made
// meanwhile waits, until the test lets it go.
struct WorkerHold {
    std::atomic<bool> armed {false};
    QSemaphore entered;
    QSemaphore gate;

    void install(Account &acc)
    {
        acc.tuneStore = [this](ChatDatabaseOptions &o) {
            o.beforeCommitForTest = [this] {
                if (!armed.exchange(false))
                    return;
                entered.release();
                gate.acquire();
            };
        };
    }
};

} // namespace

class TestChatWindowLive : public QObject {
    Q_OBJECT
    LiveBlocCase live;
    const ProsodyFixture &fx = live.fx;

private Q_SLOTS:
    void initTestCase() { QVERIFY(live.begin()); }
    void cleanupTestCase() { live.end(); }

    // 300 messages while A was offline: after opening the chat the store holds each exactly
    // once, and the window shows the newest; paging reaches the archive's start, first from the
    // store and then from the server, and marks the archive complete.
    void catchUpAndPagingToTheStart()
    {
        const QString a = fx.createUser(QStringLiteral("cwa"));
        const QString b = fx.createUser(QStringLiteral("cwb"));
        writeWhileOffline(fx, a, b, 1, 300, 30);

        Side sa;
        sa.start(a, fx);
        sa.waitForSync(1, b, 300);
        waitTask(sa.bloc->selectChat(b));
        QTest::qWait(1000); // the catch-up
        QCOMPARE(waitTask(sa.acc.db->messageCount(b)), qint64(300));
        // The newest fifty: the last second's thirty and twenty of the one before.
        const QStringList first = bodiesOf(sa.bloc->state().activeMessages);
        QCOMPARE(first.size(), 50);
        for (const QString &b300 : numberedBodies(271, 300))
            QVERIFY(first.contains(b300));

        // Keep only the newest hundred in the store: the rest must come from the server.
        sa.restartWith(
            QStringLiteral("DELETE FROM ChatMessage WHERE chatJid = '%1' AND body < '%2'")
                .arg(b, numberedBody(201)));
        QCOMPARE(waitTask(sa.acc.db->messageCount(b)), qint64(100));
        waitTask(sa.acc.db->setMamCursor(b, MamCursor {}));
        waitTask(sa.bloc->selectChat(b));
        sa.pageToTheStart();
        QVERIFY(sa.bloc->archiveCompleteForTesting());
        QVERIFY(waitTask(sa.acc.db->getMamCursor(b)).archiveComplete);
        QVERIFY(!sa.bloc->canRequestOlderHistory());
        QCOMPARE(sorted(bodiesOf(sa.bloc->state().activeMessages)), numberedBodies(1, 300));
        QCOMPARE(waitTask(sa.acc.db->messageCount(b)), qint64(300));
    }

    // A stretch missing from the store inside the first page (one second's twenty messages) is
    // found by the gap scan; asked for while the list scrolls, the scan waits for its end.
    void gapIsFilledWhenScrollingEnds()
    {
        const QString a = fx.createUser(QStringLiteral("cga"));
        const QString b = fx.createUser(QStringLiteral("cgb"));
        writeWhileOffline(fx, a, b, 1, 120, 20);
        Side sa;
        sa.start(a, fx);
        sa.waitForSync(1, b, 120);
        sa.restartWith(
            QStringLiteral("DELETE FROM ChatMessage WHERE chatJid = '%1' AND body BETWEEN '%2' "
                           "AND '%3'")
                .arg(b, numberedBody(81), numberedBody(100)));
        QCOMPARE(waitTask(sa.acc.db->messageCount(b)), qint64(100));
        waitTask(sa.acc.db->setMamCursor(b, MamCursor {}));

        waitTask(sa.bloc->selectChat(b));
        sa.bloc->setListScrolling(true); // before the catch-up's answer arrives
        QTest::qWait(3000);
        QCOMPARE(waitTask(sa.acc.db->messageCount(b)), qint64(100));
        QVERIFY(!bodiesOf(sa.bloc->state().activeMessages).contains(numberedBody(90)));

        sa.bloc->setListScrolling(false);
        QVERIFY(sa.waitFor([](const ChatState &s) {
            return bodiesOf(s.activeMessages).contains(numberedBody(100));
        }));
        QCOMPARE(waitTask(sa.acc.db->messageCount(b)), qint64(120));
        const QStringList shown = bodiesOf(sa.bloc->state().activeMessages);
        for (const QString &gap : numberedBodies(81, 100))
            QVERIFY2(shown.contains(gap), qPrintable(gap));
        QCOMPARE(shown.size(), QSet<QString>(shown.cbegin(), shown.cend()).size());
    }

    // Signing out while an older server page waits for the store's count: the holder is closed
    // and destroyed before the store answers, and nothing of it is touched afterwards (the
    // sanitizer build catches a read of the freed holder).
    void holderGoneWhileTheOlderPageCounts()
    {
        const QString a = fx.createUser(QStringLiteral("cua"));
        const QString b = fx.createUser(QStringLiteral("cub"));
        writeWhileOffline(fx, a, b, 1, 30, 10);
        WorkerHold hold;
        Side sa;
        hold.install(sa.acc);
        sa.start(a, fx);
        sa.waitForSync(1, b, 30);
        waitTask(sa.acc.db->setMamCursor(b, MamCursor {}));
        waitTask(sa.bloc->selectChat(b));
        QTest::qWait(500); // the catch-up
        for (int i = 0; i < 5 && !sa.bloc->canFetchOlderFromServer(); ++i)
            waitTask(sa.bloc->loadOlderMessages());
        QVERIFY(sa.bloc->canFetchOlderFromServer());

        hold.armed = true;
        auto blocker = sa.acc.db->probeWrite();
        QVERIFY(hold.entered.tryAcquire(1, 10000));
        const int before = sa.bloc->runningTasksForTesting();
        waitTask(sa.bloc->loadOlderMessages());
        // Its deletion marker and cursor come from the side file; then it waits for the count.
        waitTask(sa.acc.db->getMamCursor(b));
        QTest::qWait(300);
        QVERIFY(sa.bloc->runningTasksForTesting() > before);

        sa.bloc->close();
        sa.bloc.reset();
        hold.gate.release();
        QVERIFY(waitTask(std::move(blocker)));
        QTest::qWait(500);
        QCOMPARE(waitTask(sa.acc.db->messageCount(b)), qint64(30));
    }

    // With the server stopped, paging past the store does not mark the archive complete, and
    // once it is back the server pages bring the rest.
    void pagingWithTheServerStopped()
    {
        const QString a = fx.createUser(QStringLiteral("csa"));
        const QString b = fx.createUser(QStringLiteral("csb"));
        writeWhileOffline(fx, a, b, 1, 100, 20);
        Side sa;
        sa.start(a, fx);
        sa.waitForSync(1, b, 100);
        sa.restartWith(
            QStringLiteral("DELETE FROM ChatMessage WHERE chatJid = '%1' AND body < '%2'")
                .arg(b, numberedBody(61)));
        waitTask(sa.acc.db->setMamCursor(b, MamCursor {}));
        waitTask(sa.bloc->selectChat(b));
        QTest::qWait(500);

        QVERIFY(fx.stop());
        QVERIFY(QTest::qWaitFor([&] { return !sa.acc.service->sessionReady(); }, 20000));
        for (int i = 0; i < 5; ++i) {
            waitTask(sa.bloc->loadOlderMessages());
            QTest::qWait(200);
        }
        QCOMPARE(sa.bloc->state().activeMessages.size(), 40);
        QVERIFY(!sa.bloc->canFetchOlderFromServer());
        QVERIFY(!sa.bloc->archiveCompleteForTesting());
        QVERIFY(!waitTask(sa.acc.db->getMamCursor(b)).archiveComplete);

        QVERIFY(fx.restart());
        QVERIFY(QTest::qWaitFor([&] { return sa.acc.service->sessionReady(); }, 60000));
        sa.pageToTheStart();
        QCOMPARE(sa.bloc->state().activeMessages.size(), 100);
        QVERIFY(sa.bloc->archiveCompleteForTesting());
    }
};

QTEST_GUILESS_MAIN(TestChatWindowLive)
#include "tst_chat_window_live.moc"
