// The updater's configuration against a stand-in updater and host channel: the order of its
// calls, its log lines, manual checks, and the refusal of an installing updater whose releases
// are not verified; then this platform's updater, which only reports.

#include "fake_updater.h"
#include "services/updater/app_updater.h"
#include "services/updater/package_manager_updater.h"
#include "wait_task.h"

#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

const QUrl
    kFeed(QStringLiteral("https://updates.test/morvex/releases/download/latest/appcast.xml"));
// Built the same way as the entry setFeedUrl writes, so the two match exactly. It reads kFeed and
// therefore has to be defined after it.
const QString kFeedCall = QStringLiteral("feed ") + kFeed.toString();

// The member order matters. The log comes first because the backend and channel are built from it,
// and the updater comes last so that it is destroyed before the objects it was given and the lines
// its callback writes to.
struct Rig {
    std::shared_ptr<UpdaterCalls> log = std::make_shared<UpdaterCalls>();
    FakeUpdater backend {log};
    FakeChannel channel {log};
    QStringList lines;
    std::unique_ptr<AppUpdater> updater;

    explicit Rig(QSet<QString> failing = {}, QUrl feed = kFeed)
    {
        // Filled in before the updater is built, so the failures apply from its very first call.
        log->failing = std::move(failing);
        updater = std::make_unique<AppUpdater>(backend, channel, std::move(feed),
                                               [this](const QString &l) { lines << l; });
    }
};

struct Listener final : UpdaterListener {
    QStringList events;
    void onUpdaterError(const QString &m) override { events << "error " + m; }
    void onCheckingForUpdate() override { events << "checking"; }
    void onUpdateAvailable() override { events << "available"; }
    void onUpdateNotAvailable() override { events << "not available"; }
    void onBeforeQuitForUpdate() override { events << "before quit"; }
};

} // namespace

class TstAppUpdater : public QObject {
    Q_OBJECT
private slots:
    void feedIsAnHttpsBuildSetting()
    {
        const QUrl feed = AppUpdater::defaultFeed();
        QCOMPARE(feed.scheme(), QStringLiteral("https"));
        QVERIFY(feed.path().endsWith(QStringLiteral("releases/download/latest/appcast.xml")));
        // 8 * 60 * 60 is 28800, the number the tests below expect in "interval 28800".
        QCOMPARE(AppUpdater::kCheckIntervalSeconds, 8 * 60 * 60);
    }

    void initSetsFeedRebindsSchedulesAndChecksInBackground()
    {
        Rig rig;
        // Without the hold, "check done" could already be in the list when init returns, and the
        // test could not tell an awaited check from one left running.
        rig.backend.holdChecks = true;
        waitTask(rig.updater->init());
        // init has not waited for the check.
        QCOMPARE(rig.log->take(),
                 (QStringList {kFeedCall, "channel rebind", "interval 28800", "check background"}));
        rig.backend.release();
        // The list was emptied by take(), so only the end of the released check may appear. The
        // macro keeps running the event loop until it does.
        QTRY_COMPARE(rig.log->calls, QStringList {"check done"});
        QVERIFY(rig.lines.isEmpty());
        QCOMPARE(AppUpdater::current(), rig.updater.get());
    }

    // The failing call appears in the expected calls too, because the fakes log before they throw.
    // What differs between the rows is how far init gets afterwards: a failed rebind or check is
    // only logged, while a refused feed or interval ends the setup.
    void initLogsFailures_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("rebind missing")
            << "rebind"
            << QStringList {kFeedCall, "channel rebind", "interval 28800", "check background",
                            "check done"}
            << QStringList {"[updater] win rebind failed: no method rebind on channel "
                            "morvex/win_update"};
        QTest::newRow("background check fails")
            << "check"
            << QStringList {kFeedCall, "channel rebind", "interval 28800", "check background"}
            << QStringList {"[updater] check failed: feed unreachable"};
        // The error and the step it happened in are joined by a line break inside one log entry,
        // so the expected list still has a single element.
        QTest::newRow("feed refused")
            << "feed" << QStringList {kFeedCall}
            << QStringList {"[updater] init failed: feed refused\nwhile setting the feed"};
        // The rebind comes before the interval and has already been made, but no check is started.
        QTest::newRow("interval refused")
            << "interval" << QStringList {kFeedCall, "channel rebind", "interval 28800"}
            << QStringList {"[updater] init failed: interval refused\n"
                            "while setting the check interval"};
    }
    void initLogsFailures()
    {
        QFETCH(QString, failing);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, lines);
        Rig rig({failing});
        waitTask(rig.updater->init()); // never throws
        // init does not wait for the background check, so pending events are run before the
        // check's log line is expected.
        QCoreApplication::processEvents();
        QCOMPARE(rig.log->take(), calls);
        QCOMPARE(rig.lines, lines);
    }

    void eachManualCheckSetsFeedAndRebindsFirst()
    {
        Rig rig;
        waitTask(rig.updater->checkNow());
        waitTask(rig.updater->checkNow());
        // No interval here: a manual check leaves the schedule alone. "check done" is already in
        // the list when checkNow returns, so unlike init it waits for the check. Running it twice
        // shows that the feed and the rebind are not skipped the second time.
        const QStringList once {kFeedCall, "channel rebind", "check foreground", "check done"};
        QCOMPARE(rig.log->take(), once + once);
    }

    void manualCheckPassesFailuresOn()
    {
        // Both failures in one call show the difference: the rebind is logged and passed over, the
        // check error reaches the caller. A single log line also means that the check error is not
        // logged as well.
        Rig rig({"check", "rebind"});
        QVERIFY_THROWS_EXCEPTION(UpdaterError, waitTask(rig.updater->checkNow()));
        QCOMPARE(rig.lines.size(), 1); // the rebind, swallowed
        QVERIFY(rig.lines.first().startsWith(QStringLiteral("[updater] win rebind failed: ")));

        Rig feedless({"feed"});
        QVERIFY_THROWS_EXCEPTION(UpdaterError, waitTask(feedless.updater->checkNow()));
        // A refused feed stops a manual check before the rebind and the check itself.
        QCOMPARE(feedless.log->take(), QStringList {kFeedCall});
    }

    // An updater that installs what it downloads is only configured for an https feed and
    // releases signed with the program's key.
    void installingUpdaterNeedsHttpsAndSignatures_data()
    {
        QTest::addColumn<bool>("installs");
        QTest::addColumn<bool>("verifies");
        QTest::addColumn<QString>("feed");
        QTest::addColumn<bool>("configured");
        const QString https = kFeed.toString();
        QString http = https;
        http.replace(QStringLiteral("https:"), QStringLiteral("http:"));
        // An updater that only reports is accepted even over http and without signatures; the two
        // conditions bind only one that installs.
        QTest::newRow("reporting, http") << false << false << http << true;
        QTest::newRow("installing, https, signed") << true << true << https << true;
        QTest::newRow("installing, https, unsigned") << true << false << https << false;
        QTest::newRow("installing, http, signed") << true << true << http << false;
        // QUrl turns the scheme to lower case when it parses, so this feed has to be refused just
        // like the http one above.
        QTest::newRow("installing, upper-case HTTP")
            << true << true << QStringLiteral("HTTP://updates.test/a.xml") << false;
    }
    void installingUpdaterNeedsHttpsAndSignatures()
    {
        QFETCH(bool, installs);
        QFETCH(bool, verifies);
        QFETCH(QString, feed);
        QFETCH(bool, configured);
        Rig rig({}, QUrl(feed));
        // The flags are set after the updater was constructed, so this test relies on their being
        // read no earlier than init.
        rig.backend.installs = installs;
        rig.backend.verifies = verifies;
        waitTask(rig.updater->init());
        const QStringList calls = rig.log->take();
        if (configured) {
            QVERIFY(calls.contains(QStringLiteral("check background")));
            QVERIFY(rig.lines.isEmpty());
            return;
        }
        // The refusal comes before anything reaches the backend or the channel; not even the feed
        // is set.
        QVERIFY(calls.isEmpty());
        QCOMPARE(rig.lines.size(), 1);
        QVERIFY(rig.lines.first().startsWith(QStringLiteral("[updater] init failed: ")));
        // A manual check must not get round the refusal. It throws to its caller where init logs,
        // and again makes no calls.
        QVERIFY_THROWS_EXCEPTION(UpdaterError, waitTask(rig.updater->checkNow()));
        QVERIFY(rig.log->calls.isEmpty());
    }

    void updaterGoneBeforeCheckEndsLogsNothing()
    {
        // The check is made to fail on purpose: a live updater would log that failure, so an empty
        // list at the end means something.
        auto rig = std::make_unique<Rig>(QSet<QString> {"check"});
        rig->backend.holdChecks = true;
        waitTask(rig->updater->init());
        // Only the updater goes. The backend, its gate and the lines stay alive, so the held check
        // can resume and the test can look at what it wrote.
        rig->updater.reset();
        QCOMPARE(AppUpdater::current(), nullptr);
        rig->backend.release();
        // A line that must not appear cannot be polled for, so the test gives the resumed check a
        // fixed time to run.
        QTest::qWait(20);
        QVERIFY(rig->lines.isEmpty());
    }

    // ---- this platform ----

    void packageManagerUpdaterOnlyReports()
    {
        QStringList lines;
        PackageManagerUpdater backend([&](const QString &l) { lines << l; });
        NoNativeUpdateChannel channel;
        QStringList updaterLines;
        AppUpdater updater(backend, channel, kFeed, [&](const QString &l) { updaterLines << l; });
        Listener listener;
        // Added before init, so the silence checked below covers the whole start.
        backend.addListener(&listener);

        waitTask(updater.init());
        QCoreApplication::processEvents();
        QCOMPARE(backend.feed(), kFeed);
        QCOMPARE(backend.intervalSeconds(), AppUpdater::kCheckIntervalSeconds);
        // The start's background check says nothing to the badge.
        QVERIFY(listener.events.isEmpty());
        QVERIFY(updaterLines.isEmpty()); // the rebind has nothing to bind and succeeds
        // The line comes through the backend's own logger, not the updater's. The count is still 1
        // after the manual check below, so it is not repeated for each check.
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().contains(QStringLiteral("package manager")));

        waitTask(updater.checkNow());
        // "checking" is there as soon as checkNow returns, but the result arrives later through
        // the event loop, hence the polling on the next line.
        QCOMPARE(listener.events, QStringList {"checking"});
        QTRY_COMPARE(listener.events, (QStringList {"checking", "not available"}));
        QCOMPARE(lines.size(), 1);
        backend.removeListener(&listener);
        QCOMPARE(backend.listenerCount(), 0);
        QCOMPARE(channel.name(), QStringLiteral("morvex/win_update"));
        // The rebind succeeds on this channel, but a method such as "install" still throws.
        QVERIFY_THROWS_EXCEPTION(UpdaterError, waitTask(channel.invokeMethod("install")));
    }

    void listenersMayLeaveWhileTold()
    {
        auto log = std::make_shared<UpdaterCalls>();
        FakeUpdater backend(log);
        // Removes itself and the other listener from inside the callback, so the backend's list
        // changes while it is being walked.
        struct Leaving final : UpdaterListener {
            FakeUpdater *b = nullptr;
            UpdaterListener *other = nullptr;
            int told = 0;
            void onUpdaterError(const QString &) override { }
            void onCheckingForUpdate() override
            {
                ++told;
                b->removeListener(this);
                b->removeListener(other);
            }
            void onUpdateAvailable() override { }
            void onUpdateNotAvailable() override { }
            void onBeforeQuitForUpdate() override { }
        } leaving;
        Listener other;
        leaving.b = &backend;
        leaving.other = &other;
        // This one is added first and has to be told first; otherwise the other listener would
        // have its event before it could be removed.
        backend.addListener(&leaving);
        backend.addListener(&other);
        backend.addListener(&other); // once only
        // Three calls to addListener leave two listeners, as the repeated one is ignored.
        QCOMPARE(backend.listenerCount(), 2);
        backend.sendChecking();
        QCOMPARE(leaving.told, 1);
        // A listener removed during a round is skipped in that same round, although it was
        // registered when the round began. Calling it anyway could reach an object that is already
        // gone.
        QVERIFY(other.events.isEmpty());
        QCOMPARE(backend.listenerCount(), 0);
    }
};

QTEST_MAIN(TstAppUpdater)
#include "tst_app_updater.moc"
