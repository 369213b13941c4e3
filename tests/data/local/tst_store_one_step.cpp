// The one-transaction operations of the send and receive paths, on a real store file.
#include "store_fixture.h"

#include <QFile>

using namespace morvex;
using namespace morvex::test;

namespace {

const QString kPeer = QStringLiteral("p@x");

// A received copy from kPeer (or, outgoing, our own copy of a message to kPeer).
IncomingCopy copyOf(const QString &originId, const QString &stanzaId, const QString &body,
                    qint64 ts, bool outgoing = false)
{
    IncomingCopy c;
    c.scope = {kPeer, outgoing, outgoing ? QStringLiteral("me@x") : kPeer};
    if (!originId.isEmpty())
        c.originId = originId;
    if (!stanzaId.isEmpty())
        c.stanzaId = stanzaId;
    c.body = body;
    c.timestamp = ts;
    return c;
}

// The service's rules in short: a copy of a known row stores only a changed text; an own echo
// takes the server's id; anything else is a new unread row.
std::optional<IncomingWrite> decide(const IncomingCopy &c, const IncomingMatch &match)
{
    for (const auto &known : {match.byLocalId, match.pendingEcho, match.byStanzaId}) {
        if (!known)
            continue;
        ChatMessage row = *known;
        const bool echo = &known == &match.pendingEcho || row.stanzaId != c.stanzaId;
        if (row.body == c.body && !echo)
            return std::nullopt;
        if (row.body != c.body)
            row.isEdited = true;
        row.body = c.body;
        row.stanzaId = c.stanzaId;
        return IncomingWrite {row, 0};
    }
    ChatMessage m = msg(kPeer, c.originId.value_or(QStringLiteral("new")), c.timestamp, c.body,
                        c.scope.isOutgoing);
    m.stanzaId = c.stanzaId;
    return IncomingWrite {m, c.scope.isOutgoing ? 0 : 1};
}

} // namespace

class TestStoreOneStep : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each case starts from one stored row: incoming "m1" (server id "s1", text "hi", ts 100)
    // and, for own copies, an unsent own row "o1" with the text "out".
    void incomingCopy_data()
    {
        QTest::addColumn<bool>("outgoing");
        QTest::addColumn<QString>("originId");
        QTest::addColumn<QString>("stanzaId");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("known");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("bodyOfM1");
        QTest::addColumn<int>("unread");
        QTest::newRow("new") << false << "m2"
                             << "s2"
                             << "there" << false << true << 3 << "hi" << 2;
        QTest::newRow("duplicate by origin id") << false << "m1"
                                                << "s1"
                                                << "hi" << true << false << 2 << "hi" << 1;
        QTest::newRow("duplicate by server id") << false << ""
                                                << "s1"
                                                << "hi" << true << false << 2 << "hi" << 1;
        QTest::newRow("edited copy by server id") << false << ""
                                                  << "s1"
                                                  << "hi!" << true << true << 2 << "hi!" << 1;
        QTest::newRow("edited copy by origin id") << false << "m1"
                                                  << "s9"
                                                  << "hey" << true << true << 2 << "hey" << 1;
        // Another sender's row never matches, even with the same ids.
        QTest::newRow("same ids, own direction") << true << "m1"
                                                 << "s1"
                                                 << "hi" << false << true << 3 << "hi" << 1;
        QTest::newRow("own echo") << true << ""
                                  << "s7"
                                  << "out" << false << true << 2 << "hi" << 1;
    }
    void incomingCopy()
    {
        QFETCH(bool, outgoing);
        QFETCH(QString, originId);
        QFETCH(QString, stanzaId);
        QFETCH(QString, body);
        StoreFixture f;
        ChatDatabase &db = f.open();
        ChatMessage first = msg(kPeer, QStringLiteral("m1"), 100);
        first.stanzaId = QStringLiteral("s1");
        waitTask(db.upsertMessageAndBump(first, 1));
        ChatMessage own = msg(kPeer, QStringLiteral("o1"), 150, QStringLiteral("out"), true);
        own.deliveryStatus = 0;
        waitTask(db.storeOutgoing(own));

        QList<StoreChange> changes;
        connect(&db, &ChatDatabase::committed, this,
                [&](const StoreChange &c) { changes.append(c); });
        const IncomingCopy copy = copyOf(originId, stanzaId, body, 200, outgoing);
        const StoredIncoming result = waitTask(
            db.storeIncoming(copy, [copy](const IncomingMatch &m) { return decide(copy, m); }));

        QTEST(result.known, "known");
        QTEST(result.stored.has_value(), "stored");
        QTEST(int(waitTask(db.messageCount(kPeer))), "rows");
        QTEST(waitTask(db.getByStanzaId(QStringLiteral("s1")))
                  .value_or(*waitTask(db.getByLocalId(QStringLiteral("m1"))))
                  .body,
              "bodyOfM1");
        QTEST(int(waitTask(db.getSession(kPeer))->unreadCount), "unread");
        if (!result.stored) {
            QVERIFY(changes.isEmpty());
            return;
        }
        // The row and its conversation commit together, in one notice.
        QCOMPARE(changes.size(), 1);
        QVERIFY(changes.first().sessions);
        QCOMPARE(changes.first().messageJids, QSet<QString> {kPeer});
        const MessageScope scope {kPeer, result.stored->isOutgoing, result.stored->fromJid};
        const auto row = waitTask(db.getByLocalId(result.stored->localId, scope));
        QVERIFY(row);
        QCOMPARE(row->id, result.stored->id);
        QCOMPARE(row->body, body);
        QCOMPARE(waitTask(db.getSession(kPeer))->lastActivityAt,
                 std::max<qint64>(150, result.stored->timestamp));
    }

    // A deletion marker drops what it covers, still telling whether the copy was known.
    void incomingCopyUnderDeletionMarker()
    {
        StoreFixture f;
        ChatDatabase &db = f.open();
        ChatMessage first = msg(kPeer, QStringLiteral("m1"), 100);
        waitTask(db.upsertMessageAndBump(first, 0));
        waitTask(db.markConversationDeleted(kPeer, 300, std::nullopt));
        bool decided = false;
        auto decideOnce = [&decided](const IncomingCopy &c) {
            return [&decided, c](const IncomingMatch &m) {
                decided = true;
                return decide(c, m);
            };
        };
        const IncomingCopy old = copyOf(QStringLiteral("m1"), {}, QStringLiteral("hi"), 200);
        QVERIFY(waitTask(db.storeIncoming(old, decideOnce(old))).known);
        QVERIFY(!decided);
        const IncomingCopy late = copyOf(QStringLiteral("m5"), {}, QStringLiteral("yo"), 400);
        const StoredIncoming stored = waitTask(db.storeIncoming(late, decideOnce(late)));
        QVERIFY(decided);
        QVERIFY(stored.stored);
        // A newer message lifts the marker.
        QVERIFY(!waitTask(db.isConversationDeleted(kPeer)));
    }

    // A failed transaction stores nothing, and the operation says so.
    void incomingCopyRollsBack()
    {
        StoreFixture f;
        bool fail = false;
        f.options.beforeCommitForTest = [&] {
            if (fail)
                throw StoreError(QStringLiteral("disk full"));
        };
        ChatDatabase &db = f.open();
        fail = true;
        const IncomingCopy copy = copyOf(QStringLiteral("m1"), {}, QStringLiteral("hi"), 100);
        QVERIFY_THROWS_EXCEPTION(StoreError,
                                 waitTask(db.storeIncoming(copy, [copy](const IncomingMatch &m) {
                                     return decide(copy, m);
                                 })));
        fail = false;
        QCOMPARE(waitTask(db.messageCount(kPeer)), 0);
        QVERIFY(!waitTask(db.getSession(kPeer)));
    }

    // An own message lifts the conversation's deletion marker and is stored (queued) with its
    // conversation; the write serial tells whether anything was written since.
    void outgoingLiftsMarkerAndStoresRow()
    {
        StoreFixture f;
        ChatDatabase &db = f.open();
        waitTask(db.markConversationDeleted(kPeer, 50, std::nullopt));
        ChatMessage m = msg(kPeer + "/phone", QStringLiteral("o1"), 100, "out", true);
        m.deliveryStatus = 0;
        const StoredOutgoing first = waitTask(db.storeOutgoing(m));
        QVERIFY(first.wasDeleted);
        QVERIFY(!waitTask(db.isConversationDeleted(kPeer)));
        QCOMPARE(m.chatJid, kPeer);
        QVERIFY(m.id > 0);
        QCOMPARE(first.writeSerial, db.writeSerial());
        const auto row = waitTask(db.getByLocalId(QStringLiteral("o1")));
        QVERIFY(row);
        QCOMPARE(row->deliveryStatus, 0);
        QCOMPARE(row->id, m.id);
        const auto session = waitTask(db.getSession(kPeer));
        QVERIFY(session);
        QCOMPARE(session->lastActivityAt, qint64(100));
        QCOMPARE(session->unreadCount, 0);

        ChatMessage next = msg(kPeer, QStringLiteral("o2"), 110, "again", true);
        const StoredOutgoing second = waitTask(db.storeOutgoing(next));
        QVERIFY(!second.wasDeleted);
        QVERIFY(second.writeSerial > first.writeSerial);
        waitTask(db.setSessionRead(kPeer));
        QVERIFY(db.writeSerial() > second.writeSerial);

        // Durable: a fresh store on the same file has both rows.
        f.reopen();
        QCOMPARE(waitTask(f.db->messageCount(kPeer)), 2);
    }

    // Side-file changes issued one after the other, none awaited, apply in that order; each
    // completes once saved, and a fresh store reads what the last one left.
    void sideFileChangesApplyInCallOrder()
    {
        StoreFixture f;
        ChatDatabase &db = f.open();
        waitTask(db.markPendingPeerDelivery(QStringLiteral("warm"), kPeer));
        auto mark = db.markPendingPeerDelivery(QStringLiteral("a"), kPeer);
        auto seen = db.isPendingPeerDelivery(QStringLiteral("a"));
        auto clear = db.clearPendingPeerDelivery(QStringLiteral("a"));
        auto gone = db.isPendingPeerDelivery(QStringLiteral("a"));
        auto cursor = db.setLastFullMamSyncAt(42);
        QVERIFY(waitTask(std::move(seen)));
        QVERIFY(!waitTask(std::move(gone)));
        waitTask(std::move(mark));
        waitTask(std::move(clear));
        waitTask(std::move(cursor));
        QFile file(db.uiFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(),
                 QByteArray(R"({"pendingPeerDelivery":{"warm":"p@x"},"lastFullMamSyncAt":42})"));
        file.close();
        f.reopen();
        QCOMPARE(waitTask(f.db->lastFullMamSyncAt()), std::optional<qint64>(42));
        QCOMPARE(waitTask(f.db->pendingPeerDeliveryIds(kPeer)), QStringList {"warm"});
    }

    // A malformed marker fails every read of it, whether the content was in memory already or
    // not, and leaves the other entries readable.
    void malformedMarkerFailsEachRead()
    {
        StoreFixture f;
        ChatDatabase &db = f.open();
        {
            QFile file(db.uiFile());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(R"({"lastFullMamSyncAt":7,"deletedConversations":{"p@x":{"at":"x"}}})");
        }
        QVERIFY_THROWS_EXCEPTION(StoreError, waitTask(db.isConversationDeleted(kPeer)));
        QCOMPARE(waitTask(db.lastFullMamSyncAt()), std::optional<qint64>(7));
        QVERIFY_THROWS_EXCEPTION(StoreError, waitTask(db.isConversationDeleted(kPeer)));
        QCOMPARE(waitTask(db.lastFullMamSyncAt()), std::optional<qint64>(7));
        ChatMessage m = msg(kPeer, QStringLiteral("o1"), 100, "out", true);
        QVERIFY_THROWS_EXCEPTION(StoreError, waitTask(db.storeOutgoing(m)));
        QCOMPARE(waitTask(db.messageCount(kPeer)), 0);
    }
};

QTEST_GUILESS_MAIN(TestStoreOneStep)
#include "tst_store_one_step.moc"
