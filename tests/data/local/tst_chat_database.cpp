#include "store_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>

using namespace morvex;
using namespace morvex::test;

Q_DECLARE_METATYPE(QList<morvex::ChatSession>)

namespace {

// Runs work on a closed store's file through a connection of its own; false when the file does
// not open or work says so.
bool onRawFile(const QString &file, const std::function<bool(QSqlQuery &)> &work)
{
    bool ok = false;
    {
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "raw");
        raw.setDatabaseName(file);
        if (raw.open()) {
            QSqlQuery q(raw);
            ok = work(q);
        }
        raw.close();
    }
    QSqlDatabase::removeDatabase("raw");
    return ok;
}

} // namespace

class TestChatDatabase : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dbName_data()
    {
        QTest::addColumn<QString>("jid");
        QTest::addColumn<QString>("name");
        QTest::newRow("full") << "Tester@Server/Home"
                              << "morvex_v2_tester_server_home";
        QTest::newRow("dots") << "Op.One@Chat-Host"
                              << "morvex_v2_op.one_chat-host";
        QTest::newRow("plus") << "X+y@Host"
                              << "morvex_v2_x_y_host";
        QTest::newRow("non-bmp") << QString::fromUtf8("a\xF0\x9F\x98\x80@h") << "morvex_v2_a___h";
        QTest::newRow("accent") << QString::fromUtf8("\xC3\xA9@h") << "morvex_v2___h";
        QTest::newRow("blank kept") << " a@b"
                                    << "morvex_v2__a_b";
    }
    void dbName()
    {
        QFETCH(QString, jid);
        QFETCH(QString, name);
        QCOMPARE(dbNameForJid(jid), name);
    }

    void uniqueKeysAreCaseSensitiveAndReplace()
    {
        StoreFixture f;
        ChatDatabase &db = f.open();
        ChatSession a;
        a.remoteJid = QStringLiteral("Tester@x");
        a.displayName = QStringLiteral("  Anna ");
        a.lastActivityAt = 5;
        waitTask(db.upsertSession(a));
        QVERIFY(a.id != kUnassignedId);
        QCOMPARE(*a.displayName, QStringLiteral("Anna"));
        ChatSession b;
        b.remoteJid = QStringLiteral("tester@x/res"); // bare form differs in case: a second row
        waitTask(db.upsertSession(b));
        QCOMPARE(b.remoteJid, QStringLiteral("tester@x"));
        ChatSession again;
        again.remoteJid = QStringLiteral("Tester@x");
        again.lastActivityAt = 9;
        waitTask(db.upsertSession(again)); // replaces the whole row, keeps its id
        QCOMPARE(again.id, a.id);
        const auto row = waitTask(db.getSession(QStringLiteral("Tester@x/Home")));
        QVERIFY(row);
        QCOMPARE(row->lastActivityAt, 9);
        QCOMPARE(*row->displayName, QStringLiteral("Tester"));
        QCOMPARE(waitTask(db.getAllSessions()).size(), 2);

        // A preview for a known URL replaces the older row, with a new id, at the end.
        waitTask(db.putLinkPreview({"http://x", "x", "t1", "", std::nullopt}));
        waitTask(db.putLinkPreview({"http://y", "y", "t", "", std::nullopt}));
        waitTask(db.putLinkPreview({"http://x", "x", "t2", "d", QStringLiteral("http://x/i")}));
        waitTask(db.putLinkPreview({"HTTP://x", "x", "t3", "", std::nullopt}));
        const auto all = waitTask(db.getAllLinkPreviews());
        QCOMPARE(all.size(), 3);
        QCOMPARE(all[0].url, QStringLiteral("http://y"));
        QCOMPARE(all[1].title, QStringLiteral("t2"));
        QVERIFY(!waitTask(db.getLinkPreview(QStringLiteral("http://x/"))));
    }

    // Text reaches the file as the same bytes whichever way it was bound: a row an older build
    // wrote (UTF-16, converted by SQLite) is found by its ids, and a row written now holds what
    // that older build would have written.
    void textKeepsItsBytes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << QStringLiteral("plain-id 1");
        QTest::newRow("cyrillic") << QString::fromUtf8("Привет, мир");
        QTest::newRow("cjk and emoji") << QString::fromUtf8("会议 \xF0\x9F\x98\x80 ok");
        QTest::newRow("nul inside") << QStringLiteral("a") + QChar(0) + QStringLiteral("b");
        QTest::newRow("lone high surrogate") << QString(QChar(0xD83D)) + QStringLiteral("x");
        QTest::newRow("lone low surrogate at the end") << QStringLiteral("x") + QChar(0xDE00);
        QTest::newRow("long") << QString(20'000, QChar(0x0436));
    }
    void textKeepsItsBytes()
    {
        QFETCH(QString, text);
        StoreFixture f;
        ChatDatabase &db = f.open();
        store(db, msg("q@x", "seed", 1));
        const QString file = db.databaseFile();
        waitTask(db.close());
        f.db.reset();
        // As an older build bound it: UTF-16, converted by SQLite.
        QVERIFY(onRawFile(file, [&](QSqlQuery &q) {
            q.prepare("INSERT INTO ChatMessage(chatJid, localId, stanzaId, fromJid, toJid, body, "
                      "timestamp, isOutgoing, isRetracted) VALUES ('p@x', ?, ?, 'p@x', 'me@x', ?, "
                      "10, 0, 0)");
            q.addBindValue(text);
            q.addBindValue(text);
            q.addBindValue(text);
            return q.exec() &&
                q.exec("INSERT INTO ChatMessageFts(rowid, body, forwardBody, attachmentUrl) "
                       "SELECT id, body, forwardBody, attachmentUrl FROM ChatMessage WHERE "
                       "timestamp = 10");
        }));
        f.open();
        ChatMessage copy = msg("p@x", text, 10, QStringLiteral("again"));
        copy.stanzaId = text;
        waitTask(f.db->upsertArchiveBatch({{copy, 0}}));
        ChatMessage fresh = msg("p@x", QStringLiteral("fresh"), 20, text);
        fresh.stanzaId = text + QStringLiteral("-2");
        store(*f.db, fresh);
        const auto rows = waitTask(f.db->getMessages(QStringLiteral("p@x"), 10));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1].body, QStringLiteral("again"));
        QCOMPARE(rows[1].localId, rows[0].body);
        waitTask(f.db->close());
        f.db.reset();
        QVERIFY(onRawFile(file, [&](QSqlQuery &q) {
            q.prepare("SELECT hex(localId), (SELECT hex(body) FROM ChatMessage WHERE localId = "
                      "'fresh'), (SELECT hex(stanzaId) FROM ChatMessage WHERE localId = 'fresh'), "
                      "hex(?), hex(?) FROM ChatMessage WHERE timestamp = 10");
            q.addBindValue(text);
            q.addBindValue(text + QStringLiteral("-2"));
            if (!q.exec() || !q.next())
                return false;
            // Old row's id, new row's body and id, against SQLite's own conversion.
            return q.value(0) == q.value(3) && q.value(1) == q.value(3) && q.value(2) == q.value(4);
        }));
    }

    void missingPropertiesReadAsSpecified()
    {
        StoreFixture f;
        f.open();
        const QString file = f.db->databaseFile();
        waitTask(f.db->close());
        f.db.reset();
        QVERIFY(onRawFile(file, [](QSqlQuery &q) {
            return q.exec("INSERT INTO ChatMessage(chatJid, localId, isRetracted) VALUES "
                          "('p@x', 'm1', 0)") &&
                q.exec("INSERT INTO ChatSession(remoteJid) VALUES ('p@x')");
        }));
        f.open();
        const auto msgs = waitTask(f.db->getMessages(QStringLiteral("p@x"), 10));
        QCOMPARE(msgs.size(), 1);
        QCOMPARE(msgs[0].deliveryStatus, kUnassignedId);
        QCOMPARE(msgs[0].timestamp, kUnassignedId);
        QVERIFY(!msgs[0].body.isNull());
        QVERIFY(!msgs[0].stanzaId);
        QVERIFY(!msgs[0].isOutgoing);
        const auto s = waitTask(f.db->getSession(QStringLiteral("p@x")));
        QCOMPARE(s->unreadCount, kUnassignedId);
        // A later unread bump clamps instead of overflowing.
        waitTask(f.db->bumpSessionActivity(QStringLiteral("p@x"), 1, 3));
        QCOMPARE(waitTask(f.db->getSession(QStringLiteral("p@x")))->unreadCount, 0);
    }

    // A file of the previous layout gets the wider index merge on open and keeps its history;
    // a closed store leaves no log behind.
    void olderFileUpgradesInPlace()
    {
        StoreFixture f;
        ChatDatabase &db = f.open();
        store(db, msg("p@x", "m1", 10, QString::fromUtf8("Привет, мир")));
        const QString file = db.databaseFile();
        waitTask(db.close());
        f.db.reset();
        QVERIFY(!QFileInfo::exists(file + QStringLiteral("-wal")));
        auto mergeWidth = [&](const char *key = "automerge") -> QVariant {
            QVariant out;
            onRawFile(file, [&](QSqlQuery &q) {
                q.prepare("SELECT v FROM ChatMessageFts_config WHERE k = ?");
                q.addBindValue(QString::fromLatin1(key));
                if (q.exec() && q.next())
                    out = q.value(0);
                return true;
            });
            return out;
        };
        QCOMPARE(mergeWidth().toInt(), 16);
        QCOMPARE(mergeWidth("crisismerge").toInt(), 64);
        QVERIFY(onRawFile(file, [](QSqlQuery &q) {
            return q.exec("DELETE FROM ChatMessageFts_config WHERE k IN ('automerge', "
                          "'crisismerge')") &&
                q.exec("PRAGMA user_version = 2");
        }));
        QVERIFY(!mergeWidth().isValid());
        f.open();
        const auto hits =
            waitTask(f.db->searchChatMessages(QStringLiteral("p@x"), QString::fromUtf8("ПРИВЕТ")));
        QCOMPARE(hits.size(), 1);
        waitTask(f.db->close());
        f.db.reset();
        QCOMPARE(mergeWidth().toInt(), 16);
        QCOMPARE(mergeWidth("crisismerge").toInt(), 64);
    }

    // A store of the previous version gets the index the search across chats reads, and its
    // rows are found through it.
    void previousVersionGainsTheSearchIndex()
    {
        StoreFixture f;
        ChatDatabase &db = f.open();
        store(db, msg("p@x", "m1", 10, QString::fromUtf8("Привет, мир")));
        store(db, msg("q@x", "m2", 20, QStringLiteral("other")));
        const QString file = db.databaseFile();
        waitTask(db.close());
        f.db.reset();
        auto hasIndex = [&](const char *name) {
            bool found = false;
            onRawFile(file, [&](QSqlQuery &q) {
                q.prepare("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?");
                q.addBindValue(QString::fromLatin1(name));
                found = q.exec() && q.next();
                return true;
            });
            return found;
        };
        QVERIFY(hasIndex("ChatMessage_chatJid_body"));
        QVERIFY(onRawFile(file, [](QSqlQuery &q) {
            return q.exec("DROP INDEX ChatMessage_chatJid_body") &&
                q.exec("CREATE INDEX ChatMessage_chatJid ON ChatMessage(chatJid)") &&
                q.exec("PRAGMA user_version = 3");
        }));
        f.open();
        QCOMPARE(waitTask(f.db->chatJidsMatchingQuery(QString::fromUtf8("пР"))),
                 QStringList {"p@x"});
        waitTask(f.db->close());
        f.db.reset();
        QVERIFY(hasIndex("ChatMessage_chatJid_body"));
        QVERIFY(!hasIndex("ChatMessage_chatJid"));
    }

    void openMaintenance()
    {
        StoreFixture f;
        ChatDatabase &db = f.open();
        for (const char *jid : {"typing@x", "paused@x", "named@x"})
            waitTask(db.bumpSessionActivity(QString::fromLatin1(jid), 100));
        waitTask(db.setSessionState(QStringLiteral("typing@x"), QStringLiteral("composing")));
        waitTask(db.setSessionState(QStringLiteral("paused@x"), QStringLiteral("paused")));
        store(db, msg("named@x", "m1", 10, "older"));
        ChatMessage newest = msg("named@x", "m2", 20, "", false);
        newest.attachmentUrl = QStringLiteral("https://h/a.png");
        newest.attachmentMime = QStringLiteral("image/png");
        newest.retract();
        store(db, newest);
        QCOMPARE(*waitTask(db.getSession(QStringLiteral("named@x")))->lastMessage,
                 QStringLiteral("older"));
        f.reopen();
        QVERIFY(!waitTask(f.db->getSession(QStringLiteral("typing@x")))->chatState);
        QCOMPARE(*waitTask(f.db->getSession(QStringLiteral("paused@x")))->chatState,
                 QStringLiteral("paused"));
        // The backfill shows the newest row, retracted or not.
        const auto named = waitTask(f.db->getSession(QStringLiteral("named@x")));
        QCOMPARE(*named->lastMessage, QStringLiteral("Photo"));
        QCOMPARE(named->lastActivityAt, 100);
    }

    void sameNameOpenTwiceFails()
    {
        StoreFixture f;
        f.open();
        QVERIFY_THROWS_EXCEPTION(StoreError,
                                 waitTask(ChatDatabase::open(f.dir.path(), f.db->name())));
        // The failed attempt does not release the name held by the open store.
        QVERIFY_THROWS_EXCEPTION(StoreError,
                                 waitTask(ChatDatabase::open(f.dir.path(), f.db->name())));
        f.reopen(); // after close it opens again
    }

    void watchFiresOncePerCommitAndNeverAfterRollback()
    {
        StoreFixture f;
        bool failCommit = false;
        f.options.beforeCommitForTest = [&] {
            if (failCommit)
                throw StoreError(QStringLiteral("disk full"));
        };
        ChatDatabase &db = f.open();
        auto watch = db.watchSessions();
        QSignalSpy spy(watch.get(), &SessionsWatch::changed);
        QVERIFY(spy.wait());
        QCOMPARE(spy.count(), 1); // the current list, without any write
        waitTask(db.bumpSessionActivity(QStringLiteral("a@x"), 5));
        QTRY_COMPARE(spy.count(), 2);
        QCOMPARE(spy.last().at(0).value<QList<ChatSession>>().size(), 1);

        failCommit = true;
        QVERIFY_THROWS_EXCEPTION(StoreError,
                                 waitTask(db.bumpSessionActivity(QStringLiteral("b@x"), 5)));
        QCOMPARE(db.writesInFlight(), 0);
        failCommit = false;
        // A write that touches no conversation row does not wake the watch either.
        waitTask(db.setSessionRead(QStringLiteral("nobody@x")));
        QTest::qWait(50);
        QCOMPARE(spy.count(), 2);
        QVERIFY(!waitTask(db.getSession(QStringLiteral("b@x"))));

        QSignalSpy finished(watch.get(), &SessionsWatch::finished);
        waitTask(db.close());
        QCOMPARE(finished.count(), 1);
    }

    void closeContract()
    {
        StoreFixture f;
        bool stall = false;
        f.options.beforeCommitForTest = [&] {
            if (stall)
                QThread::msleep(2300);
        };
        ChatDatabase &db = f.open();
        stall = true;
        ChatMessage slow = msg("p@x", "slow", 10, "slow write");
        auto write = db.upsertMessage(slow);
        QTRY_COMPARE(db.writesInFlight(), 1);
        auto closing = db.close();
        auto second = db.close(); // returns at once
        waitTask(std::move(second));
        ChatMessage late = msg("p@x", "late", 11, "after close");
        waitTask(db.upsertMessage(late)); // completes without effect
        waitTask(std::move(closing));
        waitTask(std::move(write));
        QVERIFY_THROWS_EXCEPTION(StoreError, waitTask(db.getMessages(QStringLiteral("p@x"), 5)));

        f.reopen();
        const auto rows = waitTask(f.db->getMessages(QStringLiteral("p@x"), 5));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].localId, QStringLiteral("slow"));
    }

    void cleanupAndDedupe()
    {
        StoreFixture f;
        ChatDatabase &db = f.open();
        store(db, msg("a@x", "m1", 1));
        store(db, msg("nodomain", "m2", 1));
        store(db, msg("B@x", "m3", 1));
        store(db, msg("b@x", "m4", 1));
        waitTask(db.cleanupSessions(QStringLiteral("me@x")));
        QSignalSpy commits(&db, &ChatDatabase::committed);
        waitTask(db.dedupeSessions());
        QCOMPARE(commits.count(), 1);
        QStringList left;
        for (const auto &s : waitTask(db.getAllSessions()))
            left << s.remoteJid;
        left.sort();
        QCOMPARE(left, (QStringList {"B@x", "a@x", "b@x"}));
        QCOMPARE(waitTask(db.messageCount(QStringLiteral("nodomain"))), 0);
        QCOMPARE(waitTask(db.messageCount(QStringLiteral("a@x"))), 1);
        commits.clear();
        waitTask(db.dedupeSessions()); // clean store: no transaction
        QCOMPARE(commits.count(), 0);
    }

    void presence_data()
    {
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("reset");
        QTest::addColumn<QString>("show");
        QTest::addColumn<bool>("birthday");
        QTest::addColumn<QString>("expectShow");
        QTest::addColumn<bool>("expectComposing");
        QTest::addColumn<bool>("expectBirthday");
        QTest::newRow("no status keeps") << true << false << "" << false << "away" << true << true;
        QTest::newRow("birthday only keeps")
            << true << false << "" << true << "away" << true << true;
        QTest::newRow("values") << true << false << "dnd" << false << "dnd" << true << false;
        QTest::newRow("reset") << true << true << "" << false << "" << true << false;
        QTest::newRow("offline") << false << false << "" << false << "" << false << false;
    }
    void presence()
    {
        QFETCH(bool, available);
        QFETCH(bool, reset);
        QFETCH(QString, show);
        QFETCH(bool, birthday);
        QFETCH(QString, expectShow);
        QFETCH(bool, expectComposing);
        QFETCH(bool, expectBirthday);
        StoreFixture f;
        ChatDatabase &db = f.open();
        const QString jid = QStringLiteral("p@x");
        waitTask(db.setSessionPresence(jid, true, false, QStringLiteral("away"), "s1", "busy", true,
                                       "desc", "x1"));
        waitTask(db.setSessionState(jid, QStringLiteral("composing")));
        const auto opt = [](const QString &s) {
            return s.isEmpty() ? std::nullopt : std::optional<QString>(s);
        };
        waitTask(db.setSessionPresence(jid, available, reset, opt(show), std::nullopt, std::nullopt,
                                       birthday, std::nullopt, std::nullopt));
        const auto row = waitTask(db.getSession(jid));
        QCOMPARE(row->isOnline, available);
        QCOMPARE(row->show.value_or(QString()), expectShow);
        QCOMPARE(row->chatState.has_value(), expectComposing);
        QCOMPARE(row->xstatusBirthday, expectBirthday);
        QVERIFY(!row->displayName); // a row made by a presence has no name
    }

    void sessionArithmetic()
    {
        StoreFixture f;
        ChatDatabase &db = f.open();
        waitTask(db.bumpSessionActivity(QStringLiteral("a@x/r"), 100, 9000));
        waitTask(db.bumpSessionActivity(QStringLiteral("b@x"), 100, 900));
        waitTask(db.bumpSessionActivity(QStringLiteral("c@x"), 100, 200));
        waitTask(db.bumpSessionActivity(QStringLiteral("c@x"), 50, -3)); // older: time stays
        const auto c = waitTask(db.getSession(QStringLiteral("c@x")));
        QCOMPARE(c->lastActivityAt, 100);
        QCOMPARE(c->unreadCount, 197);
        QCOMPARE(*c->displayName, QStringLiteral("c"));
        QCOMPARE(waitTask(db.unreadTotal(QStringLiteral("nobody@x"))), 9999);
        QCOMPARE(waitTask(db.unreadTotal(QStringLiteral("b@x/phone"))), 9197);
        waitTask(db.bumpSessionActivity(QStringLiteral("c@x"), 1, -500));
        QCOMPARE(waitTask(db.getSession(QStringLiteral("c@x")))->unreadCount, 0);
        QVERIFY(!waitTask(db.getSession(QStringLiteral("A@x"))));

        // Deleted conversations get no row from a presence or a bump.
        waitTask(db.markConversationDeleted(QStringLiteral("d@x"), 10, std::nullopt));
        waitTask(db.bumpSessionActivity(QStringLiteral("d@x"), 100, 1));
        waitTask(
            db.setSessionPresence(QStringLiteral("d@x"), true, false, {}, {}, {}, false, {}, {}));
        QVERIFY(!waitTask(db.getSession(QStringLiteral("d@x"))));

        // deleteChat removes one conversation and its cursor, and writes no marker.
        store(db, msg("b@x", "m1", 200));
        store(db, msg("c@x", "m2", 200));
        MamCursor cur;
        cur.tailTs = 5;
        waitTask(db.setMamCursor(QStringLiteral("b@x"), cur));
        waitTask(db.deleteChat(QStringLiteral("b@x")));
        QVERIFY(!waitTask(db.getSession(QStringLiteral("b@x"))));
        QCOMPARE(waitTask(db.messageCount(QStringLiteral("b@x"))), 0);
        QCOMPARE(waitTask(db.messageCount(QStringLiteral("c@x"))), 1);
        QVERIFY(!waitTask(db.getMamCursor(QStringLiteral("b@x"))).tailTs);
        QVERIFY(!waitTask(db.isConversationDeleted(QStringLiteral("b@x"))));
    }

    void sideFileKeepsOrderAndSurvivesCrash()
    {
        StoreFixture f;
        bool crash = false;
        f.options.sideFileBeforeCommitForTest = [&] { return !crash; };
        ChatDatabase &db = f.open();
        {
            QFile file(db.uiFile());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(R"({"zeta":1,"pendingPeerDelivery":{"m3":"p@x"}})");
        }
        waitTask(db.markPendingPeerDelivery(QStringLiteral("m1"), QStringLiteral("p@x/phone")));
        waitTask(db.markPendingPeerDelivery(QStringLiteral("m2"), QStringLiteral("q@x")));
        waitTask(db.markPendingPeerDelivery(QStringLiteral("m0"), QStringLiteral("p@x")));
        waitTask(db.markPendingPeerDelivery(QStringLiteral("m3"), QStringLiteral("p@x")));
        QCOMPARE(waitTask(db.pendingPeerDeliveryIds(QStringLiteral("p@x/laptop"))),
                 (QStringList {"m3", "m1", "m0"}));
        waitTask(db.setLastFullMamSyncAt(77));
        QFile file(db.uiFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        QCOMPARE(before,
                 QByteArray(R"({"zeta":1,"pendingPeerDelivery":{"m3":"p@x","m1":"p@x",)"
                            R"("m2":"q@x","m0":"p@x"},"lastFullMamSyncAt":77})"));

        crash = true; // dies between writing the temporary file and the rename
        waitTask(db.markConversationDeleted(QStringLiteral("z@x"), 5, 1));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        file.close();
        crash = false;

        // Removing an absent entry does not write.
        const QDateTime mtime = QFileInfo(db.uiFile()).lastModified();
        waitTask(db.clearPendingPeerDelivery(QStringLiteral("nope")));
        waitTask(db.clearConversationDeleted(QStringLiteral("nope@x")));
        QCOMPARE(QFileInfo(db.uiFile()).lastModified(), mtime);

        // Many un-awaited changes apply one after the other; none is lost.
        std::vector<QCoro::Task<void>> tasks;
        for (int i = 0; i < 30; ++i)
            tasks.push_back(db.markPendingPeerDelivery(QStringLiteral("n%1").arg(i), "r@x"));
        for (auto &t : tasks)
            waitTask(std::move(t));
        QCOMPARE(waitTask(db.pendingPeerDeliveryIds(QStringLiteral("r@x"))).size(), 30);
    }

    // The side file never gets ahead of the rows it describes (an archive cursor past rows a
    // power cut took back): every save of it comes after the committed rows are on disk.
    void sideFileSavesAfterTheRowsAreDurable()
    {
        StoreFixture f;
        QStringList order;
        f.options.rowsSyncedForTest = [&] { order << QStringLiteral("rows"); };
        f.options.sideFileBeforeCommitForTest = [&] {
            order << QStringLiteral("side file");
            return true;
        };
        ChatDatabase &db = f.open();
        MamCursor cursor;
        cursor.tailTs = 42;
        waitTask(db.setMamCursor(QStringLiteral("p@x"), cursor));
        waitTask(db.setStoreGapSince(7));
        QCOMPARE(order, (QStringList {"rows", "side file", "rows", "side file"}));
    }

    // An unreadable side file reads as empty, but is first moved aside, never written over.
    void brokenSideFileIsMovedAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("array") << QByteArray("[1,2]");
        QTest::newRow("broken") << QByteArray("{\"pendingPeerDelivery\":");
        QTest::newRow("empty") << QByteArray();
    }
    void brokenSideFileIsMovedAside()
    {
        QFETCH(QByteArray, content);
        StoreFixture f;
        ChatDatabase &db = f.open();
        QFile file(db.uiFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("unreadable side file moved aside"));
        QVERIFY(!waitTask(db.lastFullMamSyncAt()));
        const QFileInfo side(db.uiFile());
        const QStringList aside = side.dir().entryList({side.fileName() + ".unreadable-*"});
        QCOMPARE(aside.size(), 1);
        QFile kept(side.dir().filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), content);
        QVERIFY(waitTask(db.deletedConversationPeers()).isEmpty());
        waitTask(db.markPendingPeerDelivery(QStringLiteral("m1"), QStringLiteral("p@x")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray(R"({"pendingPeerDelivery":{"m1":"p@x"}})"));
    }

    // The account's folder and every file of its store are the user's alone.
    void filesAreTheUsersAlone()
    {
        TempDir dir;
        const QString folder = dir.filePath("account");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7755)));
        InMemorySecretStore secrets;
        ChatDatabaseOptions options;
        options.secrets = &secrets;
        auto db = waitTask(ChatDatabase::open(folder, QStringLiteral("morvex_v2_me"), options));
        ChatMessage m = msg("p@x", "m1", 10);
        waitTask(db->upsertMessage(m));
        waitTask(db->markConversationDeleted(QStringLiteral("gone@x"), 5, std::nullopt));
        const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
            QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther |
            QFileDevice::ExeOther;
        QCOMPARE(QFileInfo(folder).permissions() & others, QFileDevice::Permissions());
        const QString file = db->databaseFile();
        for (const QString &path : {file, file + "-wal", file + "-shm", db->uiFile()}) {
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
            QCOMPARE(QFileInfo(path).permissions() & (owner | others), owner);
        }
        waitTask(db->close());
    }

    void deletionMarkersAndCursors()
    {
        StoreFixture f;
        ChatDatabase &db = f.open();
        const QString p = QStringLiteral("p@x");
        waitTask(db.markConversationDeleted(p + "/r", 100, 2));
        QVERIFY(waitTask(db.shouldApplyServerDeletion(p, 50, 3)));
        QVERIFY(waitTask(db.shouldApplyServerDeletion(p, 200, 2)));
        QVERIFY(!waitTask(db.shouldApplyServerDeletion(p, 100, 2)));
        QVERIFY(!waitTask(db.shouldApplyServerDeletion(p, 300, 1)));
        waitTask(db.markConversationDeleted(p, 100, std::nullopt));
        QVERIFY(!waitTask(db.shouldApplyServerDeletion(p, 100, 0)));
        QVERIFY(waitTask(db.shouldApplyServerDeletion(p, 101, 0)));
        QVERIFY(waitTask(db.shouldDropDeletedConversationMessage(p, 100)));
        QVERIFY(!waitTask(db.shouldDropDeletedConversationMessage(p, 101)));
        waitTask(db.noteFreshConversationTraffic(p, 100));
        QVERIFY(waitTask(db.isConversationDeleted(p)));
        waitTask(db.noteFreshConversationTraffic(p, 101));
        QVERIFY(!waitTask(db.isConversationDeleted(p)));

        // pruneTombstonedSessions drops rows of marked peers, not their messages.
        store(db, msg("q@x", "m1", 10));
        waitTask(db.markConversationDeleted(QStringLiteral("q@x"), 50, std::nullopt));
        waitTask(db.markConversationDeleted(QStringLiteral("gone@x"), 50, std::nullopt));
        waitTask(db.pruneTombstonedSessions());
        QVERIFY(!waitTask(db.getSession(QStringLiteral("q@x"))));
        QCOMPARE(waitTask(db.messageCount(QStringLiteral("q@x"))), 1);
        waitTask(db.clearLocalDeletionsExcept({QStringLiteral("gone@x")}));
        QCOMPARE(waitTask(db.deletedConversationPeers()), QStringList {"gone@x"});
        // Markers newer than the list that keep came from survive its reconcile.
        waitTask(db.markConversationDeleted(QStringLiteral("old@x"), 40, std::nullopt));
        waitTask(db.markConversationDeleted(QStringLiteral("new@x"), 60, std::nullopt));
        waitTask(db.clearLocalDeletionsExcept({QStringLiteral("gone@x")}, 60));
        QCOMPARE(waitTask(db.deletedConversationPeers()),
                 (QStringList {QStringLiteral("gone@x"), QStringLiteral("new@x")}));

        MamCursor c;
        c.headTs = 3;
        c.archiveComplete = true;
        c.addCover(1, 2);
        waitTask(db.setMamCursor(p + "/x", c));
        QCOMPARE(waitTask(db.getMamCursor(p)), c);
        {
            QFile file(db.uiFile());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll().contains(
                R"("p@x":{"tail":null,"head":3,"done":true,"cov":[[1,2]]})"));
        }
        // Lenient reading of odd cursors; a marker without a numeric time is a type error.
        QFile file(db.uiFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(
            R"({"mamCursors":{"p@x":{"tail":1.9,"done":"true","cov":[[1],[2,"x"],[3,4,5]]}},)"
            R"("deletedConversations":{"bad@x":{"at":"x"}}})");
        file.close();
        const MamCursor odd = waitTask(db.getMamCursor(p));
        QCOMPARE(*odd.tailTs, 1);
        QVERIFY(!odd.archiveComplete);
        QCOMPARE(odd.covered, (QList<MamCursor::Interval> {{3, 4}}));
        QVERIFY_THROWS_EXCEPTION(StoreError,
                                 waitTask(db.getConversationDeleted(QStringLiteral("bad@x"))));
    }

    void recoveryCodeSealedAtRest()
    {
        StoreFixture f;
        ChatDatabase &db = f.open();
        const QString code = QStringLiteral("ABCD2345EFGH6789JKLM2345");
        MyKey key;
        key.jid = QStringLiteral("me@x/laptop");
        key.publicKey = QStringLiteral("PUB");
        key.privateKeyEncrypted = QStringLiteral("PRIV");
        key.recoveryCode = code;
        waitTask(db.saveMyKey(key));
        QCOMPARE(key.jid, QStringLiteral("me@x"));
        const auto loaded = waitTask(db.getMyKey(QStringLiteral("me@x/phone")));
        QVERIFY(loaded);
        QCOMPARE(*loaded->recoveryCode, code);
        QVERIFY(!waitTask(db.getMyKey(QStringLiteral("Me@x"))));

        MyKey second;
        second.jid = QStringLiteral("me@x");
        second.publicKey = QStringLiteral("PUB2");
        waitTask(db.saveMyKey(second)); // same row, null code overwrites
        QCOMPARE(second.id, key.id);
        const auto now = waitTask(db.getMyKey(QStringLiteral("me@x")));
        QCOMPARE(*now->publicKey, QStringLiteral("PUB2"));
        QVERIFY(!now->recoveryCode && !now->privateKeyEncrypted);

        waitTask(db.saveMyKey(key));
        f.secrets.setFailure(QStringLiteral("locked"));
        QVERIFY(!waitTask(db.getMyKey(QStringLiteral("me@x")))->recoveryCode);
        MyKey third = key;
        waitTask(db.saveMyKey(third)); // sealing fails: no code is kept, never the plain one
        f.secrets.setFailure(std::nullopt);
        QVERIFY(!waitTask(db.getMyKey(QStringLiteral("me@x")))->recoveryCode);
        QCOMPARE(*waitTask(db.getMyKey(QStringLiteral("me@x")))->privateKeyEncrypted,
                 QStringLiteral("PRIV"));

        waitTask(db.saveMyKey(key));
        const QString file = db.databaseFile();
        waitTask(db.close());
        for (const QString &path : {file, file + "-wal"}) {
            QFile raw(path);
            if (!raw.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = raw.readAll();
            QVERIFY(!bytes.contains(code.toUtf8()));
            const QByteArray utf16(reinterpret_cast<const char *>(code.utf16()), code.size() * 2);
            QVERIFY(!bytes.contains(utf16));
        }
    }

    void peerKeysAndPreviewFreshness()
    {
        StoreFixture f;
        ManualScheduler clock;
        f.options.scheduler = &clock;
        ChatDatabase &db = f.open();
        PeerKey a;
        a.jid = QStringLiteral("a@x/r");
        a.publicKey = QStringLiteral("K1");
        a.lastFetchedAt = 1;
        waitTask(db.savePeerKey(a));
        PeerKey b;
        b.jid = QStringLiteral("b@x");
        b.publicKey = QStringLiteral("K");
        waitTask(db.savePeerKey(b));
        PeerKey a2;
        a2.jid = QStringLiteral("a@x");
        a2.publicKey = QStringLiteral("K2");
        a2.lastFetchedAt = 2;
        waitTask(db.savePeerKey(a2));
        QCOMPARE(a2.id, a.id);
        const auto all = waitTask(db.getAllPeerKeys());
        QCOMPARE(all.size(), 2);
        QCOMPARE(all[0].jid, QStringLiteral("a@x"));
        QCOMPARE(*all[0].publicKey, QStringLiteral("K2"));

        waitTask(db.putLinkPreview({"http://x", "x", "t", "", std::nullopt}));
        clock.advance(ChatDatabase::kLinkPreviewFreshMs);
        QVERIFY(waitTask(db.getLinkPreview(QStringLiteral("http://x"))));
        QVERIFY(waitTask(db.getAllLinkPreviews()).isEmpty());
        clock.advance(1);
        QVERIFY(!waitTask(db.getLinkPreview(QStringLiteral("http://x"))));

        waitTask(db.close());
        waitTask(db.putLinkPreview({"http://y", "y", "t", "", std::nullopt})); // no effect
        waitTask(db.savePeerKey(b));
        QVERIFY_THROWS_EXCEPTION(StoreError, waitTask(db.getAllPeerKeys()));
    }
};

QTEST_GUILESS_MAIN(TestChatDatabase)
#include "tst_chat_database.moc"
