// The open chat's window against the real server's archive: the catch-up after opening, older
// server pages down to the archive's start, filling a gap once scrolling ends, and paging while
// the server is down.

#include "chat_fixture.h"
#include "data/network/morvex_push.h"
#include "data/network/service_fixture.h"
#include "prosody_fixture.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

QString body(int n)
{
    return QStringLiteral("m%1").arg(n, 3, 10, QLatin1Char('0'));
}

// The archive stamps whole seconds: waits for the start of the next one.
void nextSecond()
{
    QTest::qWait(int(1000 - QDateTime::currentMSecsSinceEpoch() % 1000) + 20);
}

// B sends the messages from..to to A while A is offline: only the archive keeps them. Each run
// of perSecond messages shares one second of its own (the order within a second is unknown to
// the archive's stamps, so the tests compare such runs as sets).
void writeWhileOffline(const ProsodyFixture &fx, const QString &a, const QString &b, int from,
                       int to, int perSecond)
{
    Account acc;
    QVERIFY(connectAccount(acc, b, ProsodyFixture::passwordFor(b), fx.wssUrl()));
    XmppService &s = *acc.service;
    for (int n = from; n <= to; ++n) {
        if ((n - from) % perSecond == 0)
            nextSecond();
        QVERIFY(s.clientForTesting()->sendRaw(
            QStringLiteral("<message to=\"%1\" type=\"chat\" id=\"b-%2\"><body>%3</body>"
                           "<origin-id xmlns=\"urn:xmpp:sid:0\" id=\"b-%2\"/></message>")
                .arg(a)
                .arg(n)
                .arg(body(n))));
    }
    const QString id = QStringLiteral("ping-%1").arg(to);
    QVERIFY(waitTask(s.sendRawIq(QStringLiteral("<iq type=\"get\" id=\"%1\" to=\"localhost\">"
                                                "<ping xmlns=\"urn:xmpp:ping\"/></iq>")
                                     .arg(id),
                                 id)));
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

QStringList bodies(int from, int to)
{
    QStringList out;
    for (int n = from; n <= to; ++n)
        out << body(n);
    return out;
}

// A signed-in account with its holder; its store survives restart().
struct Side {
    Account acc;
    std::unique_ptr<ChatBloc> bloc;
    QString jid;
    const ProsodyFixture *fx = nullptr;

    void start(const QString &bare, const ProsodyFixture &server)
    {
        jid = bare;
        fx = &server;
        acc.make(bare, ProsodyFixture::passwordFor(bare), server.wssUrl());
        ChatBlocOptions o;
        o.presenceStorage = std::make_shared<InMemorySecretStore>();
        bloc = std::make_unique<ChatBloc>(nullptr, acc.db.get(), acc.service.get(), o);
        QSignalSpy states(acc.service.get(), &XmppService::state);
        waitTask(acc.service->connect());
        QVERIFY(waitConnected(*acc.service, states));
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
    bool waitFor(const std::function<bool(const ChatState &)> &pred, int ms = 20000)
    {
        return QTest::qWaitFor([&] { return pred(bloc->state()); }, ms);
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
    ~Side()
    {
        if (bloc)
            bloc->close();
        bloc.reset();
    }
};

} // namespace

class TestChatWindowLive : public QObject {
    Q_OBJECT
    ProsodyFixture fx;
    RecordingPushHost push;

private Q_SLOTS:
    void initTestCase()
    {
        qRegisterMetaType<XmppEvent>();
        fx = ProsodyFixture::fromEnvironment();
        QVERIFY(addTestCaToDefaultSslConfiguration(fx.caFile()));
        MorvexPush::resetForTesting();
        MorvexPush::setHost(&push);
    }
    void cleanupTestCase() { MorvexPush::resetForTesting(); }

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
        for (const QString &b300 : bodies(271, 300))
            QVERIFY(first.contains(b300));

        // Keep only the newest hundred in the store: the rest must come from the server.
        sa.restartWith(
            QStringLiteral("DELETE FROM ChatMessage WHERE chatJid = '%1' AND body < '%2'")
                .arg(b, body(201)));
        QCOMPARE(waitTask(sa.acc.db->messageCount(b)), qint64(100));
        waitTask(sa.acc.db->setMamCursor(b, MamCursor {}));
        waitTask(sa.bloc->selectChat(b));
        sa.pageToTheStart();
        QVERIFY(sa.bloc->archiveCompleteForTesting());
        QVERIFY(waitTask(sa.acc.db->getMamCursor(b)).archiveComplete);
        QVERIFY(!sa.bloc->canRequestOlderHistory());
        QCOMPARE(sorted(bodiesOf(sa.bloc->state().activeMessages)), bodies(1, 300));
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
                .arg(b, body(81), body(100)));
        QCOMPARE(waitTask(sa.acc.db->messageCount(b)), qint64(100));
        waitTask(sa.acc.db->setMamCursor(b, MamCursor {}));

        waitTask(sa.bloc->selectChat(b));
        sa.bloc->setListScrolling(true); // before the catch-up's answer arrives
        QTest::qWait(3000);
        QCOMPARE(waitTask(sa.acc.db->messageCount(b)), qint64(100));
        QVERIFY(!bodiesOf(sa.bloc->state().activeMessages).contains(body(90)));

        sa.bloc->setListScrolling(false);
        QVERIFY(sa.waitFor(
            [](const ChatState &s) { return bodiesOf(s.activeMessages).contains(body(100)); }));
        QCOMPARE(waitTask(sa.acc.db->messageCount(b)), qint64(120));
        const QStringList shown = bodiesOf(sa.bloc->state().activeMessages);
        for (const QString &gap : bodies(81, 100))
            QVERIFY2(shown.contains(gap), qPrintable(gap));
        QCOMPARE(shown.size(), QSet<QString>(shown.cbegin(), shown.cend()).size());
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
                .arg(b, body(61)));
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
