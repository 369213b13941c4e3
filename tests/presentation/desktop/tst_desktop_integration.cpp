// The desktop integration over stand-ins of the window, the tray and the taskbar: the order of
// its calls, the badge counts, the tray's clicks and menu, closing to the tray (and quitting
// where there is none), and the focus query; then the same window control over a real widget
// and over the program's root view.

#include "app/app_rig.h"
#include "app/morvex_app.h"
#include "build_paths.h"
#include "fake_desktop.h"
#include "presentation/desktop_integration/badge_icons.h"
#include "presentation/desktop_integration/desktop_integration.h"
#include "presentation/desktop_integration/qt_desktop_platform.h"

#include <QCloseEvent>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

struct Rig {
    std::shared_ptr<DesktopCalls> log = std::make_shared<DesktopCalls>();
    FakeWindow *window = nullptr;
    FakeTray *tray = nullptr;
    QStringList logLines;
    std::unique_ptr<DesktopIntegration> desktop;

    explicit Rig(QSet<QString> failing = {})
    {
        log->failing = std::move(failing);
        auto w = std::make_unique<FakeWindow>(log);
        auto t = std::make_unique<FakeTray>(log);
        window = w.get();
        tray = t.get();
        desktop = std::make_unique<DesktopIntegration>(
            std::move(w), std::move(t), std::make_unique<FakeTaskbar>(log),
            [this](const QString &line) { logLines << line; });
    }
    void initAndClear()
    {
        desktop->init();
        log->calls.clear();
    }
    void press(TrayPointerEvent e) { tray->listener->onTrayPointer(e); }
    void choose(const QString &key) { tray->listener->onTrayMenuChosen(key); }
};

const QStringList kShowSequence {"window.show", "window.restore", "window.focus"};

int dangerPixels(const QImage &img, const QRect &area)
{
    const QColor danger = BadgeIcons::pillColor();
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.alpha() > 200 && std::abs(c.red() - danger.red()) < 40 &&
                std::abs(c.green() - danger.green()) < 40 &&
                std::abs(c.blue() - danger.blue()) < 40)
                ++n;
        }
    return n;
}

int whitePixels(const QImage &img, const QRect &area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.alpha() > 200 && c.red() > 200 && c.green() > 200 && c.blue() > 200)
                ++n;
        }
    return n;
}

} // namespace

class TstDesktopIntegration : public QObject {
    Q_OBJECT
private slots:
    // ---- set-up ----

    void initSetsUpWindowThenTrayThenCloseToTray()
    {
        Rig rig;
        rig.desktop->init();
        QCOMPARE(
            rig.log->take(),
            (QStringList {"window.init", "window.listener", "tray.icon 0", "tray.listener",
                          "tray.tooltip Morvex", "tray.menu show=Show Morvex|-|quit=Quit Morvex",
                          "window.preventClose on"}));
        QVERIFY(rig.desktop->trayShown());
        QVERIFY(rig.logLines.isEmpty());
        // Once only.
        rig.desktop->init();
        QVERIFY(rig.log->calls.isEmpty());
    }

    void initWithoutTrayOrWindow_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("logLines");
        QTest::newRow("no window control")
            << "window.init" << QStringList {"window.init"} << QStringList {};
        QTest::newRow("no tray host")
            << "tray.icon" << QStringList {"window.init", "window.listener", "tray.icon 0"}
            << QStringList {};
        QTest::newRow("menu refused")
            << "tray.menu"
            << QStringList {"window.init",         "window.listener",
                            "tray.icon 0",         "tray.listener",
                            "tray.tooltip Morvex", "tray.menu show=Show Morvex|-|quit=Quit Morvex"}
            << QStringList {"[desktop] tray init failed"};
    }
    void initWithoutTrayOrWindow()
    {
        QFETCH(QString, failing);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, logLines);
        Rig rig({failing});
        rig.desktop->init();
        QCOMPARE(rig.log->take(), calls);
        QCOMPARE(rig.logLines, logLines);
        QVERIFY(!rig.desktop->trayShown());
        // Without a way back from the tray, closing the window quits.
        rig.window->requestClose();
        QCOMPARE(rig.log->take(), QStringList {"window.closed"});
        QVERIFY(rig.window->closed);
    }

    // ---- badge ----

    void countSequenceMakesExactCalls()
    {
        Rig rig;
        rig.initAndClear();
        const QList<int> counts {-3, 0, 250, 99, 0};
        QList<QStringList> seen;
        for (int n : counts) {
            rig.desktop->setUnreadCount(n);
            seen << rig.log->take();
        }
        QCOMPARE(seen,
                 (QList<QStringList> {{},
                                      {},
                                      {"taskbar.set 99 '99 unread'", "tray.icon 99"},
                                      {},
                                      {"taskbar.reset", "tray.icon 0"}}));
        QCOMPARE(rig.desktop->lastCount(), 0);
    }

    void countAfterStart_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("one") << 1 << QStringList {"taskbar.set 1 '1 unread'", "tray.icon 1"};
        QTest::newRow("seven") << 7 << QStringList {"taskbar.set 7 '7 unread'", "tray.icon 7"};
        QTest::newRow("hundred is 99")
            << 100 << QStringList {"taskbar.set 99 '99 unread'", "tray.icon 99"};
        QTest::newRow("int max is 99")
            << std::numeric_limits<int>::max()
            << QStringList {"taskbar.set 99 '99 unread'", "tray.icon 99"};
        QTest::newRow("negative is 0") << -1 << QStringList {};
    }
    void countAfterStart()
    {
        QFETCH(int, count);
        QFETCH(QStringList, calls);
        Rig rig;
        rig.initAndClear();
        rig.desktop->setUnreadCount(count);
        QCOMPARE(rig.log->take(), calls);
    }

    void countBeforeInitOrWithFailuresIsQuiet()
    {
        Rig rig({"taskbar.set", "tray.icon"});
        rig.desktop->setUnreadCount(5);
        QVERIFY(rig.log->calls.isEmpty());
        QCOMPARE(rig.desktop->lastCount(), 0);

        // Without a tray the taskbar still carries the count; failures change nothing else.
        rig.initAndClear();
        rig.desktop->setUnreadCount(5);
        QCOMPARE(rig.log->take(), QStringList {"taskbar.set 5 '5 unread'"});
        QCOMPARE(rig.desktop->lastCount(), 5);
        QVERIFY(rig.logLines.isEmpty());
    }

    // ---- tray clicks and menu ----

    void rightThenLeftThenLeft()
    {
        Rig rig;
        rig.initAndClear();
        rig.press(TrayPointerEvent::RightPressed);
        QCOMPARE(rig.log->take(), QStringList {"tray.popup"});
        QVERIFY(rig.desktop->trayMenuOpen());
        rig.press(TrayPointerEvent::RightReleased);
        rig.press(TrayPointerEvent::LeftPressed);
        QCOMPARE(rig.log->take(), QStringList {});
        rig.press(TrayPointerEvent::LeftReleased);
        rig.press(TrayPointerEvent::LeftPressed);
        QCOMPARE(rig.log->take(), kShowSequence);
    }

    void menuShowKeepsMenuFlag()
    {
        Rig rig;
        rig.initAndClear();
        rig.window->visible = false;
        rig.press(TrayPointerEvent::RightPressed);
        rig.choose(DesktopIntegration::kMenuShow);
        QCOMPARE(rig.log->take(), QStringList {"tray.popup"} + kShowSequence);
        QVERIFY(*rig.window->visible);
        // The next left press after a menu choice only clears the flag.
        rig.press(TrayPointerEvent::LeftPressed);
        QCOMPARE(rig.log->take(), QStringList {});
        rig.press(TrayPointerEvent::LeftPressed);
        QCOMPARE(rig.log->take(), kShowSequence);
    }

    void showStopsAtFirstFailure()
    {
        Rig rig({"window.restore"});
        rig.initAndClear();
        rig.desktop->showWindow();
        QCOMPARE(rig.log->take(), (QStringList {"window.show", "window.restore"}));
    }

    void quitTwiceQuitsOnce()
    {
        Rig rig;
        rig.initAndClear();
        rig.choose(DesktopIntegration::kMenuQuit);
        rig.choose(DesktopIntegration::kMenuQuit);
        rig.desktop->quit();
        QCOMPARE(rig.log->take(),
                 (QStringList {"tray.destroy", "window.preventClose off", "window.destroy",
                               "window.closed"}));
        QVERIFY(rig.desktop->isQuitting());
    }

    void quitGoesOnPastFailures()
    {
        Rig rig({"tray.destroy", "window.preventClose"});
        rig.initAndClear();
        rig.desktop->quit();
        QCOMPARE(rig.log->take(),
                 (QStringList {"tray.destroy", "window.preventClose off", "window.destroy",
                               "window.closed"}));
        QVERIFY(rig.logLines.isEmpty());
    }

    // ---- closing ----

    void closeWithTrayHides()
    {
        Rig rig;
        rig.initAndClear();
        rig.window->requestClose();
        QCOMPARE(rig.log->take(), QStringList {"window.hide"});
        QVERIFY(!*rig.window->visible);
        QVERIFY(!rig.window->closed);
        // A left press on the icon brings it back.
        rig.press(TrayPointerEvent::LeftPressed);
        QCOMPARE(rig.log->take(), kShowSequence);
        QVERIFY(*rig.window->visible);
    }

    void closeAfterTheTrayHostWentAwayQuits()
    {
        Rig rig;
        rig.initAndClear();
        rig.tray->shown = false; // the panel holding the tray has gone
        rig.window->requestClose();
        QCOMPARE(rig.log->take(),
                 (QStringList {"tray.destroy", "window.preventClose off", "window.destroy",
                               "window.closed"}));
        QVERIFY(rig.desktop->isQuitting());
    }

    void allowCloseLetsTheNextCloseThrough()
    {
        Rig rig;
        rig.initAndClear();
        rig.desktop->allowClose();
        rig.window->requestClose();
        QCOMPARE(rig.log->take(), (QStringList {"window.preventClose off", "window.closed"}));
    }

    // ---- focus ----

    void isWindowFocused_data()
    {
        QTest::addColumn<std::optional<bool>>("visible");
        QTest::addColumn<std::optional<bool>>("minimized");
        QTest::addColumn<std::optional<bool>>("focused");
        QTest::addColumn<bool>("expected");
        const std::optional<bool> t = true, f = false, none;
        QTest::newRow("hidden") << f << f << t << false;
        QTest::newRow("minimised") << t << t << t << false;
        QTest::newRow("inactive") << t << f << f << false;
        QTest::newRow("active") << t << f << t << true;
        QTest::newRow("visibility unknown") << none << f << f << true;
        QTest::newRow("minimised unknown") << t << none << f << true;
        QTest::newRow("focus unknown") << t << f << none << true;
        QTest::newRow("hidden, rest unknown") << f << none << none << false;
    }
    void isWindowFocused()
    {
        QFETCH(std::optional<bool>, visible);
        QFETCH(std::optional<bool>, minimized);
        QFETCH(std::optional<bool>, focused);
        QFETCH(bool, expected);
        Rig rig;
        rig.initAndClear();
        rig.window->visible = visible;
        rig.window->minimized = minimized;
        rig.window->focused = focused;
        QCOMPARE(rig.desktop->isWindowFocused(), expected);
    }

    // ---- the real window control ----

    void widgetWindowHidesOnCloseWhilePrevented()
    {
        struct Listener final : DesktopWindowListener {
            WidgetDesktopWindow *w = nullptr;
            int closes = 0;
            void onWindowClose() override
            {
                ++closes;
                w->hide();
            }
        } listener;
        QWidget widget;
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        WidgetDesktopWindow window(&widget);
        listener.w = &window;
        QVERIFY(window.initialise());
        window.setListener(&listener);
        QVERIFY(window.setPreventClose(true));
        QCOMPARE(window.isPreventClose(), std::optional<bool>(true));

        QVERIFY(!widget.close());
        QCOMPARE(listener.closes, 1);
        QVERIFY(!widget.isVisible());
        QCOMPARE(window.isVisible(), std::optional<bool>(false));

        QVERIFY(window.show());
        QVERIFY(window.restore());
        QVERIFY(window.focus());
        QVERIFY(widget.isVisible());

        widget.showMinimized();
        QCOMPARE(window.isMinimized(), std::optional<bool>(true));
        QVERIFY(window.restore());
        QVERIFY(!widget.isMinimized());

        // Destroying closes it for good although prevent-close was on.
        QVERIFY(window.destroy());
        QCOMPARE(listener.closes, 1);
        QVERIFY(!widget.isVisible());
    }

    void widgetWindowWithoutWidgetFailsAndAnswersNothing()
    {
        WidgetDesktopWindow window;
        QVERIFY(!window.initialise());
        QVERIFY(!window.setPreventClose(true));
        QVERIFY(!window.isVisible());
        QVERIFY(!window.isFocused());
        // Over such a window the focus query answers true.
        auto log = std::make_shared<DesktopCalls>();
        DesktopIntegration desktop(std::make_unique<WidgetDesktopWindow>(),
                                   std::make_unique<FakeTray>(log),
                                   std::make_unique<FakeTaskbar>(log));
        desktop.init();
        QVERIFY(desktop.isWindowFocused());
        QVERIFY(log->calls.isEmpty());
    }

    // The program's root view: with a tray, closing it hides it and the login stays; without
    // one, closing it runs the teardown as ever.
    void rootViewClosesToTrayOnlyWithTray_data()
    {
        QTest::addColumn<bool>("trayWorks");
        QTest::addColumn<bool>("trayGoes");
        QTest::newRow("tray") << true << false;
        QTest::newRow("no tray") << false << false;
        QTest::newRow("tray gone meanwhile") << true << true;
    }
    void rootViewClosesToTrayOnlyWithTray()
    {
        QFETCH(bool, trayWorks);
        QFETCH(bool, trayGoes);
        AppRig rig;
        auto log = std::make_shared<DesktopCalls>();
        if (!trayWorks)
            log->failing.insert(QStringLiteral("tray.icon"));
        auto windowOwned = std::make_unique<WidgetDesktopWindow>();
        WidgetDesktopWindow *window = windowOwned.get();
        auto trayOwned = std::make_unique<FakeTray>(log);
        FakeTray *tray = trayOwned.get();
        DesktopIntegration desktop(std::move(windowOwned), std::move(trayOwned),
                                   std::make_unique<FakeTaskbar>(log));
        AppControllerOptions o = rig.options();
        o.desktop.isWindowFocused = [&desktop] { return desktop.isWindowFocused(); };
        MorvexApp app(std::move(o));
        window->bind(&app);
        desktop.init();
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        app.start();
        QVERIFY(settle([&] { return app.shownFace() == AppFace::Login; }, 8000));
        rig.trace->clear();
        if (trayGoes)
            tray->shown = false;

        app.close();
        if (trayWorks && !trayGoes) {
            spin(100);
            QVERIFY(!app.isVisible());
            QVERIFY(rig.trace->isEmpty());
            QVERIFY(!desktop.isWindowFocused());
            // The tray's "Quit Morvex" then ends the program through the teardown.
            desktop.quit();
        }
        QVERIFY(settle([&] { return rig.trace->contains(QStringLiteral("badge")); }));
    }

    // ---- badge pictures ----

    void trayIconsShowThePillForCounts_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("size");
        for (int size : {16, 32}) {
            for (int count : {0, 7, 42, 99})
                QTest::addRow("%d at %d px", count, size) << count << size;
        }
    }
    void trayIconsShowThePillForCounts()
    {
        QFETCH(int, count);
        QFETCH(int, size);
        const QImage img = BadgeIcons::paintTray(count, size);
        QCOMPARE(img.size(), QSize(size, size));
        const QRect pill = BadgeIcons::trayPillRect(count, size).toAlignedRect();
        const int red = dangerPixels(img, img.rect());
        if (count == 0) {
            QCOMPARE(red, 0);
            // The mark itself is there.
            QVERIFY(whitePixels(img, img.rect()) + dangerPixels(img, img.rect()) > 0 ||
                    img.pixelColor(size / 2, size / 2).alpha() > 0);
            return;
        }
        QVERIFY2(red > pill.width() * pill.height() / 4, qPrintable(QString::number(red)));
        // The white count inside the pill.
        QVERIFY(whitePixels(img, pill) > 0);
        // The pill keeps to the top right corner.
        QCOMPARE(dangerPixels(img, QRect(0, size - size / 4, size / 2, size / 4)), 0);
    }

    void badgePicturesDifferPerCount()
    {
        QVERIFY(BadgeIcons::paintTray(7, 32) != BadgeIcons::paintTray(8, 32));
        QVERIFY(BadgeIcons::paintTray(42, 32) != BadgeIcons::paintTray(24, 32));
        QVERIFY(BadgeIcons::paintTray(150, 32) == BadgeIcons::paintTray(99, 32));
        const QImage task = BadgeIcons::paintTaskbar(12, 16);
        QVERIFY(dangerPixels(task, task.rect()) > 16 * 16 / 3);
        QVERIFY(whitePixels(task, task.rect()) > 0);
        const QIcon icon = BadgeIcons::trayIcon(3);
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.pixmap(24).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                 BadgeIcons::paintTray(3, 24));
        QCOMPARE(BadgeIcons::trayAssetPath(0), QStringLiteral("assets/tray/traybadge/0.ico"));
        QCOMPARE(BadgeIcons::taskbarAssetPath(99), QStringLiteral("assets/tray/taskbar/99.ico"));
    }

#ifdef MORVEX_TRAY_ART_DIR
    // The icon files of packaged builds hold what the program draws.
    void iconFilesMatchThePainter_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QImage>("drawn");
        QTest::newRow("tray 0") << BadgeIcons::trayAssetPath(0) << BadgeIcons::paintTray(0, 32);
        QTest::newRow("tray 7") << BadgeIcons::trayAssetPath(7) << BadgeIcons::paintTray(7, 32);
        QTest::newRow("tray 99") << BadgeIcons::trayAssetPath(99) << BadgeIcons::paintTray(99, 32);
        QTest::newRow("taskbar 1")
            << BadgeIcons::taskbarAssetPath(1) << BadgeIcons::paintTaskbar(1, 16);
        QTest::newRow("taskbar 99")
            << BadgeIcons::taskbarAssetPath(99) << BadgeIcons::paintTaskbar(99, 16);
    }
    void iconFilesMatchThePainter()
    {
        QFETCH(QString, path);
        QFETCH(QImage, drawn);
        const QImage file(morvex::test::besideProgram(MORVEX_TRAY_ART_DIR) + QLatin1Char('/') +
                          path);
        QVERIFY2(!file.isNull(), qPrintable(path));
        QCOMPARE(file.size(), drawn.size());
        const QImage a = file.convertToFormat(QImage::Format_ARGB32);
        const QImage b = drawn.convertToFormat(QImage::Format_ARGB32);
        int off = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
                off += std::abs(p.alpha() - q.alpha()) > 8 || std::abs(p.red() - q.red()) > 8;
            }
        QCOMPARE(off, 0);
    }
#endif
};

QTEST_MAIN(TstDesktopIntegration)
#include "tst_desktop_integration.moc"
