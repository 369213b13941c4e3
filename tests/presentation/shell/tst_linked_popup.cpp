#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/ulvo_context_menu.h"

#include "manual_scheduler.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

using namespace morvex;

Q_DECLARE_METATYPE(OutsidePress)

namespace {

// A window with a target row at the top and a button further down.
struct PopupWindow {
    QWidget window;
    QWidget *target;
    QPushButton *button;
    PopupWindow()
    {
        window.resize(500, 400);
        target = new QWidget(&window);
        target->setGeometry(20, 20, 300, 40);
        button = new QPushButton("under", &window);
        button->setGeometry(20, 300, 120, 30);
    }
};

QWidget *label(QWidget *parent, const QString &text)
{
    auto *l = new QLabel(text, parent);
    l->setMinimumHeight(60);
    return l;
}

} // namespace

class TstLinkedPopup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { ThemeController::instance().applyToApplication(); }
    void cleanup() { dismissActiveLinkedPopup(); }

    void outsidePressRule_data()
    {
        QTest::addColumn<bool>("mouse");
        QTest::addColumn<bool>("primary");
        QTest::addColumn<bool>("touch");
        QTest::addColumn<qint64>("sinceOpen");
        QTest::addColumn<OutsidePress>("result");
        QTest::newRow("left click") << true << true << false << qint64(10) << OutsidePress::Close;
        QTest::newRow("right click")
            << true << false << false << qint64(5000) << OutsidePress::Ignore;
        QTest::newRow("touch at 399 ms")
            << false << false << true << qint64(399) << OutsidePress::Ignore;
        QTest::newRow("touch at 400 ms")
            << false << false << true << qint64(400) << OutsidePress::Close;
        QTest::newRow("stylus or other pointer")
            << false << false << false << qint64(0) << OutsidePress::Close;
    }

    void outsidePressRule()
    {
        QFETCH(bool, mouse);
        QFETCH(bool, primary);
        QFETCH(bool, touch);
        QFETCH(qint64, sinceOpen);
        QFETCH(OutsidePress, result);
        QCOMPARE(decideOutsidePress({mouse, primary, touch, sinceOpen}), result);
    }

    void followsTargetAndIsOnePerApplication()
    {
        PopupWindow w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        int firstDismissed = 0;
        LinkedPopupOptions o;
        o.offset = QPoint(30, 10);
        o.onDismiss = [&] { ++firstDismissed; };
        QPointer<QWidget> first = showUlvoLinkedPopup(
            w.target, [](QWidget *p, const LinkedPopupClose &) { return label(p, "first"); }, o);
        QVERIFY(first);
        QCOMPARE(first->geometry().topLeft(), QPoint(50, 30));
        QCOMPARE(first->width(), kLinkedPopupWidth);
        QCOMPARE(activeLinkedPopup(), first.data());

        w.target->move(40, 60);
        QTRY_COMPARE(first->geometry().topLeft(), QPoint(70, 70));
        w.target->hide();
        QTRY_VERIFY(!first->isVisible()); // not drawn while the target is not shown
        w.target->show();
        QTRY_VERIFY(first->isVisible());

        // A second popup removes the first without its dismiss callback.
        QPointer<QWidget> second = showUlvoLinkedPopup(
            w.target, [](QWidget *p, const LinkedPopupClose &) { return label(p, "second"); });
        QTRY_VERIFY(!first);
        QCOMPARE(firstDismissed, 0);
        QCOMPARE(activeLinkedPopup(), second.data());
    }

    void staysInsideTheWindow()
    {
        PopupWindow w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        LinkedPopupOptions o;
        o.offset = QPoint(290, 0); // 20 + 290 + 212 would pass the right edge of 500
        QWidget *p = showUlvoLinkedPopup(
            w.target, [](QWidget *p, const LinkedPopupClose &) { return label(p, "x"); }, o);
        QVERIFY(p);
        QCOMPARE(p->geometry().right(), w.window.width() - 1);
    }

    void closeCallsDismissOnce()
    {
        PopupWindow w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        LinkedPopupClose closeFn;
        int dismissed = 0;
        LinkedPopupOptions o;
        o.onDismiss = [&] { ++dismissed; };
        QPointer<QWidget> p = showUlvoLinkedPopup(
            w.target,
            [&](QWidget *parent, const LinkedPopupClose &close) {
                closeFn = close;
                return label(parent, "x");
            },
            o);
        closeFn();
        closeFn();
        QCOMPARE(dismissed, 1);
        QVERIFY(!activeLinkedPopup());
        QTRY_VERIFY(!p);
        closeFn(); // after the popup is gone
        QCOMPARE(dismissed, 1);
    }

    void rightClickKeepsItLeftClickClosesAndReachesTheButton()
    {
        PopupWindow w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        int dismissed = 0;
        LinkedPopupOptions o;
        o.onDismiss = [&] { ++dismissed; };
        QPointer<QWidget> p = showUlvoLinkedPopup(
            w.target, [](QWidget *parent, const LinkedPopupClose &) { return label(parent, "x"); },
            o);
        QSignalSpy clicked(w.button, &QPushButton::clicked);
        const QPoint onButton = w.button->mapTo(&w.window, w.button->rect().center());

        QTest::mouseClick(w.window.windowHandle(), Qt::RightButton, {}, onButton);
        QVERIFY(p && p->isVisible());
        QCOMPARE(dismissed, 0);

        // A press on the popup itself is not outside.
        QTest::mouseClick(w.window.windowHandle(), Qt::LeftButton, {}, p->geometry().center());
        QVERIFY(p && p->isVisible());

        QTest::mouseClick(w.window.windowHandle(), Qt::LeftButton, {}, onButton);
        QCOMPARE(dismissed, 1);
        QCOMPARE(clicked.count(), 1);
        QTRY_VERIFY(!p);
    }

    void touchGracePeriod_data()
    {
        QTest::addColumn<int>("afterMs");
        QTest::addColumn<bool>("closes");
        QTest::newRow("399 ms") << 399 << false;
        QTest::newRow("400 ms") << 400 << true;
    }

    void touchGracePeriod()
    {
        QFETCH(int, afterMs);
        QFETCH(bool, closes);
        PopupWindow w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        test::ManualScheduler clock;
        int dismissed = 0;
        LinkedPopupOptions o;
        o.scheduler = &clock;
        o.onDismiss = [&] { ++dismissed; };
        QPointer<QWidget> p = showUlvoLinkedPopup(
            w.target, [](QWidget *parent, const LinkedPopupClose &) { return label(parent, "x"); },
            o);
        clock.advance(afterMs);
        static QPointingDevice *touch = QTest::createTouchDevice();
        QTest::touchEvent(w.window.windowHandle(), touch).press(0, QPoint(400, 350));
        QTest::touchEvent(w.window.windowHandle(), touch).release(0, QPoint(400, 350));
        QCOMPARE(dismissed, closes ? 1 : 0);
    }

    void deleteArmsThenDeletesWithinThreeSeconds_data()
    {
        QTest::addColumn<int>("secondPressMs");
        QTest::addColumn<bool>("deletes");
        QTest::newRow("2.9 s deletes") << 2900 << true;
        QTest::newRow("3.1 s re-arms") << 3100 << false;
    }

    void deleteArmsThenDeletesWithinThreeSeconds()
    {
        QFETCH(int, secondPressMs);
        QFETCH(bool, deletes);
        AppLocalizations::setCurrent(lookupAppLocalizations("en"));
        test::ManualScheduler clock;
        int deleted = 0, closed = 0;
        UlvoChatActionMenu menu({false, {}, [&] { ++deleted; }, [&] { ++closed; }}, &clock);
        QCOMPARE(menu.deleteRow()->label(), QString("Delete chat"));

        QTest::mouseClick(menu.deleteRow(), Qt::LeftButton);
        QVERIFY(menu.armed());
        QCOMPARE(menu.deleteRow()->label(), QString("Click again"));
        QVERIFY(menu.deleteRow()->emphasized());

        clock.advance(secondPressMs);
        QTest::mouseClick(menu.deleteRow(), Qt::LeftButton);
        QCOMPARE(deleted, deletes ? 1 : 0);
        QCOMPARE(closed, deletes ? 1 : 0);
        if (!deletes) {
            QVERIFY(menu.armed()); // pressed again after it disarmed: armed anew
            clock.advance(2999);
            QVERIFY(menu.armed());
            clock.advance(1);
            QVERIFY(!menu.armed());
            QCOMPARE(menu.deleteRow()->label(), QString("Delete chat"));
        }
        QCOMPARE(clock.pendingCount(), 0);
    }

    void closingWhileArmedLeavesNoTimer()
    {
        test::ManualScheduler clock;
        int deleted = 0;
        auto *menu = new UlvoChatActionMenu({false, {}, [&] { ++deleted; }, {}}, &clock);
        QTest::mouseClick(menu->deleteRow(), Qt::LeftButton);
        QCOMPARE(clock.pendingCount(), 1);
        delete menu;
        QCOMPARE(clock.pendingCount(), 0);
        clock.advance(5000);
        QCOMPARE(deleted, 0);
    }

    void rowsByEncryption_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<bool>("withVerify");
        QTest::addColumn<bool>("verifyRow");
        QTest::newRow("conversation row menu") << false << true << false;
        QTest::newRow("encrypted chat header") << true << true << true;
        QTest::newRow("encrypted without a verify action") << true << false << false;
    }

    void rowsByEncryption()
    {
        QFETCH(bool, encrypted);
        QFETCH(bool, withVerify);
        QFETCH(bool, verifyRow);
        AppLocalizations::setCurrent(lookupAppLocalizations("ru"));
        int verified = 0, closed = 0;
        std::function<void()> verify;
        if (withVerify)
            verify = [&] { ++verified; };
        UlvoChatActionMenu menu({encrypted, verify, [] {}, [&] { ++closed; }});
        QCOMPARE(menu.verifyRow() != nullptr, verifyRow);
        QCOMPARE(menu.deleteRow()->label(), QString::fromUtf8("Удалить чат"));
        if (verifyRow) {
            QCOMPARE(menu.verifyRow()->label(), QString::fromUtf8("Проверить ключ"));
            menu.show();
            QVERIFY(menu.verifyRow()->y() < menu.deleteRow()->y()); // "Verify key" first
            QTest::mouseClick(menu.verifyRow(), Qt::LeftButton);
            QCOMPARE(closed, 1); // closed first, then verify
            QCOMPARE(verified, 1);
        }
        AppLocalizations::setCurrent(lookupAppLocalizations("en"));
    }

    // Nothing draws behind a linked popup: the menu paints its own card, so its rows stand on
    // the panel colour whatever lies under them, in both themes.
    void menuPaintsItsOwnCard_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void menuPaintsItsOwnCard()
    {
        QFETCH(bool, dark);
        ThemeController::instance().setDark(dark, false);
        QWidget window;
        window.resize(400, 300);
        auto *menu = new UlvoChatActionMenu({true, [] {}, [] {}, [] {}}, nullptr, &window);
        menu->setGeometry(20, 20, 212, menu->sizeHint().height());
        window.show();
        QImage shot(window.size(), QImage::Format_ARGB32_Premultiplied);
        shot.fill(Qt::magenta); // what would show through a menu without a card
        menu->render(&shot, menu->pos(), QRegion(), QWidget::DrawChildren);
        const QRectF card = menu->cardRect().translated(menu->pos());
        QVERIFY(card.width() > 150 && card.height() > 40);
        const QColor panel = UlvoContext::ulvo(menu).panel;
        // Beside the rows' text: left padding of the card, and between the two rows.
        for (const QPointF at : {QPointF(card.left() + 4, card.center().y()),
                                 QPointF(card.right() - 6, card.top() + 6)}) {
            const QColor got = shot.pixelColor(at.toPoint());
            QVERIFY2(std::abs(got.red() - panel.red()) < 8 &&
                         std::abs(got.green() - panel.green()) < 8 &&
                         std::abs(got.blue() - panel.blue()) < 8,
                     qPrintable(got.name() + " != " + panel.name()));
        }
        ThemeController::instance().setDark(false, false);
    }
};

QTEST_MAIN(TstLinkedPopup)
#include "tst_linked_popup.moc"
