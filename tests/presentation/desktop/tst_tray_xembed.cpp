// The desktop integration on the toolkit's real tray icon, docked in a real XEmbed tray host on
// a virtual display: the icon appears with its tooltip and menu and shows the unread count, the
// main window closes to it, and its clicks and menu show the window and quit.

#include "build_paths.h"
#include "presentation/desktop_integration/badge_icons.h"
#include "presentation/desktop_integration/desktop_integration.h"
#include "presentation/desktop_integration/qt_desktop_platform.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QtTest>

#include <csignal>

#include <xcb/xcb.h>

using namespace morvex;

namespace {

int dangerPixels(const QImage &img)
{
    const QColor danger = BadgeIcons::pillColor();
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (std::abs(c.red() - danger.red()) < 40 &&
                std::abs(c.green() - danger.green()) < 40 &&
                std::abs(c.blue() - danger.blue()) < 40)
                ++n;
        }
    return n;
}

// The toolkit's window of the tray icon, once it has been made.
QWidget *trayIconWidget()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (QByteArray(w->metaObject()->className()) == "QSystemTrayIconSys")
            return w;
    }
    return nullptr;
}

} // namespace

class TstTrayXembed : public QObject {
    Q_OBJECT
private slots:
    void realTrayIconShowsTheCountAndBringsTheWindowBack()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        bool ok = false;
        const WId host = WId(qEnvironmentVariable("MORVEX_TRAY_WINDOW").toULongLong(&ok, 16));
        QVERIFY2(ok, "no tray host window given");
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 5000);

        QWidget main;
        main.setWindowTitle(QStringLiteral("Morvex"));
        main.resize(320, 200);
        main.move(200, 100);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));

        auto trayOwned = std::make_unique<QtTrayIcon>();
        QtTrayIcon *tray = trayOwned.get();
        DesktopIntegration desktop(std::make_unique<WidgetDesktopWindow>(&main),
                                   std::move(trayOwned), std::make_unique<LauncherTaskbarBadge>());
        desktop.init();
        QVERIFY(desktop.trayShown());
        QVERIFY(tray->trayIcon()->isVisible());
        QCOMPARE(tray->trayIcon()->toolTip(), QStringLiteral("Morvex"));
        QStringList entries;
        for (QAction *a : tray->menu()->actions())
            entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(entries, (QStringList {"Show Morvex", "-", "Quit Morvex"}));
        QCOMPARE(tray->trayIcon()->contextMenu(), tray->menu());

        // Seven unread messages.
        desktop.setUnreadCount(7);
        QCOMPARE(tray->shownCount(), 7);
        QTRY_VERIFY(trayIconWidget() && trayIconWidget()->isVisible());
        QWidget *icon = trayIconWidget();
        QVERIFY(icon->width() >= 16);

        // The tray host's window as the desktop shows it.
        // A dock app starts withdrawn; with no window manager here the test maps it.
        auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        QVERIFY(x11);
        xcb_map_window(x11->connection(), xcb_window_t(host));
        xcb_flush(x11->connection());
        QImage shot;
        QTRY_VERIFY_WITH_TIMEOUT(
            (shot = QGuiApplication::primaryScreen()->grabWindow(host).toImage(),
             dangerPixels(shot) > 20),
            5000);
        const QString dir = morvex::test::besideProgram(MORVEX_SCREENS_DIR);
        QDir().mkpath(dir);
        QVERIFY(shot.save(dir + QStringLiteral("/desktop-tray-xembed-7.png")));
        // Four times as large, for a look by eye.
        QVERIFY(shot.scaled(shot.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                    .save(dir + QStringLiteral("/desktop-tray-xembed-7-x4.png")));
        // The white count sits on the pill.
        int white = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                white += c.red() > 220 && c.green() > 220 && c.blue() > 220;
            }
        QVERIFY(white > 3);

        // Closing the window hides it to the tray; a click on the icon brings it back.
        QVERIFY(!main.close());
        QVERIFY(!main.isVisible());
        QTest::mouseClick(icon, Qt::LeftButton, {}, icon->rect().center());
        QTRY_VERIFY(main.isVisible());

        // A right click opens the menu; its "Quit Morvex" removes the icon and closes the window.
        QTest::mousePress(icon, Qt::RightButton, {}, icon->rect().center());
        QTest::mouseRelease(icon, Qt::RightButton, {}, icon->rect().center());
        QTRY_VERIFY(tray->menu()->isVisible());
        QVERIFY(desktop.trayMenuOpen());
        QAction *quit = tray->menu()->actions().last();
        tray->menu()->hide();
        quit->trigger();
        QVERIFY(desktop.isQuitting());
        QVERIFY(!tray->trayIcon()->isVisible());
        QTRY_VERIFY(!main.isVisible());
    }

    // Last, as it ends the tray host: once the tray has gone, closing the window quits.
    void closeQuitsOnceTheTrayHostHasGone()
    {
        QWidget main;
        main.resize(320, 200);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        auto trayOwned = std::make_unique<QtTrayIcon>();
        QtTrayIcon *tray = trayOwned.get();
        DesktopIntegration desktop(std::make_unique<WidgetDesktopWindow>(&main),
                                   std::move(trayOwned), std::make_unique<LauncherTaskbarBadge>());
        desktop.init();
        QVERIFY(desktop.trayShown());
        QVERIFY(tray->isShown());

        bool ok = false;
        const qint64 host = qEnvironmentVariable("MORVEX_TRAY_PID").toLongLong(&ok);
        QVERIFY(ok && host > 0);
        QVERIFY(::kill(pid_t(host), SIGTERM) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(!tray->isShown(), 5000);

        main.close();
        QVERIFY(desktop.isQuitting());
        QTRY_VERIFY(!main.isVisible());
    }
};

QTEST_MAIN(TstTrayXembed)
#include "tst_tray_xembed.moc"
