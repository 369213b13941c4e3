/*
 * Exercises the static MorvexPush bridge against an in-memory host and a hand-driven clock, so no
 * real push channel or real waiting is involved. The bridge gets a fresh host and clock before
 * each test function and each data row. Inward traffic enters through the handler the bridge
 * installs in the host, and the listeners write what they receive into one shared list; outward
 * traffic is read back from the host's record of calls. That handler has to be installed, through
 * ensureHandler() or a listen call, before a test can call in. Timed waits progress when a test
 * advances the clock.
 */
#include "data/network/features/morvex_push.h"
#include "data/network/push_host.h"
#include "live_rig.h"
#include "manual_scheduler.h"
#include "wait_task.h"
#include "xmpp/logger.h"

#include <QDomDocument>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;
using namespace std::chrono_literals;

namespace {

// The host end in memory: records outward calls and hands inward calls to the bridge.
class FakeHost : public PushHost {
public:
    struct Call {
        QString method;
        QVariant argument;
    };
    QList<Call> calls;
    Handler handler;
    // Counts installs so that a second ensureHandler() or a later listen call that installed the
    // handler again would show up.
    int handlerInstalls = 0;
    // Answers a call; may throw to play an error answer or a broken channel.
    std::function<QVariant(const QString &, const QVariant &)> answer;

    QCoro::Task<QVariant> invoke(QString method, QVariant argument) override
    {
        // Recorded before the answer is computed, so a call whose answer throws still appears in
        // methods(). As this is a coroutine, such a throw is kept in the task and comes out where
        // the task is awaited.
        calls.append({method, argument});
        if (answer)
            co_return answer(method, argument);
        co_return QVariant();
    }
    void setHandler(Handler h) override
    {
        handler = std::move(h);
        ++handlerInstalls;
    }
    QStringList methods() const
    {
        QStringList out;
        for (const Call &c : calls)
            out.append(c.method);
        return out;
    }
};

// Builds call arguments in place. A QVariantMap is sorted by key, so comparing two of them does
// not depend on the order in which entries are written.
QVariantMap map(std::initializer_list<std::pair<QString, QVariant>> entries)
{
    QVariantMap m;
    for (const auto &[k, v] : entries)
        m.insert(k, v);
    return m;
}

} // namespace

class TestMorvexPush : public QObject {
    Q_OBJECT

    FakeHost *host = nullptr;
    // Owned by the test, like the host: the bridge is handed plain pointers, and both objects are
    // deleted here.
    ManualScheduler *clock = nullptr;
    LogLines log;
    QStringList seen; // what the listeners received

    // One list takes all three kinds, so order across kinds can be checked too. Buffered calls are
    // replayed inside each listen call, which makes the order of registration here (taps, replies,
    // read syncs) the order of the kinds in the list after a replay.
    void listenAll()
    {
        MorvexPush::listenTaps([this](const QString &jid) { seen.append("tap:" + jid); });
        MorvexPush::listenReplies([this](const QString &jid, const QString &text) {
            seen.append("reply:" + jid + "|" + text);
        });
        MorvexPush::listenReadSync([this](const QString &jid, int badge) {
            seen.append("read:" + jid + "|" + QString::number(badge));
        });
    }

    // Runs an inward call; "error" when the bridge refused it, else "none".
    QString call(const QString &method, const QVariant &argument)
    {
        // Besides "none" and "error" there are two more results: "answer" when the handler returns
        // a valid value, and "failed" for an exception other than PushChannelError. The narrower
        // catch has to stand first, since a clause for std::exception would also take any class
        // derived from it.
        try {
            const QVariant answer = waitTask(host->handler(method, argument));
            return answer.isValid() ? QStringLiteral("answer") : QStringLiteral("none");
        } catch (const PushChannelError &) {
            return QStringLiteral("error");
        } catch (const std::exception &) {
            return QStringLiteral("failed");
        }
    }

    // Moves the manual clock and lets the woken coroutines run.
    void advance(qint64 ms)
    {
        clock->advance(ms);
        // Advancing the clock may only queue the continuation of a sleeping coroutine. The second
        // pass picks up what was queued while the first one ran, so checks after advance() see the
        // settled state.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and again before each data row. The reset comes
    // before the deletes because the bridge still has the pointers to the previous host and clock;
    // on the first run both are null and deleting them does nothing.
    void init()
    {
        MorvexPush::resetForTesting();
        delete host;
        delete clock;
        host = new FakeHost;
        clock = new ManualScheduler;
        log.lines->clear();
        seen.clear();
        MorvexPush::setHost(host);
        MorvexPush::setScheduler(clock);
        MorvexPush::setLogger(log.logger());
    }

    void cleanupTestCase()
    {
        MorvexPush::resetForTesting();
        delete host;
        delete clock;
    }

    // The rows separate two kinds of bad input. A value of the wrong type where a string belongs,
    // such as 42 for a tap or 5 for a jid, is answered with an error; something absent, empty or
    // blank, or an argument that is not a map at all, is ignored without one.
    void inwardCalls_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("argument");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("delivered");
        const QStringList nothing;
        const QString a = QStringLiteral("a@x");
        QTest::newRow("tap") << "tapped" << QVariant(a) << "none" << QStringList {"tap:a@x"};
        QTest::newRow("tap empty") << "tapped" << QVariant(QString()) << "none" << nothing;
        QTest::newRow("tap none") << "tapped" << QVariant() << "none" << nothing;
        QTest::newRow("tap number") << "tapped" << QVariant(42) << "error" << nothing;
        QTest::newRow("reply trimmed")
            << "replied" << QVariant(map({{"jid", a}, {"text", "  hi there "}})) << "none"
            << QStringList {"reply:a@x|hi there"};
        QTest::newRow("reply blank")
            << "replied" << QVariant(map({{"jid", a}, {"text", "  \t "}})) << "none" << nothing;
        QTest::newRow("reply no text")
            << "replied" << QVariant(map({{"jid", a}})) << "none" << nothing;
        QTest::newRow("reply empty jid")
            << "replied" << QVariant(map({{"jid", ""}, {"text", "x"}})) << "none" << nothing;
        QTest::newRow("reply not a map") << "replied" << QVariant(a) << "none" << nothing;
        QTest::newRow("reply jid number")
            << "replied" << QVariant(map({{"jid", 5}, {"text", "x"}})) << "error" << nothing;
        QTest::newRow("reply text list")
            << "replied" << QVariant(map({{"jid", a}, {"text", QStringList {"x"}}})) << "error"
            << nothing;
        // A badge is cut toward zero, neither rounded nor floored: 3.9 gives 3 and -2.5 gives -2.
        // A badge that is missing or is text gives 0, so "7" is not parsed, and the read still
        // reaches the listener. The jid is stricter: without one nothing is delivered, and a
        // number there is an error.
        QTest::newRow("read integer") << "readSync" << QVariant(map({{"jid", a}, {"badge", 12}}))
                                      << "none" << QStringList {"read:a@x|12"};
        QTest::newRow("read fraction") << "readSync" << QVariant(map({{"jid", a}, {"badge", 3.9}}))
                                       << "none" << QStringList {"read:a@x|3"};
        QTest::newRow("read negative fraction")
            << "readSync" << QVariant(map({{"jid", a}, {"badge", -2.5}})) << "none"
            << QStringList {"read:a@x|-2"};
        QTest::newRow("read badge text")
            << "readSync" << QVariant(map({{"jid", a}, {"badge", "7"}})) << "none"
            << QStringList {"read:a@x|0"};
        QTest::newRow("read no badge")
            << "readSync" << QVariant(map({{"jid", a}})) << "none" << QStringList {"read:a@x|0"};
        QTest::newRow("read no jid")
            << "readSync" << QVariant(map({{"badge", 1}})) << "none" << nothing;
        QTest::newRow("read jid number")
            << "readSync" << QVariant(map({{"jid", 1}, {"badge", 1}})) << "error" << nothing;
        QTest::newRow("read not a map") << "readSync" << QVariant(3) << "none" << nothing;
        // "badge" is not an inward method. The call still completes normally, so a host that sends
        // an unfamiliar method gets no error.
        QTest::newRow("unknown method") << "badge" << QVariant(3) << "none" << nothing;
    }
    void inwardCalls()
    {
        QFETCH(QString, method);
        QFETCH(QVariant, argument);
        QFETCH(QString, answer);
        QFETCH(QStringList, delivered);
        // Registering the listeners also installs the handler that call() needs, so
        // ensureHandler() is not called here.
        listenAll();
        QCOMPARE(call(method, argument), answer);
        QCOMPARE(seen, delivered);
        // With listeners present nothing may stay buffered. This also catches ignored input that
        // was queued instead of dropped, which a look at the delivered list alone would miss.
        QCOMPARE(MorvexPush::pendingTapCount() + MorvexPush::pendingReplyCount() +
                     MorvexPush::pendingReadSyncCount(),
                 0);
    }

    // Before anybody listens, calls are kept and handed over in arrival order, once.
    void bufferedUntilListened()
    {
        // Installs the handler without registering a listener, which is what makes the calls below
        // go into the buffers.
        MorvexPush::ensureHandler();
        QCOMPARE(call("tapped", QStringLiteral("one@x")), QStringLiteral("none"));
        QCOMPARE(call("tapped", QStringLiteral("two@x")), QStringLiteral("none"));
        QCOMPARE(call("replied", map({{"jid", "one@x"}, {"text", " ok "}})),
                 QStringLiteral("none"));
        QCOMPARE(call("readSync", map({{"jid", "two@x"}, {"badge", 4}})), QStringLiteral("none"));
        QCOMPARE(MorvexPush::pendingTapCount(), 2);
        listenAll();
        // Taps keep their arrival order and the reply text is trimmed on this path as well: " ok "
        // arrives as "ok".
        QCOMPARE(seen, (QStringList {"tap:one@x", "tap:two@x", "reply:one@x|ok", "read:two@x|4"}));
        QCOMPARE(MorvexPush::pendingTapCount(), 0);
        QCOMPARE(MorvexPush::pendingReplyCount(), 0);
        QCOMPARE(MorvexPush::pendingReadSyncCount(), 0);
        // A second login's listener gets nothing already handed over.
        seen.clear();
        listenAll();
        QVERIFY(seen.isEmpty());
    }

    // A listener that fails ends the replay; the rest of the buffer is gone.
    void failingListenerEndsReplay()
    {
        MorvexPush::ensureHandler();
        for (const char *jid : {"a@x", "b@x", "c@x"})
            call("tapped", QString::fromLatin1(jid));
        QStringList got;
        auto listener = [&](const QString &jid) {
            got.append(jid);
            if (jid == QLatin1String("b@x"))
                throw std::runtime_error("view gone");
        };
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, MorvexPush::listenTaps(listener));
        QCOMPARE(got, (QStringList {"a@x", "b@x"}));
        // The tap for c@x was never delivered and is not kept either. The listener stays
        // registered although listenTaps() threw: the call below reaches it and fails, whereas
        // with no listener the tap would be buffered and give "none".
        QCOMPARE(MorvexPush::pendingTapCount(), 0);
        // A failing live listener fails the host's call.
        QCOMPARE(call("tapped", QStringLiteral("b@x")), QStringLiteral("failed"));
    }

    // One handler per process, then "ready" once.
    void readyOnce()
    {
        MorvexPush::ensureHandler();
        listenAll();
        // Another kind of listener and a repeated ensureHandler() must both find the handler in
        // place, leaving one install and one "ready".
        MorvexPush::listenSystemResume([]() -> QCoro::Task<void> { co_return; });
        MorvexPush::ensureHandler();
        QCOMPARE(host->handlerInstalls, 1);
        QCOMPARE(host->methods(), QStringList {"ready"});
        // A host that fails "ready" changes nothing.
        MorvexPush::resetForTesting();
        FakeHost broken;
        // Throws a plain runtime_error, not a PushChannelError. Even that must not leave
        // ensureHandler(), unlike in clearChat() and showLocal(), where it reaches the caller.
        broken.answer = [](const QString &, const QVariant &) -> QVariant {
            throw std::runtime_error("no such channel");
        };
        MorvexPush::setHost(&broken);
        MorvexPush::setScheduler(clock);
        MorvexPush::ensureHandler();
        QCOMPARE(broken.methods(), QStringList {"ready"});
        // The broken host lives on this function's stack, so the bridge has to drop it before the
        // function returns; the reset in init() would come after it is gone.
        MorvexPush::resetForTesting();
    }

    void hookWait_data()
    {
        QTest::addColumn<QString>("method");
        QTest::newRow("background sync") << QStringLiteral("backgroundSync");
        QTest::newRow("outbox flush") << QStringLiteral("flushOutbox");
    }
    // The host's call waits up to 15 s for the hook, runs it and answers only after it ended.
    void hookWait()
    {
        QFETCH(QString, method);
        MorvexPush::ensureHandler();
        int runs = 0;
        bool hookDone = false;
        ManualScheduler *c = clock;
        // The clock pointer is captured by value and the counters by reference. The coroutine
        // reads its captures through the closure object, so the closure and these locals have to
        // outlive the suspended hook.
        MorvexPush::Hook hook = [&, c]() -> QCoro::Task<void> {
            ++runs;
            co_await c->sleep(1000ms);
            hookDone = true;
        };
        auto setHook = [&](MorvexPush::Hook h) {
            if (method == QLatin1String("backgroundSync"))
                MorvexPush::listenBackgroundSync(std::move(h));
            else
                MorvexPush::listenOutboxFlush(std::move(h));
        };

        bool answered = false;
        // Kept in a named variable for the same reason: the coroutine sets the flag through this
        // closure after it has been suspended, and a temporary closure would be gone by then.
        auto inward = [&]() -> QCoro::Task<void> {
            co_await host->handler(method, QVariant());
            answered = true;
        };
        auto running = inward();
        // Two seconds is well inside the 15 s limit, so the call must still be waiting: neither
        // answered nor given up.
        advance(2000);
        QVERIFY(!answered);
        QCOMPARE(runs, 0);
        setHook(hook);
        advance(300); // the next look finds it
        QCOMPARE(runs, 1);
        QVERIFY(!answered);
        // Matches the hook's own 1000 ms sleep. The call was still unanswered while the hook
        // slept, so an answer after this step shows that it waited for the hook's end and not just
        // its start.
        advance(1000);
        QVERIFY(hookDone);
        QVERIFY(answered);

        // Two calls at once run the hook twice.
        runs = 0;
        bool first = false, second = false;
        auto twice = [&](bool &flag) -> QCoro::Task<void> {
            co_await host->handler(method, QVariant());
            flag = true;
        };
        // The hook is already registered, so each call reaches it at once. A QCoro task runs up to
        // its first suspension when it is created, which is why the count is 2 before the clock
        // moves.
        auto t1 = twice(first);
        auto t2 = twice(second);
        QCOMPARE(runs, 2);
        advance(1000);
        QVERIFY(first && second);

        // A failing hook still gets the host its answer.
        setHook([]() -> QCoro::Task<void> {
            // The co_return after the throw is never reached, but it makes this lambda a
            // coroutine. Without it the exception would leave the call of the hook itself instead
            // of travelling in the returned task.
            throw std::runtime_error("sync failed");
            co_return;
        });
        QCOMPARE(call(method, QVariant()), QStringLiteral("none"));
        QVERIFY(log.lines->join('\n').contains(QStringLiteral("sync failed")));
    }

    // Without a hook for 15 s the call completes with nothing done.
    void hookWaitGivesUp()
    {
        MorvexPush::ensureHandler();
        bool answered = false;
        auto inward = [&]() -> QCoro::Task<void> {
            co_await host->handler(QStringLiteral("backgroundSync"), QVariant());
            answered = true;
        };
        auto running = inward();
        // 49 steps of 300 ms make 14,700 ms, just short of the limit; the step after the loop
        // reaches 15,000 ms. Small steps let the waiting call wake, look for a hook and sleep
        // again, as it would in real time.
        for (int i = 0; i < 49; ++i)
            advance(300);
        QVERIFY(!answered);
        advance(300);
        QVERIFY(answered);
        int runs = 0;
        // Registered after the wait has ended. The call that gave up must not come back to life,
        // so the hook is not run on its behalf.
        MorvexPush::listenBackgroundSync([&]() -> QCoro::Task<void> {
            ++runs;
            co_return;
        });
        advance(300);
        QCOMPARE(runs, 0);
    }

    // "systemResume" starts the hook and answers at once; after teardown it does nothing, and
    // taps wait for the next login's listener.
    void resumeAndTeardown()
    {
        int resumes = 0;
        ManualScheduler *c = clock;
        MorvexPush::listenSystemResume([&, c]() -> QCoro::Task<void> {
            ++resumes;
            co_await c->sleep(60s); // never awaited by the host's call
        });
        listenAll();
        // The clock has not moved, so the hook is still in its 60 s sleep when this returns. Had
        // the call awaited the hook, it could not have completed here.
        QCOMPARE(call("systemResume", QVariant()), QStringLiteral("none"));
        QCOMPARE(resumes, 1);

        int syncs = 0;
        MorvexPush::listenBackgroundSync([&]() -> QCoro::Task<void> {
            ++syncs;
            co_return;
        });
        // Drops the listeners and hooks but leaves the handler installed: the host can still call
        // in, and the tap below is buffered, not refused.
        MorvexPush::teardown();
        QCOMPARE(call("systemResume", QVariant()), QStringLiteral("none"));
        QCOMPARE(resumes, 1);
        call("tapped", QStringLiteral("a@x"));
        QVERIFY(seen.isEmpty());
        QCOMPARE(MorvexPush::pendingTapCount(), 1);
        bool answered = false;
        auto inward = [&]() -> QCoro::Task<void> {
            co_await host->handler(QStringLiteral("backgroundSync"), QVariant());
            answered = true;
        };
        auto running = inward();
        // 50 steps of 300 ms are the full 15 s. The sync hook registered before the teardown is
        // gone, so the call waits as if none had ever been set, then completes without running it.
        for (int i = 0; i < 50; ++i)
            advance(300);
        QVERIFY(answered);
        QCOMPARE(syncs, 0);
    }

    void outward_data()
    {
        QTest::addColumn<QString>("method");
        QTest::newRow("clearChat") << QStringLiteral("clearChat");
        QTest::newRow("showLocal") << QStringLiteral("showLocal");
    }
    // Error answers of the host are logged and swallowed; a broken channel reaches the caller.
    void outward()
    {
        QFETCH(QString, method);
        // Makes a fresh task for each call, since the same request is sent three times: to a host
        // that accepts it, one that answers with an error and one whose channel is broken.
        auto send = [&]() {
            if (method == QLatin1String("clearChat"))
                return MorvexPush::clearChat(QStringLiteral("a@x"));
            return MorvexPush::showLocal(QStringLiteral("Ann"), QStringLiteral("Photo"),
                                         QStringLiteral("a@x"), QStringLiteral("id1"));
        };
        waitTask(send());
        // No handler was installed in this test, so "ready" is not in the record and the request
        // stands alone.
        QCOMPARE(host->methods(), QStringList {method});
        if (method == QLatin1String("clearChat")) {
            // clearChat passes the bare jid, while showLocal passes a map with the keys title,
            // body, jid and id. The host depends on these shapes and key names.
            QCOMPARE(host->calls.first().argument, QVariant(QStringLiteral("a@x")));
        } else {
            QCOMPARE(host->calls.first().argument.toMap(),
                     map({{"title", "Ann"}, {"body", "Photo"}, {"jid", "a@x"}, {"id", "id1"}}));
        }

        host->answer = [](const QString &, const QVariant &) -> QVariant {
            throw PushChannelError(QStringLiteral("E42"), QStringLiteral("busy"));
        };
        // Must return normally. If the PushChannelError got through, it would end the test here,
        // before the log line is checked.
        waitTask(send());
        QVERIFY2(log.lines->join('\n').contains(
                     QStringLiteral("[push] %1 failed: E42 busy").arg(method)),
                 qPrintable(log.lines->join('\n')));

        host->answer = [](const QString &, const QVariant &) -> QVariant {
            throw std::runtime_error("no such channel");
        };
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, waitTask(send()));
    }

    void previewBody_data()
    {
        // Optional columns keep an absent value apart from an empty one, because both can occur.
        QTest::addColumn<std::optional<QString>>("body");
        QTest::addColumn<std::optional<QString>>("mime");
        QTest::addColumn<QString>("expected");
        using O = std::optional<QString>;
        // A MIME type that is not empty decides alone, whatever the body says, and its case does
        // not matter: IMAGE/PNG with the body "hello" gives "Photo". Types other than image, audio
        // and video give "File". An empty type counts as absent, so the body is used.
        QTest::newRow("image mime wins") << O("hello") << O("IMAGE/PNG") << "Photo";
        QTest::newRow("audio") << O() << O("audio/mp4") << "Voice message";
        QTest::newRow("video") << O("x") << O("video/webm") << "Video";
        QTest::newRow("other mime") << O("x") << O("application/pdf") << "File";
        QTest::newRow("blank body") << O("   ") << O() << "New message";
        QTest::newRow("no body") << O() << O() << "New message";
        QTest::newRow("empty mime uses body") << O(" hi ") << O("") << "hi";
        // Without a MIME type the trimmed body is compared with fixed markers, and here case does
        // matter: " [photo] " becomes "Photo", but "[Photo]" is shown as ordinary text. After
        // "[file]" the rest is taken as the name, and if nothing follows the result is "File".
        QTest::newRow("voice marker") << O("[voice message]") << O() << "Voice message";
        QTest::newRow("photo marker") << O(" [photo] ") << O() << "Photo";
        QTest::newRow("photo marker other case") << O("[Photo]") << O() << "[Photo]";
        QTest::newRow("file with name") << O("[file] report.pdf ") << O() << "report.pdf";
        QTest::newRow("file alone") << O("[file]") << O() << "File";
    }
    void previewBody()
    {
        QFETCH(std::optional<QString>, body);
        QFETCH(std::optional<QString>, mime);
        QFETCH(QString, expected);
        QCOMPARE(MorvexPush::previewBody(body, mime), expected);
    }

    // The stanzas are built while the table is filled, which Qt Test does before init() runs for
    // the rows, so the builders must not need the host or clock set there.
    void pushIqs_data()
    {
        QTest::addColumn<QString>("built");
        QTest::addColumn<QString>("expected");
        QTest::newRow("read sync")
            << MorvexPush::syncReadIq(3, QStringLiteral("b@x"), QStringLiteral("id1"))
            << R"(<iq type="set" id="id1"><sync xmlns="urn:morvex:push:0"><read jid="b@x" badge="3"/></sync></iq>)";
        // The badge is held within 0 to 9999: 12000 is sent as 9999 and -5 as 0.
        QTest::newRow("badge above range")
            << MorvexPush::syncReadIq(12000, QStringLiteral("b@x"), QStringLiteral("i"))
            << R"(<iq type="set" id="i"><sync xmlns="urn:morvex:push:0"><read jid="b@x" badge="9999"/></sync></iq>)";
        QTest::newRow("negative badge")
            << MorvexPush::syncReadIq(-5, QStringLiteral("b@x"), QStringLiteral("i"))
            << R"(<iq type="set" id="i"><sync xmlns="urn:morvex:push:0"><read jid="b@x" badge="0"/></sync></iq>)";
        // Quotes, angle brackets and the ampersand are escaped, and the control character \x01 is
        // left out entirely, because XML 1.0 cannot carry it even as a character reference.
        QTest::newRow("escaped jid and id")
            << MorvexPush::syncReadIq(1, QStringLiteral("a\"<&\x01>@x"), QStringLiteral("i\"d"))
            << R"(<iq type="set" id="i&quot;d"><sync xmlns="urn:morvex:push:0"><read jid="a&quot;&lt;&amp;&gt;@x" badge="1"/></sync></iq>)";
        QTest::newRow("register")
            << MorvexPush::registerIq(QStringLiteral("r1"), QStringLiteral("t<k>"), false)
            << R"(<iq type="set" id="r1"><register xmlns="urn:morvex:push:0"><token>t&lt;k&gt;</token><platform>unknown</platform><sandbox>false</sandbox></register></iq>)";
        QTest::newRow("register sandbox")
            << MorvexPush::registerIq(QStringLiteral("r2"), QStringLiteral("tok"), true)
            << R"(<iq type="set" id="r2"><register xmlns="urn:morvex:push:0"><token>tok</token><platform>unknown</platform><sandbox>true</sandbox></register></iq>)";
    }
    void pushIqs()
    {
        QFETCH(QString, built);
        QFETCH(QString, expected);
        // An exact text comparison, so attribute order and quoting count as well. The parse below
        // guards against a built and an expected text that agree but are not well-formed XML.
        QCOMPARE(built, expected);
        QDomDocument doc;
        QVERIFY(doc.setContent(built));
    }

    void desktopNoOps()
    {
        MorvexPush::setBadge(3);
        MorvexPush::setAppActive();
        MorvexPush::storeNseKeys(QStringLiteral("a"), QStringLiteral("b"));
        QVERIFY(waitTask(MorvexPush::takePendingRemoteReads()).isEmpty());
        QVERIFY(waitTask(MorvexPush::takePushInbox()).isEmpty());
        QCOMPARE(waitTask(MorvexPush::ensureToken()), std::nullopt);
        QVERIFY(!MorvexPush::apnsUsesSandbox());
        // None of the calls above may reach the host. No listener is registered here either, as
        // that would add "ready" to the record.
        QVERIFY(host->calls.isEmpty());
    }
};

// A QCoreApplication is enough: the tests need an event loop for the coroutines but no window
// system.
QTEST_GUILESS_MAIN(TestMorvexPush)
#include "tst_morvex_push.moc"
