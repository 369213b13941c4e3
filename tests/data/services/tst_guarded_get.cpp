// A guarded fetch whose network manager goes away mid-request (an account signed out while a
// preview loads) ends at once with a failure; nothing fires into the deleted request later.
#include "data/services/guarded_get.h"
#include "loopback_http_server.h"
#include "wait_task.h"

#include <QTest>

using namespace morvex;
using namespace morvex::test;
using namespace std::chrono_literals;

class TestGuardedGet : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void managerDeletedMidRequest_data()
    {
        QTest::addColumn<int>("deleteAfterMs");
        QTest::newRow("before the answer") << 150;
        QTest::newRow("at once") << 0;
    }
    void managerDeletedMidRequest()
    {
        QFETCH(int, deleteAfterMs);
        LoopbackHttpServer server;
        server.set("/slow", LoopbackHttpServer::Answer {200, "late", {}, true});
        auto nam = std::make_unique<QNetworkAccessManager>();
        GuardedGetOptions options;
        options.limit = 600ms;
        std::optional<GuardedGetResult> result;
        auto run = [&]() -> QCoro::Task<> {
            result = co_await guardedGet(*nam, QUrl(server.url(QStringLiteral("/slow"))),
                                         FetchPolicy::allowingLoopback(), options,
                                         [](const QByteArray &) { return true; });
        };
        auto running = run();
        if (deleteAfterMs > 0)
            QTRY_COMPARE_WITH_TIMEOUT(server.held(), 1, 2000);
        nam.reset();
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 2000);
        // Failed, not TimedOut: it ended with the manager, not by waiting out its limit.
        QCOMPARE(result->outcome, GuardedGetResult::Outcome::Failed);
        // Past the limit: the request's timer must not touch the deleted reply.
        QTest::qWait(800);
        server.releaseOne();
        QTest::qWait(50);
    }
};

QTEST_GUILESS_MAIN(TestGuardedGet)
#include "tst_guarded_get.moc"
