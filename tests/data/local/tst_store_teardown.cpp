// The store destroyed while its operations run: every operation must end without touching the
// destroyed object (run under the sanitizer build).
#include "store_fixture.h"
#include "teardown_probe.h"

#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

const QString kTeardownPeer = QStringLiteral("peer@x");
// Seeded marks this conversation deleted at 2000; the archive batch then brings a message for it
// dated 9000, later than the mark.
const QString kGone = QStringLiteral("gone@x");

// Each operation takes what it needs by value, so that its frame holds it.
QCoro::Task<> upsertLive(ChatDatabase *db)
{
    ChatMessage m = msg(kTeardownPeer, QStringLiteral("new-1"), 5000, QStringLiteral("hello"));
    co_await db->upsertMessage(m);
}

QCoro::Task<> upsertOlderArchived(ChatDatabase *db)
{
    ChatMessage m =
        msg(kTeardownPeer, QStringLiteral("old-1"), 10, QStringLiteral("from the archive"));
    co_await db->upsertMessage(m, true);
}

// One batch for two conversations: the first item belongs to the one marked deleted and the second
// to the live one, so a single operation has both cases to work through.
QCoro::Task<> archiveBatchRestoring(ChatDatabase *db)
{
    QList<ArchiveUpsert> items;
    items.append({msg(kGone, QStringLiteral("back-1"), 9000, QStringLiteral("again")), 1});
    items.append({msg(kTeardownPeer, QStringLiteral("arch-2"), 9001, QStringLiteral("more")), 0});
    co_await db->upsertArchiveBatch(items);
}

QCoro::Task<> upsertSession(ChatDatabase *db)
{
    ChatSession s;
    s.remoteJid = QStringLiteral("fresh@x");
    s.lastActivityAt = 7000;
    co_await db->upsertSession(s);
}

QCoro::Task<> presence(ChatDatabase *db)
{
    co_await db->setSessionPresence(kTeardownPeer, true, false, QStringLiteral("away"),
                                    std::nullopt, QStringLiteral("out"), false, std::nullopt,
                                    std::nullopt);
}

QCoro::Task<> bump(ChatDatabase *db)
{
    co_await db->bumpSessionActivity(kTeardownPeer, 8000, 1);
}

QCoro::Task<> deleteChat(ChatDatabase *db)
{
    co_await db->deleteChat(kTeardownPeer);
}

QCoro::Task<> dedupe(ChatDatabase *db)
{
    co_await db->dedupeSessions();
}

// The seed already holds a key for me@x with another recovery code, so this save meets an existing
// key and not an empty store.
QCoro::Task<> saveKeyWithCode(ChatDatabase *db)
{
    MyKey key;
    key.jid = QStringLiteral("me@x");
    key.publicKey = QStringLiteral("pub");
    key.recoveryCode = QStringLiteral("CODE-1234");
    co_await db->saveMyKey(key);
}

QCoro::Task<> readSealedKey(ChatDatabase *db)
{
    co_await db->getMyKey(QStringLiteral("me@x"));
}

QCoro::Task<> prune(ChatDatabase *db)
{
    co_await db->pruneTombstonedSessions();
}

QCoro::Task<> closeStore(ChatDatabase *db)
{
    co_await db->close();
}

QCoro::Task<> search(ChatDatabase *db)
{
    co_await db->searchChatMessages(kTeardownPeer, QStringLiteral("hel"));
}

// Not a coroutine itself: it calls the chosen one and hands its task on, so the op reference is
// needed only until it returns. A QCoro task runs at once up to its first real suspension, so the
// operation is already under way when the caller gets the task.
QCoro::Task<> start(const QString &op, ChatDatabase *db)
{
    if (op == QLatin1String("upsert"))
        return upsertLive(db);
    if (op == QLatin1String("upsert archived"))
        return upsertOlderArchived(db);
    if (op == QLatin1String("archive batch"))
        return archiveBatchRestoring(db);
    if (op == QLatin1String("session"))
        return upsertSession(db);
    if (op == QLatin1String("presence"))
        return presence(db);
    if (op == QLatin1String("bump"))
        return bump(db);
    if (op == QLatin1String("delete chat"))
        return deleteChat(db);
    if (op == QLatin1String("dedupe"))
        return dedupe(db);
    if (op == QLatin1String("save key"))
        return saveKeyWithCode(db);
    if (op == QLatin1String("read key"))
        return readSealedKey(db);
    if (op == QLatin1String("prune"))
        return prune(db);
    if (op == QLatin1String("close"))
        return closeStore(db);
    // Reached for "search", which has no test of its own above, and for a name that matches
    // nothing: a misspelt row would run the search again.
    return search(db);
}

// A store with a conversation, a deleted one, a sealed key and an open watch.
struct Seeded {
    // Members are destroyed in reverse order of declaration, so at the end of a scope the watch
    // goes before the store it was opened on.
    StoreFixture fx;
    std::unique_ptr<MessagesWatch> watch;

    Seeded()
    {
        ChatDatabase &db = fx.open();
        // Five messages, m0 to m4 at 1000 to 1004; the watch test counts on this number when it
        // expects six rows after adding one.
        for (int i = 0; i < 5; ++i)
            store(db, msg(kTeardownPeer, QStringLiteral("m%1").arg(i), 1000 + i));
        waitTask(db.markConversationDeleted(kGone, 2000, std::nullopt));
        MyKey key;
        key.jid = QStringLiteral("me@x");
        key.recoveryCode = QStringLiteral("SEALED-1");
        waitTask(db.saveMyKey(key));
        watch = db.watchMessages(kTeardownPeer);
    }
};

} // namespace

class TestStoreTeardown : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void destroyedAtEachAwait_data()
    {
        QTest::addColumn<QString>("op");
        for (const char *op :
             {"upsert", "upsert archived", "archive batch", "session", "presence", "bump",
              "delete chat", "dedupe", "save key", "read key", "prune", "close", "search"})
            QTest::newRow(op) << QString::fromLatin1(op);
    }
    void destroyedAtEachAwait()
    {
        QFETCH(QString, op);
        // The first run goes undisturbed to find how many turns the operation takes; that number
        // sets how many points the loop below tries.
        int needed = 0;
        {
            Seeded s;
            TeardownProbe probe;
            probe.start(start(op, s.fx.db.get()));
            needed = probe.turnsUntilEnded(2000);
            QVERIFY(probe.ended());
        }
        // Both ends count: if needed is 3, k takes 0, 1, 2, 3 and 4, from a store dropped before
        // any turn to one dropped a turn after the measured end.
        for (int k = 0; k <= needed + 1; ++k) {
            Seeded s;
            TeardownProbe probe;
            probe.start(start(op, s.fx.db.get()));
            TeardownProbe::turns(k);
            // Only the store goes; the watch in s is still open here and outlives it, so that
            // order is covered too.
            s.fx.db.reset();
            probe.turnsUntilEnded(2000);
            QVERIFY2(probe.ended(), qPrintable(QStringLiteral("still running after %1").arg(k)));
            // More turns after the end, with the probe still alive, so that work queued late runs
            // here if there is some left.
            TeardownProbe::turns(3);
        }
    }

    // A watch dropped at each point of its re-query after a commit: the store's answer finds it
    // gone and touches nothing of it; one that stays gets the new list.
    void watchDroppedWhileItQueries()
    {
        for (int k = 0; k < 8; ++k) {
            Seeded s;
            TeardownProbe::turns(20); // the first list is out
            int lists = 0;
            connect(s.watch.get(), &MessagesWatch::changed, this, [&] { ++lists; });
            store(*s.fx.db, msg(kTeardownPeer, QStringLiteral("late"), 9000));
            TeardownProbe::turns(k);
            s.watch.reset();
            // Taken after the drop: for a larger k the new list may already have arrived, which is
            // allowed. Only a delivery after this point would make the counts differ.
            const int seen = lists;
            TeardownProbe::turns(20);
            QCOMPARE(lists, seen);
        }
        Seeded s;
        TeardownProbe::turns(20);
        QList<ChatMessage> last;
        connect(s.watch.get(), &MessagesWatch::changed, this,
                [&](const QList<ChatMessage> &rows) { last = rows; });
        store(*s.fx.db, msg(kTeardownPeer, QStringLiteral("late"), 9000));
        QTRY_COMPARE(last.size(), 6);
    }

    // The preview backfill that open() starts runs detached: dropping the store at once must not
    // let it resume into the freed object.
    void destroyedWhileBackfilling()
    {
        TempDir dir;
        InMemorySecretStore secrets;
        ChatDatabaseOptions options;
        options.secrets = &secrets;
        {
            auto db =
                waitTask(ChatDatabase::open(dir.path(), QStringLiteral("morvex_v2_b"), options));
            store(*db, msg(kTeardownPeer, QStringLiteral("a"), 10));
            waitTask(db->close());
        }
        for (int k = 0; k < 6; ++k) {
            auto db =
                waitTask(ChatDatabase::open(dir.path(), QStringLiteral("morvex_v2_b"), options));
            TeardownProbe::turns(k);
            // Dropped without close(), after 0 to 5 turns, to cut into the backfill at different
            // points. The turns that follow give a leftover resume the chance to run.
            db.reset();
            TeardownProbe::turns(20);
        }
    }
};

QTEST_GUILESS_MAIN(TestStoreTeardown)
#include "tst_store_teardown.moc"
