/*
 * Checks the popups in two ways: the sizing and commit rules are called as plain functions with
 * tables of expected numbers, and the real popups are opened in shown windows and driven with
 * simulated clicks and keys. The widget tests rely on the same rules, so a changed margin or limit
 * can show up in both halves. Each popup test hands a builder to a show function, keeps the
 * returned route in a guarded pointer, and reads results from local variables that the popup's
 * callbacks fill. The last test uses a route alone and awaits its result as a coroutine.
 */
#include "presentation/status/status_popup_route.h"
#include "presentation/status/ulvo_status_popups.h"
#include "presentation/theme/ulvo_theme.h"

#include <QLayout>
#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

using namespace morvex;

namespace {

std::optional<XStatusAsset> asset(const QString &id)
{
    return xStatusAssetById(id);
}

// A window with a button near its bottom, like the footer's status card.
struct Host {
    // Declared before the anchor because members are initialised in order and the anchor needs
    // this window as parent. The window also deletes the anchor, so the struct needs no
    // destructor.
    QWidget window;
    QWidget *anchor = new QWidget(&window);
    // The defaults put the anchor at y 620 to 676 in a 700 high window, leaving room above it for
    // a menu. A lower window needs its own position, as the 400 high one below does.
    Host(int w = 1000, int h = 700, QPoint at = {40, 620})
    {
        window.resize(w, h);
        anchor->setGeometry(QRect(at, QSize(180, 56)));
        window.show();
        // Waits until the window is really on screen, since an anchored popup refuses to open from
        // an anchor that isn't shown.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
};

} // namespace

// QtTest runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row, and column names must match the QFETCH variables.
class TstStatusPopups : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this once before the tests, so the theme is in place before a popup is built.
    void initTestCase() { ThemeController::instance().applyToApplication(); }

    // x and y are the anchor's left and top, w and h the screen size. The expected values follow
    // from a 212 wide card, a margin of 8 at the screen edges and a gap of 8 above the anchor.
    // bottom is measured up from the screen's lower edge.
    void anchoredPlacement_data()
    {
        QTest::addColumn<qreal>("x");
        QTest::addColumn<qreal>("y");
        QTest::addColumn<qreal>("w");
        QTest::addColumn<qreal>("h");
        QTest::addColumn<qreal>("left");
        QTest::addColumn<qreal>("bottom");
        QTest::addColumn<qreal>("maxHeight");
        // Left is pulled back to 1000 - 212 - 8 = 780. Bottom is 800 - 600 + 8 = 208, and the
        // height limit is 600 - 16 = 584.
        QTest::newRow("anchor far right")
            << 900.0 << 600.0 << 1000.0 << 800.0 << 780.0 << 208.0 << 584.0;
        QTest::newRow("anchor left of margin")
            << 2.0 << 600.0 << 1000.0 << 800.0 << 8.0 << 208.0 << 584.0;
        QTest::newRow("inside") << 300.0 << 500.0 << 1000.0 << 800.0 << 300.0 << 308.0 << 484.0;
        // 227 - 212 - 8 = 7 falls below the left margin, so 8 wins. The next row, one wider,
        // reaches 8 exactly; together they pin the boundary where upper and lower limit meet.
        QTest::newRow("narrow screen") << 100.0 << 500.0 << 227.0 << 800.0 << 8.0 << 308.0 << 484.0;
        QTest::newRow("exactly room for one")
            << 100.0 << 500.0 << 228.0 << 800.0 << 8.0 << 308.0 << 484.0;
        // 100 - 16 would leave 84, so the height limit stops at its floor of 120.
        QTest::newRow("anchor near top")
            << 100.0 << 100.0 << 1000.0 << 800.0 << 100.0 << 708.0 << 120.0;
    }

    void anchoredPlacement()
    {
        QFETCH(qreal, x);
        QFETCH(qreal, y);
        QFETCH(qreal, w);
        QFETCH(qreal, h);
        QFETCH(qreal, left);
        QFETCH(qreal, bottom);
        QFETCH(qreal, maxHeight);
        const AnchoredPopupPlacement p = anchoredStatusPopupPlacement(x, y, w, h);
        QCOMPARE(p.left, left);
        QCOMPARE(p.bottom, bottom);
        QCOMPARE(p.maxHeight, maxHeight);
    }

    void centredWidth_data()
    {
        QTest::addColumn<QSizeF>("screen");
        QTest::addColumn<qreal>("safe");
        QTest::addColumn<qreal>("width");
        // Widths start from the screen width less 24 and the safe area. Here 0.64 of 1256 would be
        // 803.84, and the result stops at 560.
        QTest::newRow("landscape tablet") << QSizeF(1280, 800) << 0.0 << 560.0;
        // 0.42 of 1896 would be 796.32, held to 520.
        QTest::newRow("big desktop") << QSizeF(1920, 1080) << 0.0 << 520.0;
        // Below the cap the share itself shows: 0.42 * (1000 - 24) = 409.92.
        QTest::newRow("big desktop, modest width") << QSizeF(1000, 900) << 0.0 << 409.92;
        // An upright or square screen gets the whole remaining width: 360 - 24 = 336.
        QTest::newRow("upright handset") << QSizeF(360, 360) << 0.0 << 336.0;
        // 0.64 * (700 - 24) = 432.64, the larger share without its cap.
        QTest::newRow("wide short window") << QSizeF(700, 500) << 0.0 << 432.64;
        QTest::newRow("upright, taller") << QSizeF(420, 620) << 0.0 << 396.0;
        // The safe value is taken off once, not per side: 360 - 20 - 24 = 316.
        QTest::newRow("safe areas") << QSizeF(360, 700) << 20.0 << 316.0;
        // 40 - 16 - 24 is exactly 0.
        QTest::newRow("nothing left") << QSizeF(40, 700) << 16.0 << 0.0;
        QTest::newRow("exactly 24") << QSizeF(24, 700) << 0.0 << 0.0;
    }

    void centredWidth()
    {
        QFETCH(QSizeF, screen);
        QFETCH(qreal, safe);
        QFETCH(qreal, width);
        // Compared with a tolerance because products such as 0.42 * 976 have no exact binary form.
        // The message prints the computed width, which a bare QVERIFY would hide.
        QVERIFY2(qAbs(ulvoXStatusPopupWidth(screen, safe) - width) < 1e-9,
                 qPrintable(QString::number(ulvoXStatusPopupWidth(screen, safe))));
    }

    void centredHeightLimit()
    {
        // A short screen keeps 200; the keyboard and safe areas come off the height.
        QCOMPARE(centeredStatusPopupPlacement(QSizeF(800, 210), {}, {}, 16).maxHeight, 200.0);
        // 700 - 20 - 30 for the safe areas, - 100 for the keyboard and - 24 for the margins gives
        // 526. The last argument, 16, takes nothing off this limit.
        QCOMPARE(centeredStatusPopupPlacement(QSizeF(800, 700), QMarginsF(0, 20, 0, 30),
                                              QMarginsF(0, 0, 0, 100), 16)
                     .maxHeight,
                 526.0);
        const CenteredPopupPlacement p =
            centeredStatusPopupPlacement(QSizeF(1000, 700), {}, {}, 16);
        // The area does lose the 16: its height is 700 - 24 - 16 = 660, while its width is 1000 -
        // 24 = 976.
        QCOMPARE(p.area, QRectF(12, 12, 976, 660));
    }

    // The expected numbers assume 35 cells with gaps of 6. Columns are the whole part of (width +
    // 6) / 50, kept between 5 and 9; the cells then share what the gaps leave.
    void gridMetrics_data()
    {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<int>("columns");
        QTest::addColumn<qreal>("cell");
        QTest::addColumn<qreal>("content");
        QTest::addColumn<qreal>("icon");
        // (244 + 6) / 50 gives exactly 5 columns, and (244 - 24) / 5 = 44 per cell. 35 cells make
        // 7 rows: 7 * 44 + 6 * 6 = 344. The icon would be 0.58 * 44 = 25.52, raised to its minimum
        // of 26.
        QTest::newRow("244") << 244.0 << 5 << 44.0 << 344.0 << 26.0;
        // Six columns leave a last row that isn't full, which still counts: 6 * 45 + 5 * 6 = 300.
        // The icon is 0.58 * 45 = 26.1, just above the minimum.
        QTest::newRow("300") << 300.0 << 6 << 45.0 << 300.0 << 26.1;
        QTest::newRow("444") << 444.0 << 9 << 44.0 << 194.0 << 26.0;
        // 18 columns would fit, so the limit of 9 makes the cells grow instead. Four rows have
        // three gaps, hence the 18, and the icon stops at 40.
        QTest::newRow("very wide keeps 9 columns")
            << 900.0 << 9 << 852.0 / 9 << 4 * (852.0 / 9) + 18 << 40.0;
        QTest::newRow("zero") << 0.0 << 5 << 0.0 << 36.0 << 26.0;
        // Four gaps need 24, more than the 20 available, so the cell is held at 0 rather than
        // going negative. The six row gaps still count: 36.
        QTest::newRow("gaps wider than the grid") << 20.0 << 5 << 0.0 << 36.0 << 26.0;
    }

    void gridMetrics()
    {
        QFETCH(qreal, width);
        QFETCH(int, columns);
        QFETCH(qreal, cell);
        QFETCH(qreal, content);
        QFETCH(qreal, icon);
        QCOMPARE(ulvoXStatusGridColumns(width), columns);
        // 1000 is the height limit and exceeds the content height of each row, so gridHeight must
        // equal the content here. The call with 100 below covers the cut.
        const UlvoXStatusGridMetrics m = ulvoXStatusGridMetrics(width, 1000);
        QVERIFY(qAbs(m.cell - cell) < 1e-9);
        QVERIFY(qAbs(m.contentHeight - content) < 1e-9);
        QVERIFY(qAbs(m.iconSize - icon) < 1e-9);
        QCOMPARE(m.spacing, 6.0);
        QCOMPARE(m.gridHeight, m.contentHeight);
        QCOMPARE(ulvoXStatusGridMetrics(width, 100).gridHeight, std::min(100.0, content));
    }

    void gridHeightLimit_data()
    {
        QTest::addColumn<qreal>("screen");
        QTest::addColumn<qreal>("limit");
        QTest::newRow("400 cut to H - 280") << 400.0 << 120.0;
        // The limit is 0.46 of the screen height, unless height - 280 is smaller: 460 against 720
        // here. At 400 it is 184 against 120, so the subtraction wins.
        QTest::newRow("1000") << 1000.0 << 460.0;
        QTest::newRow("600") << 600.0 << 276.0;
        // 300 - 280 would leave only 20, so the floor of 120 applies.
        QTest::newRow("tiny keeps 120") << 300.0 << 120.0;
    }

    void gridHeightLimit()
    {
        QFETCH(qreal, screen);
        QFETCH(qreal, limit);
        QVERIFY(qAbs(ulvoXStatusGridHeightLimit(screen) - limit) < 1e-9);
    }

    void commitValues_data()
    {
        QTest::addColumn<QString>("assetId");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("desc");
        QTest::addColumn<QString>("wantTitle");
        QTest::addColumn<QString>("wantDesc");
        // A title belongs to an icon, so without one it is dropped even when text was typed. The
        // description is kept and trimmed either way.
        QTest::newRow("no icon drops the title") << ""
                                                 << "typed"
                                                 << " d "
                                                 << ""
                                                 << "d";
        QTest::newRow("both trimmed") << "status_038"
                                      << "  Coffee break \t"
                                      << "\n later "
                                      << "Coffee break"
                                      << "later";
        QTest::newRow("blanks become empty") << "status_014"
                                             << "   "
                                             << "  "
                                             << ""
                                             << "";
    }

    void commitValues()
    {
        QFETCH(QString, assetId);
        QFETCH(QString, title);
        QFETCH(QString, desc);
        QFETCH(QString, wantTitle);
        QFETCH(QString, wantDesc);
        const auto a = assetId.isEmpty() ? std::nullopt : asset(assetId);
        const XStatusCommit v = xStatusCommitValues(a, title, true, desc);
        // The flag is passed as true throughout and must come back unchanged, with or without an
        // icon. The extra parentheses keep the macro from splitting the braced value at its
        // commas.
        QCOMPARE(v, (XStatusCommit {a, wantTitle, true, wantDesc}));
    }

    // The menu: nothing highlighted without a current status; a tap reports and leaves the
    // closing to the caller; Esc, the close button and a press beside it close it.
    void standardMenu()
    {
        Host host;
        QList<QString> picked;
        UlvoStdStatusPopup *menu = nullptr;
        // The builder runs inside this call, so menu is set by the time it returns. The guarded
        // pointer turns null if the route is deleted, which is why the checks after closing accept
        // either null or closed.
        QPointer<StatusPopupRoute> route = showUlvoAnchoredStatusPopup(host.anchor, [&] {
            menu = new UlvoStdStatusPopup(std::nullopt,
                                          [&](const StandardStatus &s) { picked.append(s.id); });
            return menu;
        });
        QVERIFY(route);
        QCOMPARE(menu->rows().size(), 11);
        QCOMPARE(menu->head()->title(), QStringLiteral("STATUS"));
        QCOMPARE(menu->selectedIndex(), -1);
        // Above the anchor, 212 wide, its bottom 8 above the anchor's top.
        const QRect card =
            route->content()->geometry().marginsRemoved(statusPopupShadowMargins().toMargins());
        QCOMPARE(card.width(), 212);
        QCOMPARE(card.left(), 40);
        // QRect's bottom() is top + height - 1, so 1 is added to get the real edge, 612.
        QCOMPARE(card.bottom() + 1, 620 - 8);
        QTest::mouseClick(menu->rows().at(2), Qt::LeftButton);
        QCOMPARE(picked, QList<QString> {QStringLiteral("away")});
        QVERIFY(route && !route->isClosed());
        // Sent to the native window rather than to the menu, so the key takes the normal path
        // through focus handling.
        QTest::keyClick(route->window()->windowHandle(), Qt::Key_Escape);
        QVERIFY(!route || route->isClosed());

        route = showUlvoAnchoredStatusPopup(host.anchor, [&] {
            // The empty callback is enough here, as no row is clicked; only the preselected row
            // and the close button matter.
            return new UlvoStdStatusPopup(standardStatusById(QStringLiteral("dnd")), {});
        });
        QCOMPARE(static_cast<UlvoStdStatusPopup *>(route->content())->selectedIndex(), 3);
        QTest::mouseClick(
            static_cast<UlvoStdStatusPopup *>(route->content())->head()->closeButton(),
            Qt::LeftButton);
        QVERIFY(!route || route->isClosed());

        route = showUlvoAnchoredStatusPopup(
            host.anchor, [&] { return new UlvoStdStatusPopup(std::nullopt, {}); });
        // A press just beside the card, inside its shadow, is a press on the barrier.
        const QRect content = route->content()->geometry();
        const QRect inner = content.marginsRemoved(statusPopupShadowMargins().toMargins());
        // The point lies 6 to the right of the card and 10 below its top. The click is addressed
        // to the route itself, not to the menu.
        QTest::mouseClick(route, Qt::LeftButton, {}, inner.topRight() + QPoint(6, 10));
        QVERIFY(!route || route->isClosed());
    }

    void anchoredNeedsLaidOutAnchor()
    {
        QWidget window;
        auto *anchor = new QWidget(&window);
        // Counts builder calls. Both refusals, for an unshown anchor and for a null one, must
        // happen before the content is created.
        int built = 0;
        // Not shown: nothing opens and the builder is not asked.
        QVERIFY(!showUlvoAnchoredStatusPopup(anchor, [&] {
            ++built;
            return new QWidget;
        }));
        QVERIFY(!showUlvoAnchoredStatusPopup(nullptr, [&] {
            ++built;
            return new QWidget;
        }));
        QCOMPARE(built, 0);
    }

    void pickerSeedsAndCommits()
    {
        // 900 high, so the width rule gives 409.92 for the card checked below.
        Host host(1000, 900);
        QList<XStatusCommit> commits;
        int resets = 0;
        UlvoXStatusPopup *picker = nullptr;
        QPointer<StatusPopupRoute> route = showUlvoCenteredStatusPopup(&host.window, [&] {
            picker = new UlvoXStatusPopup(
                std::nullopt, false, QStringLiteral("typed earlier"), QStringLiteral(" desc "),
                [&](const std::optional<XStatusAsset> &a, const QString &t, bool b,
                    const QString &d) {
                    commits.append({a, t, b, d});
                },
                [&] { ++resets; });
            return picker;
        });
        QVERIFY(route);
        QCOMPARE(route->barrierColor().alpha(), 71); // 28 % black
        // Opening without an x-status: "No icon" is chosen and the title is off.
        QCOMPARE(picker->cells().size(), 35);
        QVERIFY(!picker->active());
        QVERIFY(!picker->titleEdit()->isEnabled());
        // Width by the rule, centred.
        const QRect card =
            route->content()->geometry().marginsRemoved(statusPopupShadowMargins().toMargins());
        // Widget geometry is in whole pixels while the rule gives 409.92, so a difference of 1 is
        // allowed here and for the centre.
        QVERIFY(qAbs(card.width() - ulvoXStatusPopupWidth(QSizeF(1000, 900), 0)) <= 1);
        QVERIFY(qAbs(card.center().x() - 500) <= 1);

        // A picture enables the title with its text kept; "No icon" turns it off again.
        QTest::mouseClick(picker->cells().at(24), Qt::LeftButton); // status_038
        QCOMPARE(picker->active()->id, QStringLiteral("status_038"));
        QVERIFY(picker->titleEdit()->isEnabled());
        QCOMPARE(picker->titleEdit()->text(), QStringLiteral("typed earlier"));
        QTest::mouseClick(picker->cells().last(), Qt::LeftButton);
        QVERIFY(!picker->active());
        QVERIFY(!picker->titleEdit()->isEnabled());

        // The row beside the box flips the balloon like the box does.
        QTest::mouseClick(picker->birthdayRow(), Qt::LeftButton, {},
                          QPoint(picker->birthdayRow()->width() - 4, 4));
        QVERIFY(picker->birthday());
        // The flag is on after the row click, so two clicks on the box turn it off and on again.
        // It must end on, because the commit below expects true.
        QTest::mouseClick(picker->birthdayBox(), Qt::LeftButton);
        QVERIFY(!picker->birthday());
        QTest::mouseClick(picker->birthdayBox(), Qt::LeftButton);
        QVERIFY(picker->birthday());

        QTest::mouseClick(picker->okButton(), Qt::LeftButton);
        QCOMPARE(commits.size(), 1);
        // The commit follows the same rules as xStatusCommitValues: with no icon the kept text
        // "typed earlier" is dropped, " desc " is trimmed, and the birthday flag still goes
        // through.
        QCOMPARE(commits.first(),
                 (XStatusCommit {std::nullopt, QString(), true, QStringLiteral("desc")}));
        QCOMPARE(resets, 0);
        QVERIFY(!route || route->isClosed());
    }

    void pickerCancelAndReset()
    {
        Host host(1000, 900);
        int commits = 0;
        int resets = 0;
        // Opens a fresh picker with the same starting values for each way of leaving it. The
        // counters live outside the lambda, so they add up over all four openings.
        auto open = [&] {
            UlvoXStatusPopup *picker = nullptr;
            QPointer<StatusPopupRoute> r = showUlvoCenteredStatusPopup(&host.window, [&] {
                picker = new UlvoXStatusPopup(
                    asset(QStringLiteral("status_038")), true, QStringLiteral("Coffee break"), {},
                    [&](auto &&...) { ++commits; }, [&] { ++resets; });
                return picker;
            });
            return std::make_pair(r, picker);
        };
        auto [r1, p1] = open();
        QCOMPARE(p1->active()->id, QStringLiteral("status_038"));
        QVERIFY(p1->titleEdit()->isEnabled());
        QVERIFY(p1->birthday());
        QTest::mouseClick(p1->cancelButton(), Qt::LeftButton);
        QVERIFY(!r1 || r1->isClosed());
        auto [r2, p2] = open();
        QTest::mouseClick(p2->head()->closeButton(), Qt::LeftButton);
        QVERIFY(!r2 || r2->isClosed());
        auto [r3, p3] = open();
        Q_UNUSED(p3);
        QTest::keyClick(host.window.windowHandle(), Qt::Key_Escape);
        QVERIFY(!r3 || r3->isClosed());
        // Checked once after Cancel, the close button and Esc: all three must close without
        // calling either callback.
        QCOMPARE(commits, 0);
        QCOMPARE(resets, 0);
        auto [r4, p4] = open();
        QTest::mouseClick(p4->resetButton(), Qt::LeftButton);
        // Reset closes the picker too, but reports through its own callback and must not commit as
        // well.
        QCOMPARE(resets, 1);
        QCOMPARE(commits, 0);
        QVERIFY(!r4 || r4->isClosed());
    }

    // On a short screen the grid keeps to its limit and scrolls.
    void pickerGridScrollsOnShortScreen()
    {
        Host host(1000, 400, {40, 300});
        UlvoXStatusPopup *picker = nullptr;
        QPointer<StatusPopupRoute> route = showUlvoCenteredStatusPopup(&host.window, [&] {
            picker = new UlvoXStatusPopup(std::nullopt, false, {}, {}, {}, {});
            return picker;
        });
        QVERIFY(route);
        // Retries while events are processed, so the grid has been laid out before its height is
        // read.
        QTRY_VERIFY(picker->cells().first()->isVisible());
        // The same 120 that gridHeightLimit expects for a height of 400, here measured on the real
        // widget.
        QCOMPARE(picker->gridWidget()->height(), 120);
        route->close();
    }

    // A route's result arrives in a later turn, also when it is destroyed unclosed.
    void routeResult()
    {
        QWidget window;
        window.resize(400, 400);
        window.show();
        auto *content = new QWidget;
        // The third argument places the content itself and returns a rectangle, left null here
        // because only the result matters.
        StatusPopupRoute *route = StatusPopupRoute::open(&window, content,
                                                         [](const QSize &, QWidget *w) {
                                                             w->setGeometry(10, 10, 50, 50);
                                                             return QRect();
                                                         },
                                                         {});
        QVERIFY(route);
        QCOMPARE(StatusPopupRoute::of(content), route);
        QCOMPARE(StatusPopupRoute::topmost(&window), route);
        std::optional<QVariant> got;
        // Kept in a named variable because a coroutine lambda reads its captures from the lambda
        // object, which must outlive the suspended coroutine. A temporary would leave them
        // dangling.
        auto wait = [&]() -> QCoro::Task<void> { got = co_await route->result(); };
        auto task = wait();
        route->close(QStringLiteral("picked"));
        // Still empty straight after close(): the waiting coroutine must not resume inside that
        // call. The retry below runs the event loop and lets it finish.
        QVERIFY(!got);
        QTRY_VERIFY(got.has_value());
        QCOMPARE(got->toString(), QStringLiteral("picked"));
        // A closed route no longer counts as topmost, even though the window itself is still open.
        QVERIFY(!StatusPopupRoute::topmost(&window));

        auto *other = StatusPopupRoute::open(&window, new QWidget,
                                             [](const QSize &, QWidget *) { return QRect(); }, {});
        std::optional<QVariant> dropped;
        auto wait2 = [&]() -> QCoro::Task<void> { dropped = co_await other->result(); };
        auto task2 = wait2();
        delete other;
        QTRY_VERIFY(dropped.has_value());
        // The outer optional shows that the wait ended, the invalid QVariant that no value was
        // given. Without this delivery, code awaiting a deleted route would stay suspended.
        QVERIFY(!dropped->isValid());
    }
};

// Supplies main() with an application object and runs the slots. The include after it brings in
// moc's output, needed because the Q_OBJECT class is defined in a source file rather than a
// header.
QTEST_MAIN(TstStatusPopups)
#include "tst_status_popups.moc"
