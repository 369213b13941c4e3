/*
 * Tests the shared widgets through the geometry they report, their static helpers, simulated
 * clicks and rendered pixels. Step parsing, glyph shifts, shadows and decorations are plain
 * function calls, while the widgets themselves are built and, where exposure matters, shown first.
 * Clicks are mostly aimed with the rectangles the widgets report, so they follow a layout change.
 * Where alpha matters, a widget is rendered into a transparent image, because a grab would not
 * tell its own transparency from the background. The theme is applied once before all tests.
 */
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/ulvo_controls.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

using namespace morvex;

class TstUlvoControls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { ThemeController::instance().applyToApplication(); }

    void parseSteps_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("steps");
        // The first line becomes the title without its colon, and each bullet line becomes a step
        // without its marker.
        QTest::newRow("empty-chat hint")
            << QString::fromUtf8("Worth trying:\n• Send a message, then a photo\n• Record a voice "
                                 "message\n• Nudge your contact\n• Set a status")
            << "Worth trying"
            << QStringList {"Send a message, then a photo", "Record a voice message",
                            "Nudge your contact", "Set a status"};
        // Because the first line is a bullet, the title stays empty, and the later plain line can
        // no longer claim it and becomes a step.
        QTest::newRow("bullet first, later plain line is a step")
            << "- one\nplain\n* two"
            << "" << QStringList {"one", "plain", "two"};
        QTest::newRow("blanks only") << "  \n\n \t \n"
                                     << "" << QStringList {};
        QTest::newRow("nothing") << ""
                                 << "" << QStringList {};
        // A marker with nothing but blanks behind it leaves no step, so of three bullet lines one
        // remains.
        QTest::newRow("bare bullets dropped")
            << QString::fromUtf8("Title\n•\n-   \n· ok") << "Title" << QStringList {"ok"};
        // One marker is stripped per line and needs no space after it, so the second hyphen stays
        // part of the step.
        QTest::newRow("double hyphen") << "--word"
                                       << "" << QStringList {"-word"};
        // A single trailing colon is cut from the title, not the whole run of them.
        QTest::newRow("two colons") << "Title::\n- a"
                                    << "Title:" << QStringList {"a"};
        QTest::newRow("en dash and middle dot")
            << QString::fromUtf8("Try\n– dash\n·dot") << "Try" << QStringList {"dash", "dot"};
        QTest::newRow("second plain line is a step") << "First\nSecond"
                                                     << "First" << QStringList {"Second"};
        // Blanks are trimmed before the colon is looked for; otherwise "Head:  " would keep its
        // colon.
        QTest::newRow("trimmed lines") << "   Head:  \n   •   a  "
                                       << "Head" << QStringList {"a"};
    }

    void parseSteps()
    {
        QFETCH(QString, text);
        QFETCH(QString, title);
        QFETCH(QStringList, steps);
        const ParsedSteps p = UlvoFeedbackGuide::parseSteps(text);
        QCOMPARE(p.title, title);
        QCOMPARE(p.steps, steps);
    }

    // The button exists when both a label and an action are given. Three guides leave out one or
    // both, and the fourth is shown and clicked.
    void guideButtonOnlyWithLabelAndAction()
    {
        int pressed = 0;
        UlvoFeedbackGuide none("T\n- a", "foot");
        QVERIFY(!none.button());
        UlvoFeedbackGuide noAction("T\n- a", "foot", "Go");
        QVERIFY(!noAction.button());
        UlvoFeedbackGuide noLabel("T\n- a", "foot", {}, [&] { ++pressed; });
        QVERIFY(!noLabel.button());
        UlvoFeedbackGuide both("T\n- a", "foot", "Go", [&] { ++pressed; });
        QVERIFY(both.button());
        // The height depends on the width, so the guide is sized with its own heightForWidth
        // before it is shown and clicked.
        both.resize(500, both.heightForWidth(500));
        both.show();
        QVERIFY(QTest::qWaitForWindowExposed(&both));
        QTest::mouseClick(both.button(), Qt::LeftButton, {}, both.button()->rect().center());
        // Exactly one call: the click neither gets lost nor fires the action twice.
        QCOMPARE(pressed, 1);
        // At most 360 wide; the button stands below the card.
        QCOMPARE(both.cardRect().width(), 360.0);
        // The button's top edge has to lie at least 11 px below the card's bottom edge.
        QVERIFY(both.button()->geometry().top() >= both.cardRect().bottom() + 11);
        // The footnote adds height; blank footnotes add none.
        UlvoFeedbackGuide blankFoot("T\n- a", "   ");
        // Both guides have the same text and the same width, so the difference in height comes
        // from the footnote.
        QVERIFY(none.heightForWidth(300) > blankFoot.heightForWidth(300));
        // Only the footnote when the text has nothing.
        UlvoFeedbackGuide onlyFoot(" \n ", "foot");
        QVERIFY(onlyFoot.parsed().title.isEmpty() && onlyFoot.parsed().steps.isEmpty());
        QVERIFY(onlyFoot.heightForWidth(300) > 24);
    }

    void glyphShift_data()
    {
        QTest::addColumn<QString>("icon");
        QTest::addColumn<qreal>("size");
        QTest::addColumn<QPointF>("shift");
        // The shift grows with the size: 18 × -0.08 = -1.44 and 18 × 0.06 = 1.08. For play it is
        // 22 × 0.1 = 2.2, sideways alone.
        QTest::newRow("send 18") << "send" << 18.0 << QPointF(-1.44, 1.08);
        QTest::newRow("play 22") << "play" << 22.0 << QPointF(2.2, 0);
        QTest::newRow("pause") << "pause" << 22.0 << QPointF(0, 0);
        QTest::newRow("check") << "check" << 18.0 << QPointF(0, 0);
        // Icon names are matched case-sensitively, so a capitalised name gets no shift.
        QTest::newRow("Play capitals") << "Play" << 22.0 << QPointF(0, 0);
    }

    void glyphShift()
    {
        QFETCH(QString, icon);
        QFETCH(qreal, size);
        QFETCH(QPointF, shift);
        const QPointF got = UlvoOrbGlyph::nudge(icon, size);
        // Products such as 18 × 0.06 are not exact in floating point, hence the tolerance; the
        // message prints the shift that came back.
        QVERIFY2(std::abs(got.x() - shift.x()) < 1e-9 && std::abs(got.y() - shift.y()) < 1e-9,
                 qPrintable(QStringLiteral("%1, %2").arg(got.x()).arg(got.y())));
    }

    // A disabled orb ignores clicks and paints at 35 %.
    void orbEnabledAndDisabled()
    {
        int taps = 0;
        UlvoLimeOrb orb(
            36, new UlvoOrbGlyph("play", 16, Qt::white), [&] { ++taps; }, true);
        orb.show();
        QVERIFY(QTest::qWaitForWindowExposed(&orb));
        // Taken once and reused for the clicks and the pixel probe, all of which need a point
        // relative to the circle.
        const QPoint centre = orb.circleRect().center().toPoint();
        QTest::mouseClick(&orb, Qt::LeftButton, {}, centre);
        QCOMPARE(taps, 1);
        // Outside the circle (a corner of the box) does nothing.
        QTest::mouseClick(&orb, Qt::LeftButton, {}, QPoint(1, 1));
        QCOMPARE(taps, 1);

        const QImage on = orb.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        orb.setOrbEnabled(false);
        QTest::mouseClick(&orb, Qt::LeftButton, {}, centre);
        QCOMPARE(taps, 1);
        QCOMPARE(orb.paintOpacity(), 0.35);

        // Painted alone on transparent, the circle's alpha drops to about 35 %.
        QImage img(orb.size(), QImage::Format_ARGB32_Premultiplied);
        // The image is shared, so it is cleared on each call; otherwise a half-transparent orb
        // would blend over the previous one. Leaving out DrawWindowBackground keeps the window
        // colour away, so the pixel holds the orb's own alpha.
        auto alphaAt = [&](UlvoLimeOrb &o, QPoint p) {
            img.fill(Qt::transparent);
            o.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
            return qAlpha(img.pixel(p));
        };
        const QPoint edge = centre + QPoint(0, -14); // inside the circle, away from the glyph
        // Measured while the orb is still disabled by the call further up, so it must come before
        // the orb is enabled again.
        const int offAlpha = alphaAt(orb, edge);
        orb.setOrbEnabled(true);
        const int onAlpha = alphaAt(orb, edge);
        QCOMPARE(onAlpha, 255);
        // 0.35 × 255 = 89.25 rounds to 89, so an alpha of 87 to 91 passes and leaves room for
        // rounding in the blend.
        QVERIFY2(std::abs(offAlpha - qRound(0.35 * 255)) <= 2,
                 qPrintable(QString::number(offAlpha)));
        Q_UNUSED(on);

        // Without a tap callback the orb has no tap handling: the click reaches the parent.
        UlvoLimeOrb plain(36);
        QTest::mouseClick(&plain, Qt::LeftButton, {}, centre);
        QCOMPARE(taps, 1);
    }

    void glossyButton()
    {
        int taps = 0;
        UlvoGlossyButton b("Open", [&] { ++taps; });
        // The button is never shown here, so nothing else would give it its natural size before
        // boxRect is read.
        b.resize(b.sizeHint());
        QCOMPARE(b.boxRect().height(), 28.0);
        QTest::mouseClick(&b, Qt::LeftButton, {}, b.boxRect().center().toPoint());
        QCOMPARE(taps, 1);
        const auto sh = UlvoGlossyButton::shadows(UlvoColors::light());
        QCOMPARE(sh.size(), 3);
        // 0.82 × 255 = 209.1, so the expected alpha is 209.
        QCOMPARE(sh.at(0).color.alpha(), qRound(0.82 * 255));
        QCOMPARE(sh.at(1).offset, QPointF(0, -1));
        // rgba() packs the colour as alpha, red, green, blue; the leading 0x38 is an alpha of 56,
        // about 22 %.
        QCOMPARE(sh.at(2).color.rgba(), 0x38285A32u);
        QCOMPARE(sh.at(2).blurRadius, 6.0);
        // The painted box is the glossy gradient: light top, darker bottom.
        const QImage img = b.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QRectF box = b.boxRect();
        // Both samples use the column 4 px inside the left edge, so they differ in height alone,
        // and the few pixels of inset keep them off the border.
        const QRgb top = img.pixel(int(box.left() + 4), int(box.top() + 2));
        const QRgb bottom = img.pixel(int(box.left() + 4), int(box.bottom() - 3));
        QVERIFY(qGray(top) > qGray(bottom));
    }

    void sectionTones()
    {
        const UlvoColors &c = UlvoColors::light();
        // Both section colours are blended from this base tone, so changing a sidebar colour also
        // moves the top and the bottom of a section.
        const QColor b = UlvoSection::baseTone(c);
        QCOMPARE(b, lerpColor(c.sidebarTop, c.sidebarBottom, 0.72));
        QCOMPARE(UlvoSection::topColor(c), lerpColor(b, c.sectionTop, 0.92));
        QCOMPARE(UlvoSection::bottomColor(c), lerpColor(b, c.sectionBottom, 0.88));
        const auto light = UlvoSection::decoration(c, false, QRectF(0, 0, 10, 10));
        const auto dark = UlvoSection::decoration(UlvoColors::dark(), true, QRectF(0, 0, 10, 10));
        QCOMPARE(light.radius, 10.0);
        // The alphas come out as 0.75 × 255 = 191 for light and 0.04 × 255 = 10 for dark, so the
        // first shadow nearly vanishes in the dark theme.
        QCOMPARE(light.shadows.first().color.alpha(), qRound(0.75 * 255));
        QCOMPARE(dark.shadows.first().color.alpha(), qRound(0.04 * 255));

        // The second set of margins lies outside the box: 200 - 4 - 4 = 192 and 80 - 4 - 4 = 72.
        // The first set leaves boxRect unchanged.
        UlvoSection s(new QLabel("x"), QMarginsF(8, 8, 8, 8), QMarginsF(4, 4, 4, 4));
        s.resize(200, 80);
        QCOMPARE(s.boxRect(), QRectF(4, 4, 192, 72));
    }

    void floatingDecoration()
    {
        const auto l = UlvoPhoneFloating::decoration(UlvoColors::light(), false, 22);
        const auto d = UlvoPhoneFloating::decoration(UlvoColors::dark(), true, 22);
        QCOMPARE(l.fill.color(), UlvoColors::light().floatingFill);
        QCOMPARE(l.borderColor, UlvoColors::light().fieldBorder);
        QCOMPARE(l.radius, 22.0);
        // 0.1 × 255 = 25.5 rounds up to 26, and the dark variant below gives 0.38 × 255 = 96.9, so
        // 97.
        QCOMPARE(l.shadows.first().color.alpha(), qRound(0.1 * 255));
        QCOMPARE(d.shadows.first().color.alpha(), qRound(0.38 * 255));
        QCOMPARE(d.shadows.first().offset, QPointF(0, 4));
        QCOMPARE(d.shadows.first().blurRadius, 18.0);
    }

    void scrollBehaviour()
    {
        // The flag picks the thinner bar, and in both cases the radius is half the thickness,
        // which gives the thumb round ends.
        const UlvoScrollBehavior plain {false}, pill {true};
        QCOMPARE(plain.thickness(), 6);
        QCOMPARE(plain.thumbRadius(), 3.0);
        QCOMPARE(pill.thickness(), 4);
        QCOMPARE(pill.thumbRadius(), 2.0);

        auto *content = new QWidget;
        // 2000 px of content in a 300 px high area forces vertical scrolling, so there is a thumb
        // to look for.
        content->setMinimumSize(100, 2000);
        std::unique_ptr<QScrollArea> area(ulvoScrollArea(content));
        area->resize(200, 300);
        area->show();
        QVERIFY(QTest::qWaitForWindowExposed(area.get()));
        // A 6 px bar with its thumb shown while nothing scrolls.
        QVERIFY(area->verticalScrollBar()->isVisible());
        QCOMPARE(area->verticalScrollBar()->width(), 6);
        const QImage img = area->grab().toImage();
        const QColor thumb = UlvoContext::ulvo().scrollThumb;
        bool found = false;
        // The view stays at the top, so the thumb must begin within the first 60 rows; the loop
        // stops at the first match.
        for (int y = 0; y < 60 && !found; ++y) {
            // The bar covers the columns 194 to 199 of the 200 px area, so 197 runs down its
            // middle, clear of the rounded sides.
            const QRgb px = img.pixel(200 - 3, y);
            found = std::abs(qRed(px) - thumb.red()) <= 6 &&
                std::abs(qGreen(px) - thumb.green()) <= 6 &&
                std::abs(qBlue(px) - thumb.blue()) <= 6;
        }
        QVERIFY(found);
    }

    void logo()
    {
        QVERIFY(!MorvexLogo::brandPixmap().isNull());
        // The source picture is far larger than the 34 px widget, so the logo is scaled down when
        // painted.
        QCOMPARE(MorvexLogo::brandPixmap().size(), QSize(512, 512));
        MorvexLogo logo;
        QCOMPARE(logo.size(), QSize(34, 34));
        QCOMPARE(logo.accessibleName(), QStringLiteral("Morvex"));
        const QImage img = logo.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // Clipped to rounded corners: the very corner is transparent, the middle is opaque.
        QImage probe(34, 34, QImage::Format_ARGB32_Premultiplied);
        probe.fill(Qt::transparent);
        // Rendered without the window background, so a clipped corner keeps the alpha of 0 from
        // the fill.
        logo.render(&probe, QPoint(), QRegion(), QWidget::DrawChildren);
        QCOMPARE(qAlpha(probe.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(probe.pixel(17, 17)), 255);
        Q_UNUSED(img);
    }
};

QTEST_MAIN(TstUlvoControls)
#include "tst_ulvo_controls.moc"
