// The open chat's window on a real store: first page and paging, remembered windows, the watch
// debounce and the scroll gate, search reveals, the read marker.

#include "chat_fixture.h"
#include "manual_scheduler.h"
#include "wait_task.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

QStringList idsOf(const QList<MessagePtr> &messages)
{
    QStringList out;
    for (const MessagePtr &m : messages)
        out << m->localId;
    return out;
}

// A fixture on a manual clock, so that the watch debounce and the read marker run when the test
// says. settle() runs everything that is due until the holder is idle.
struct Clocked {
    ManualScheduler clock;
    std::unique_ptr<ChatFixture> fx;

    explicit Clocked(int historySize = 60, bool seed = true)
    {
        ChatFixture::Options o;
        o.scheduler = &clock;
        o.historySize = historySize;
        o.seed = seed;
        fx = std::make_unique<ChatFixture>(o);
    }
    ChatBloc &bloc() { return fx->bloc(); }
    const ChatState &state() { return fx->state(); }

    // Lets store work, watch deliveries and the holder's tasks run; fires due timers only when
    // fireTimers is set.
    void drain()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            waitTask(fx->db().messageCount(ChatSeed::alice())); // the store worker is in order
        }
        QCoreApplication::processEvents();
    }
    void settle()
    {
        int quiet = 0;
        // Store writes of the side file are synced to disk: on a busy machine they take a while.
        QDeadlineTimer deadline(20000);
        while (quiet < 2 && !deadline.hasExpired()) {
            drain();
            if (bloc().runningTasksForTesting() == 0 && clock.pendingCount() == 0) {
                ++quiet;
                continue;
            }
            quiet = 0;
            if (clock.pendingCount() > 0)
                clock.advance(std::max<qint64>(clock.nextDelay(), 0));
            else
                QTest::qWait(1);
        }
        QVERIFY2(quiet >= 2, "the holder did not settle");
    }
    ChatMessage store(ChatMessage m)
    {
        ChatMessage stored = fx->store(std::move(m));
        drain();
        return stored;
    }
};

} // namespace

class TestChatBlocWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstPageAndExhaustion_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<bool>("exhausted");
        QTest::newRow("49") << 49 << true;
        QTest::newRow("50") << 50 << false;
    }
    void firstPageAndExhaustion()
    {
        QFETCH(int, stored);
        QFETCH(bool, exhausted);
        Clocked c(stored);
        QVERIFY(c.fx->open(ChatSeed::alice()));
        QCOMPARE(c.state().activeMessages.size(), std::min(stored, 50));
        QCOMPARE(c.bloc().localExhaustedForTesting(), exhausted);
        QCOMPARE(c.bloc().canLoadOlderHistory(), !exhausted);
        if (!exhausted) {
            // The next page finds nothing older and ends local paging.
            waitTask(c.bloc().loadOlderMessages());
            QVERIFY(c.bloc().localExhaustedForTesting());
            QCOMPARE(c.state().activeMessages.size(), 50);
        }
        QVERIFY(!c.bloc().canFetchOlderFromServer()); // not signed in
        QVERIFY(!c.bloc().canRequestOlderHistory());
    }

    // Paging 120 deep and then a new message: all 120 plus the new one, newest first.
    void pagingKeepsTheWindowWhenMessagesArrive()
    {
        Clocked c(300);
        QVERIFY(c.fx->open(ChatSeed::alice()));
        waitTask(c.bloc().loadOlderMessages());
        waitTask(c.bloc().loadOlderMessages());
        QCOMPARE(c.state().activeMessages.size(), 130);
        QCOMPARE(c.state().activeMessages.last()->localId, ChatSeed::aliceLocalId(170));
        c.settle();
        const qint64 messages0 = c.state().messagesEpoch;
        c.store(ChatFixture::incoming(ChatSeed::alice(), QStringLiteral("new-1"),
                                      c.fx->options().now + 1000, QStringLiteral("new")));
        c.settle();
        QCOMPARE(c.state().activeMessages.size(), 131);
        QCOMPARE(c.state().activeMessages.first()->localId, QStringLiteral("new-1"));
        QCOMPARE(c.state().activeMessages.last()->localId, ChatSeed::aliceLocalId(170));
        QCOMPARE(c.state().messagesEpoch, messages0 + 1);
    }

    // The debounce holds deliveries for 120 ms of quiet; a tick change raises only
    // contentEpoch, and a change a row does not show publishes nothing.
    void watchDebounceAndEpochs()
    {
        Clocked c;
        QVERIFY(c.fx->open(ChatSeed::alice()));
        c.settle();
        const ChatState before = c.state();
        ChatMessage failed = ChatFixture::aliceHistoryMessage(57, 60, c.fx->options().now);
        QCOMPARE(failed.deliveryStatus, qint64(3));
        failed.id = c.state().activeMessage(failed.localId)->id;
        failed.deliveryStatus = 1; // a retry went out (stored as the service would)
        c.store(failed);
        QCOMPARE(c.clock.nextDelay(), qint64(120));
        c.clock.advance(119);
        c.drain();
        QCOMPARE(c.state().contentEpoch, before.contentEpoch);
        c.clock.advance(1);
        c.settle();
        QCOMPARE(c.state().contentEpoch, before.contentEpoch + 1);
        QCOMPARE(c.state().messagesEpoch, before.messagesEpoch);
        QCOMPARE(c.state().activeMessage(failed.localId)->deliveryStatus, qint64(1));

        // Read flags are not shown by rows: nothing is published.
        waitTask(c.fx->db().markIncomingRead(ChatSeed::alice()));
        c.settle();
        QCOMPARE(c.state().contentEpoch, before.contentEpoch + 1);
    }

    // While the list scrolls, a window with a new message is held back and shown when it stops;
    // a tick change is shown at once; a retracted message leaves at once.
    void scrollGate()
    {
        Clocked c;
        ChatMessage own =
            c.store(ChatFixture::outgoing(ChatSeed::alice(), QStringLiteral("own"),
                                          c.fx->options().now - 1, QStringLiteral("mine"), 0));
        QVERIFY(c.fx->open(ChatSeed::alice()));
        c.settle();
        c.bloc().setListScrolling(true);
        const ChatState before = c.state();

        c.store(ChatFixture::incoming(ChatSeed::alice(), QStringLiteral("late"),
                                      c.fx->options().now + 1, QStringLiteral("late")));
        c.settle();
        QCOMPARE(idsOf(c.state().activeMessages), idsOf(before.activeMessages));
        QVERIFY(c.bloc().heldBackWindowForTesting());

        ChatMessage tick = *c.state().activeMessage(own.localId);
        tick.deliveryStatus = 1;
        c.store(tick);
        c.settle();
        QCOMPARE(c.state().messagesEpoch, before.messagesEpoch);
        QVERIFY(c.state().contentEpoch > before.contentEpoch);
        QCOMPARE(c.state().activeMessage(tick.localId)->deliveryStatus, qint64(1));
        QVERIFY(c.bloc().heldBackWindowForTesting());

        ChatMessage gone = *c.state().activeMessage(ChatSeed::aliceLocalId(50));
        gone.retract();
        c.store(gone);
        c.settle();
        QVERIFY(!c.state().activeMessage(gone.localId));
        QVERIFY(!c.state().activeMessage(QStringLiteral("late")));

        c.bloc().setListScrolling(false);
        QVERIFY(!c.bloc().heldBackWindowForTesting());
        QCOMPARE(c.state().activeMessages.first()->localId, QStringLiteral("late"));
        QVERIFY(!c.state().activeMessage(gone.localId));
    }

    // Own paging while a delivery is held: the held window does not come back over the page;
    // the delivery is applied to the new window when scrolling stops.
    void heldWindowDoesNotUndoPaging()
    {
        Clocked c(200);
        QVERIFY(c.fx->open(ChatSeed::alice()));
        c.settle();
        c.bloc().setListScrolling(true);
        c.store(ChatFixture::incoming(ChatSeed::alice(), QStringLiteral("late"),
                                      c.fx->options().now + 1, QStringLiteral("late")));
        c.settle();
        QVERIFY(c.bloc().heldBackWindowForTesting());
        waitTask(c.bloc().loadOlderMessages());
        QCOMPARE(c.state().activeMessages.size(), 90);
        QVERIFY(!c.bloc().heldBackWindowForTesting());
        c.bloc().setListScrolling(false);
        c.settle();
        QCOMPARE(c.state().activeMessages.size(), 91);
        QCOMPARE(c.state().activeMessages.first()->localId, QStringLiteral("late"));
        QCOMPARE(c.state().activeMessages.last()->localId, ChatSeed::aliceLocalId(110));
    }

    // A message retracted inside the delivered span leaves the window at once, and the window
    // stays in order (the paged-in part stays below the delivered part).
    void retractedMessageLeaves()
    {
        Clocked c(200);
        QVERIFY(c.fx->open(ChatSeed::alice()));
        waitTask(c.bloc().loadOlderMessages());
        c.settle();
        ChatMessage gone = *c.state().activeMessage(ChatSeed::aliceLocalId(190));
        gone.retract();
        c.store(gone);
        c.settle();
        QVERIFY(!c.state().activeMessage(gone.localId));
        QCOMPARE(c.state().activeMessages.size(), 89);
        for (qsizetype i = 1; i < c.state().activeMessages.size(); ++i)
            QVERIFY(c.state().activeMessages.at(i - 1)->timestamp >
                    c.state().activeMessages.at(i)->timestamp);
    }

    // Equal times: the order is the order of storing, and stays so across deliveries and pages.
    void equalTimesKeepTheirOrder()
    {
        Clocked c(0);
        const qint64 t = c.fx->options().now;
        QStringList stored;
        for (int i = 0; i < 70; ++i) {
            // Stored out of local-id order, in groups of seven at one time.
            const QString id = QStringLiteral("eq-%1").arg((i * 37) % 70, 2, 10, QLatin1Char('0'));
            c.store(ChatFixture::incoming(ChatSeed::alice(), id, t - (i / 7) * 1000, id));
        }
        QVERIFY(c.fx->open(ChatSeed::alice()));
        waitTask(c.bloc().loadOlderMessages());
        c.settle();
        const QStringList first = idsOf(c.state().activeMessages);
        QCOMPARE(first.size(), 70);
        for (qsizetype i = 1; i < first.size(); ++i) {
            const MessagePtr &a = c.state().activeMessages.at(i - 1);
            const MessagePtr &b = c.state().activeMessages.at(i);
            QVERIFY(a->timestamp > b->timestamp || (a->timestamp == b->timestamp && a->id > b->id));
        }
        ChatMessage edited = *c.state().activeMessages.at(3);
        edited.body = QStringLiteral("changed");
        c.store(edited);
        c.settle();
        QCOMPARE(idsOf(c.state().activeMessages), first);
    }

    // Eight other chats later the first chat's window is no longer remembered; until then it is
    // shown at once when the chat opens again.
    void rememberedWindows()
    {
        Clocked c;
        for (int i = 0; i < 8; ++i) {
            const QString jid = QStringLiteral("chat%1@morvex.test").arg(i);
            ChatSession s;
            s.remoteJid = jid;
            s.lastActivityAt = 1000 + i;
            waitTask(c.fx->db().upsertSession(s));
            c.store(ChatFixture::incoming(jid, QStringLiteral("c%1").arg(i), 1000 + i,
                                          QStringLiteral("hello")));
        }
        QVERIFY(c.fx->open(ChatSeed::alice()));
        const QList<MessagePtr> aliceWindow = c.state().activeMessages;
        QVERIFY(c.fx->open(ChatSeed::bob()));
        // Shown at once: the first state of the opening already holds the remembered window.
        QSignalSpy published(&c.bloc(), &ChatBloc::stateChanged);
        c.bloc().dispatch(SelectChat {ChatSeed::alice(), std::nullopt, std::nullopt});
        QVERIFY(published.size() >= 1);
        QCOMPARE(idsOf(published.first().first().value<ChatState>().activeMessages),
                 idsOf(aliceWindow));
        c.settle();

        for (int i = 0; i < 8; ++i)
            QVERIFY(c.fx->open(QStringLiteral("chat%1@morvex.test").arg(i)));
        QVERIFY(!c.bloc().rememberedWindowsForTesting().contains(ChatSeed::alice()));
        QCOMPARE(c.bloc().rememberedWindowsForTesting().size(), 8);
        published.clear();
        c.bloc().dispatch(SelectChat {ChatSeed::alice(), std::nullopt, std::nullopt});
        QVERIFY(published.size() >= 1);
        QVERIFY(published.first().first().value<ChatState>().activeMessages.isEmpty());
        c.settle();
    }

    // A hit with exactly 80 messages from it to the window's oldest is merged; with 81 the
    // window jumps to it and is detached.
    void revealMergesOrJumps_data()
    {
        QTest::addColumn<int>("between");
        QTest::addColumn<bool>("detached");
        QTest::newRow("80") << 80 << false;
        QTest::newRow("81") << 81 << true;
    }
    void revealMergesOrJumps()
    {
        QFETCH(int, between);
        QFETCH(bool, detached);
        Clocked c(400);
        QVERIFY(c.fx->open(ChatSeed::alice()));
        c.settle();
        // The window holds 350..399; the hit is `between` messages down, itself included.
        const int hitIndex = 350 - between;
        const QString hit = ChatSeed::aliceLocalId(hitIndex);
        const qint64 scroll0 = c.state().scrollToEpoch;
        waitTask(c.bloc().revealSearchHit(hit));
        QCOMPARE(c.bloc().detachedWindow(), detached);
        QCOMPARE(c.state().scrollToLocalId.value_or(QString()), hit);
        QCOMPARE(c.state().scrollToEpoch, scroll0 + 1);
        QVERIFY(c.state().activeMessage(hit));
        if (!detached) {
            QCOMPARE(c.state().activeMessages.size(), 50 + between);
            QCOMPARE(c.state().activeMessages.last()->localId, hit);
        } else {
            QCOMPARE(c.state().activeMessages.size(), 36 + 1 + 24);
        }
        // A hit that is already in the window only scrolls.
        const int size = int(c.state().activeMessages.size());
        waitTask(c.bloc().revealSearchHit(hit));
        QCOMPARE(c.state().scrollToEpoch, scroll0 + 2);
        QCOMPARE(c.state().activeMessages.size(), size);
    }

    // After a far jump a new message stays out of the window until returnToLatest; a change to
    // a held message among the newest does show.
    void detachedWindowFollowsOnlyWhatItHolds()
    {
        Clocked c(400);
        QVERIFY(c.fx->open(ChatSeed::alice()));
        waitTask(c.bloc().revealSearchHit(ChatSeed::aliceLocalId(370)));
        QVERIFY(!c.bloc().detachedWindow()); // inside the window: only a scroll
        waitTask(c.bloc().revealSearchHit(ChatSeed::aliceLocalId(100)));
        QVERIFY(c.bloc().detachedWindow());
        c.settle();
        const QStringList jumped = idsOf(c.state().activeMessages);
        c.store(ChatFixture::incoming(ChatSeed::alice(), QStringLiteral("later"),
                                      c.fx->options().now + 1, QStringLiteral("later")));
        c.settle();
        QCOMPARE(idsOf(c.state().activeMessages), jumped);

        waitTask(c.bloc().returnToLatest());
        c.settle();
        QVERIFY(!c.bloc().detachedWindow());
        QCOMPARE(c.state().activeMessages.first()->localId, QStringLiteral("later"));
        QCOMPARE(c.state().activeMessages.size(), 50);

        // Detached around a message among the newest: an edit of it shows.
        waitTask(c.bloc().revealSearchHit(ChatSeed::aliceLocalId(200)));
        QVERIFY(c.bloc().detachedWindow());
        waitTask(c.bloc().revealSearchHit(ChatSeed::aliceLocalId(395)));
        c.settle();
        QVERIFY(c.bloc().detachedWindow());
        ChatMessage edited = *c.state().activeMessage(ChatSeed::aliceLocalId(395));
        edited.body = QStringLiteral("edited while detached");
        edited.isEdited = true;
        c.store(edited);
        c.settle();
        QCOMPARE(c.state().activeMessage(edited.localId)->body, edited.body);
    }

    void revealIgnoresOtherChatsAndRetractedHits()
    {
        Clocked c(400);
        QVERIFY(c.fx->open(ChatSeed::alice()));
        c.settle();
        const ChatState before = c.state();
        waitTask(c.bloc().revealSearchHit(QStringLiteral("bob-0001")));
        waitTask(c.bloc().revealSearchHit(QStringLiteral("no-such-id")));
        ChatMessage gone = ChatFixture::aliceHistoryMessage(10, 400, c.fx->options().now);
        gone.id = waitTask(c.fx->db().getByLocalId(gone.localId))->id;
        gone.retract();
        c.store(gone);
        c.settle();
        const ChatState settled = c.state();
        waitTask(c.bloc().revealSearchHit(gone.localId));
        QCOMPARE(c.state().scrollToEpoch, before.scrollToEpoch);
        QVERIFY(c.state() == settled);
    }

    // 400 ms after opening, the newest unread incoming message is the one marked; nothing when
    // another chat was opened meanwhile.
    void readMarker()
    {
        Clocked c;
        QVERIFY(c.fx->open(ChatSeed::alice()));
        c.drain();
        auto unread = [&](const QString &jid) {
            int n = 0;
            for (const ChatMessage &m : waitTask(c.fx->db().getMessages(jid, 100)))
                n += !m.isOutgoing && !m.isRead;
            return n;
        };
        QCOMPARE(unread(ChatSeed::alice()), 2);
        c.clock.advance(399);
        c.drain();
        QCOMPARE(unread(ChatSeed::alice()), 2);
        c.clock.advance(1);
        c.settle();
        QCOMPARE(unread(ChatSeed::alice()), 0);

        QCOMPARE(unread(ChatSeed::carol()), 5);
        QVERIFY(c.fx->open(ChatSeed::carol()));
        c.clock.advance(200);
        QVERIFY(c.fx->open(ChatSeed::bob()));
        c.settle();
        QCOMPARE(unread(ChatSeed::carol()), 5);
    }

    // Closing a chat while its first page loads publishes nothing more for it.
    void closingWhileTheFirstPageLoads()
    {
        Clocked c;
        QVERIFY(c.fx->waitForSessions());
        c.bloc().dispatch(SelectChat {ChatSeed::alice(), std::nullopt, std::nullopt});
        c.bloc().closeChat();
        QSignalSpy published(&c.bloc(), &ChatBloc::stateChanged);
        c.settle();
        for (const QList<QVariant> &args : published)
            QVERIFY(!args.first().value<ChatState>().activeChatJid);
        QVERIFY(!c.state().activeChatJid);
        QVERIFY(c.state().activeMessages.isEmpty());
    }

    // Paging past the store while not signed in does not mark the archive complete.
    void offlinePagingDoesNotCompleteTheArchive()
    {
        Clocked c(30);
        QVERIFY(c.fx->open(ChatSeed::alice()));
        QVERIFY(c.bloc().localExhaustedForTesting());
        waitTask(c.bloc().loadOlderMessages());
        c.settle();
        QVERIFY(!c.bloc().archiveCompleteForTesting());
        QVERIFY(!waitTask(c.fx->db().getMamCursor(ChatSeed::alice())).archiveComplete);
    }
};

QTEST_GUILESS_MAIN(TestChatBlocWindow)
#include "tst_chat_bloc_window.moc"
