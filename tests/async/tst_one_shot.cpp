// The one-shot value: the first delivery wins, a wait after it passes at once, a wait before it
// resumes in a later turn (or inside the delivery, when asked), and an owner that goes while it
// waits ends at its guarded wait without being touched.

#include "async/one_shot.h"
#include "async/task_scope.h"

#include <QtTest>

#include <memory>
#include <stdexcept>

using morvex::OneShot;
using morvex::TaskScope;

namespace {

using Shot = OneShot<int>;

QCoro::Task<void> waitInto(std::shared_ptr<Shot> shot, std::shared_ptr<int> out)
{
    *out = co_await Shot::wait(std::move(shot));
}

// A member coroutine that writes a member after its wait, the way services do.
class ShotOwner {
public:
    ShotOwner(std::shared_ptr<Shot> shot, std::shared_ptr<int> resumed)
        : m_shot(std::move(shot)), m_resumed(std::move(resumed))
    { }
    ~ShotOwner() { m_tasks.close(); }

    void start() { m_tasks.spawn("[ShotOwner] wait", take()); }
    int value() const { return m_value; }

private:
    QCoro::Task<void> take()
    {
        const int v = co_await guarded(m_tasks, Shot::wait(m_shot));
        ++*m_resumed;
        m_value = v;
    }

    std::shared_ptr<Shot> m_shot;
    std::shared_ptr<int> m_resumed;
    int m_value = 0;
    TaskScope m_tasks;
};

} // namespace

class TestOneShot : public QObject {
    Q_OBJECT
private slots:
    void delivers_data()
    {
        QTest::addColumn<Shot::Resume>("resume");
        QTest::addColumn<bool>("setFirst");
        QTest::newRow("later, set before the wait") << Shot::Resume::Later << true;
        QTest::newRow("later, set while waiting") << Shot::Resume::Later << false;
        QTest::newRow("now, set before the wait") << Shot::Resume::Now << true;
        QTest::newRow("now, set while waiting") << Shot::Resume::Now << false;
    }
    void delivers()
    {
        QFETCH(Shot::Resume, resume);
        QFETCH(bool, setFirst);
        auto shot = std::make_shared<Shot>(resume);
        auto out = std::make_shared<int>(0);
        if (setFirst) {
            QVERIFY(shot->set(7));
            QCoro::Task<void> task = waitInto(shot, out);
            // nothing to wait for: done within the call
            QVERIFY(task.isReady());
            QCOMPARE(*out, 7);
            return;
        }
        QCoro::Task<void> task = waitInto(shot, out);
        QVERIFY(!task.isReady());
        QVERIFY(shot->set(7));
        if (resume == Shot::Resume::Later) {
            // never inside the call that delivers
            QCOMPARE(*out, 0);
            QTRY_COMPARE(*out, 7);
        } else {
            QCOMPARE(*out, 7);
        }
        QVERIFY(task.isReady());
        // the waiter let go of its share
        QCOMPARE(shot.use_count(), 1);
    }

    void firstDeliveryWins_data()
    {
        QTest::addColumn<bool>("failFirst");
        QTest::addColumn<bool>("failSecond");
        QTest::newRow("value, then value") << false << false;
        QTest::newRow("value, then failure") << false << true;
        QTest::newRow("failure, then value") << true << false;
        QTest::newRow("failure, then failure") << true << true;
    }
    void firstDeliveryWins()
    {
        QFETCH(bool, failFirst);
        QFETCH(bool, failSecond);
        auto shot = std::make_shared<Shot>();
        auto out = std::make_shared<int>(0);
        auto deliver = [&](bool fail, int n) {
            return fail ? shot->fail(std::make_exception_ptr(std::runtime_error(std::to_string(n))))
                        : shot->set(n);
        };
        bool thrown = false;
        std::string what;
        auto run = [](std::shared_ptr<Shot> shot, std::shared_ptr<int> out, bool &thrown,
                      std::string &what) -> QCoro::Task<void> {
            try {
                *out = co_await Shot::wait(std::move(shot));
            } catch (const std::runtime_error &e) {
                thrown = true;
                what = e.what();
            }
        };
        QCoro::Task<void> task = run(shot, out, thrown, what);
        QVERIFY(deliver(failFirst, 1));
        QVERIFY(!deliver(failSecond, 2));
        QTRY_VERIFY(task.isReady());
        QCOMPARE(thrown, failFirst);
        if (failFirst)
            QCOMPARE(what, std::string("1"));
        else
            QCOMPARE(*out, 1);
    }

    void ownerGoneWhileWaiting()
    {
        auto shot = std::make_shared<Shot>();
        auto resumed = std::make_shared<int>(0);
        auto owner = std::make_unique<ShotOwner>(shot, resumed);
        owner->start();
        owner.reset();
        // The delivery after the owner went resumes its coroutine, which ends at its guarded
        // wait: the member write after it never runs.
        QVERIFY(shot->set(3));
        QTRY_COMPARE(shot.use_count(), 1);
        QCOMPARE(*resumed, 0);
    }

    void ownerThatLivesIsAnswered()
    {
        auto shot = std::make_shared<Shot>();
        auto resumed = std::make_shared<int>(0);
        ShotOwner owner(shot, resumed);
        owner.start();
        QVERIFY(shot->set(3));
        QTRY_COMPARE(*resumed, 1);
        QCOMPARE(owner.value(), 3);
    }
};

QTEST_GUILESS_MAIN(TestOneShot)
#include "tst_one_shot.moc"
