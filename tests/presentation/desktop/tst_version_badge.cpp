// The version chip on a manual clock over a stand-in updater: the label through a check, the
// 45 s fallback and the 2.5 s mark, the first result winning, errors, taps while checking, and
// nothing left behind when the chip goes; then the chip itself.

#include "fake_desktop.h"
#include "fake_updater.h"
#include "manual_scheduler.h"
#include "presentation/desktop_integration/desktop_integration.h"
#include "presentation/desktop_integration/version_badge.h"
#include "services/updater/app_updater.h"

#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

const QString kIdle = QStringLiteral("v1.4.2");
const QString kMark = QStringLiteral("v1.4.2 \u2713");
const QString kChecking = QStringLiteral("checking\u2026");

struct BadgeRig {
    ManualScheduler clock;
    std::shared_ptr<UpdaterCalls> log = std::make_shared<UpdaterCalls>();
    FakeUpdater backend {log};
    FakeChannel channel {log};
    QStringList lines;
    int allowClose = 0;
    AppUpdater updater {backend, channel,
                        QUrl(QStringLiteral("https://updates.test/releases/download/latest/"
                                            "appcast.xml")),
                        [this](const QString &l) { lines << l; }};

    VersionBadgeDeps deps()
    {
        VersionBadgeDeps d;
        d.scheduler = &clock;
        d.updater = &updater;
        d.allowWindowClose = [this] { ++allowClose; };
        d.loadVersion = []() -> QCoro::Task<AppVersionInfo> {
            co_return AppVersionInfo {QStringLiteral("1.4.2"), QString()};
        };
        d.log = [this](const QString &l) { lines << l; };
        return d;
    }
    int checks() const { return int(log->calls.count(QStringLiteral("check foreground"))); }
};

} // namespace

class TstVersionBadge : public QObject {
    Q_OBJECT
private slots:
    void versionText_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("text");
        QTest::newRow("no build") << "1.4.2"
                                  << ""
                                  << "1.4.2";
        QTest::newRow("blank build") << "1.4.2"
                                     << "  \t"
                                     << "1.4.2";
        QTest::newRow("build") << "1.4.2"
                               << "57"
                               << "1.4.2+57";
        QTest::newRow("build with blanks") << "1.4.2"
                                           << " 57 "
                                           << "1.4.2+57";
    }
    void versionText()
    {
        QFETCH(QString, version);
        QFETCH(QString, build);
        QFETCH(QString, text);
        QCOMPARE(versionBadgeText({version, build}), text);
    }

    void takesNoSpaceUntilTheVersionIsKnown()
    {
        BadgeRig rig;
        Gate gate;
        VersionBadgeDeps d = rig.deps();
        d.loadVersion = [&gate]() -> QCoro::Task<AppVersionInfo> {
            co_await qCoro(&gate, &Gate::opened);
            co_return AppVersionInfo {QStringLiteral("2.0.0"), QStringLiteral("11")};
        };
        VersionBadge badge(std::move(d), nullptr);
        QCOMPARE(badge.sizeHint(), QSize(0, 0));
        QVERIFY(badge.label().isEmpty());
        QSignalSpy sized(&badge, &VersionBadge::sizeChanged);
        emit gate.opened();
        QTRY_COMPARE(badge.label(), QStringLiteral("v2.0.0+11"));
        QCOMPARE(sized.size(), 1);
        QVERIFY(badge.sizeHint().width() > 30);
        QVERIFY(badge.sizeHint().height() >= 12);
    }

    void goneBeforeTheVersionArrives()
    {
        BadgeRig rig;
        Gate gate;
        auto version = std::make_shared<QString>(QStringLiteral("3.0.0"));
        VersionBadgeDeps d = rig.deps();
        d.loadVersion = [&gate, version]() -> QCoro::Task<AppVersionInfo> {
            co_await qCoro(&gate, &Gate::opened);
            co_return AppVersionInfo {*version, QString()};
        };
        auto m = std::make_unique<VersionBadgeModel>(std::move(d));
        QVERIFY(!m->version());
        m.reset();
        emit gate.opened();
        QTest::qWait(10);
        QCOMPARE(rig.backend.listenerCount(), 0);
    }

    void tapWithoutAnswerChecksFor45sThenMarksFor2500ms()
    {
        BadgeRig rig;
        rig.backend.holdChecks = true;
        VersionBadgeModel m(rig.deps());
        QCOMPARE(m.label(), kIdle);
        m.tap();
        QCOMPARE(m.label(), kChecking);
        QCOMPARE(rig.checks(), 1);
        QVERIFY(!m.enabled());
        rig.clock.advance(44'999);
        QCOMPARE(m.label(), kChecking);
        rig.clock.advance(1);
        QCOMPARE(m.label(), kMark);
        QCOMPARE(m.feedback(), CheckFeedback::miss);
        QVERIFY(m.enabled());
        rig.clock.advance(2'499);
        QCOMPARE(m.label(), kMark);
        rig.clock.advance(1);
        QCOMPARE(m.label(), kIdle);
        QCOMPARE(m.feedback(), CheckFeedback::idle);
        QCOMPARE(rig.clock.pendingCount(), 0);
        rig.backend.release();
    }

    void firstResultWins()
    {
        BadgeRig rig;
        VersionBadgeModel m(rig.deps());
        m.tap();
        rig.backend.sendAvailable();
        QCOMPARE(m.label(), kMark);
        QCOMPARE(m.feedback(), CheckFeedback::hit);
        rig.clock.advance(1'000);
        rig.backend.sendNotAvailable();
        QCOMPARE(m.feedback(), CheckFeedback::hit);
        // The mark's time is not restarted by the ignored result.
        rig.clock.advance(1'500);
        QCOMPARE(m.label(), kIdle);
        QCOMPARE(rig.clock.pendingCount(), 0);
    }

    void errorWhileCheckingReturnsToIdleAtOnce()
    {
        BadgeRig rig;
        VersionBadgeModel m(rig.deps());
        m.tap();
        rig.backend.sendError(QStringLiteral("appcast unreadable"));
        QCOMPARE(m.label(), kIdle);
        QCOMPARE(m.feedback(), CheckFeedback::idle);
        QCOMPARE(rig.clock.pendingCount(), 0);
        QCOMPARE(rig.lines, QStringList {"[version_badge] updater error: appcast unreadable"});
    }

    void errorDuringTheMarkLeavesIt()
    {
        BadgeRig rig;
        VersionBadgeModel m(rig.deps());
        m.tap();
        rig.backend.sendNotAvailable();
        rig.backend.sendError(QStringLiteral("late"));
        QCOMPARE(m.label(), kMark);
        rig.clock.advance(2'500);
        QCOMPARE(m.label(), kIdle);
    }

    void secondTapWhileCheckingIsIgnored()
    {
        BadgeRig rig;
        rig.backend.holdChecks = true;
        VersionBadgeModel m(rig.deps());
        m.tap();
        rig.clock.advance(10'000);
        m.tap();
        QCOMPARE(rig.checks(), 1);
        // The fallback still counts from the first tap.
        rig.clock.advance(35'000);
        QCOMPARE(m.label(), kMark);
        rig.backend.release();
    }

    void scheduledCheckShowsCheckingWithoutFallback()
    {
        BadgeRig rig;
        VersionBadgeModel m(rig.deps());
        rig.backend.sendChecking();
        QCOMPARE(m.label(), kChecking);
        QCOMPARE(rig.clock.pendingCount(), 0);
        // A tap meanwhile does nothing.
        m.tap();
        QCOMPARE(rig.checks(), 0);
        rig.backend.sendNotAvailable();
        QCOMPARE(m.label(), kMark);
    }

    void failedRequestLogsAndEndsChecking()
    {
        BadgeRig rig;
        rig.log->failing.insert(QStringLiteral("check"));
        VersionBadgeModel m(rig.deps());
        m.tap();
        QTRY_COMPARE(m.label(), kIdle);
        QCOMPARE(rig.lines.size(), 1);
        QVERIFY(rig.lines.first().startsWith(
            QStringLiteral("[version_badge] check invoke failed: feed unreachable\n")));
        // The 45 s timer then finds no check and changes nothing.
        rig.clock.advance(45'000);
        QCOMPARE(m.label(), kIdle);
        QCOMPARE(m.feedback(), CheckFeedback::idle);
    }

    void noUpdaterMeansATapEndsAtOnce()
    {
        BadgeRig rig;
        VersionBadgeDeps d = rig.deps();
        d.updater = nullptr;
        VersionBadgeModel m(std::move(d));
        m.tap();
        QTRY_COMPARE(m.label(), kIdle);
        QCOMPARE(rig.lines.size(), 1);
    }

    void goneWhileCheckingLeavesNothingBehind()
    {
        BadgeRig rig;
        rig.backend.holdChecks = true;
        auto m = std::make_unique<VersionBadgeModel>(rig.deps());
        QCOMPARE(rig.backend.listenerCount(), 1);
        m->tap();
        QCOMPARE(rig.clock.pendingCount(), 1);
        m.reset();
        QCOMPARE(rig.clock.pendingCount(), 0);
        QCOMPARE(rig.backend.listenerCount(), 0);
        // The request's late end touches nothing.
        rig.log->failing.insert(QStringLiteral("check"));
        rig.backend.release();
        QTest::qWait(20);
        QVERIFY(rig.lines.isEmpty());
    }

    void updaterQuittingToInstallLetsTheWindowClose()
    {
        BadgeRig rig;
        VersionBadgeModel m(rig.deps());
        rig.backend.sendBeforeQuit();
        QCOMPARE(rig.allowClose, 1);
    }

    // The chip made with no parameters finds the program's updater and desktop integration.
    void processDepsReachTheUpdaterAndTheWindow()
    {
        BadgeRig rig;
        auto calls = std::make_shared<DesktopCalls>();
        DesktopIntegration desktop(std::make_unique<FakeWindow>(calls),
                                   std::make_unique<FakeTray>(calls),
                                   std::make_unique<FakeTaskbar>(calls));
        desktop.init();
        calls->calls.clear();
        VersionBadge badge;
        QCOMPARE(rig.backend.listenerCount(), 1);
        rig.backend.sendBeforeQuit();
        QCOMPARE(calls->take(), QStringList {"window.preventClose off"});
        badge.model().tap();
        QCOMPARE(rig.log->calls.count(QStringLiteral("check foreground")), 1);
    }

    // ---- the chip ----

    void chipTapsHoverAndDims()
    {
        BadgeRig rig;
        rig.backend.holdChecks = true;
        QWidget host;
        host.resize(200, 60);
        auto *badge = new VersionBadge(rig.deps(), &host);
        badge->move(20, 20);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QCOMPARE(badge->toolTip(), QStringLiteral("Check for updates"));
        QCOMPARE(badge->size(), badge->sizeHint());

        QEnterEvent enter(QPointF(5, 5), QPointF(25, 25), QPointF(25, 25));
        QCoreApplication::sendEvent(badge, &enter);
        QVERIFY(badge->highlighted());
        const QImage hovered = badge->grab().toImage();

        QTest::mouseClick(badge, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(badge->label(), kChecking);
        QCOMPARE(rig.checks(), 1);
        // While it checks the chip is not highlighted and a click does nothing.
        QVERIFY(!badge->highlighted());
        QTest::mouseClick(badge, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(rig.checks(), 1);
        rig.clock.advance(45'000);
        QCOMPARE(badge->label(), kMark);
        QVERIFY(badge->highlighted());
        QCOMPARE(badge->size(), badge->sizeHint());

        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(badge, &leave);
        QVERIFY(!badge->highlighted());
        rig.clock.advance(2'500);
        QVERIFY(badge->grab().toImage() != hovered);
        rig.backend.release();
    }

    void plugsIntoASlotThatFollowsItsSize()
    {
        BadgeRig rig;
        QWidget slot;
        slot.setFixedSize(0, 0);
        VersionBadge *badge = VersionBadge::plugInto(&slot, rig.deps());
        QCOMPARE(badge->parentWidget(), &slot);
        QCOMPARE(slot.size(), badge->sizeHint());
        const int idleWidth = slot.width();
        badge->model().tap();
        QCOMPARE(slot.size(), badge->sizeHint());
        QVERIFY(slot.width() != idleWidth);
        rig.backend.sendNotAvailable();
        QCOMPARE(slot.size(), badge->sizeHint());
    }
};

QTEST_MAIN(TstVersionBadge)
#include "tst_version_badge.moc"
