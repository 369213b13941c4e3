/*
 * Checks timers mostly on a clock that moves only when the test advances it, so due callbacks run
 * inside that call and can be checked right after it. One test sleeps on the system scheduler
 * instead and takes real time.
 */
#include "async/scheduler.h"
#include "manual_scheduler.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QtTest>

using namespace std::chrono_literals;
using morvex::OneShotTimer;
using morvex::Scheduler;
using morvex::test::ManualScheduler;

class TestScheduler : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void manualFiresInDueOrder()
    {
        ManualScheduler s;
        QStringList fired;
        s.schedule(300ms, nullptr, [&] { fired << QStringLiteral("c"); });
        s.schedule(100ms, nullptr, [&] { fired << QStringLiteral("a"); });
        s.schedule(100ms, nullptr, [&] { fired << QStringLiteral("b"); });
        // Stops 1 ms short of the first due time. The next step reaches exactly 100, where both
        // timers due then fire in the order they were scheduled, after the earlier-scheduled 300
        // ms one was passed over.
        s.advance(99);
        QVERIFY(fired.isEmpty());
        s.advance(1);
        QCOMPARE(fired, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        s.advance(1000);
        QCOMPARE(fired.size(), 3);
        QCOMPARE(s.pendingCount(), 0);
    }

    void timerScheduledFromCallbackFiresInSameAdvance()
    {
        ManualScheduler s;
        const qint64 start = s.nowMs();
        QList<qint64> at;
        std::function<void()> again = [&] {
            // During a callback the clock reads that timer's due time, not the end of the advance,
            // so each new 50 ms counts from there: 50, 100, 150.
            at << s.nowMs() - start;
            if (at.size() < 3)
                s.schedule(50ms, nullptr, again);
        };
        s.schedule(50ms, nullptr, again);
        s.advance(1000);
        QCOMPARE(at, (QList<qint64>{50, 100, 150}));
    }

    void oneShotTimerReplacesPendingRun()
    {
        ManualScheduler s;
        OneShotTimer t(s);
        int a = 0, b = 0;
        t.start(100ms, [&] { ++a; });
        t.start(200ms, [&] { ++b; });
        QVERIFY(t.isActive());
        // Goes past 100, when the replaced run would have fired; the second is due at 200.
        s.advance(150);
        QCOMPARE(a, 0);
        s.advance(50);
        QCOMPARE(b, 1);
        QVERIFY(!t.isActive());
    }

    void destroyedContextCancels()
    {
        ManualScheduler s;
        int n = 0;
        auto *ctx = new QObject;
        s.schedule(10ms, ctx, [&] { ++n; });
        delete ctx;
        s.advance(100);
        QCOMPARE(n, 0);
    }

    void systemSleepWaitsOnEventLoop()
    {
        QElapsedTimer el;
        el.start();
        QCoro::waitFor(Scheduler::system().sleep(30ms));
        // Leaves 5 ms of slack for a timer that fires slightly early, and sets no upper limit, so
        // a slow machine still passes.
        QVERIFY(el.elapsed() >= 25);
    }
};

QTEST_GUILESS_MAIN(TestScheduler)
#include "tst_scheduler.moc"
