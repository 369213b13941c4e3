#include "live_rig.h"
#include "prosody_fixture.h"

#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

using namespace morvex;
using namespace morvex::test;

namespace {

using Outcome = XmppService::HistoryOutcome;

// Bodies of the archived messages that reached the events stream, sorted.
QStringList archivedBodies(const QSignalSpy &spy, int from = 0)
{
    QStringList out;
    for (int i = from; i < spy.size(); ++i) {
        const auto e = spy.at(i).at(0).value<XmppEvent>();
        if (e.type == XmppEventType::message && e.fromArchive)
            out << e.body.value_or(QString());
    }
    out.sort();
    return out;
}

} // namespace

class TestArchiveLive : public QObject {
    Q_OBJECT
    ProsodyFixture fx;
    QString a, b;

    XmppService &online(Account &acc, const QString &jid)
    {
        if (!connectAccount(acc, jid, ProsodyFixture::passwordFor(jid), fx.wssUrl()))
            qFatal("account did not connect");
        return *acc.service;
    }

    // B writes messages from..to to A's bare JID (A is offline: only the archive keeps them).
    void bWrites(int from, int to)
    {
        Account acc;
        QVERIFY(sendNumbered(online(acc, b), a, from, to));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(useTestServer(&fx));
        a = fx.createUser(QStringLiteral("arca"));
        b = fx.createUser(QStringLiteral("arcb"));
    }

    // An empty store gets the whole archive once, stored before the pass reports its end; a
    // later connect fetches only from the newest stored time on, and counts what is new.
    void catchUpAfterConnect()
    {
        bWrites(1, 100);
        nextSecond();
        bWrites(101, 120);

        Account acc;
        acc.openStore(a);
        XmppService &s = acc.make(a, ProsodyFixture::passwordFor(a), fx.wssUrl());
        QSignalSpy syncing(&s, &XmppService::archiveSyncing);
        auto storedAtEnd = std::make_shared<qint64>(-1);
        std::optional<QCoro::Task<void>> count;
        ChatDatabase *db = acc.db.get();
        QObject::connect(&s, &XmppService::archiveSyncing, &s, [&, db](bool on) {
            if (on)
                return;
            // Read at the moment the end is announced: writes asked for later are not seen.
            auto read = [](ChatDatabase *db, QString peer,
                           std::shared_ptr<qint64> out) -> QCoro::Task<void> {
                *out = co_await db->messageCount(peer);
            };
            count.emplace(read(db, b, storedAtEnd));
        });
        {
            QSignalSpy states(&s, &XmppService::state);
            waitTask(s.connect());
            QVERIFY(
                QTest::qWaitFor([&] { return sawState(states, XmppEventType::connected); }, 10000));
        }
        QTRY_VERIFY_WITH_TIMEOUT(syncing.size() >= 2, 20000);
        QTRY_COMPARE(*storedAtEnd, qint64(120));
        QCOMPARE(syncing.size(), 2);
        QVERIFY(syncing.at(0).at(0).toBool());
        QVERIFY(!syncing.at(1).at(0).toBool());

        const auto rows = waitTask(acc.db->getMessages(b, 500));
        QStringList stored;
        for (const ChatMessage &m : rows)
            stored << m.body;
        stored.sort();
        QCOMPARE(stored, numberedBodies(1, 120));
        // Fetching the whole history counts nothing as unread.
        QCOMPARE(waitTask(acc.db->getSession(b))->unreadCount, 0);
        QVERIFY(waitTask(acc.db->lastFullMamSyncAt()));

        // An older page before message 101 brings the 50 messages before it.
        const auto m101 = waitTask(acc.db->getByLocalId(QStringLiteral("b-101")));
        QVERIFY(m101);
        const auto m51 = waitTask(acc.db->getByLocalId(QStringLiteral("b-51")));
        QSignalSpy events(&s, &XmppService::events);
        const auto older = waitTask(s.requestHistory(
            {.chatJid = b, .maxPages = 1, .until = XmppService::isoMs(m101->timestamp - 1)}));
        QCOMPARE(int(older.outcome), int(Outcome::more));
        QCOMPARE(older.messages, 50);
        QCOMPARE(older.oldest, std::optional<qint64>(m51->timestamp));
        QTRY_COMPARE(archivedBodies(events), numberedBodies(51, 100));
        QCOMPARE(waitTask(acc.db->messageCount(b)), qint64(120));

        // A signs out; B writes five more.
        waitTask(s.disconnect());
        acc.service.reset();
        nextSecond();
        bWrites(121, 125);

        XmppService &s2 = acc.make(a, ProsodyFixture::passwordFor(a), fx.wssUrl());
        QSignalSpy syncing2(&s2, &XmppService::archiveSyncing);
        QSignalSpy events2(&s2, &XmppService::events);
        waitTask(s2.connect());
        QTRY_VERIFY_WITH_TIMEOUT(syncing2.size() >= 2, 20000);
        const QStringList again = archivedBodies(events2);
        QVERIFY2(again.first() > numberedBody(100), qPrintable(again.join(QLatin1Char(' '))));
        for (const QString &fresh : numberedBodies(121, 125))
            QVERIFY(again.contains(fresh));
        QCOMPARE(waitTask(acc.db->messageCount(b)), qint64(125));
        QCOMPARE(waitTask(acc.db->getSession(b))->unreadCount, 5);
    }
};

QTEST_GUILESS_MAIN(TestArchiveLive)
#include "tst_archive_live.moc"
