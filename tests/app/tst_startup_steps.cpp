// The start-up sequence is an owner like any other: a sequence that goes while one of its steps
// waits ends at that step. The steps after it never run and nothing of the sequence is touched
// when the held step ends (the sanitizer build checks the latter).

#include "app/startup.h"
#include "async/task_scope.h"

#include <QCoroFuture>
#include <QPromise>
#include <QTest>

#include <memory>

using namespace morvex;

class TestStartupSteps : public QObject {
    Q_OBJECT
private slots:
    void sequenceGoneWhileAStepWaits_data()
    {
        QTest::addColumn<bool>("goes");
        QTest::newRow("sequence lives") << false;
        QTest::newRow("sequence goes") << true;
    }

    void sequenceGoneWhileAStepWaits()
    {
        QFETCH(bool, goes);
        auto gate = std::make_shared<QPromise<void>>();
        gate->start();
        QStringList ran;
        auto seq = std::make_unique<StartupSequence>();
        seq->add(QStringLiteral("held"), [gate, &ran]() -> QCoro::Task<void> {
            ran << QStringLiteral("held");
            co_await gate->future();
        });
        seq->add(QStringLiteral("after"), [&ran]() -> QCoro::Task<void> {
            ran << QStringLiteral("after");
            co_return;
        });
        struct Outcome {
            bool ended = false;
            bool closed = false;
            bool succeeded = false;
        } outcome;
        auto run = [](StartupSequence *s, Outcome &out) -> QCoro::Task<void> {
            try {
                out.succeeded = co_await s->run();
            } catch (const ScopeClosed &) {
                out.closed = true;
            }
            out.ended = true;
        }(seq.get(), outcome);
        QCOMPARE(ran, QStringList {QStringLiteral("held")});
        if (goes)
            seq.reset();
        gate->finish();
        QVERIFY(QTest::qWaitFor([&] { return outcome.ended; }, 5000));
        QCOMPARE(outcome.closed, goes);
        QCOMPARE(outcome.succeeded, !goes);
        const QStringList expected = goes
            ? QStringList {QStringLiteral("held")}
            : QStringList {QStringLiteral("held"), QStringLiteral("after")};
        QCOMPARE(ran, expected);
    }
};

QTEST_GUILESS_MAIN(TestStartupSteps)
#include "tst_startup_steps.moc"
