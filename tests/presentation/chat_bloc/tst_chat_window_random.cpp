// A seeded random run of window operations on a 5,000-message history in a real store: opening,
// paging, new messages, edits, retractions, ticks, jumps, returns, scrolling and chat switches.
// After every step the window must hold each message once, newest first, nothing retracted,
// one unbroken stretch of the stored history (reaching the newest message unless it was jumped
// away or a newer window waits for the scrolling to end), and a held window never reaches less
// deep than the one shown.
//
// MORVEX_RANDOM_SEED replays a run; MORVEX_RANDOM_STEPS sets its length (2,000 by default).

#include "chat_fixture.h"
#include "domain/jid_helpers.h"
#include "manual_scheduler.h"
#include "wait_task.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QtTest>

#include <map>

using namespace morvex;
using namespace morvex::test;

namespace {

using Key = std::pair<qint64, qint64>; // the store's order: (timestamp, row id)

// Pairs compare by timestamp first and by row id only on a tie: (5000, 7) < (5000, 9) < (6000, 1).
// The run creates equal timestamps on purpose, so the time alone would not give one order.
Key keyOf(const ChatMessage &m)
{
    return {m.timestamp, m.id};
}

// What the store holds for alice, kept by the test as it writes.
struct Model {
    // Sorted oldest first, so the newest messages are read from the back.
    std::map<Key, QString> live; // not retracted
    // Keeps the key of a retracted message too, so a known id can still be told from a live one.
    QHash<QString, Key> keys;
    QStringList all; // every local id ever stored, retracted ones too

    // Takes each stored version of a message, the first as well as later edits and retractions. It
    // relies on a message keeping its timestamp and row id: with a changed key, the entry under
    // the old key would stay in live.
    void put(const ChatMessage &m)
    {
        // Must run before the insert below, or the id would already be known and never reach the
        // list.
        if (!keys.contains(m.localId))
            all << m.localId;
        keys.insert(m.localId, keyOf(m));
        if (m.isRetracted)
            live.erase(keyOf(m));
        else
            live[keyOf(m)] = m.localId;
    }
    bool isLive(const QString &id) const
    {
        const auto it = keys.constFind(id);
        return it != keys.cend() && live.count(*it);
    }
    // Returns fewer than n ids when fewer are live, and an empty list when none are.
    QStringList newest(int n) const
    {
        QStringList out;
        for (auto it = live.rbegin(); it != live.rend() && out.size() < n; ++it)
            out << it->second;
        return out;
    }
    // Both ends count: lower_bound starts at lo itself and the loop still accepts hi.
    QSet<QString> between(const Key &lo, const Key &hi) const
    {
        QSet<QString> out;
        for (auto it = live.lower_bound(lo); it != live.end() && it->first <= hi; ++it)
            out.insert(it->second);
        return out;
    }
    qint64 newestTime() const { return live.empty() ? 0 : live.rbegin()->first.first; }
};

} // namespace

// Each step performs one random operation through runStep(), then checkStep() waits for the bloc
// to go quiet and compares its windows with the model. Writes go through write(), which updates
// the store and the model together; a write past it would make correct windows fail. The fixture
// holds a pointer to the clock, so the clock is declared first and outlives it.
class TestChatWindowRandom : public QObject {
    Q_OBJECT

    ManualScheduler clock;
    std::unique_ptr<ChatFixture> fx;
    Model model;
    QRandomGenerator rng;
    quint32 seed = 0;
    int step = 0;
    QString lastOp;
    // The test's own idea of whether the list scrolls, taken over from the bloc again after each
    // step.
    bool scrolling = false;

    QByteArray where() const
    {
        return QStringLiteral("seed %1, step %2 (%3)").arg(seed).arg(step).arg(lastOp).toUtf8();
    }

    // The count itself is not used. Waiting for the store's answer and then handling events lets
    // finished reads reach the bloc, and the repeats serve work that those answers start.
    void drain()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            waitTask(fx->db().messageCount(ChatSeed::alice()));
        }
        QCoreApplication::processEvents();
    }
    // Quiet means no running bloc task and no pending timer in two rounds in a row, because
    // handling events in one round can start new work. Any activity sets the count back to 0.
    // Returns false when the deadline passes first.
    bool settle()
    {
        int quiet = 0;
        // Store writes of the side file are synced to disk: on a busy machine they take a while.
        QDeadlineTimer deadline(20000);
        while (quiet < 2 && !deadline.hasExpired()) {
            drain();
            if (fx->bloc().runningTasksForTesting() == 0 && clock.pendingCount() == 0) {
                ++quiet;
                continue;
            }
            quiet = 0;
            // A pending timer is reached by moving the manual clock to it, without real waiting.
            // Only tasks that wait for something else cost real time.
            if (clock.pendingCount() > 0)
                clock.advance(std::max<qint64>(clock.nextDelay(), 0));
            else
                QTest::qWait(1);
        }
        return quiet >= 2;
    }

    // The model gets the version that the store returns, not the argument, because its key needs
    // the row id. Messages of other chats are stored but not modelled.
    ChatMessage write(ChatMessage m)
    {
        ChatMessage stored = fx->store(std::move(m));
        if (bareJid(stored.chatJid) == ChatSeed::alice())
            model.put(stored);
        return stored;
    }
    // Picks among the newest live messages and reads the full row from the store, as the model
    // knows only ids and keys. After eight misses it gives up and the step changes nothing. With
    // outgoingOnly the status must be below 2, so a tick raises it to 2 at most.
    std::optional<ChatMessage> pickNewest(bool outgoingOnly = false)
    {
        QStringList ids = model.newest(ChatDatabase::kLiveWindow);
        if (ids.isEmpty())
            return std::nullopt;
        for (int tries = 0; tries < 8; ++tries) {
            const QString id = ids.at(int(rng.bounded(quint32(ids.size()))));
            auto row = waitTask(fx->db().getByLocalId(id));
            if (row && (!outgoingOnly || (row->isOutgoing && row->deliveryStatus < 2)))
                return row;
        }
        return std::nullopt;
    }

    void newMessage(bool outgoing)
    {
        // Mostly one second apart; sometimes at the very same time as the newest one.
        const qint64 ts = model.newestTime() + (rng.bounded(10) == 0 ? 0 : 1000);
        // A step creates at most one message, so the step number makes the id unique.
        const QString id = QStringLiteral("r-%1").arg(step, 5, 10, QLatin1Char('0'));
        const QString body = QStringLiteral("random %1").arg(step);
        write(outgoing ? ChatFixture::outgoing(ChatSeed::alice(), id, ts, body, 0)
                       : ChatFixture::incoming(ChatSeed::alice(), id, ts, body));
    }

    // One draw from 0 to 99 picks the operation by cumulative limits: 14 in 100 are incoming
    // messages, the next 5 (14 to 18) outgoing ones, and so on. Changing a limit, or the number or
    // order of draws, changes what an old seed replays.
    void runStep()
    {
        // Paging and reveals need alice's chat open, while writes to it go on when it is closed,
        // so reopening it must bring the window up to date.
        const bool aliceOpen = fx->state().activeChatJid == ChatSeed::alice();
        const quint32 r = rng.bounded(100);
        if (r < 14) {
            lastOp = QStringLiteral("incoming");
            newMessage(false);
        } else if (r < 19) {
            lastOp = QStringLiteral("outgoing");
            newMessage(true);
        } else if (r < 26) {
            lastOp = QStringLiteral("edit");
            if (auto m = pickNewest()) {
                m->body = QStringLiteral("edited at %1").arg(step);
                m->isEdited = true;
                write(*m);
            }
        } else if (r < 32) {
            lastOp = QStringLiteral("retract");
            if (auto m = pickNewest()) {
                m->retract();
                write(*m);
            }
        } else if (r < 37) {
            lastOp = QStringLiteral("tick");
            if (auto m = pickNewest(true)) {
                m->deliveryStatus += 1;
                write(*m);
            }
        } else if (r < 52) {
            lastOp = QStringLiteral("page older");
            if (aliceOpen)
                waitTask(fx->bloc().loadOlderMessages());
        } else if (r < 59) {
            lastOp = QStringLiteral("reveal");
            // The id may belong to a retracted message or to one far below the window.
            if (aliceOpen && !model.all.isEmpty())
                waitTask(fx->bloc().revealSearchHit(
                    model.all.at(int(rng.bounded(quint32(model.all.size()))))));
        } else if (r < 63) {
            lastOp = QStringLiteral("return to latest");
            waitTask(fx->bloc().returnToLatest());
        } else if (r < 78) {
            scrolling = !scrolling;
            lastOp = scrolling ? QStringLiteral("scroll start") : QStringLiteral("scroll end");
            fx->bloc().setListScrolling(scrolling);
        } else if (r < 84) {
            lastOp = QStringLiteral("open another chat");
            const QString other = rng.bounded(2) ? ChatSeed::bob() : ChatSeed::carol();
            fx->bloc().dispatch(SelectChat {other, std::nullopt, std::nullopt});
            scrolling = false;
        } else if (r < 92) {
            lastOp = QStringLiteral("open alice");
            fx->bloc().dispatch(SelectChat {ChatSeed::alice(), std::nullopt, std::nullopt});
            scrolling = false;
        } else if (r < 94) {
            lastOp = QStringLiteral("close chat");
            fx->bloc().closeChat();
            scrolling = false;
        } else {
            lastOp = QStringLiteral("idle");
        }
    }

    // A failing QVERIFY2 returns only from this function, so callers must ask currentTestFailed()
    // before going on.
    void checkWindow(const QList<MessagePtr> &window, const char *which)
    {
        const QByteArray at = where() + " " + which;
        QSet<QString> ids;
        for (qsizetype i = 0; i < window.size(); ++i) {
            const MessagePtr &m = window.at(i);
            QVERIFY2(!ids.contains(m->localId), at + " duplicate " + m->localId.toUtf8());
            ids.insert(m->localId);
            // The flag checks the object in the window, the model checks the store. An old object
            // from before the retraction has no flag set and is caught by the model.
            QVERIFY2(!m->isRetracted && model.isLive(m->localId),
                     at + " retracted " + m->localId.toUtf8());
            if (i > 0) {
                const MessagePtr &newer = window.at(i - 1);
                // Strictly greater, so equal keys fail as well.
                QVERIFY2(keyOf(*newer) > keyOf(*m),
                         at + " out of order at " + QByteArray::number(i));
            }
        }
        if (window.isEmpty())
            return;
        Key lo = keyOf(*window.first()), hi = lo;
        for (const MessagePtr &m : window) {
            lo = std::min(lo, keyOf(*m));
            hi = std::max(hi, keyOf(*m));
        }
        // The model lists all live messages between the window's ends. If 3, 4, 5 and 6 are live
        // and the window holds 3, 4 and 6, the sets differ because 5 is missing.
        QVERIFY2(model.between(lo, hi) == ids, at + " not one unbroken stretch");
    }

    void checkStep()
    {
        // Must come first: reads and timers still running would change the window during the
        // checks.
        QVERIFY2(settle(), where() + " did not settle");
        // Opening the open chat again keeps its scrolling; any other opening ends it.
        scrolling = fx->bloc().listScrollingForTesting();
        const ChatState &s = fx->state();
        if (s.activeChatJid != ChatSeed::alice())
            return;
        checkWindow(s.activeMessages, "published");
        if (QTest::currentTestFailed())
            return;
        const auto held = fx->bloc().heldBackWindowForTesting();
        const bool attached = !fx->bloc().detachedWindow();
        if (held) {
            checkWindow(*held, "held");
            if (QTest::currentTestFailed())
                return;
            QVERIFY2(!held->isEmpty(), where() + " empty held window");
            // Windows run newest first, so last() is the oldest message, and the held one must
            // reach at least as far back.
            if (!s.activeMessages.isEmpty())
                QVERIFY2(keyOf(*held->last()) <= keyOf(*s.activeMessages.last()),
                         where() + " held window is older than the published one");
            if (attached)
                QVERIFY2(held->first()->localId == model.newest(1).value(0),
                         where() + " held window misses the newest message");
        }
        // A detached window may lie anywhere in the history, and during scrolling the newest
        // messages may wait in the held window, so the published one is tested only outside these
        // cases.
        if (attached && !scrolling && fx->bloc().hydratedForTesting() &&
            !s.activeMessages.isEmpty())
            QVERIFY2(s.activeMessages.first()->localId == model.newest(1).value(0),
                     where() + " attached window misses the newest message");
    }

private Q_SLOTS:
    void initTestCase()
    {
        seed = qEnvironmentVariableIsSet("MORVEX_RANDOM_SEED")
            ? quint32(qEnvironmentVariableIntValue("MORVEX_RANDOM_SEED"))
            : QRandomGenerator::system()->generate();
        qInfo("random window run, seed %u (set MORVEX_RANDOM_SEED to replay)", seed);
        rng.seed(seed);

        ChatFixture::Options o;
        o.scheduler = &clock;
        o.historySize = 5000;
        o.historySpacingMs = 60'000;
        fx = std::make_unique<ChatFixture>(o);
        // The limit is far above the history's size, so the model starts with the whole of it. The
        // count below would fall short of 5000 if two messages shared a key or one were retracted.
        for (const ChatMessage &m : waitTask(fx->db().getMessages(ChatSeed::alice(), 100'000)))
            model.put(m);
        QCOMPARE(int(model.live.size()), 5000);
        QVERIFY(fx->open(ChatSeed::alice()));
    }

    void randomOperations()
    {
        const int steps = qEnvironmentVariableIsSet("MORVEX_RANDOM_STEPS")
            ? qEnvironmentVariableIntValue("MORVEX_RANDOM_STEPS")
            : 2000;
        // The counter is a member because where() and the new messages' ids and texts use it.
        for (step = 0; step < steps; ++step) {
            runStep();
            checkStep();
            // Stops at the first failure, since later steps would only repeat or hide it.
            if (QTest::currentTestFailed()) {
                qWarning("failed with seed %u at step %d", seed, step);
                return;
            }
        }
    }

    void cleanupTestCase() { fx.reset(); }
};

QTEST_GUILESS_MAIN(TestChatWindowRandom)
#include "tst_chat_window_random.moc"
