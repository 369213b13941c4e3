/*
 * Checks the message store of a chat program from outside: it writes through ChatDatabase and
 * compares what the read calls, change signals and watches give back. The tests get their database
 * from a StoreFixture, write with single upserts or with archive batches, then read messages,
 * sessions and search results. Calls that return a task go through waitTask, so a write has
 * finished before the next step reads. The across-chats search tests on generated histories
 * compare the store with a plain in-memory scan of the same rows. Order is part of what is
 * checked: message lists come newest first, and conversation lists follow the order of their hits.
 */
#include "store_fixture.h"

using namespace morvex;
using namespace morvex::test;

// Lets a list of messages travel inside a QVariant, which the data table columns and the arguments
// recorded by QSignalSpy rely on.
Q_DECLARE_METATYPE(QList<morvex::ChatMessage>)

namespace {
// Keeps the order of the rows, so comparing the result also checks sorting and duplicates, not
// just which messages were found.
QStringList ids(const QList<ChatMessage> &rows)
{
    QStringList out;
    for (const ChatMessage &m : rows)
        out << m.localId;
    return out;
}

// The conversations a search across all chats must give, read plainly from rows in stored
// order: body hits first, then forwarded text, then attachment URLs, each in order of first hit.
QStringList plainAcrossChats(const QList<ChatMessage> &rows, const QString &query)
{
    // Trimmed as the store does it, so surrounding blanks in a query don't count. A blank query
    // must not be passed in: an empty needle is contained in every text, while the store gives no
    // hits for it.
    const QString needle = query.trimmed();
    // An unset column is no hit; a set one is compared without regard to case.
    auto has = [&](const std::optional<QString> &text) {
        return text && text->contains(needle, Qt::CaseInsensitive);
    };
    QStringList expected;
    // Whole passes over the rows, not one pass testing three columns: a body hit in the last row
    // must still come before a forwarded-text hit in the first.
    for (int pass = 0; pass < 3; ++pass)
        for (const ChatMessage &m : rows) {
            const bool hit = pass == 0 ? has(m.body)
                : pass == 1            ? has(m.forwardBody)
                                       : has(m.attachmentUrl);
            // A conversation keeps the place of its first hit; later hits, also those of later
            // passes, change nothing.
            if (hit && !expected.contains(m.chatJid))
                expected.append(m.chatJid);
        }
    return expected;
}
} // namespace

// Qt Test runs the private slots one by one and pairs a slot with the one of the same name plus
// "_data", so both must be renamed together. The tests build their own fixture and share no state
// through the class.
class TestChatMessages : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void replaceByLocalIdAndPreviewFollows()
    {
        StoreFixture f;
        ChatDatabase &db = f.open();
        // The sender address carries a resource ("/phone"); the store must file the message under
        // the bare "p@x".
        ChatMessage m = msg("p@x/phone", "m1", 10, "first");
        // upsertMessage writes back into its argument: after the wait, m holds the normalized
        // chatJid and the row id that the checks below use. The object therefore has to be a named
        // variable that outlives the call.
        waitTask(db.upsertMessage(m));
        QCOMPARE(m.chatJid, QStringLiteral("p@x"));
        const qint64 id = m.id;
        ChatMessage edit = msg("p@x", "m1", 10, "edited");
        edit.isEdited = true;
        waitTask(db.upsertMessage(edit));
        // The same id shows that the edit replaced the row in place and didn't insert a second
        // one.
        QCOMPARE(edit.id, id);
        const auto rows = waitTask(db.getMessages(QStringLiteral("p@x"), 10));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].body, QStringLiteral("edited"));
        const auto s = waitTask(db.getSession(QStringLiteral("p@x")));
        QCOMPARE(*s->lastMessage, QStringLiteral("edited"));
        // With no name given, the session shows the part of the address before the "@".
        QCOMPARE(*s->displayName, QStringLiteral("p"));
        QCOMPARE(s->lastActivityAt, 10);

        // An incoming copy whose stanza id is a stored row's local id updates that row.
        ChatMessage copy = msg("p@x", "other", 10, "edited");
        copy.stanzaId = QStringLiteral("m1");
        waitTask(db.upsertMessage(copy));
        QCOMPARE(copy.id, id);
        // And one whose local id is a stored row's stanza id.
        ChatMessage viaStanza = msg("p@x", "m1", 10, "edited");
        waitTask(db.upsertMessage(viaStanza));
        QCOMPARE(viaStanza.id, id);
        // Four upserts under two local ids have left one row, as they all matched through one id
        // column or the other.
        QCOMPARE(waitTask(db.messageCount(QStringLiteral("p@x"))), 1);
    }

    // A server id another conversation's row holds is never taken: a new row gets none, a
    // stored one keeps the id it had; live and archive writes alike.
    void serverIdOfAnotherConversationIsNotTaken_data()
    {
        QTest::addColumn<bool>("archive");
        QTest::newRow("live") << false;
        QTest::newRow("archive batch") << true;
    }
    void serverIdOfAnotherConversationIsNotTaken()
    {
        QFETCH(bool, archive);
        StoreFixture f;
        ChatDatabase &db = f.open();
        // c@x is the first to hold S1, so both later claims on it from p@x have to fail.
        ChatMessage carol = msg("c@x", "c1", 10, "carol's");
        carol.stanzaId = QStringLiteral("S1");
        waitTask(db.upsertMessage(carol));
        ChatMessage stored = msg("p@x", "p1", 20, "peer's");
        stored.stanzaId = QStringLiteral("P1");
        waitTask(db.upsertMessage(stored));

        // A new row that claims a taken id is still stored; it just loses the id. The stored row
        // p1 has P1 to fall back on, so the two cases end differently.
        ChatMessage fresh = msg("p@x", "p2", 30, "new");
        fresh.stanzaId = QStringLiteral("S1");
        ChatMessage again = msg("p@x", "p1", 20, "peer's, again");
        again.stanzaId = QStringLiteral("S1");
        if (archive) {
            // The second member of a batch item is the number of unread messages to add; zero
            // leaves the count alone.
            waitTask(db.upsertArchiveBatch({{fresh, 0}, {again, 0}}));
        } else {
            waitTask(db.upsertMessage(fresh));
            waitTask(db.upsertMessage(again));
        }
        QVERIFY(!waitTask(db.getByLocalId(QStringLiteral("p2")))->stanzaId);
        QCOMPARE(*waitTask(db.getByLocalId(QStringLiteral("p1")))->stanzaId, QStringLiteral("P1"));
        QCOMPARE(waitTask(db.getByStanzaId(QStringLiteral("S1")))->chatJid, QStringLiteral("c@x"));
        // Its own id stays its own.
        ChatMessage same = msg("c@x", "c1", 10, "carol's, edited");
        same.stanzaId = QStringLiteral("S1");
        waitTask(db.upsertMessage(same));
        QCOMPARE(*waitTask(db.getByLocalId(QStringLiteral("c1")))->stanzaId, QStringLiteral("S1"));
    }

    // An archive batch finds the rows its messages match as single writes do: through either
    // id column, within its own direction, including rows written earlier in the same batch and
    // ids with characters outside plain text.
    void archiveBatchFindsWhatItMatches_data()
    {
        QTest::addColumn<QList<ChatMessage>>("stored");
        QTest::addColumn<QList<ChatMessage>>("batch");
        QTest::addColumn<QStringList>("bodies"); // of p@x, newest first, after the batch
        // Takes the message by value, so a temporary from msg() can be given a server id in the
        // middle of a table row.
        auto with = [](ChatMessage m, const char *stanza) {
            m.stanzaId = QString::fromLatin1(stanza);
            return m;
        };
        // A line break and the control character U+0001, which must survive whatever form the
        // batch gives the ids for its lookup.
        const QString odd = QStringLiteral("a\nb\x01");
        // Half of a surrogate pair is a legal QString but has no valid UTF-8 form. A lookup that
        // converted the id with replacement characters would no longer match the stored row.
        const QString surrogate = QString(QChar(0xD800)) + QStringLiteral("x");
        ChatMessage retracted = msg("p@x", "r", 10, "");
        retracted.isRetracted = true;
        QTest::newRow("new ids") << QList<ChatMessage> {msg("p@x", "old", 10, "old")}
                                 << QList<ChatMessage> {msg("p@x", "fresh", 20, "fresh")}
                                 << QStringList {"fresh", "old"};
        // Both messages are new to the store, so the second can match only the row the first one
        // has just written; the later text wins.
        QTest::newRow("repeated in the batch")
            << QList<ChatMessage> {}
            << QList<ChatMessage> {msg("p@x", "p1", 10, "one"), msg("p@x", "p1", 10, "two")}
            << QStringList {"two"};
        QTest::newRow("local id a stored server id")
            << QList<ChatMessage> {with(msg("p@x", "a", 10, "old"), "S")}
            << QList<ChatMessage> {msg("p@x", "S", 10, "new")} << QStringList {"new"};
        QTest::newRow("server id a stored local id")
            << QList<ChatMessage> {msg("p@x", "L", 10, "old")}
            << QList<ChatMessage> {with(msg("p@x", "x", 10, "new"), "L")} << QStringList {"new"};
        // As above, but through the other column: the first message leaves a row with server id K,
        // and the second one's local id K must find it.
        QTest::newRow("other column, earlier in the batch")
            << QList<ChatMessage> {}
            << QList<ChatMessage> {with(msg("p@x", "k1", 10, "first"), "K"),
                                   msg("p@x", "K", 10, "second")}
            << QStringList {"second"};
        QTest::newRow("control characters")
            << QList<ChatMessage> {msg("p@x", odd, 10, "old")}
            << QList<ChatMessage> {msg("p@x", odd, 10, "new")} << QStringList {"new"};
        QTest::newRow("lone surrogate")
            << QList<ChatMessage> {msg("p@x", surrogate, 10, "old")}
            << QList<ChatMessage> {msg("p@x", surrogate, 10, "new")} << QStringList {"new"};
        // Same conversation and same local id, but the fifth argument of msg() makes the second
        // message an outgoing one. Direction is part of the match, so two rows remain.
        QTest::newRow("other direction") << QList<ChatMessage> {msg("p@x", "m", 10, "theirs")}
                                         << QList<ChatMessage> {msg("p@x", "m", 20, "mine", true)}
                                         << QStringList {"mine", "theirs"};
        // The expected list is empty because getMessages leaves out retracted rows; "back" would
        // show up here if the batch had revived the row.
        QTest::newRow("retracted stays")
            << QList<ChatMessage> {retracted} << QList<ChatMessage> {msg("p@x", "r", 10, "back")}
            << QStringList {};
    }
    void archiveBatchFindsWhatItMatches()
    {
        QFETCH(QList<ChatMessage>, stored);
        QFETCH(QList<ChatMessage>, batch);
        QFETCH(QStringList, bodies);
        StoreFixture f;
        ChatDatabase &db = f.open();
        // The starting rows go in one at a time, so what follows tests the batch's matching
        // against rows written by the other path.
        for (const ChatMessage &m : std::as_const(stored))
            store(db, m);
        QList<ArchiveUpsert> items;
        for (const ChatMessage &m : std::as_const(batch))
            items.append({m, 0});
        waitTask(db.upsertArchiveBatch(items));
        QStringList got;
        for (const ChatMessage &m : waitTask(db.getMessages(QStringLiteral("p@x"), 10)))
            got << m.body;
        QCOMPARE(got, bodies);
    }

    // The message keeps its whole text; the conversation list gets its start.
    void longBodyKeepsItsTextThePreviewIsBounded()
    {
        StoreFixture f;
        ChatDatabase &db = f.open();
        // The two leading blanks tell the order of the steps: trimming before cutting gives 200
        // letters, while cutting at 200 first would leave 198.
        const QString body = QStringLiteral("  ") + QString(10'000, QLatin1Char('w'));
        ChatMessage m = msg("p@x", "long", 10, body);
        waitTask(db.upsertMessage(m));
        QCOMPARE(waitTask(db.getByLocalId(QStringLiteral("long")))->body, body);
        QCOMPARE(*waitTask(db.getSession(QStringLiteral("p@x")))->lastMessage,
                 QString(200, QLatin1Char('w')));
    }

    // Matching by id is bound to conversation and direction. Without that, a peer could replace
    // the user's own text by sending a message with an id it has seen.
    void peerCannotOverwriteOwnMessage()
    {
        StoreFixture f;
        ChatDatabase &db = f.open();
        ChatMessage own = msg("p@x", "uuid-1", 10, "my words", true);
        own.stanzaId = QStringLiteral("srv-9");
        waitTask(db.upsertMessage(own));
        // The peer reuses the id of our message, and another contact reuses it too.
        ChatMessage forged = msg("p@x", "uuid-1", 11, "forged");
        waitTask(db.upsertMessage(forged));
        // Here the server id is the reused one, and the message comes from another conversation.
        ChatMessage elsewhere = msg("q@x", "other", 12, "forged too");
        elsewhere.stanzaId = QStringLiteral("srv-9");
        waitTask(db.upsertMessage(elsewhere));
        QVERIFY(forged.id != own.id && elsewhere.id != own.id);
        // Two rows now have the local id uuid-1; the scope, with its conversation and the outgoing
        // flag set to true, picks the own one.
        const auto mine = waitTask(db.getByLocalId(
            QStringLiteral("uuid-1"), MessageScope {QStringLiteral("p@x"), true, "me@x"}));
        QVERIFY(mine);
        QCOMPARE(mine->body, QStringLiteral("my words"));
        QCOMPARE(mine->id, own.id);
        // Unscoped lookups give the first stored row.
        QCOMPARE(waitTask(db.getByLocalId(QStringLiteral("uuid-1")))->id, own.id);
        QCOMPARE(waitTask(db.getByStanzaId(QStringLiteral("srv-9")))->id, own.id);
    }

    // A marker remembers up to which time a conversation was deleted. It keeps old messages from
    // coming back, and a newer live message lifts it.
    void deletionMarkerRules()
    {
        StoreFixture f;
        ChatDatabase &db = f.open();
        waitTask(db.markConversationDeleted(QStringLiteral("p@x"), 100, std::nullopt));
        // The limit is inclusive: a message stamped 100, the very time of the marker, is dropped.
        store(db, msg("p@x", "old", 100, "old"));
        QCOMPARE(waitTask(db.messageCount(QStringLiteral("p@x"))), 0);
        store(db, msg("p@x", "arch", 150, "archived"), true); // archive never clears the marker
        QVERIFY(waitTask(db.isConversationDeleted(QStringLiteral("p@x"))));
        store(db, msg("p@x", "new", 200, "new"));
        QVERIFY(!waitTask(db.isConversationDeleted(QStringLiteral("p@x"))));
        QCOMPARE(*waitTask(db.getSession(QStringLiteral("p@x")))->lastMessage,
                 QStringLiteral("new"));

        // No row for an empty message.
        ChatMessage empty = msg("e@x", "e1", 5, "  ");
        waitTask(db.upsertMessage(empty));
        QVERIFY(!waitTask(db.getSession(QStringLiteral("e@x"))));
    }

    void archiveIngestOlderThanActivityLeavesSession()
    {
        StoreFixture f;
        ChatDatabase &db = f.open();
        // Creates the conversation without a message, so the archive writes below meet a session
        // that has an activity time but no preview.
        waitTask(
            db.setSessionPresence(QStringLiteral("p@x"), true, false, {}, {}, {}, false, {}, {}));
        const auto before = waitTask(db.getSession(QStringLiteral("p@x")));
        store(db, msg("p@x", "a1", 1000, "old archive"), true);
        waitTask(db.upsertArchiveBatch({ArchiveUpsert {msg("p@x", "a2", 1001, "batch"), 0}}));
        const auto after = waitTask(db.getSession(QStringLiteral("p@x")));
        QCOMPARE(after->lastActivityAt, before->lastActivityAt);
        // The two archived messages are stored and counted, yet they are history: they must not
        // become the preview or move the conversation in the list.
        QVERIFY(!after->lastMessage);
        QCOMPARE(waitTask(db.messageCount(QStringLiteral("p@x"))), 2);
        // With unread increments only the count rises.
        waitTask(db.upsertArchiveBatch({ArchiveUpsert {msg("p@x", "a3", 1002, "batch"), 1}}));
        QCOMPARE(waitTask(db.getSession(QStringLiteral("p@x")))->unreadCount, 1);
        QVERIFY(!waitTask(db.getSession(QStringLiteral("p@x")))->lastMessage);
    }

    void retractedPreviewAndActivity()
    {
        StoreFixture f;
        ChatDatabase &db = f.open();
        store(db, msg("p@x", "m1", 10, "one"));
        ChatMessage two = msg("p@x", "m2", 20, "two");
        waitTask(db.upsertMessage(two));
        // Retracting changes only this object; the upsert that follows brings it to the stored
        // row.
        two.retract();
        waitTask(db.upsertMessage(two));
        auto s = waitTask(db.getSession(QStringLiteral("p@x")));
        // The preview falls back to the newest message still standing, while the activity time
        // stays at 20 and doesn't return to 10, so a retraction doesn't reorder the conversations.
        QCOMPARE(*s->lastMessage, QStringLiteral("one"));
        QCOMPARE(s->lastActivityAt, 20);
        ChatMessage one = *waitTask(db.getByLocalId(QStringLiteral("m1")));
        one.retract();
        waitTask(db.upsertMessage(one));
        s = waitTask(db.getSession(QStringLiteral("p@x")));
        // With no message left the preview is an empty string, not an unset value; dereferencing
        // it relies on that.
        QCOMPARE(*s->lastMessage, QStringLiteral(""));
        // Retracted rows count only for the latest timestamp and hasAnyMessages.
        QCOMPARE(waitTask(db.messageCount(QStringLiteral("p@x"))), 0);
        // The two ends differ on purpose: with both rows retracted there is no oldest time, but
        // the latest is still 20.
        QVERIFY(!waitTask(db.oldestTimestamp(QStringLiteral("p@x"))));
        QCOMPARE(*waitTask(db.latestTimestamp(QStringLiteral("p@x"))), 20);
        QVERIFY(waitTask(db.hasAnyMessages()));
        QVERIFY(waitTask(db.getMessages(QStringLiteral("p@x"), 10)).isEmpty());
        QVERIFY(waitTask(db.searchChatMessages(QStringLiteral("p@x"), "one")).isEmpty());
    }

    void archiveBatchOneTransaction()
    {
        StoreFixture f;
        ChatDatabase &db = f.open();
        ChatMessage gone = msg("r@x", "ret", 5, "retracted");
        gone.retract();
        waitTask(db.upsertMessage(gone));
        // Puts the unread count just below its cap: the batch adds five, and 9997 + 5 = 10002 must
        // be held at 9999.
        waitTask(db.bumpSessionActivity(QStringLiteral("u@x"), 1, 9997));
        waitTask(db.markConversationDeleted(QStringLiteral("d@x"), 100, std::nullopt));
        auto window = db.watchMessages(QStringLiteral("p@x"));
        QSignalSpy windowSpy(window.get(), &MessagesWatch::changed);
        // Waits for the watch's first delivery, so the spy stands at one and the batch's own
        // delivery can be told apart as the second.
        QVERIFY(windowSpy.wait());

        QList<ArchiveUpsert> batch;
        for (int i = 0; i < 500; ++i)
            batch.append({msg("p@x", QStringLiteral("b%1").arg(i), 1000 + i, "text"), 0});
        // The row is already retracted. The batch must neither give it its text back nor create a
        // session for its unread increment.
        batch.append({msg("r@x", "ret", 6, "revived?"), 1});
        for (int i = 0; i < 5; ++i)
            batch.append({msg("u@x", QStringLiteral("u%1").arg(i), 10 + i, "hey"), 1});
        // Of these three just the last is kept: the first is as old as the marker and the second
        // is blank. Their increments fall away with them, so the unread count ends at 2, not 4.
        batch.append({msg("d@x", "d-old", 100, "not newer"), 1});
        batch.append({msg("d@x", "d-blank", 150, "   "), 1});
        batch.append({msg("d@x", "d-new", 200, "back"), 2});
        // Created after the setup writes, so it counts the batch's commit alone.
        QSignalSpy commits(&db, &ChatDatabase::committed);
        waitTask(db.upsertArchiveBatch(batch));
        QCOMPARE(commits.count(), 1);
        QTRY_COMPARE(windowSpy.count(), 2);
        // QTRY_COMPARE stops as soon as the count is two; the extra wait gives a surplus delivery
        // time to arrive before the count is checked again.
        QTest::qWait(20);
        QCOMPARE(windowSpy.count(), 2); // one delivery for the batch
        // The window delivers its 40 rows, however many the batch has written.
        QCOMPARE(windowSpy.last().at(0).value<QList<ChatMessage>>().size(), 40);

        QCOMPARE(waitTask(db.getByLocalId(QStringLiteral("ret")))->body, QStringLiteral(""));
        QCOMPARE(waitTask(db.getSession(QStringLiteral("r@x"))).has_value(), false);
        QCOMPARE(waitTask(db.getSession(QStringLiteral("u@x")))->unreadCount, 9999);
        const auto d = waitTask(db.getSession(QStringLiteral("d@x")));
        QVERIFY(d);
        QCOMPARE(d->unreadCount, 2);
        QCOMPARE(waitTask(db.messageCount(QStringLiteral("d@x"))), 1);
        QVERIFY(!waitTask(db.isConversationDeleted(QStringLiteral("d@x"))));
        const auto p = waitTask(db.getSession(QStringLiteral("p@x")));
        // The newest of the 500 messages is stamped 1000 + 499.
        QCOMPARE(p->lastActivityAt, 1499);
    }

    void failedBatchKeepsMarkers()
    {
        StoreFixture f;
        bool fail = false;
        // The hook is set before open() is called and captures the flag by reference, so the test
        // can switch failure on and off while the database is running.
        f.options.beforeCommitForTest = [&] {
            if (fail)
                throw StoreError(QStringLiteral("io error"));
        };
        ChatDatabase &db = f.open();
        waitTask(db.markConversationDeleted(QStringLiteral("d@x"), 100, std::nullopt));
        fail = true;
        // The error raised at commit reaches the caller through waitTask. The batch held a message
        // newer than the marker, so the check after it shows that lifting the marker is undone
        // together with the write.
        QVERIFY_THROWS_EXCEPTION(
            StoreError, waitTask(db.upsertArchiveBatch({{msg("d@x", "n", 200, "back"), 0}})));
        QVERIFY(waitTask(db.isConversationDeleted(QStringLiteral("d@x"))));
        fail = false;
        // Closing: a live message is dropped and the marker stays.
        waitTask(db.close());
        // Newer than the marker, so it would lift it if it were still written. The call has to
        // finish without an error even though the database is closed.
        ChatMessage late = msg("d@x", "late", 300, "late");
        waitTask(db.upsertMessage(late));
        f.reopen();
        QVERIFY(waitTask(f.db->isConversationDeleted(QStringLiteral("d@x"))));
    }

    // Delivery status is a plain number: 0 queued, 1 sent, 2 displayed, 3 failed. One row in each
    // state of interest shows which rows a lookup takes.
    void lookupsByState()
    {
        StoreFixture f;
        ChatDatabase &db = f.open();
        ChatMessage q0 = msg("p@x", "q0", 1, "queued", true);
        q0.deliveryStatus = 0;
        ChatMessage f3 = msg("p@x", "f3", 2, "failed", true);
        f3.deliveryStatus = 3;
        ChatMessage s2 = msg("p@x", "s2", 3, "seen", true);
        s2.deliveryStatus = 2;
        s2.stanzaId = QStringLiteral("srv-s2");
        ChatMessage in = msg("p@x", "in", 4, "incoming");
        // Pointers, because the elements of an initializer list are const and upsertMessage needs
        // to write back into its argument.
        for (ChatMessage *m : {&q0, &f3, &s2, &in})
            waitTask(db.upsertMessage(*m));
        QCOMPARE(ids(waitTask(db.getSendingMessages())), QStringList {"q0"});
        QCOMPARE(ids(waitTask(db.getFailedOutgoingForPeer(QStringLiteral("p@x/phone")))),
                 QStringList {"f3"});
        QVERIFY(waitTask(db.hasOutboundPendingForPeer(QStringLiteral("p@x/r"))));
        // p@x is a prefix of p@xy, so a lookup that compared only the start of the address would
        // wrongly find a pending message here.
        QVERIFY(!waitTask(db.hasOutboundPendingForPeer(QStringLiteral("p@xy"))));
        // The comparison is purely numeric, so the failed row (3) is included along with the
        // displayed one (2). A row gives both its ids where it has them, since a receipt may name
        // either.
        QCOMPARE(waitTask(db.outgoingReceiptIdsAtOrAbove(2)),
                 (QSet<QString> {"f3", "s2", "srv-s2"}));
        QCOMPARE(waitTask(db.findPendingOutgoing(QStringLiteral("p@x"), "queued"))->localId,
                 QStringLiteral("q0"));
        // Unlike the searches, this lookup respects case, and it passes over messages that are no
        // longer pending, such as the displayed one below.
        QVERIFY(!waitTask(db.findPendingOutgoing(QStringLiteral("p@x"), "Queued")));
        QVERIFY(!waitTask(db.findPendingOutgoing(QStringLiteral("p@x"), "seen")));

        QSignalSpy commits(&db, &ChatDatabase::committed);
        waitTask(db.markIncomingRead(QStringLiteral("p@x")));
        QCOMPARE(commits.count(), 1);
        QVERIFY(waitTask(db.getByLocalId(QStringLiteral("in")))->isRead);
        QVERIFY(!waitTask(db.getByLocalId(QStringLiteral("q0")))->isRead);
        waitTask(db.markIncomingRead(QStringLiteral("p@x")));
        QCOMPARE(commits.count(), 1); // nothing unread: no change event
    }

    void raiseOutgoingStatus_data()
    {
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<bool>("outgoing");
        QTest::addColumn<qint64>("raiseTo");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("queued to sent") << qint64(0) << true << qint64(1) << qint64(1);
        QTest::newRow("sent to displayed") << qint64(1) << true << qint64(2) << qint64(2);
        // A late "sent" notice must not undo "displayed", as notices can arrive out of order.
        QTest::newRow("never lower") << qint64(2) << true << qint64(1) << qint64(2);
        // Failed is the highest number, so a rule that never lowers the value also leaves it
        // alone.
        QTest::newRow("failed stays failed") << qint64(3) << true << qint64(1) << qint64(3);
        QTest::newRow("never an incoming row") << qint64(0) << false << qint64(1) << qint64(0);
    }

    // Own rows are raised by local id in one transaction, as raiseDeliveryStatus would, and the
    // raise is told to the conversation's watchers; the rest of the row stays as it was.
    void raiseOutgoingStatus()
    {
        QFETCH(qint64, stored);
        QFETCH(bool, outgoing);
        QFETCH(qint64, raiseTo);
        QFETCH(qint64, expected);
        StoreFixture f;
        ChatDatabase &db = f.open();
        ChatMessage m = msg("p@x", "m1", 10, "text", outgoing);
        m.deliveryStatus = stored;
        waitTask(db.upsertMessage(m));
        // This row starts at 0 and can be raised in every table row, so there is one commit to
        // inspect even where m1 stays unchanged.
        ChatMessage other = msg("q@x", "m2", 11, "other", true);
        other.deliveryStatus = 0;
        waitTask(db.upsertMessage(other));
        const auto before = waitTask(db.getByLocalId(QStringLiteral("m1")));
        QSignalSpy commits(&db, &ChatDatabase::committed);
        // The ids span two conversations and include one that isn't stored; unknown ids are
        // skipped, and the result names just the rows that were raised.
        const QStringList raised = waitTask(db.raiseOutgoingStatus(
            {QStringLiteral("m1"), QStringLiteral("m2"), QStringLiteral("none")}, raiseTo));
        const bool changed = expected != stored;
        const QStringList raisedWanted = changed ? QStringList {"m1", "m2"} : QStringList {"m2"};
        QCOMPARE(raised, raisedWanted);
        QCOMPARE(commits.count(), 1);
        const auto change = commits.at(0).at(0).value<StoreChange>();
        const QSet<QString> touched =
            changed ? QSet<QString> {"p@x", "q@x"} : QSet<QString> {"q@x"};
        QCOMPARE(change.messageJids, touched);
        ChatMessage after = *waitTask(db.getByLocalId(QStringLiteral("m1")));
        QCOMPARE(after.deliveryStatus, expected);
        // With the status put back, comparing whole messages proves that no other field was
        // touched.
        after.deliveryStatus = before->deliveryStatus;
        QCOMPARE(after, *before);
        QCOMPARE(waitTask(db.getByLocalId(QStringLiteral("m2")))->deliveryStatus, raiseTo);
    }

    void messagesAroundWindow_data()
    {
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("olderExhausted");
        // Messages are stamped 1000 to 100000. Around 50 the window runs from 86 down to 26: 36
        // newer ones, the anchor and 24 older ones, 61 in all.
        QTest::newRow("middle") << 50 << 61 << false;
        // Around 10 it runs from 46 down to 1. Only nine older messages exist where 24 would fit,
        // which is how the window knows that the older side is exhausted.
        QTest::newRow("near start") << 10 << 46 << true;
    }
    void messagesAroundWindow()
    {
        QFETCH(int, anchor);
        QFETCH(int, size);
        QFETCH(bool, olderExhausted);
        StoreFixture f;
        ChatDatabase &db = f.open();
        QList<ArchiveUpsert> batch;
        for (int i = 1; i <= 100; ++i)
            batch.append({msg("p@x", QStringLiteral("m%1").arg(i), i * 1000, "x"), 0});
        waitTask(db.upsertArchiveBatch(batch));
        const MessagesAround w = waitTask(db.messagesAround(QStringLiteral("p@x"), anchor * 1000));
        QCOMPARE(w.messages.size(), size);
        QCOMPARE(w.olderExhausted, olderExhausted);
        for (int i = 1; i < w.messages.size(); ++i)
            QVERIFY(w.messages[i - 1].timestamp > w.messages[i].timestamp);
        // The first entry is the newest, 36 messages after the anchor unless the history ends
        // sooner.
        QCOMPARE(w.messages.first().timestamp, qint64(std::min(anchor + 36, 100)) * 1000);
    }

    void windowCapsEqualTimes()
    {
        StoreFixture f;
        ChatDatabase &db = f.open();
        QList<ArchiveUpsert> batch;
        for (int i = 0; i < 20; ++i)
            batch.append({msg("p@x", QStringLiteral("e%1").arg(i), 500, "x"), 0});
        waitTask(db.upsertArchiveBatch(batch));
        const MessagesAround w = waitTask(db.messagesAround(QStringLiteral("p@x"), 500));
        // Time alone can't bound a window in which 20 messages share one timestamp, so their
        // number is capped at 16. The older side counts as exhausted because no row is earlier
        // than 500.
        QCOMPARE(w.messages.size(), 16);
        QVERIFY(w.olderExhausted);
        // A conversation without messages gives an empty window that has nothing older, so a
        // caller doesn't keep asking for more.
        const MessagesAround none = waitTask(db.messagesAround(QStringLiteral("q@x"), 500));
        QVERIFY(none.messages.isEmpty() && none.olderExhausted);
    }

    void pagingWithTiesReturnsEachOnce()
    {
        StoreFixture f;
        ChatDatabase &db = f.open();
        QList<ArchiveUpsert> batch;
        // The page size of 40 isn't a multiple of 7, so pages end in the middle of a run: the
        // newest time has 3 messages, then come five runs of 7 and 2 of the next. A cursor holding
        // only the time would skip or repeat the other 5.
        for (int i = 0; i < 500; ++i) // runs of up to 7 messages per second
            batch.append({msg("p@x", QStringLiteral("m%1").arg(i), 1000 * (i / 7), "x"), 0});
        waitTask(db.upsertArchiveBatch(batch));
        QList<ChatMessage> page = waitTask(db.getMessages(QStringLiteral("p@x"), 40));
        QSet<QString> seen;
        int total = 0;
        while (!page.isEmpty()) {
            for (const ChatMessage &m : page) {
                QVERIFY2(!seen.contains(m.localId), qPrintable(m.localId));
                seen.insert(m.localId);
                ++total;
            }
            // The last message of a page is its oldest, and it serves as the cursor as a whole.
            // The loop ends with the empty page after the thirteenth.
            page = waitTask(db.getMessagesBefore(QStringLiteral("p@x"), page.last(), 40));
        }
        QCOMPARE(total, 500);
        // Strict time bounds remain available.
        const auto before = waitTask(
            db.getMessagesBefore(QStringLiteral("p@x"), MessageKey::beforeAllAt(1000), 100));
        QCOMPARE(before.size(), 7);
        // Both bounds shut out their own timestamp: with 0 and 2000 excluded, the seven messages
        // at 1000 remain.
        const auto between = waitTask(db.getMessagesBetween(
            QStringLiteral("p@x"), MessageKey::afterAllAt(0), MessageKey::beforeAllAt(2000)));
        QCOMPARE(between.size(), 7);
    }

    void search_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("cyrillic fold") << "привет" << QStringList {"ru"};
        QTest::newRow("cyrillic short") << "пР" << QStringList {"ru"};
        // Newest first, and a message whose body and forwarded text both match is listed once.
        QTest::newRow("latin fold") << "HELLO" << QStringList {"fwd", "en"};
        // The stored "5000 items" would also match if the percent sign acted as a wildcard; "acb"
        // plays the same part for the underscore below.
        QTest::newRow("percent literal") << "50%" << QStringList {"pct"};
        QTest::newRow("underscore literal") << "a_b" << QStringList {"und"};
        // Quotation marks in the query must be taken as text and not as search syntax.
        QTest::newRow("quote") << "say \"hi\"" << QStringList {"quote"};
        QTest::newRow("blank") << "   " << QStringList {};
        // Searching within one chat looks at body and forwarded text; attachment URLs count only
        // in the search across chats.
        QTest::newRow("url not searched here") << "example.org" << QStringList {};
    }
    void search()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        StoreFixture f;
        ChatDatabase &db = f.open();
        store(db, msg("p@x", "ru", 1, QString::fromUtf8("Привет, мир")));
        store(db, msg("p@x", "en", 2, "well hello there"));
        ChatMessage fwd = msg("p@x", "fwd", 3, "hello");
        fwd.forwardBody = QStringLiteral("hello inside");
        waitTask(db.upsertMessage(fwd));
        store(db, msg("p@x", "pct", 4, "50% off"));
        store(db, msg("p@x", "500", 5, "5000 items"));
        store(db, msg("p@x", "und", 6, "a_b"));
        store(db, msg("p@x", "acb", 7, "acb"));
        store(db, msg("p@x", "quote", 8, "they say \"hi\" often"));
        ChatMessage file = msg("p@x", "file", 9, "");
        file.attachmentUrl = QStringLiteral("https://example.org/doc.pdf");
        waitTask(db.upsertMessage(file));
        // The same word in another conversation, which must stay out of the results for p@x.
        store(db, msg("q@x", "other", 10, "Привет"));
        QCOMPARE(ids(waitTask(db.searchChatMessages(QStringLiteral("p@x"), query))), expected);
    }

    void searchLimitsAndAcrossChats()
    {
        StoreFixture f;
        ChatDatabase &db = f.open();
        QList<ArchiveUpsert> batch;
        for (int i = 0; i < 60; ++i)
            batch.append({msg("p@x", QStringLiteral("m%1").arg(i), i, "match me"), 0});
        ChatMessage fileOnly = msg("file@x", "f", 100, "");
        fileOnly.attachmentUrl = QStringLiteral("https://h/MATCH.png");
        batch.append({fileOnly, 0});
        ChatMessage fwdOnly = msg("fwd@x", "w", 101, "comment");
        fwdOnly.forwardBody = QStringLiteral("match");
        batch.append({fwdOnly, 0});
        batch.append({msg("late@x", "l", 102, "MATCH"), 0});
        waitTask(db.upsertArchiveBatch(batch));
        // The blanks around the query must be trimmed, as no body has a blank before "match". Of
        // 60 hits the newest 40 come back.
        const auto hits = waitTask(db.searchChatMessages(QStringLiteral("p@x"), " match "));
        QCOMPARE(hits.size(), 40);
        QCOMPARE(hits.first().localId, QStringLiteral("m59"));
        // The kind of hit outranks age: late@x was stored last but matches in its body, so it
        // precedes the forwarded text and the attachment URL.
        QCOMPARE(waitTask(db.chatJidsMatchingQuery(QStringLiteral("match"))),
                 (QStringList {"p@x", "late@x", "fwd@x", "file@x"}));
        // An empty query gives nothing, although an empty string is contained in every text.
        QVERIFY(waitTask(db.chatJidsMatchingQuery(QString())).isEmpty());
        QCOMPARE(waitTask(db.chatJidsMatchingQuery(QStringLiteral("ma"))).size(), 4);
    }

    // A history large enough that searches leave their first strategy (reading the newest or
    // oldest rows) for the full-text index, checked against a plain reading of the same data.
    void searchLargeHistory_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("common") << "COMMON";
        QTest::newRow("rare, old rows only") << "rareword";
        QTest::newRow("short, old rows only") << "zq";
        QTest::newRow("short, common") << "co";
        QTest::newRow("phrase") << "filler rareword";
        QTest::newRow("absent") << "xyzzy";
        QTest::newRow("cyrillic fold") << QString::fromUtf8("ПРИВЕТ");
    }
    void searchLargeHistory()
    {
        QFETCH(QString, query);
        StoreFixture f;
        ChatDatabase &db = f.open();
        QList<ArchiveUpsert> batch;
        // Returns a reference into the batch so a caller can set one more field on the spot. It
        // mustn't be kept past the next add(), whose append may move the elements. The batch size
        // at the time of the call makes the local ids unique.
        auto add = [&](const QString &chat, qint64 ts, const QString &body) -> ChatMessage & {
            batch.append({msg(chat, QStringLiteral("m%1").arg(batch.size()), ts, body), 0});
            return batch.last().message;
        };
        add("file@x", 5, "a file").attachmentUrl = QStringLiteral("https://h/Common.png");
        add("fwd@x", 6, "look").forwardBody = QStringLiteral("common inside");
        // Its body matches "common", so a search that forgot to leave out retracted rows would
        // list this conversation.
        add("gone@x", 7, "common").isRetracted = true;
        // The first hit of deep@x lies past the rows read per conversation.
        for (int i = 0; i < 200; ++i)
            add("deep@x", 10 + i, i == 150 ? "so common" : "other");
        // Equal timestamps in pairs; only the oldest rows hold the rare words.
        for (int i = 0; i < 10500; ++i)
            add("big@x", 1000 + i / 2,
                QStringLiteral("common filler ") + (i < 30 ? "rareword zq" : "") +
                    (i % 7 == 0 ? QString::fromUtf8(" привет") : QString()));
        add("none@x", 9000, "nothing");
        waitTask(db.upsertArchiveBatch(batch));

        const QString needle = query.trimmed();
        auto has = [&](const std::optional<QString> &text) {
            return text && text->contains(needle, Qt::CaseInsensitive);
        };
        // Stored order is batch order here.
        QList<ChatMessage> rows;
        // Retracted rows are left out of the plain reading, as the store must never report them.
        for (const ArchiveUpsert &item : std::as_const(batch))
            if (!item.message.isRetracted)
                rows.append(item.message);
        QList<ChatMessage> inBig;
        // Prepending puts later rows first, and the stable sort by time keeps that order among
        // equals: the last two rows of big@x share time 6249, and the one stored last must lead.
        for (const ChatMessage &m : std::as_const(rows))
            if (m.chatJid == QLatin1String("big@x") && (has(m.body) || has(m.forwardBody)))
                inBig.prepend(m);
        std::stable_sort(inBig.begin(), inBig.end(),
                         [](const auto &a, const auto &b) { return a.timestamp > b.timestamp; });
        // With fewer than 40 hits, mid() gives what there is: 30 for "rareword", none for the
        // absent word.
        QCOMPARE(ids(waitTask(db.searchChatMessages(QStringLiteral("big@x"), query))),
                 ids(inBig.mid(0, 40)));

        QCOMPARE(waitTask(db.chatJidsMatchingQuery(query)), plainAcrossChats(rows, query));
    }

    // A needle common enough that the search stops walking the index early and reads the other
    // conversations' own rows, with conversations whose first hit lies past the rows read for
    // each and more conversations than the reading budget covers.
    void acrossChatsPastTheIndexWalk_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("common word") << "common";
        QTest::newRow("phrase") << "COMMON FILLER";
        QTest::newRow("everywhere") << "text";
    }
    void acrossChatsPastTheIndexWalk()
    {
        QFETCH(QString, query);
        StoreFixture f;
        ChatDatabase &db = f.open();
        QList<ArchiveUpsert> batch;
        qint64 ts = 0;
        // The time rises with each call, so here stored order and time order are the same.
        auto add = [&](const QString &chat, const QString &body) -> ChatMessage & {
            batch.append({msg(chat, QStringLiteral("m%1").arg(batch.size()), ++ts, body), 0});
            return batch.last().message;
        };
        for (int i = 0; i < 2500; ++i)
            add("big@x", "common filler text");
        // The first hit is the 121st row of this conversation, while near@x below has its own at
        // the eleventh.
        for (int i = 0; i < 300; ++i)
            add("sparse@x", i == 120 ? "one common text" : "plain text");
        for (int i = 0; i < 50; ++i)
            add("near@x", i == 10 ? "common" : "plain text");
        // 350 conversations of 60 rows. Every seventh has its hit in its very last row, so 50 of
        // them must be found, in the order c0, c7, c14 and so on.
        for (int c = 0; c < 350; ++c)
            for (int i = 0; i < 60; ++i)
                add(QStringLiteral("c%1@x").arg(c),
                    (c % 7 == 0 && i == 59) ? "common" : "other text");
        add("fwdonly@x", "look").forwardBody = QStringLiteral("Common");
        // A second hit far behind the first. sparse@x must keep the place its earlier hit gave it.
        add("sparse@x", "common again");
        waitTask(db.upsertArchiveBatch(batch));

        QList<ChatMessage> rows;
        for (const ArchiveUpsert &item : std::as_const(batch))
            rows.append(item.message);
        QCOMPARE(waitTask(db.chatJidsMatchingQuery(query)), plainAcrossChats(rows, query));
    }

    // A needle absent from the first rows of nearly every conversation, so that the search
    // walks the index, and common further on, so that the walk hands over to reading the
    // conversations' own rows; some conversations have their first hit among the first rows,
    // some a little later among the walk's candidates, others only after its last one.
    void acrossChatsCommonOnlyLater_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("common later") << "common";
        QTest::newRow("one conversation") << "COMMON FILLER";
        QTest::newRow("everywhere") << "text";
        QTest::newRow("rare, in all three columns") << "LAST";
    }
    void acrossChatsCommonOnlyLater()
    {
        QFETCH(QString, query);
        StoreFixture f;
        ChatDatabase &db = f.open();
        QList<ArchiveUpsert> batch;
        qint64 ts = 0;
        auto add = [&](const QString &chat, const QString &body) -> ChatMessage & {
            batch.append({msg(chat, QStringLiteral("m%1").arg(batch.size()), ++ts, body), 0});
            return batch.last().message;
        };
        // For c divisible by 9 the hit is the fourth row; where the remainder is 4 it is the 36th.
        // The other conversations have no "common" among these forty rows.
        for (int c = 0; c < 300; ++c)
            for (int i = 0; i < 40; ++i)
                add(QStringLiteral("c%1@x").arg(c),
                    ((c % 9 == 0 && i == 3) || (c % 9 == 4 && i == 35)) ? "a common word"
                                                                         : "other text");
        // One conversation with 15000 hits in a row, which stand between the early hits above and
        // the late ones below.
        for (int i = 0; i < 15000; ++i)
            add("big@x", "common filler");
        // For "LAST" the URL hit is stored first, the forwarded text next and the bodies last; the
        // expected result has them the other way round.
        add("file@x", "a file").attachmentUrl = QStringLiteral("https://h/last.png");
        add("fwd@x", "look").forwardBody = QStringLiteral("Common at last");
        // Adds a hit to c1, c4, c7 up to c298. The 33 of these 100 that already had one, such as
        // c4, stay at their earlier place; the other 67 have their first hit here.
        for (int c = 1; c < 300; c += 3)
            add(QStringLiteral("c%1@x").arg(c), "common at last");
        waitTask(db.upsertArchiveBatch(batch));

        QList<ChatMessage> rows;
        for (const ArchiveUpsert &item : std::as_const(batch))
            rows.append(item.message);
        QCOMPARE(waitTask(db.chatJidsMatchingQuery(query)), plainAcrossChats(rows, query));
    }

    void confirmedTimestamps()
    {
        StoreFixture f;
        ChatDatabase &db = f.open();
        store(db, msg("p@x", "a", 10, "a"));
        ChatMessage push = msg("p@x", "b", 20, "b");
        // Marks the newer message as a push preview, which the calls with true as their last
        // argument don't count as confirmed.
        push.pushPreview = true;
        waitTask(db.upsertMessage(push));
        // The confirmed latest time is that of the ordinary message at 10; without the flag the
        // preview at 20 counts too.
        QCOMPARE(*waitTask(db.latestTimestamp(QStringLiteral("p@x"), true)), 10);
        QCOMPARE(*waitTask(db.latestTimestamp(QStringLiteral("p@x"))), 20);
        QCOMPARE(*waitTask(db.globalLatestTimestamp(true)), 10);
        QCOMPARE(*waitTask(db.oldestTimestamp(QStringLiteral("p@x"))), 10);
        // A conversation without messages gives an unset value, not zero, so callers must test it
        // before dereferencing.
        QVERIFY(!waitTask(db.latestTimestamp(QStringLiteral("none@x"))));
    }
};

// Runs the class under a QCoreApplication: the signal waits get an event loop and no display is
// needed. The moc output is included afterwards because a Q_OBJECT class defined in a .cpp file
// needs its generated code in the same translation unit.
QTEST_GUILESS_MAIN(TestChatMessages)
#include "tst_chat_messages.moc"
