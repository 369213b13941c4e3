#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_colors.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

using namespace morvex;

class TstUlvoTheme : public QObject {
    Q_OBJECT
private slots:
    void init() { Motion::setReducedSetting(false); }

    void paletteShape()
    {
        QCOMPARE(UlvoColors::colorFieldCount(), 73);
        QCOMPARE(UlvoColors::colorFieldNames().size(), 73);
        QCOMPARE(UlvoColors::colorFieldNames().first(), "surfaceLowest");
        QCOMPARE(UlvoColors::colorFieldNames().last(), "plainBottom");
        QCOMPARE(UlvoColors::light().memberColors.size(), 4);
        QCOMPARE(UlvoColors::dark().memberColors.size(), 4);
        // Spot checks against the table, both palettes.
        QCOMPARE(UlvoColors::light().accent.rgba(), 0xFF78B818u);
        QCOMPARE(UlvoColors::dark().accent.rgba(), 0xFF39FF14u);
        QCOMPARE(UlvoColors::dark().border.rgba(), 0x14FFFFFFu);
        QCOMPARE(UlvoColors::light().hoverTint.rgba(), 0x1478B818u);
        QCOMPARE(UlvoColors::dark().mediaFrame.rgba(), 0x2E39FF14u);
        QCOMPARE(UlvoColors::light().memberColors.at(2).rgba(), 0xFFB85C00u);
    }

    void lerpEveryField_data()
    {
        QTest::addColumn<qreal>("t");
        QTest::newRow("start") << 0.0;
        QTest::newRow("half") << 0.5;
        QTest::newRow("end") << 1.0;
    }

    void lerpEveryField()
    {
        QFETCH(qreal, t);
        const UlvoColors &a = UlvoColors::light();
        const UlvoColors &b = UlvoColors::dark();
        const UlvoTheme ta {a};
        const UlvoColors r = ta.lerp(UlvoTheme {b}, t).colors;
        auto check = [&](const QColor &x, const QColor &y, const QColor &got, const char *name) {
            const int xa[] = {x.alpha(), x.red(), x.green(), x.blue()};
            const int ya[] = {y.alpha(), y.red(), y.green(), y.blue()};
            const int ga[] = {got.alpha(), got.red(), got.green(), got.blue()};
            for (int c = 0; c < 4; ++c) {
                const double want = xa[c] + (ya[c] - xa[c]) * t;
                if (std::abs(ga[c] - want) > 0.5)
                    QFAIL(qPrintable(QStringLiteral("%1 channel %2: got %3, want %4")
                                         .arg(name)
                                         .arg(c)
                                         .arg(ga[c])
                                         .arg(want)));
            }
        };
        for (int i = 0; i < UlvoColors::colorFieldCount(); ++i)
            check(a.colorField(i), b.colorField(i), r.colorField(i),
                  UlvoColors::colorFieldNames().at(i));
        QCOMPARE(r.memberColors.size(), 4);
        for (int i = 0; i < 4; ++i)
            check(a.memberColors.at(i), b.memberColors.at(i), r.memberColors.at(i), "memberColors");
        if (t == 0.0)
            QVERIFY(r == a);
        if (t == 1.0)
            QVERIFY(r == b);
        // The inputs are untouched.
        QCOMPARE(UlvoColors::light().accent.rgba(), 0xFF78B818u);
    }

    void lerpWithoutOtherReturnsSameExtension()
    {
        const UlvoTheme t {UlvoColors::light()};
        UlvoTheme storage;
        QCOMPARE(t.lerp(nullptr, 0.5, storage), &t);
        UlvoTheme other {UlvoColors::dark()};
        QCOMPARE(t.lerp(&other, 0.5, storage), &storage);
    }

    void nudgeColours()
    {
        const UlvoColors &d = UlvoColors::dark();
        QCOMPARE(d.nudgeBorder(true).rgba(), 0x12FFFFFFu);
        QCOMPARE(d.nudgeBg(true).rgba(), 0xFF1E1E1Eu);
        const UlvoColors &l = UlvoColors::light();
        // accent at 0.35 over border, rowSelected at 0.55 over surface: source-over by hand.
        auto over = [](QColor top, qreal alpha, QColor bottom) {
            auto ch = [&](int t, int b) { return qRound(t * alpha + b * (1 - alpha)); };
            return QColor(ch(top.red(), bottom.red()), ch(top.green(), bottom.green()),
                          ch(top.blue(), bottom.blue()));
        };
        const QColor nb = l.nudgeBorder(false);
        const QColor wantB = over(l.accent, 89 / 255.0, l.border);
        QCOMPARE(nb.alpha(), 255);
        QVERIFY2(std::abs(nb.red() - wantB.red()) <= 1 &&
                     std::abs(nb.green() - wantB.green()) <= 1 &&
                     std::abs(nb.blue() - wantB.blue()) <= 1,
                 qPrintable(nb.name()));
        const QColor ng = l.nudgeBg(false);
        const QColor wantG = over(l.rowSelected, 140 / 255.0, l.surface);
        QCOMPARE(ng.alpha(), 255);
        QVERIFY2(std::abs(ng.red() - wantG.red()) <= 1 &&
                     std::abs(ng.green() - wantG.green()) <= 1 &&
                     std::abs(ng.blue() - wantG.blue()) <= 1,
                 qPrintable(ng.name()));
        // Over a translucent base the result keeps the combined coverage.
        const QColor c = compositeOver(QColor(255, 0, 0, 128), QColor(0, 0, 255, 128));
        QCOMPARE(c.alpha(), 192);
        QVERIFY(c.red() > c.blue());
    }

    void paintedGradientEnds_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void paintedGradientEnds()
    {
        QFETCH(bool, dark);
        const UlvoColors &c = dark ? UlvoColors::dark() : UlvoColors::light();
        QImage img(40, 100, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        {
            QPainter p(&img);
            const QRectF box(0, 0, 40, 100);
            p.fillRect(box, c.gradient(box));
        }
        auto near = [](QRgb got, const QColor &want) {
            return std::abs(qRed(got) - want.red()) <= 6 &&
                std::abs(qGreen(got) - want.green()) <= 6 &&
                std::abs(qBlue(got) - want.blue()) <= 6;
        };
        QVERIFY2(near(img.pixel(20, 0), c.glossTop), qPrintable(QColor(img.pixel(20, 0)).name()));
        QVERIFY2(near(img.pixel(20, 99), c.glossBottom),
                 qPrintable(QColor(img.pixel(20, 99)).name()));
        QVERIFY(near(img.pixel(20, 38), c.glossMid));

        // The desktop background runs corner to corner: top-left is desktopTop.
        QImage bg(100, 100, QImage::Format_ARGB32);
        {
            QPainter p(&bg);
            const QRectF box(0, 0, 100, 100);
            p.fillRect(box, c.desktopBg(box));
        }
        QVERIFY(near(bg.pixel(0, 0), c.desktopTop));
        QVERIFY(near(bg.pixel(99, 99), c.desktopBottom));
    }

    void shadows()
    {
        QCOMPARE(UlvoColors::light().windowShadow(), UlvoColors::dark().windowShadow());
        QCOMPARE(UlvoColors::light().windowShadow().color.rgba(), 0x24405A46u);
        const auto gh = UlvoColors::light().glossyHighlight();
        QCOMPARE(gh.size(), 1);
        QCOMPARE(gh.first().color.alpha(), qRound(0.82 * 255));
        QCOMPARE(gh.first().offset, QPointF(0, 1));
        QCOMPARE(gh.first().blurRadius, 0.0);
    }

    // The shadow of a large box is the shadow of a small one with its straight middle
    // stretched: the same pixels as blurring the whole box, with no seam where the parts meet.
    void shadowOfLargeBoxes_data()
    {
        QTest::addColumn<QSizeF>("box");
        QTest::addColumn<qreal>("radius");
        QTest::addColumn<qreal>("blur");
        QTest::newRow("dialog") << QSizeF(720, 560) << 16.0 << 24.0;
        QTest::newRow("wide bar") << QSizeF(900, 40) << 8.0 << 12.0;
        QTest::newRow("square corners") << QSizeF(300, 400) << 0.0 << 8.0;
        QTest::newRow("small button") << QSizeF(30, 30) << 15.0 << 6.0;
        QTest::newRow("fractional") << QSizeF(401.5, 300.25) << 10.0 << 17.5;
    }
    void shadowOfLargeBoxes()
    {
        QFETCH(QSizeF, box);
        QFETCH(qreal, radius);
        QFETCH(qreal, blur);
        const UlvoShadow shadow {QColor(20, 40, 60, 200), QPointF(0, 6), blur, 0};
        const auto shot = [&] {
            QImage img(int(box.width()) + 200, int(box.height()) + 200,
                       QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::transparent);
            QPainter p(&img);
            UlvoPaint::paintShadow(p, QRectF(QPointF(100, 100), box), radius, shadow);
            return img;
        };
        const QImage stretched = shot();
        UlvoPaint::setShadowStretching(false);
        const QImage whole = shot();
        UlvoPaint::setShadowStretching(true);
        int worst = 0;
        int darkest = 0;
        for (int y = 0; y < whole.height(); ++y) {
            for (int x = 0; x < whole.width(); ++x) {
                darkest = std::max(darkest, qAlpha(whole.pixel(x, y)));
                worst = std::max(
                    worst, std::abs(qAlpha(whole.pixel(x, y)) - qAlpha(stretched.pixel(x, y))));
            }
        }
        QVERIFY(darkest > 60); // there is a shadow to compare
        QVERIFY2(worst <= 1, qPrintable(QString::number(worst)));
    }

    void schemeRoles()
    {
        const auto light = ulvoTheme(UlvoColors::light(), false);
        const auto dark = ulvoTheme(UlvoColors::dark(), true);
        QCOMPARE(light.scheme.shadow.alpha(), qRound(0.2 * 255));
        QCOMPARE(dark.scheme.shadow.alpha(), qRound(0.45 * 255));
        QCOMPARE(light.scheme.scrim.alpha(), qRound(0.5 * 255));
        QCOMPARE(dark.scheme.scrim.alpha(), qRound(0.5 * 255));
        QCOMPARE(light.scheme.errorContainer.rgb(), UlvoColors::light().danger.rgb());
        QCOMPARE(light.scheme.errorContainer.alpha(), qRound(0.2 * 255));
        QCOMPARE(light.palette.color(QPalette::Window), UlvoColors::light().canvas);
        QCOMPARE(dark.palette.color(QPalette::Highlight), UlvoColors::dark().accent);
        QCOMPARE(light.font.pixelSize(), 13);
        QCOMPARE(light.font.families().first(), QStringLiteral("Tahoma"));
        QCOMPARE(light.textTheme.labelSmall.height, 1.0);
        QCOMPARE(light.textTheme.bodySmall.color, UlvoColors::light().textSecondary);
    }

    // The switch blends over 200 ms; the application palette changes only at its end.
    void themeSwitchMidwayAndEnd()
    {
        ThemeController tc;
        tc.applyToApplication();
        QSignalSpy applied(&tc, &ThemeController::themeApplied);
        tc.setDark(true);
        QVERIFY(tc.switching());
        tc.animation()->setCurrentTime(100);
        const QColor mid = tc.colors().accent;
        const QColor a = UlvoColors::light().accent, b = UlvoColors::dark().accent;
        QVERIFY(mid != a && mid != b);
        QVERIFY(std::abs(mid.red() - (a.red() + b.red()) / 2) <= 1);
        QVERIFY(std::abs(mid.green() - (a.green() + b.green()) / 2) <= 1);
        QCOMPARE(applied.count(), 0);
        // Not re-applied on a tick.
        QCOMPARE(QApplication::palette().color(QPalette::Window), UlvoColors::light().canvas);

        tc.animation()->setCurrentTime(ThemeController::switchDurationMs);
        QCOMPARE(applied.count(), 1);
        QVERIFY(!tc.switching());
        QVERIFY(tc.isDark());
        QVERIFY(tc.colors() == UlvoColors::dark());
        QCOMPARE(QApplication::palette().color(QPalette::Window), UlvoColors::dark().canvas);
        QVERIFY(qApp->styleSheet().contains("QScrollBar"));

        // Same theme again: nothing happens.
        tc.setDark(true);
        QVERIFY(!tc.switching());
        QCOMPARE(applied.count(), 1);
    }

    void reducedMotionSwitchesAtOnce()
    {
        ThemeController tc;
        QSignalSpy applied(&tc, &ThemeController::themeApplied);
        Motion::setReducedSetting(true);
        tc.setDark(true);
        QVERIFY(!tc.switching());
        QCOMPARE(applied.count(), 1);
        QVERIFY(tc.colors() == UlvoColors::dark());
        Motion::setReducedSetting(false);

        qputenv("MORVEX_REDUCED_MOTION", "1");
        QVERIFY(Motion::reduced());
        QCOMPARE(Motion::duration(120), 0);
        qputenv("MORVEX_REDUCED_MOTION", "0");
        QVERIFY(!Motion::reduced());
        QCOMPARE(Motion::duration(120), 120);
        qunsetenv("MORVEX_REDUCED_MOTION");
    }

    void easingCurves()
    {
        // Ends are fixed; the standard curve starts faster than ease-in-out.
        for (const QEasingCurve &c : {Motion::ease(), Motion::easeOut(), Motion::easeInOut(),
                                      Motion::standard(), Motion::easeOutCubic()}) {
            QCOMPARE(c.valueForProgress(0.0), 0.0);
            QVERIFY(std::abs(c.valueForProgress(1.0) - 1.0) < 1e-6);
        }
        QVERIFY(Motion::standard().valueForProgress(0.3) >
                Motion::easeInOut().valueForProgress(0.3));
        QVERIFY(std::abs(Motion::easeInOut().valueForProgress(0.5) - 0.5) < 0.01);
    }
};

QTEST_MAIN(TstUlvoTheme)
#include "tst_ulvo_theme.moc"
