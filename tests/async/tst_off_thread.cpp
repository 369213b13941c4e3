// Work handed to a worker and awaited: result, failure and thread.
#include "async/off_thread.h"
#include "wait_task.h"

#include <QTest>
#include <QThread>

#include <atomic>
#include <stdexcept>

using namespace morvex;
using morvex::test::waitTask;

class TstOffThread : public QObject {
    Q_OBJECT

private slots:
    void runsElsewhereAndResumesHere()
    {
        QThread *caller = QThread::currentThread();
        QThread *worker = nullptr;
        // The job writes through a reference to a local of this method, which holds because
        // waitTask returns only after the coroutine has ended.
        auto job = [&worker] {
            worker = QThread::currentThread();
            return QStringLiteral("done");
        };
        // Returns the thread the coroutine resumed on, or null when the result was wrong, so the
        // one comparison with the caller below checks both the result and the return to this
        // thread.
        auto task = [&]() -> QCoro::Task<QThread *> {
            const QString result = co_await runOffThread(job);
            if (result != QLatin1String("done"))
                co_return nullptr;
            co_return QThread::currentThread();
        };
        QCOMPARE(waitTask(task()), caller);
        QVERIFY(worker && worker != caller);
    }

    // The failure arrives as the type it was thrown as, with its text, with and without a result.
    void failuresKeepTheirType_data()
    {
        QTest::addColumn<bool>("withResult");
        QTest::newRow("with a result") << true;
        QTest::newRow("without a result") << false;
    }
    void failuresKeepTheirType()
    {
        QFETCH(bool, withResult);
        QString caught;
        try {
            // The explicit int return type matters: a lambda that only throws is deduced as void,
            // which would make this the same case as the branch below.
            if (withResult)
                waitTask(runOffThread([]() -> int { throw std::invalid_argument("bad input"); }));
            else
                waitTask(runOffThread([] { throw std::invalid_argument("bad input"); }));
        } catch (const std::invalid_argument &e) {
            caught = QString::fromUtf8(e.what());
        } catch (...) {
            // Keeps a changed exception type as a plain mismatch in the comparison below; if
            // nothing is thrown, the text stays empty and fails there too.
            caught = QStringLiteral("another type");
        }
        QCOMPARE(caught, QStringLiteral("bad input"));
    }

    void voidWorkRuns()
    {
        // Atomic because the worker writes it and the test thread reads it.
        std::atomic<bool> ran {false};
        waitTask(runOffThread([&ran] { ran = true; }));
        QVERIFY(ran);
    }
};

QTEST_GUILESS_MAIN(TstOffThread)
#include "tst_off_thread.moc"
