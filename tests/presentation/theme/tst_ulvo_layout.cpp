#include "presentation/theme/ulvo_layout.h"

#include <QtTest>

using namespace morvex;

namespace {

bool nearLayout(qreal a, qreal b)
{
    return std::abs(a - b) < 1e-6;
}

bool nearM(const QMarginsF &a, const QMarginsF &b)
{
    return nearLayout(a.left(), b.left()) && nearLayout(a.top(), b.top()) &&
        nearLayout(a.right(), b.right()) && nearLayout(a.bottom(), b.bottom());
}

QString str(const QMarginsF &m)
{
    return QStringLiteral("(%1, %2, %3, %4)")
        .arg(m.left())
        .arg(m.top())
        .arg(m.right())
        .arg(m.bottom());
}

} // namespace

#define CHECK_NUM(expr, want)                                                                      \
    QVERIFY2(nearLayout((expr), (want)), qPrintable(QString::number(expr)))
#define CHECK_M(expr, want) QVERIFY2(nearM((expr), (want)), qPrintable(str(expr)))

class TstUlvoLayout : public QObject {
    Q_OBJECT
private slots:
    void states_data()
    {
        QTest::addColumn<qreal>("w");
        QTest::addColumn<qreal>("h");
        QTest::addColumn<bool>("handset");
        QTest::addColumn<bool>("wide");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<bool>("insetPanels");
        QTest::addColumn<qreal>("scale");
        QTest::newRow("390x844") << 390.0 << 844.0 << true << false << false << true << 1.0;
        QTest::newRow("320x640") << 320.0 << 640.0 << true << false << true << true << 0.88;
        QTest::newRow("480x900") << 480.0 << 900.0 << true << false << false << true << 1.12;
        QTest::newRow("360x800") << 360.0 << 800.0 << true << false << true << true
                                 << 360.0 / 390.0;
        QTest::newRow("800x360") << 800.0 << 360.0 << true << true << true << false << 1.12;
        QTest::newRow("375x812 compact edge")
            << 375.0 << 812.0 << true << false << true << true << 375.0 / 390.0;
        QTest::newRow("376x812") << 376.0 << 812.0 << true << false << false << true
                                 << 376.0 / 390.0;
        QTest::newRow("599x1000") << 599.0 << 1000.0 << true << false << false << true << 1.12;
        QTest::newRow("600x1000") << 600.0 << 1000.0 << false << false << false << false << 1.0;
        QTest::newRow("700x650") << 700.0 << 650.0 << false << false << false << false << 1.0;
        QTest::newRow("1000x700") << 1000.0 << 700.0 << false << false << false << false << 1.0;
        QTest::newRow("1280x590") << 1280.0 << 590.0 << true << true << false << false << 1.12;
    }

    void states()
    {
        QFETCH(qreal, w);
        QFETCH(qreal, h);
        QFETCH(bool, handset);
        QFETCH(bool, wide);
        QFETCH(bool, compact);
        QFETCH(bool, insetPanels);
        QFETCH(qreal, scale);
        const auto m = ScreenMetrics::ofSize(w, h);
        QCOMPARE(isHandsetLayout(m), handset);
        QCOMPARE(isHandsetWideLayout(m), wide);
        QCOMPARE(isCompactHandsetLayout(m), compact);
        QCOMPARE(UlvoLayout::phoneChatInsetPanels(m), insetPanels);
        QCOMPARE(UlvoLayout::msgViewportPhoneFlat(m), handset && !insetPanels);
        CHECK_NUM(UlvoLayout::phoneChromeScale(m), scale);
    }

    void portraitPhone()
    {
        const auto m = ScreenMetrics::ofSize(390, 844);
        CHECK_M(UlvoLayout::msgListPadding(m), QMarginsF(12, 8, 12, 8));
        CHECK_NUM(UlvoLayout::touchTapSize(m), 44);
        CHECK_NUM(UlvoLayout::phoneSendSizeOf(m), 36);
        CHECK_NUM(UlvoLayout::composerCornerRadius(m), 22);
        CHECK_NUM(UlvoLayout::railTopInset(m), 20);
        CHECK_NUM(UlvoLayout::rosterPanelTopInset(m), 8);
        CHECK_M(UlvoLayout::chatHeaderWrap(m), QMarginsF(14, 8, 14, 6));
        CHECK_M(UlvoLayout::chatViewportWrap(m), QMarginsF(14, 0, 14, 6));
        CHECK_NUM(UlvoLayout::phoneChatContentWidth(m), 390 - 28 - 24);
        CHECK_NUM(UlvoLayout::handsetRosterPanelWidth(m), 0);
        CHECK_M(UlvoLayout::composerFootPadding(m), QMarginsF(14, 0, 14, 16));
        CHECK_NUM(UlvoLayout::railBottomInset(m), 16);
    }

    void narrowAndWidePhones()
    {
        const auto narrow = ScreenMetrics::ofSize(320, 640);
        CHECK_NUM(UlvoLayout::phoneFloatingRadiusOf(narrow), 19.36);
        CHECK_NUM(UlvoLayout::phoneStatusPillHeightOf(narrow), 56 * 0.88);
        const auto wide = ScreenMetrics::ofSize(480, 900);
        CHECK_NUM(UlvoLayout::phoneChromeScale(wide), 1.12);
        CHECK_NUM(UlvoLayout::phoneSendSizeOf(wide), 36 * 1.12);
    }

    void compactPhoneBothWays()
    {
        const auto portrait = ScreenMetrics::ofSize(360, 800);
        const qreal s = 360.0 / 390.0;
        CHECK_NUM(UlvoLayout::rosterPanelTopInset(portrait), 16 * s);
        CHECK_NUM(UlvoLayout::railTopInset(portrait), 28 * s);

        const auto landscape = ScreenMetrics::ofSize(800, 360);
        CHECK_NUM(UlvoLayout::rosterPanelTopInset(landscape), 29.12);
        CHECK_NUM(UlvoLayout::railTopInset(landscape), 42.56);
        CHECK_NUM(UlvoLayout::handsetRosterPanelWidth(landscape), 260);
        CHECK_NUM(UlvoLayout::phoneChatContentWidth(landscape), 539);
        CHECK_NUM(UlvoLayout::touchTapSize(landscape), 32);
        CHECK_NUM(UlvoLayout::composerCornerRadius(landscape), 8);
        CHECK_M(UlvoLayout::msgListPadding(landscape), QMarginsF(20, 8, 20, 10));
        CHECK_M(UlvoLayout::chatHeaderWrap(landscape), QMarginsF(12, 8, 12, 0));
        CHECK_M(UlvoLayout::chatViewportPanelWrap(landscape), QMarginsF());
        CHECK_M(UlvoLayout::phoneChatFloatInsets(landscape), QMarginsF(12, 0, 12, 6));
        CHECK_M(UlvoLayout::sidebarHorizontal(landscape), QMarginsF(8, 0, 8, 0));
    }

    void desktopWindows_data()
    {
        QTest::addColumn<qreal>("w");
        QTest::addColumn<qreal>("h");
        QTest::addColumn<qreal>("composerPad");
        QTest::addColumn<qreal>("hoverReserve");
        QTest::addColumn<qreal>("groupStartMargin");
        QTest::addColumn<qreal>("sidebarSide");
        QTest::addColumn<qreal>("headerSide");
        QTest::addColumn<bool>("wrapped");
        QTest::newRow("1000x700") << 1000.0 << 700.0 << 12.0 << 48.0 << 10.0 << 8.0 << 20.0 << true;
        QTest::newRow("700x650") << 700.0 << 650.0 << 0.0 << 0.0 << 8.0 << 14.0 << 14.0 << false;
        QTest::newRow("1280x800") << 1280.0 << 800.0 << 20.0 << 48.0 << 10.0 << 8.0 << 20.0 << true;
    }

    void desktopWindows()
    {
        QFETCH(qreal, w);
        QFETCH(qreal, h);
        QFETCH(qreal, composerPad);
        QFETCH(qreal, hoverReserve);
        QFETCH(qreal, groupStartMargin);
        QFETCH(qreal, sidebarSide);
        QFETCH(qreal, headerSide);
        QFETCH(bool, wrapped);
        auto m = ScreenMetrics::ofSize(w, h);
        m.mediaPadding = QMarginsF(3, 0, 5, 0);
        CHECK_NUM(UlvoLayout::phoneChromeScale(m), 1);
        CHECK_NUM(UlvoLayout::composerHorizontalPad(w), composerPad);
        CHECK_NUM(UlvoLayout::msgHoverReserve(w), hoverReserve);
        CHECK_NUM(UlvoLayout::msgRowGroupStartMargin(w), groupStartMargin);
        CHECK_M(UlvoLayout::sidebarHorizontal(m),
                QMarginsF(3 + sidebarSide, 0, sidebarSide + 5, 0));
        CHECK_M(UlvoLayout::chatHeaderInsets(m), QMarginsF(headerSide + 5, 0, headerSide + 5, 0));
        CHECK_NUM(UlvoLayout::railBottomInset(m), 12);
        CHECK_NUM(UlvoLayout::railTopInset(m), 20);
        CHECK_NUM(UlvoLayout::rosterPanelTopInset(m), 0);
        CHECK_NUM(UlvoLayout::touchTapSize(m), 32);
        CHECK_M(UlvoLayout::chatHeaderWrap(m), wrapped ? QMarginsF(12, 8, 12, 0) : QMarginsF());
        CHECK_M(UlvoLayout::chatViewportWrap(m), wrapped ? QMarginsF(12, 8, 12, 8) : QMarginsF());
        CHECK_M(UlvoLayout::composerFootPadding(m),
                QMarginsF(3 + composerPad, 0, composerPad + 5, 8));
        CHECK_NUM(UlvoLayout::composerBelowTyping(m), 8);
        CHECK_NUM(UlvoLayout::phoneChatContentWidth(m), w);
    }

    void keyboardInsets_data()
    {
        QTest::addColumn<qreal>("keyboard");
        QTest::addColumn<qreal>("bottomPadding");
        QTest::addColumn<qreal>("touchBottom");
        QTest::newRow("keyboard up") << 300.0 << 34.0 << 300.0;
        QTest::newRow("no keyboard") << 0.0 << 34.0 << 42.0;
        QTest::newRow("neither") << 0.0 << 0.0 << 16.0;
        QTest::newRow("small keyboard") << 20.0 << 0.0 << 20.0;
    }

    void keyboardInsets()
    {
        QFETCH(qreal, keyboard);
        QFETCH(qreal, bottomPadding);
        QFETCH(qreal, touchBottom);
        auto m = ScreenMetrics::ofSize(390, 844);
        m.keyboardInset = keyboard;
        m.viewPadding = QMarginsF(0, 0, 0, bottomPadding);
        m.mediaPadding = QMarginsF(0, 0, 0, keyboard > 0 ? 0 : bottomPadding);
        CHECK_NUM(UlvoLayout::touchBottom(m), touchBottom);
        CHECK_NUM(UlvoLayout::phoneFloatingMarginInsets(m).bottom(), touchBottom);
        CHECK_NUM(UlvoLayout::railBottomInset(m), touchBottom);
        CHECK_NUM(UlvoLayout::composerBelowTyping(m), touchBottom);
    }

    void bubbleAndMediaBounds_data()
    {
        QTest::addColumn<qreal>("w");
        QTest::addColumn<qreal>("h");
        QTest::newRow("tiny") << 100.0 << 500.0;
        QTest::newRow("320") << 320.0 << 640.0;
        QTest::newRow("390") << 390.0 << 844.0;
        QTest::newRow("560") << 560.0 << 1000.0;
        QTest::newRow("wide handset") << 800.0 << 360.0;
    }

    void bubbleAndMediaBounds()
    {
        QFETCH(qreal, w);
        QFETCH(qreal, h);
        const auto m = ScreenMetrics::ofSize(w, h);
        const qreal s = UlvoLayout::phoneChromeScale(m);
        const qreal in = UlvoLayout::phoneMsgBubbleMaxWidth(m, false);
        const qreal own = UlvoLayout::phoneMsgBubbleMaxWidth(m, true);
        QVERIFY(in >= 80);
        QVERIFY(own >= 73.6 - 1e-9);
        CHECK_NUM(own, in * 0.92);
        QVERIFY(UlvoLayout::phoneMediaMaxWidth(m) <= 320 * s + 1e-9);
        CHECK_NUM(UlvoLayout::phoneMediaMaxWidth(m), std::min(in, 320 * s));
        if (w == 100.0) {
            CHECK_NUM(in, 80);
            CHECK_NUM(own, 73.6);
        }
    }

    void rowInsets_data()
    {
        QTest::addColumn<bool>("groupStart");
        QTest::addColumn<bool>("grouped");
        QTest::addColumn<qreal>("w");
        QTest::addColumn<qreal>("top");
        QTest::newRow("start desktop") << true << false << 1000.0 << 6.0;
        QTest::newRow("start phone") << true << true << 390.0 << 4.0;
        QTest::newRow("grouped desktop") << false << true << 768.0 << 1.0;
        QTest::newRow("grouped narrow") << false << true << 767.0 << 2.0;
        QTest::newRow("single desktop") << false << false << 1000.0 << 2.0;
    }

    void rowInsets()
    {
        QFETCH(bool, groupStart);
        QFETCH(bool, grouped);
        QFETCH(qreal, w);
        QFETCH(qreal, top);
        CHECK_M(UlvoLayout::msgRowInsets(groupStart, grouped, w), QMarginsF(0, top, 0, 2));
    }
};

QTEST_APPLESS_MAIN(TstUlvoLayout)
#include "tst_ulvo_layout.moc"
