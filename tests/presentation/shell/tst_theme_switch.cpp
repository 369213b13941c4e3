// The theme button on a signed-in window with a chat open: once the switch has run, the window
// looks exactly like one that was opened in the new theme. Both pictures (and where they
// differ) go to the screens folder.

#include "build_paths.h"
#include "presentation/roster/ulvo_roster_panel.h"
#include "presentation/shell/adaptive_chat_shell.h"
#include "presentation/shell/ulvo_rail.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_theme.h"

#include "chat_fixture.h"
#include "presentation/shell/seeded_workspace.h"

#include <QAbstractButton>
#include <QDir>
#include <QPainter>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

// A signed-in window over the seeded store with alice's chat open; its theme button switches
// the theme as the root view does (the palette animates, then the shell learns the new theme).
struct Window {
    ChatFixture fixture;
    std::unique_ptr<AdaptiveChatShell> shell;

    Window(bool dark, QSize size)
    {
        QVERIFY(fixture.waitForSessions());
        AdaptiveChatShellInputs in;
        in.dark = dark;
        in.dataDir = fixture.dataDir() + QStringLiteral("/shell");
        QDir().mkpath(in.dataDir);
        in.languagePref = QStringLiteral("en");
        in.onToggleTheme = [this] {
            const bool next = !ThemeController::instance().targetDark();
            ThemeController::instance().setDark(next);
            shell->setDark(next);
        };
        AdaptiveChatShellDeps deps;
        deps.bloc = &fixture.bloc();
        deps.workspace = std::make_unique<SeededWorkspace>();
        deps.adminProbe = []() -> QCoro::Task<bool> { co_return false; };
        deps.defaultHost = QStringLiteral("morvex.test");
        deps.chatPaneSlots = standardChatPaneSlots(&fixture.bloc());
        shell = std::make_unique<AdaptiveChatShell>(in, std::move(deps));
        shell->resize(size);
        shell->show();
        QVERIFY(QTest::qWaitForWindowExposed(shell.get()));
        QVERIFY(fixture.open(ChatSeed::alice()));
        settle();
    }

    // Long enough for the list's layout passes and a deferred repaint.
    static void settle()
    {
        for (int i = 0; i < 30; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QTest::qWait(10);
        }
    }

    QImage picture() const { return shell->grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

// The share of pixels that differ by more than a rounding step in any channel, and a picture
// with those pixels marked.
double differingShare(const QImage &a, const QImage &b, QImage *marked)
{
    if (a.size() != b.size())
        return 1.0;
    *marked = a.copy();
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *la = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *lb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        auto *lm = reinterpret_cast<QRgb *>(marked->scanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int d = std::max({std::abs(qRed(la[x]) - qRed(lb[x])),
                                    std::abs(qGreen(la[x]) - qGreen(lb[x])),
                                    std::abs(qBlue(la[x]) - qBlue(lb[x]))});
            if (d > 8) {
                ++differing;
                lm[x] = qRgb(255, 0, 255);
            }
        }
    }
    return double(differing) / (double(a.width()) * a.height());
}

} // namespace

class TestThemeSwitch : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The switch animates as in the program; the seeded list has no other motion to wait for.
        Motion::setReducedSetting(false);
    }

    void switchedWindowMatchesTheNewTheme_data()
    {
        QTest::addColumn<bool>("fromDark");
        QTest::addColumn<QSize>("size");
        QTest::newRow("desktop, light to dark") << false << QSize(1280, 800);
        QTest::newRow("desktop, dark to light") << true << QSize(1280, 800);
        // The run command's windows: the tablet composition, its list dimmed beside the chat.
        QTest::newRow("tablet, light to dark") << false << QSize(960, 760);
        QTest::newRow("tablet, dark to light") << true << QSize(960, 760);
        QTest::newRow("phone, light to dark") << false << QSize(390, 844);
    }

    void switchedWindowMatchesTheNewTheme()
    {
        QFETCH(bool, fromDark);
        QFETCH(QSize, size);
        const bool toDark = !fromDark;
        const QString theme = toDark ? QStringLiteral("dark") : QStringLiteral("light");
        const QString out = morvex::test::besideProgram(MORVEX_SCREENS_DIR);
        QVERIFY(QDir().mkpath(out));
        const QString base = QStringLiteral("%1/theme-switch-%2-en-%3x%4")
                                 .arg(out, theme)
                                 .arg(size.width())
                                 .arg(size.height());

        ThemeController::instance().setDark(fromDark, false);
        QImage switched;
        {
            Window w(fromDark, size);
            // The rail carries the theme button where it is a column; else the list's header.
            QWidget *button = w.shell->rail()->themeToggle();
            if (!button || !button->isVisible())
                button = w.shell->rosterPanel()->themeButton();
            QVERIFY(button && button->isVisible());
            QTest::mouseClick(button, Qt::LeftButton);
            QVERIFY(ThemeController::instance().switching());
            QTRY_VERIFY(!ThemeController::instance().switching());
            QCOMPARE(ThemeController::instance().isDark(), toDark);
            Window::settle();
            switched = w.picture();
        }
        QImage fresh;
        {
            Window w(toDark, size);
            fresh = w.picture();
        }
        QVERIFY(switched.save(base + QStringLiteral("-switched.png")));
        QVERIFY(fresh.save(base + QStringLiteral("-fresh.png")));
        QImage marked;
        const double share = differingShare(switched, fresh, &marked);
        QVERIFY(marked.save(base + QStringLiteral("-difference.png")));
        QVERIFY2(share < 0.001,
                 qPrintable(QStringLiteral("%1% of the window differs from a fresh %2 window; see "
                                           "%3-difference.png")
                                .arg(share * 100, 0, 'f', 2)
                                .arg(theme, base)));
    }

    void cleanupTestCase() { ThemeController::instance().setDark(false, false); }
};

QTEST_MAIN(TestThemeSwitch)
#include "tst_theme_switch.moc"
