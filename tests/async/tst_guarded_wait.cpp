// The owned wait: an owner destroyed (or closed) while its coroutine waits on a store read, a
// network reply, an off-thread job, a timer or a one-shot signal ends the coroutine there, frees
// its frame and touches nothing of the owner; an owner that lives sees its coroutine complete as
// before. At the owner's edge, answerWhenClosed gives its callers the operation's "nothing".

#include "async/off_thread.h"
#include "async/task_scope.h"
#include "data/local/chat_database.h"
#include "manual_scheduler.h"
#include "temp_dir.h"
#include "wait_task.h"

#include <QBuffer>
#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;
using namespace morvex;
using namespace morvex::test;

namespace {

enum class Wait { storeRead, networkReply, offThread, timer, signal };
enum class Fate { lives, destroyed, closed };

// An HTTP server on loopback that answers each request only when released.
class HeldHttpServer : public QObject {
public:
    HeldHttpServer()
    {
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                m_sockets << s;
                connect(s, &QTcpSocket::readyRead, this, [this] { answer(); });
            }
        });
    }
    QUrl url() const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/held").arg(m_server.serverPort()));
    }
    void release()
    {
        m_released = true;
        answer();
    }

private:
    void answer()
    {
        if (!m_released)
            return;
        for (QTcpSocket *s : std::as_const(m_sockets)) {
            if (s->property("answered").toBool() || s->bytesAvailable() == 0)
                continue;
            s->readAll();
            s->setProperty("answered", true);
            s->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
            s->disconnectFromHost();
        }
    }

    QTcpServer m_server;
    QList<QTcpSocket *> m_sockets;
    bool m_released = false;
};

// What the waits wait on; lives for the whole test, apart from every owner.
struct Rig {
    TempDir dir;
    std::unique_ptr<ChatDatabase> db;
    HeldHttpServer http;
    QNetworkAccessManager nam;
    std::shared_ptr<QSemaphore> job = std::make_shared<QSemaphore>();
    // Holds the store's count until released, so that the read cannot finish before it is
    // awaited.
    std::shared_ptr<QSemaphore> count = std::make_shared<QSemaphore>();
    ManualScheduler clock;
    // Its close is the one-shot signal waited for (a public signal: Qt hands private ones a null
    // tag).
    QBuffer beacon;

    Rig()
    {
        ChatDatabaseOptions options;
        options.beforeMessageCountForTest = [count = count] { count->acquire(); };
        db = waitTask(ChatDatabase::open(dir.path(), QStringLiteral("guarded-wait"), options));
        beacon.open(QIODevice::ReadWrite);
    }
    ~Rig()
    {
        if (db)
            waitTask(db->close());
    }

    // Lets the pending wait of kind w finish.
    void release(Wait w)
    {
        switch (w) {
        case Wait::storeRead:
            count->release();
            break;
        case Wait::networkReply:
            http.release();
            break;
        case Wait::offThread:
            job->release();
            break;
        case Wait::timer:
            clock.advance(10ms);
            break;
        case Wait::signal:
            beacon.close();
            break;
        }
    }
};

// What the test can see after the owner is gone.
struct Probe {
    int innerResumed = 0;
    int outerResumed = 0;
    int framesEnded = 0;
    int value = -1;
};

// Counts a coroutine frame's end, however it ends.
struct FrameMark {
    std::shared_ptr<Probe> probe;
    ~FrameMark() { ++probe->framesEnded; }
};

class Owner {
public:
    Owner(Rig &rig, std::shared_ptr<Probe> probe) : m_rig(rig), m_probe(std::move(probe)) { }

    // The detached way: outer awaits inner, both the owner's.
    void start(Wait w) { m_tasks.spawn("[Owner] outer", outer(w)); }
    QCoro::Task<int> outer(Wait w)
    {
        const FrameMark mark {m_probe};
        const auto probe = m_probe;
        const int got = co_await guarded(m_tasks, inner(w));
        ++probe->outerResumed;
        *m_total += got; // a write into the owner: a use-after-free if it were gone
        co_return *m_total;
    }
    TaskScope &tasks() { return m_tasks; }
    int total() const { return *m_total; }

private:
    QCoro::Task<int> inner(Wait w)
    {
        const FrameMark mark {m_probe};
        const auto probe = m_probe;
        int got = 0;
        switch (w) {
        case Wait::storeRead:
            got =
                int(co_await guarded(m_tasks, m_rig.db->messageCount(QStringLiteral("a@b.c")))) + 1;
            break;
        case Wait::networkReply: {
            QNetworkReply *reply = m_rig.nam.get(QNetworkRequest(m_rig.http.url()));
            reply = co_await guarded(m_tasks, reply);
            got = reply->readAll() == "ok" ? 1 : 0;
            reply->deleteLater();
            break;
        }
        case Wait::offThread: {
            const auto job = m_rig.job;
            got = co_await guarded(m_tasks, runOffThread([job] {
                                       job->acquire();
                                       return 1;
                                   }));
            break;
        }
        case Wait::timer:
            co_await guarded(m_tasks, m_rig.clock.sleep(10ms));
            got = 1;
            break;
        case Wait::signal:
            co_await guarded(m_tasks, qCoro(&m_rig.beacon, &QIODevice::aboutToClose));
            got = 1;
            break;
        }
        ++probe->innerResumed;
        *m_total += 10 * got;
        co_return got;
    }

    Rig &m_rig;
    std::shared_ptr<Probe> m_probe;
    // Heap-held, so that a write after the owner is gone is one the sanitizer sees.
    std::unique_ptr<int> m_total = std::make_unique<int>(0);
    TaskScope m_tasks;
};

// A caller of another owner's coroutine, the way the view awaits a service.
QCoro::Task<> callOuter(Owner *owner, Wait w, std::shared_ptr<Probe> probe, bool *closedSeen)
{
    try {
        probe->value = co_await owner->outer(w);
    } catch (const ScopeClosed &) {
        *closedSeen = true;
    }
}

} // namespace

class TstGuardedWait : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // An ended coroutine is no failure: nothing may reach the sink.
        setTaskFailureSink([this](const char *, const QString &) { ++m_failures; });
        QVERIFY(Rig().db);
    }
    void cleanupTestCase() { setTaskFailureSink({}); }
    void cleanup() { QCOMPARE(m_failures, 0); }

    void ownerFateAtEachWait_data()
    {
        QTest::addColumn<Wait>("wait");
        QTest::addColumn<Fate>("fate");
        const QList<QPair<const char *, Wait>> waits {{"store read", Wait::storeRead},
                                                      {"network reply", Wait::networkReply},
                                                      {"off-thread job", Wait::offThread},
                                                      {"timer", Wait::timer},
                                                      {"one-shot signal", Wait::signal}};
        const QList<QPair<const char *, Fate>> fates {
            {"lives", Fate::lives}, {"destroyed", Fate::destroyed}, {"closed", Fate::closed}};
        for (const auto &[wname, w] : waits)
            for (const auto &[fname, f] : fates)
                QTest::addRow("%s, owner %s", wname, fname) << w << f;
    }
    // Spawned on the owner's scope, the outer coroutine awaits the inner one, which waits.
    void ownerFateAtEachWait()
    {
        QFETCH(Wait, wait);
        QFETCH(Fate, fate);
        Rig rig;
        auto probe = std::make_shared<Probe>();
        auto owner = std::make_unique<Owner>(rig, probe);
        owner->start(wait);
        QCOMPARE(owner->tasks().running(), 1);
        const TaskGuard guard = owner->tasks().guard();
        if (fate == Fate::destroyed)
            owner.reset();
        else if (fate == Fate::closed)
            owner->tasks().close();
        rig.release(wait);
        QTRY_COMPARE(probe->framesEnded, 2);
        if (fate == Fate::lives) {
            QCOMPARE(probe->innerResumed, 1);
            QCOMPARE(probe->outerResumed, 1);
            QCOMPARE(owner->total(), 11);
            QCOMPARE(owner->tasks().running(), 0);
            return;
        }
        QVERIFY(!guard);
        QCOMPARE(probe->innerResumed, 0);
        QCOMPARE(probe->outerResumed, 0);
        if (owner) {
            QCOMPARE(owner->total(), 0);
            QCOMPARE(owner->tasks().running(), 0); // the detached task was let go
        }
    }

    // A caller outside the owner learns that the owner's work ended, instead of hanging.
    void callerOfAnEndedCoroutine_data()
    {
        QTest::addColumn<bool>("destroyOwner");
        QTest::newRow("owner lives") << false;
        QTest::newRow("owner destroyed") << true;
    }
    void callerOfAnEndedCoroutine()
    {
        QFETCH(bool, destroyOwner);
        Rig rig;
        auto probe = std::make_shared<Probe>();
        auto owner = std::make_unique<Owner>(rig, probe);
        bool closedSeen = false;
        bool done = false;
        // Named: the coroutine reads its captures from the lambda while it waits.
        auto body = [&]() -> QCoro::Task<> {
            co_await callOuter(owner.get(), Wait::offThread, probe, &closedSeen);
            done = true;
        };
        auto call = body();
        if (destroyOwner)
            owner.reset();
        rig.release(Wait::offThread);
        QTRY_VERIFY(done);
        QCOMPARE(probe->framesEnded, 2);
        QCOMPARE(closedSeen, destroyOwner);
        QCOMPARE(probe->value, destroyOwner ? -1 : 11);
    }

    // An owner that lives and waited for another owner's work goes on when that owner closes:
    // after void work as after an early return; a result that never came ends it too.
    void liveOwnerAwaitingAClosedOne_data()
    {
        QTest::addColumn<bool>("withResult");
        QTest::newRow("void work") << false;
        QTest::newRow("a result") << true;
    }
    void liveOwnerAwaitingAClosedOne()
    {
        QFETCH(bool, withResult);
        Rig rig;
        auto probe = std::make_shared<Probe>();
        auto other = std::make_unique<Owner>(rig, probe);
        TaskScope mine;
        bool wentOn = false;
        bool ended = false;
        auto voidWork = [](Owner *o) -> QCoro::Task<> { co_await o->outer(Wait::offThread); };
        // Named: the coroutine reads its captures from the lambda while it waits.
        auto body = [&]() -> QCoro::Task<> {
            try {
                if (withResult)
                    co_await guarded(mine, other->outer(Wait::offThread));
                else
                    co_await guarded(mine, voidWork(other.get()));
                wentOn = true;
            } catch (const ScopeClosed &) { }
            ended = true;
        };
        auto task = body();
        other.reset();
        rig.release(Wait::offThread);
        QTRY_VERIFY(ended);
        QCOMPARE(wentOn, !withResult);
        QCOMPARE(probe->framesEnded, 2);
        QCOMPARE(probe->innerResumed, 0);
    }

    // At an owner's edge a caller outside gets the operation's answer, its "nothing" once the
    // owner closed meanwhile, and any other failure as it was thrown.
    void answerAtTheOwnersEdge_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::newRow("owner lives") << "lives";
        QTest::newRow("owner destroyed") << "destroyed";
        QTest::newRow("work fails") << "fails";
    }
    void answerAtTheOwnersEdge()
    {
        QFETCH(QString, outcome);
        Rig rig;
        auto probe = std::make_shared<Probe>();
        auto owner = std::make_unique<Owner>(rig, probe);
        TaskScope failing;
        auto fails = [](TaskScope &scope) -> QCoro::Task<int> {
            co_await guarded(scope, runOffThread([] { return 0; }));
            throw std::runtime_error("disk full");
        };
        int answer = 0;
        QString failure;
        bool done = false;
        // Named: the coroutine reads its captures from the lambda while it waits.
        auto body = [&]() -> QCoro::Task<> {
            try {
                answer = co_await answerWhenClosed(
                    outcome == u"fails" ? fails(failing) : owner->outer(Wait::offThread), -7);
            } catch (const std::runtime_error &e) {
                failure = QString::fromUtf8(e.what());
            }
            done = true;
        };
        auto call = body();
        if (outcome == u"destroyed")
            owner.reset();
        rig.release(Wait::offThread);
        QTRY_VERIFY(done);
        QCOMPARE(answer, outcome == u"lives" ? 11 : outcome == u"destroyed" ? -7 : 0);
        QCOMPARE(failure, outcome == u"fails" ? QStringLiteral("disk full") : QString());
    }

    // A wait that is already complete when awaited still checks the scope.
    void readyWaitOnAClosedScopeEnds()
    {
        TaskScope scope;
        scope.close();
        bool resumed = false;
        bool closedSeen = false;
        // Named: the coroutine reads its captures from the lambda while it waits.
        auto body = [&]() -> QCoro::Task<> {
            try {
                co_await guarded(scope, []() -> QCoro::Task<int> { co_return 1; }());
                resumed = true;
            } catch (const ScopeClosed &) {
                closedSeen = true;
            }
        };
        auto task = body();
        QVERIFY(task.isReady());
        QVERIFY(!resumed);
        QVERIFY(closedSeen);
    }

    // Failures of the awaited work reach an open owner as they were thrown.
    void failureReachesAnOpenOwner()
    {
        TaskScope scope;
        auto fails = []() -> QCoro::Task<int> {
            co_await runOffThread([] { return 0; });
            throw std::runtime_error("disk full");
        };
        QString seen;
        auto task = [&]() -> QCoro::Task<> {
            try {
                co_await guarded(scope, fails());
            } catch (const std::runtime_error &e) {
                seen = QString::fromUtf8(e.what());
            }
        };
        waitTask(task());
        QCOMPARE(seen, QStringLiteral("disk full"));
    }

private:
    int m_failures = 0;
};

QTEST_GUILESS_MAIN(TstGuardedWait)
#include "tst_guarded_wait.moc"
