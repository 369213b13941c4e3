/*
 * Pins down the text styles that the factories hand out and the paragraph layout that uses them.
 * The styles are first read field by field, then turned into a QFont, and last passed to the line
 * counter, the height measure and the painter. The line height is tested as a ratio and again in
 * pixels, because the paragraph test relies on size times ratio being the distance between lines.
 * Painting goes to an in-memory image whose pixels are scanned.
 */
#include "presentation/theme/ulvo_type.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QtTest>

using namespace morvex;

class TstUlvoType : public QObject {
    Q_OBJECT
private slots:
    void lineHeightRule_data()
    {
        QTest::addColumn<qreal>("size");
        QTest::addColumn<double>("given"); // < 0: none
        QTest::addColumn<double>("height");
        QTest::newRow("10") << 10.0 << -1.0 << 16.0 / 12.0;
        QTest::newRow("11") << 11.0 << -1.0 << 16.0 / 12.0;
        QTest::newRow("12") << 12.0 << -1.0 << 1.3333333333333333;
        // 12.5 expects 20/14 = 1.42857, so the 16/12 ratio of the rows above ends at 12 and does
        // not reach into the gap before 13.
        QTest::newRow("12.5") << 12.5 << -1.0 << 1.4285714285714286;
        // 13 has a ratio of its own: 13 × 1.45 = 18.85 px, while its neighbours 12.5 and 14 both
        // use 20/14.
        QTest::newRow("13") << 13.0 << -1.0 << 1.45;
        QTest::newRow("14") << 14.0 << -1.0 << 20.0 / 14.0;
        QTest::newRow("15") << 15.0 << -1.0 << 20.0 / 14.0;
        QTest::newRow("24") << 24.0 << -1.0 << 20.0 / 14.0;
        // A given height wins over the size rule; without it, size 10 would yield 16/12.
        QTest::newRow("10 given 1.0") << 10.0 << 1.0 << 1.0;
        QTest::newRow("13 given 1.2") << 13.0 << 1.2 << 1.2;
    }

    void lineHeightRule()
    {
        QFETCH(qreal, size);
        QFETCH(double, given);
        QFETCH(double, height);
        SansArgs a;
        a.size = size;
        // For the negative rows the field stays untouched, which is what makes sansStyle fall back
        // to the size rule.
        if (given >= 0)
            a.height = given;
        const TextStyle s = UlvoType::sansStyle(a);
        QCOMPARE(s.height, height);
    }

    void resultingLines()
    {
        QCOMPARE(UlvoType::sansStyle({.size = 12}).lineHeightPx(), 16.0);
        QCOMPARE(UlvoType::sansStyle({.size = 14}).lineHeightPx(), 20.0);
        QVERIFY(qFuzzyCompare(UlvoType::sansStyle().lineHeightPx(), 18.85));
        // 11 × 16/12 = 14.667 and 15 × 20/14 = 21.429, so the two-decimal expectations need a
        // tolerance.
        QVERIFY(std::abs(UlvoType::sansStyle({.size = 11}).lineHeightPx() - 14.67) < 0.01);
        QVERIFY(std::abs(UlvoType::sansStyle({.size = 15}).lineHeightPx() - 21.43) < 0.01);
    }

    void sansDefaults()
    {
        const TextStyle s = UlvoType::sansStyle();
        QCOMPARE(s.size, 13.0);
        QCOMPARE(s.weight, 400);
        QVERIFY(!s.italic);
        // Colour and letter spacing stay unset when not given, so a caller can tell "none" from a
        // real value.
        QVERIFY(!s.color);
        QVERIFY(!s.letterSpacing);
        QVERIFY(s.fontFeatures.isEmpty());
        QCOMPARE(s.families,
                 QStringList({"Tahoma", "Segoe UI", "Inter", "system-ui", "sans-serif"}));
        const QFont f = s.font();
        QCOMPARE(f.pixelSize(), 13);
        QCOMPARE(f.families(), s.families);
        QCOMPARE(f.weight(), QFont::Normal);

        const TextStyle t = UlvoType::sansStyle({.tabular = true});
        QCOMPARE(t.fontFeatures.size(), 1);
        QCOMPARE(t.fontFeatures.first().first, QStringLiteral("tnum"));
        QCOMPARE(t.fontFeatures.first().second, 1);

        // Designated initialisers must follow the order in which the struct declares its fields,
        // so these names cannot be shuffled.
        const TextStyle b = UlvoType::sansStyle(
            {.color = Qt::red, .italic = true, .letterSpacing = 0.5, .size = 18, .weight = 700});
        QCOMPARE(b.font().pixelSize(), 18);
        QCOMPARE(b.font().weight(), QFont::Bold);
        QVERIFY(b.font().italic());
        QCOMPARE(b.font().letterSpacing(), 0.5);
        QCOMPARE(b.font().letterSpacingType(), QFont::AbsoluteSpacing);
        QCOMPARE(*b.color, QColor(Qt::red));
    }

    void monoStyle()
    {
        const TextStyle m = UlvoType::monoStyle(Qt::black, 11);
        QCOMPARE(m.height, 1.2);
        QCOMPARE(m.weight, 400);
        QVERIFY(!m.italic);
        QCOMPARE(m.fontFeatures.size(), 1);
        QCOMPARE(m.fontFeatures.first().first, QStringLiteral("tnum"));
        QCOMPARE(m.families.first(), QStringLiteral("JetBrains Mono"));
        QCOMPARE(m.families.last(), QStringLiteral("monospace"));
        // As with the sans style, an explicit height replaces the default, here 1.2.
        QCOMPARE(UlvoType::monoStyle(Qt::black, 11, {.height = 1.0}).height, 1.0);
        QCOMPARE(m.font().pixelSize(), 11);
    }

    // Lines are size x height apart, not the font's own line spacing.
    void threeLineParagraph_data()
    {
        QTest::addColumn<qreal>("size");
        QTest::newRow("13") << 13.0;
        QTest::newRow("12") << 12.0;
        QTest::newRow("15") << 15.0;
    }

    void threeLineParagraph()
    {
        QFETCH(qreal, size);
        const TextStyle s = UlvoType::sansStyle({.size = size});
        const QString text = "first line\nsecond line\nthird line";
        QCOMPARE(UlvoText::lineCount(text, s, 400), 3);
        QVERIFY(std::abs(UlvoText::paragraphHeight(text, s, 400) - 3 * s.lineHeightPx()) < 1e-9);

        // What is painted ends within the third line.
        QImage img(400, 100, QImage::Format_ARGB32);
        img.fill(Qt::white);
        {
            // The inner scope ends the painter before the image is read back below.
            QPainter p(&img);
            UlvoText::paint(p, QRectF(0, 0, 400, 100), text, s.withColor(Qt::black));
        }
        // Stays -1 when nothing dark was painted, so a blank image fails the first check below.
        int lastInk = -1;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qGray(img.pixel(x, y)) < 128)
                    lastInk = y;
        // For size 13 the bounds are 2 × 18.85 = 37.7 and 3 × 18.85 + 1 = 57.55, so the last dark
        // row has to be 38 to 57.
        QVERIFY(lastInk > 2 * s.lineHeightPx());
        QVERIFY2(lastInk < 3 * s.lineHeightPx() + 1, qPrintable(QString::number(lastInk)));

        // A long line wraps at the width.
        const QString longText = QString("word ").repeated(40);
        // The text holds no newline, so more than one line can come from wrapping alone.
        const int n = UlvoText::lineCount(longText, s, 120);
        QVERIFY(n > 3);
        QCOMPARE(UlvoText::paragraphHeight(longText, s, 120), n * s.lineHeightPx());
    }
};

QTEST_MAIN(TstUlvoType)
#include "tst_ulvo_type.moc"
