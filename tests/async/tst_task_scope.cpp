#include "async/task_scope.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <stdexcept>

using namespace std::chrono_literals;
using morvex::TaskGuard;
using morvex::TaskScope;

namespace {

// Completes when release() is called: lets a test hold a coroutine at a known await point.
class Gate : public QObject {
    Q_OBJECT
public:
    QCoro::Task<> wait()
    {
        if (!m_open)
            co_await qCoro(this, &Gate::released);
    }
    void release()
    {
        m_open = true;
        Q_EMIT released();
    }
Q_SIGNALS:
    void released();

private:
    bool m_open = false;
};

// An owner whose detached task writes a member after an await, the way services do.
class ScopeOwner {
public:
    explicit ScopeOwner(Gate &gate, std::shared_ptr<int> resumed = std::make_shared<int>(0))
        : m_gate(gate), m_resumed(std::move(resumed))
    { }
    ~ScopeOwner() { m_tasks.close(); }

    void start() { m_tasks.spawn("[Owner] count", count()); }
    int value() const { return *m_value; }
    TaskScope &tasks() { return m_tasks; }

private:
    QCoro::Task<> count()
    {
        const TaskGuard guard = m_tasks.guard();
        const auto resumed = m_resumed;
        co_await m_gate.wait();
        ++*resumed;
        if (!guard)
            co_return;
        ++*m_value;
    }

    Gate &m_gate;
    std::shared_ptr<int> m_resumed;
    // Heap-held so that a write after destruction is a use-after-free the sanitizer sees.
    std::unique_ptr<int> m_value = std::make_unique<int>(0);
    TaskScope m_tasks;
};

QCoro::Task<> failAfter(Gate &gate, bool stdException)
{
    co_await gate.wait();
    if (stdException)
        throw std::runtime_error("store closed");
    throw 42;
}

} // namespace

class TestTaskScope : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { morvex::setTaskFailureSink({}); }

    void spawnedTaskRunsToItsEnd()
    {
        Gate gate;
        ScopeOwner owner(gate);
        owner.start();
        QCOMPARE(owner.tasks().running(), 1);
        gate.release();
        QTRY_COMPARE(owner.value(), 1);
        QCOMPARE(owner.tasks().running(), 0);
    }

    void taskResumingAfterOwnerIsGoneTouchesNothing()
    {
        Gate gate;
        auto resumed = std::make_shared<int>(0);
        auto owner = std::make_unique<ScopeOwner>(gate, resumed);
        owner->start();
        owner.reset();
        gate.release(); // the sanitizer build reports a write into the freed owner
        QTRY_COMPARE(*resumed, 1);
    }

    void guardOutlivesScope()
    {
        TaskGuard guard;
        QVERIFY(!guard);
        {
            TaskScope scope;
            guard = scope.guard();
            QVERIFY(guard.isOpen());
        }
        QVERIFY(!guard.isOpen());
    }

    void closeAndReopen()
    {
        TaskScope scope;
        const TaskGuard before = scope.guard();
        scope.close();
        scope.close();
        QVERIFY(scope.isClosed());
        QVERIFY(!before);
        QVERIFY(!scope.guard());
        scope.reopen();
        QVERIFY(!scope.isClosed());
        QVERIFY(scope.guard());
        QVERIFY(!before); // a closed generation never opens again
    }

    void failuresReachTheSink_data()
    {
        QTest::addColumn<bool>("stdException");
        QTest::addColumn<QString>("what");
        QTest::newRow("std::exception") << true << QStringLiteral("store closed");
        QTest::newRow("other") << false << QStringLiteral("unknown exception");
    }
    void failuresReachTheSink()
    {
        QFETCH(bool, stdException);
        QFETCH(QString, what);
        QStringList seen;
        morvex::setTaskFailureSink([&](const char *tag, const QString &text) {
            seen << QString::fromUtf8(tag) + QLatin1Char('|') + text;
        });
        Gate gate;
        TaskScope scope;
        scope.spawn("[Test] fail", failAfter(gate, stdException));
        QVERIFY(seen.isEmpty());
        gate.release();
        QTRY_COMPARE(seen, QStringList {QStringLiteral("[Test] fail|") + what});
        QCOMPARE(scope.running(), 0);
    }

    void failureWithoutSinkIsAWarning()
    {
        Gate gate;
        TaskScope scope;
        scope.spawn("[Test] fail", failAfter(gate, true));
        QTest::ignoreMessage(QtWarningMsg, "[Test] fail detached task failed: store closed");
        gate.release();
        QTRY_COMPARE(scope.running(), 0);
    }

    void taskEndingAfterScopeIsGoneStillReportsAndFrees()
    {
        QStringList seen;
        morvex::setTaskFailureSink(
            [&](const char *tag, const QString &) { seen << QString::fromUtf8(tag); });
        Gate gate;
        {
            TaskScope scope;
            scope.spawn("[Test] late", failAfter(gate, true));
        }
        gate.release();
        QTRY_COMPARE(seen, QStringList {QStringLiteral("[Test] late")});
    }

    void valueTasksAreSpawnedToo()
    {
        TaskScope scope;
        int seen = 0;
        auto produce = [&]() -> QCoro::Task<int> {
            QTimer timer;
            timer.start(1ms);
            co_await timer;
            seen = 7;
            co_return 7;
        };
        scope.spawn("[Test] value", produce());
        QTRY_COMPARE(seen, 7);
        QTRY_COMPARE(scope.running(), 0);
    }
};

QTEST_GUILESS_MAIN(TestTaskScope)
#include "tst_task_scope.moc"
