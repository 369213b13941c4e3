// The slot limiter: at most `limit` holders, the rest served in the order they asked, a released
// slot handed straight to the longest waiter in a later turn; an owner that goes while waiting
// for a slot ends at its guarded wait.

#include "async/slot_limiter.h"
#include "async/task_scope.h"

#include <QtTest>

#include <memory>
#include <vector>

using morvex::SlotLimiter;
using morvex::TaskScope;

namespace {

QCoro::Task<void> take(SlotLimiter &limiter, int id, std::vector<int> &served)
{
    co_await limiter.acquire();
    served.push_back(id);
}

// Waits for a slot and writes a member once it has one.
class SlotOwner {
public:
    explicit SlotOwner(std::shared_ptr<int> resumed) : m_resumed(std::move(resumed)) { }

    void start() { m_tasks.spawn("[SlotOwner] slot", work()); }
    SlotLimiter &limiter() { return m_slots; }
    bool holds() const { return m_holds; }

private:
    QCoro::Task<void> work()
    {
        co_await guarded(m_tasks, m_slots.acquire());
        ++*m_resumed;
        m_holds = true;
    }

    std::shared_ptr<int> m_resumed;
    bool m_holds = false;
    SlotLimiter m_slots {1};
    TaskScope m_tasks; // closes first, before the limiter lets its waiters go
};

} // namespace

class TestSlotLimiter : public QObject {
    Q_OBJECT
private slots:
    void limitReachedAndReleased_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("callers");
        QTest::newRow("one slot, four callers") << 1 << 4;
        QTest::newRow("two limiter, five callers") << 2 << 5;
        QTest::newRow("three limiter, two callers") << 3 << 2;
    }
    void limitReachedAndReleased()
    {
        QFETCH(int, limit);
        QFETCH(int, callers);
        SlotLimiter limiter(limit);
        std::vector<int> served;
        std::vector<QCoro::Task<void>> tasks;
        for (int id = 0; id < callers; ++id)
            tasks.push_back(take(limiter, id, served));
        const int first = std::min(limit, callers);
        // the free limiter are taken within the call
        QCOMPARE(int(served.size()), first);
        QCOMPARE(limiter.held(), first);
        QCOMPARE(limiter.waiting(), callers - first);
        QTest::qWait(10);
        QCOMPARE(int(served.size()), first);

        for (int released = 0; released < callers; ++released) {
            const std::size_t before = served.size();
            limiter.release();
            // a waiter resumes in a later turn; its slot never became free in between
            QCOMPARE(served.size(), before);
            const int expected = std::min(callers, first + released + 1);
            QTRY_COMPARE(int(served.size()), expected);
            QVERIFY(limiter.held() <= limit);
        }
        QCOMPARE(limiter.held(), 0);
        QCOMPARE(limiter.waiting(), 0);
        // in the order they asked
        for (int id = 0; id < callers; ++id)
            QCOMPARE(served[std::size_t(id)], id);
    }

    void releasedSlotIsFreeAgain()
    {
        SlotLimiter limiter(1);
        std::vector<int> served;
        auto a = take(limiter, 1, served);
        limiter.release();
        QCOMPARE(limiter.held(), 0);
        auto b = take(limiter, 2, served);
        QVERIFY(b.isReady());
        QCOMPARE(served, (std::vector<int> {1, 2}));
    }

    void ownerGoneWhileWaiting()
    {
        auto resumed = std::make_shared<int>(0);
        auto owner = std::make_unique<SlotOwner>(resumed);
        // the slot is held by someone else, so the owner's work waits
        auto held = owner->limiter().acquire();
        QVERIFY(held.isReady());
        owner->start();
        QCOMPARE(owner->limiter().waiting(), 1);
        owner.reset();
        QTest::qWait(20);
        // its coroutine ended at the guarded wait: the member write after it never ran
        QCOMPARE(*resumed, 0);
    }

    void ownerThatLivesGetsTheSlot()
    {
        auto resumed = std::make_shared<int>(0);
        SlotOwner owner(resumed);
        auto held = owner.limiter().acquire();
        owner.start();
        QVERIFY(!owner.holds());
        owner.limiter().release();
        QTRY_VERIFY(owner.holds());
        QCOMPARE(*resumed, 1);
    }
};

QTEST_GUILESS_MAIN(TestSlotLimiter)
#include "tst_slot_limiter.moc"
