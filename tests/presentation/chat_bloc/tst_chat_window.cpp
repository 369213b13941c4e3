// The window decisions as pure functions: order, page merges, watch deliveries, reveals,
// remembered windows and what archive answers mean.

#include "presentation/chat_bloc/chat_window.h"

#include <QtTest>

using namespace morvex;
using namespace morvex::chat_window;

namespace {

// Message n: local id "m<n>" (zero-padded), store id n, time 1000 * n unless given.
MessagePtr m(int n, std::optional<qint64> ts = {}, const QString &body = QStringLiteral("b"))
{
    ChatMessage x;
    x.id = n;
    x.localId = QStringLiteral("m%1").arg(n, 4, 10, QLatin1Char('0'));
    x.chatJid = QStringLiteral("a@x");
    x.timestamp = ts.value_or(1000 * qint64(n));
    x.body = body;
    return std::make_shared<const ChatMessage>(x);
}

MessagePtr changed(const MessagePtr &p, const std::function<void(ChatMessage &)> &f)
{
    ChatMessage x = *p;
    f(x);
    return std::make_shared<const ChatMessage>(x);
}

// Messages from..to (inclusive), newest first.
QList<MessagePtr> range(int from, int to)
{
    QList<MessagePtr> out;
    for (int n = to; n >= from; --n)
        out << m(n);
    return out;
}

QStringList ids(const QList<MessagePtr> &list)
{
    QStringList out;
    for (const MessagePtr &p : list)
        out << p->localId;
    return out;
}

QStringList windowIdsOf(std::initializer_list<int> ns)
{
    QStringList out;
    for (int n : ns)
        out << QStringLiteral("m%1").arg(n, 4, 10, QLatin1Char('0'));
    return out;
}

} // namespace

class TestChatWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Equal times keep one order, by local id, whatever order they came in.
    void orderIsStableForEqualTimes()
    {
        QList<MessagePtr> a = {m(1, 500), m(3, 500), m(2, 500), m(4, 900)};
        QList<MessagePtr> b = {m(2, 500), m(4, 900), m(1, 500), m(3, 500)};
        sortNewestFirst(a);
        sortNewestFirst(b);
        QCOMPARE(ids(a), ids(b));
        QCOMPARE(ids(a), windowIdsOf({4, 3, 2, 1}));
    }

    void snapshotComparesWhatRowsShow_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("same");
        QTest::newRow("copy") << 0 << true;
        QTest::newRow("body") << 1 << false;
        QTest::newRow("edited") << 2 << false;
        QTest::newRow("delivery status") << 3 << false;
        QTest::newRow("retracted") << 4 << false;
        QTest::newRow("attachment") << 5 << false;
        QTest::newRow("read flag only") << 6 << true;
    }
    void snapshotComparesWhatRowsShow()
    {
        QFETCH(int, change);
        QFETCH(bool, same);
        const QList<MessagePtr> a = range(1, 3);
        QList<MessagePtr> b = a;
        b[1] = changed(a[1], [&](ChatMessage &x) {
            switch (change) {
            case 1:
                x.body = QStringLiteral("other");
                break;
            case 2:
                x.isEdited = true;
                break;
            case 3:
                x.deliveryStatus = 2;
                break;
            case 4:
                x.isRetracted = true;
                break;
            case 5:
                x.attachmentUrl = QStringLiteral("https://h/x.png");
                break;
            case 6:
                x.isRead = true;
                break;
            }
        });
        QCOMPARE(sameMessageSnapshot(a, b), same);
        QVERIFY(sameIdSequence(a, b));
        QVERIFY(!sameIdSequence(a, range(1, 4)));
    }

    void pagesMergeWithoutDuplicates()
    {
        const QList<MessagePtr> window = range(10, 20);
        QVERIFY(!mergePage(window, range(12, 15))); // nothing new
        const auto merged = mergePage(window, range(5, 12));
        QVERIFY(merged);
        QCOMPARE(ids(*merged), ids(range(5, 20)));
    }

    // Attached: the delivered newest part plus what paging brought in below it; a message that
    // left the delivered span is re-read before it goes.
    void watchDeliveryAttached()
    {
        // The window holds 61..100 and paged-in 1..60; the delivery is the newest 40, where 95
        // has been retracted, so it reaches down to 60, and 101 is new.
        QList<MessagePtr> delivered;
        for (int n = 101; n >= 60; --n)
            if (n != 95)
                delivered << m(n);
        QCOMPARE(delivered.size(), 41);
        delivered = delivered.mid(0, 40); // 101..61 without 95
        const QList<MessagePtr> window = range(1, 100);
        WatchMerge merge = mergeWatchDelivery(window, delivered, false);
        QCOMPARE(merge.recheck, windowIdsOf({95}));
        merge = mergeWatchDelivery(window, delivered, false, {}, {windowIdsOf({95}).first()});
        QVERIFY(merge.recheck.isEmpty());
        QCOMPARE(merge.window.size(), 100); // 1..101 without 95
        QCOMPARE(merge.window.first()->localId, windowIdsOf({101}).first());
        QVERIFY(!ids(merge.window).contains(windowIdsOf({95}).first()));
        // Every delivered object is the one the window now holds.
        for (const MessagePtr &d : delivered)
            QVERIFY(merge.window.contains(d));
    }

    // A message stored after the watch's query ran is kept when the re-read finds it.
    void watchDeliveryKeepsWhatTheReReadConfirms()
    {
        const QList<MessagePtr> window = range(1, 50);
        const QList<MessagePtr> delivered = range(10, 49); // 50 is newer than the query
        WatchMerge merge = mergeWatchDelivery(window, delivered, false);
        QCOMPARE(merge.recheck, windowIdsOf({50}));
        const MessagePtr fresh = changed(window.first(), [](ChatMessage &x) { x.isEdited = true; });
        merge = mergeWatchDelivery(window, delivered, false, {fresh});
        QVERIFY(merge.recheck.isEmpty());
        QCOMPARE(ids(merge.window), ids(window));
        QVERIFY(merge.window.first() == fresh);
    }

    // A short delivery is the whole chat: everything else in the window is checked.
    void shortDeliveryCoversEverything()
    {
        const QList<MessagePtr> window = range(1, 10);
        const QList<MessagePtr> delivered = {m(10), m(9), m(7)};
        const WatchMerge merge = mergeWatchDelivery(window, delivered, false);
        QCOMPARE(merge.recheck, windowIdsOf({8, 6, 5, 4, 3, 2, 1}));
        // An empty delivery: the chat has nothing left.
        const WatchMerge none = mergeWatchDelivery(window, {}, false);
        QCOMPARE(none.recheck.size(), 10);
        const WatchMerge empty = mergeWatchDelivery(
            window, {}, false, {}, QSet<QString>(none.recheck.cbegin(), none.recheck.cend()));
        QVERIFY(empty.window.isEmpty());
    }

    // Detached: nothing is added; held messages are refreshed, and those gone from the
    // delivered span are re-read.
    void watchDeliveryDetached()
    {
        const QList<MessagePtr> window = range(200, 230); // a jump far below the newest
        const QList<MessagePtr> delivered = range(1000, 1039);
        WatchMerge merge = mergeWatchDelivery(window, delivered, true);
        QVERIFY(merge.recheck.isEmpty());
        QCOMPARE(ids(merge.window), ids(window));

        // The window reaches into the live span: 1000..1010 are held, 1005 has gone.
        QList<MessagePtr> held = range(990, 1010);
        QList<MessagePtr> live;
        for (int n = 1039; n >= 999; --n)
            if (n != 1005)
                live << (n == 1002 ? m(n, {}, QStringLiteral("edited")) : m(n));
        live = live.mid(0, 40);
        merge = mergeWatchDelivery(held, live, true);
        QCOMPARE(merge.recheck, windowIdsOf({1005}));
        merge = mergeWatchDelivery(held, live, true, {}, {windowIdsOf({1005}).first()});
        QCOMPARE(merge.window.size(), held.size() - 1);
        QVERIFY(!ids(merge.window).contains(windowIdsOf({1011}).first()));
        const auto edited = std::find_if(merge.window.cbegin(), merge.window.cend(),
                                         [](const MessagePtr &x) { return x->id == 1002; });
        QCOMPARE((*edited)->body, QStringLiteral("edited"));
    }

    void revealPaths()
    {
        const QList<MessagePtr> window = range(100, 150);
        QVERIFY(revealPath({}, *m(5), false) == RevealPath::around);
        QVERIFY(revealPath(window, *m(120, 120'000), false) == RevealPath::mergeHit);
        QVERIFY(revealPath(window, *m(50), false) == RevealPath::readBetween);
        QVERIFY(revealPath(window, *m(500), false) == RevealPath::mergeHit);
        QVERIFY(revealPath(window, *m(500), true) == RevealPath::around);
        const auto [after, before] = revealBetweenBounds(window, *m(50));
        QCOMPARE(after.timestamp, 49'999);
        QCOMPARE(before.timestamp, 100'000);
        QVERIFY(keyBefore(storeKey(*m(100)), before)); // the oldest instant is read whole
        QCOMPARE(countNew(window, {*m(99), *m(100), *m(101), *m(50)}), 2);
        QCOMPARE(*oldestTime(window), 100'000);
        QVERIFY(!oldestTime({}));
    }

    // Eight chats are remembered, least recent dropped first, 50 messages each.
    void rememberedWindows()
    {
        RememberedWindows r;
        for (int i = 0; i < 9; ++i)
            r.remember(QStringLiteral("c%1@x").arg(i), range(1, 80));
        QCOMPARE(r.size(), 8);
        QVERIFY(!r.contains(QStringLiteral("c0@x")));
        QCOMPARE(r.recall(QStringLiteral("c8@x"))->size(), 50);
        QCOMPARE(r.recall(QStringLiteral("c8@x"))->first()->id, 80);
        // Storing again makes it the most recent.
        r.remember(QStringLiteral("c1@x"), range(1, 3));
        r.remember(QStringLiteral("c9@x"), range(1, 3));
        QVERIFY(r.contains(QStringLiteral("c1@x")));
        QVERIFY(!r.contains(QStringLiteral("c2@x")));
    }

    void olderPageResults_data()
    {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::addColumn<bool>("cover");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<bool>("pageLocal");
        using O = XmppService::HistoryOutcome;
        QTest::newRow("end, nothing new") << int(O::complete) << 10 << 10 << true << true << false;
        QTest::newRow("end, new messages") << int(O::complete) << 10 << 30 << true << false << true;
        QTest::newRow("more, nothing new") << int(O::more) << 10 << 10 << true << false << false;
        QTest::newRow("more, new") << int(O::more) << 10 << 60 << true << false << true;
        QTest::newRow("unavailable") << int(O::unavailable) << 10 << 10 << false << false << false;
    }
    void olderPageResults()
    {
        QFETCH(int, outcome);
        QFETCH(int, before);
        QFETCH(int, after);
        QFETCH(bool, cover);
        QFETCH(bool, complete);
        QFETCH(bool, pageLocal);
        const OlderPageResult r =
            olderPageResult(XmppService::HistoryOutcome(outcome), before, after);
        QCOMPARE(r.cover, cover);
        QCOMPARE(r.markComplete, complete);
        QCOMPARE(r.pageLocal, pageLocal);
        QCOMPARE(r.storeCursor, cover && !complete);
    }

    void catchUpAndGapCovers()
    {
        using O = XmppService::HistoryOutcome;
        XmppService::HistoryResult r;
        r.outcome = O::complete;
        QCOMPARE(*catchUpCover(r, std::nullopt, 9000), (MamCursor::Interval {0, 9000}));
        QCOMPARE(*catchUpCover(r, 4000, 9000), (MamCursor::Interval {4000, 9000}));
        r.outcome = O::more;
        r.newest = 6000;
        QCOMPARE(*catchUpCover(r, std::nullopt, 9000), (MamCursor::Interval {0, 6000}));
        r.outcome = O::unavailable;
        QVERIFY(!catchUpCover(r, 4000, 9000));

        const MamCursor::Hole hole {1000, 5000};
        r.outcome = O::complete;
        QCOMPARE(*holeFillCover(r, hole), (MamCursor::Interval {1000, 5000}));
        r.outcome = O::more; // one page backwards from the newer end
        r.oldest = 3000;
        QCOMPARE(*holeFillCover(r, hole), (MamCursor::Interval {3000, 5000}));
        r.outcome = O::unavailable;
        QVERIFY(!holeFillCover(r, hole));
    }
};

QTEST_GUILESS_MAIN(TestChatWindow)
#include "tst_chat_window.moc"
