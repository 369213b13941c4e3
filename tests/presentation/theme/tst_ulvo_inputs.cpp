#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_inputs.h"
#include "presentation/theme/ulvo_theme.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

using namespace morvex;

namespace {

bool near(QRgb got, const QColor &want, int tol = 8)
{
    return std::abs(qRed(got) - want.red()) <= tol && std::abs(qGreen(got) - want.green()) <= tol &&
        std::abs(qBlue(got) - want.blue()) <= tol;
}

QString hex(QRgb c)
{
    return QColor(c).name();
}

} // namespace

class TstUlvoInputs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { ThemeController::instance().applyToApplication(); }
    void init() { Motion::setReducedSetting(false); }

    void searchPadding_data()
    {
        QTest::addColumn<qreal>("height");
        QTest::addColumn<qreal>("fontSize");
        QTest::addColumn<qreal>("top");
        QTest::addColumn<qreal>("bottom");
        QTest::newRow("34/13") << 34.0 << 13.0 << 11.5 << 9.5;
        QTest::newRow("44/16") << 44.0 << 16.0 << 15.0 << 13.0;
        QTest::newRow("font above height") << 20.0 << 30.0 << 2.0 << 0.0;
        QTest::newRow("very tall") << 100.0 << 13.0 << 25.0 << 23.0;
    }

    void searchPadding()
    {
        QFETCH(qreal, height);
        QFETCH(qreal, fontSize);
        QFETCH(qreal, top);
        QFETCH(qreal, bottom);
        const QMarginsF m = UlvoSearchField::contentPadding(height, fontSize, 68);
        QCOMPARE(m.left(), 32.0);
        QCOMPARE(m.top(), top);
        QCOMPARE(m.right(), 68.0);
        QCOMPARE(m.bottom(), bottom);
    }

    void decorations()
    {
        const UlvoColors &c = UlvoColors::light();
        const auto login = UlvoInputDecorations::login(c, "Hint");
        QCOMPARE(login.contentPadding, QMarginsF(12, 12, 12, 12));
        QCOMPARE(login.fill, c.panel);
        QCOMPARE(login.enabledBorder.color, c.fieldBorder);
        QCOMPARE(login.focusedBorder.width, 1.5);
        QCOMPARE(login.focusedBorder.color, c.accent);
        QCOMPARE(login.hintStyle.size, 14.0);
        QCOMPARE(*login.hintStyle.color, c.textMuted);
        const auto custom =
            UlvoInputDecorations::login(c, "Hint", UlvoType::sansStyle({.size = 11}));
        QCOMPARE(custom.hintStyle.size, 11.0);
        const auto status = UlvoInputDecorations::statusDescription(c, "Say");
        QCOMPARE(status.contentPadding, QMarginsF(9, 9, 9, 9));
        QCOMPARE(status.fill, c.fieldFill);
        QCOMPARE(status.focusedBorder.width, 1.0);
        QCOMPARE(status.hintStyle.size, 12.0);
    }

    // Focus: accent border, glow, ring 4 px outside; unfocus restores the plain look.
    void searchFocusLook()
    {
        QWidget window;
        window.resize(300, 120);
        auto *other = new QLineEdit(&window);
        other->setGeometry(10, 80, 100, 30);
        auto *field = new UlvoSearchField(&window);
        field->setGeometry(20, 20, 240, 34);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const UlvoColors &c = UlvoContext::ulvo();

        other->setFocus();
        QTRY_VERIFY(!field->fieldHasFocus());
        QImage before = window.grab().toImage();
        const QPoint borderPx(20 + 120, 20); // top border, middle
        const QPoint ringPx(20 + 120, 20 - 4); // 4 px above the box
        QVERIFY2(near(before.pixel(borderPx), c.sectionBorder),
                 qPrintable(hex(before.pixel(borderPx))));
        QVERIFY2(near(before.pixel(ringPx), c.canvas), qPrintable(hex(before.pixel(ringPx))));

        field->lineEdit()->setFocus();
        QTRY_VERIFY(field->fieldHasFocus());
        QCOMPARE(field->focusAnimation()->duration(), 120);
        field->focusAnimation()->setCurrentTime(120);
        QCOMPARE(field->focusProgress(), 1.0);
        QImage focused = window.grab().toImage();
        QVERIFY2(near(focused.pixel(borderPx), c.accent), qPrintable(hex(focused.pixel(borderPx))));
        QVERIFY2(near(focused.pixel(ringPx), c.accent), qPrintable(hex(focused.pixel(ringPx))));
        // Left of the box too, and nothing 6 px out.
        QVERIFY(near(focused.pixel(20 - 4, 37), c.accent));
        QVERIFY(near(focused.pixel(20 - 6, 37), c.canvas));

        other->setFocus();
        QTRY_VERIFY(!field->fieldHasFocus());
        field->focusAnimation()->setCurrentTime(120);
        QImage after = window.grab().toImage();
        QVERIFY(near(after.pixel(borderPx), c.sectionBorder));
        QVERIFY(near(after.pixel(ringPx), c.canvas));
    }

    void searchHeightAnimates()
    {
        QWidget window;
        auto *field = new UlvoSearchField(&window);
        QCOMPARE(field->height(), 34);
        field->setBoxHeight(44);
        QCOMPARE(field->heightAnimation()->duration(), 120);
        field->heightAnimation()->setCurrentTime(60);
        QCOMPARE(field->height(), 39);
        field->heightAnimation()->setCurrentTime(120);
        QCOMPARE(field->height(), 44);

        Motion::setReducedSetting(true);
        field->setBoxHeight(34);
        QCOMPARE(field->height(), 34);
    }

    void searchMagnifierAndInsetShadow()
    {
        QWidget window;
        window.resize(300, 80);
        auto *other = new QLineEdit(&window);
        other->setGeometry(10, 40, 100, 30);
        auto *field = new UlvoSearchField(&window);
        field->setGeometry(0, 0, 240, 34);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        other->setFocus();
        QTRY_VERIFY(!field->fieldHasFocus());
        const QImage img = field->grab().toImage();
        const UlvoColors &c = UlvoContext::ulvo();
        // The magnifier's ring crosses x = 10 + 16 * 3/24 at the vertical centre.
        bool ink = false;
        for (int x = 10; x < 16; ++x)
            ink = ink || !near(img.pixel(x, 17), c.panel, 4);
        QVERIFY(ink);
        // The inset shadow darkens the first inner row a little, not the middle.
        const QRgb top = img.pixel(120, 1), mid = img.pixel(120, 20);
        QVERIFY2(qGray(top) < qGray(mid), qPrintable(hex(top) + " " + hex(mid)));
        QVERIFY(near(mid, c.panel, 2));
    }

    // Same text again keeps the user's selection; a new text replaces it, cursor at the end.
    void loginInputFollowsText()
    {
        UlvoLoginTextInput input;
        QCOMPARE(input.height(), 46);
        QSignalSpy changed(&input, &UlvoLoginTextInput::changed);
        input.setText("alice@example.org");
        QCOMPARE(input.text(), QStringLiteral("alice@example.org"));
        QCOMPARE(input.lineEdit()->cursorPosition(), 17);
        QCOMPARE(changed.count(), 0); // only the user's edits report

        input.lineEdit()->setSelection(2, 3);
        input.setText("alice@example.org");
        QCOMPARE(input.lineEdit()->selectionStart(), 2);
        QCOMPARE(input.lineEdit()->selectedText(), QStringLiteral("ice"));

        input.setText("bob");
        QCOMPARE(input.text(), QStringLiteral("bob"));
        QVERIFY(!input.lineEdit()->hasSelectedText());
        QCOMPARE(input.lineEdit()->cursorPosition(), 3);

        input.show();
        QVERIFY(QTest::qWaitForWindowExposed(&input));
        input.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&input));
        input.lineEdit()->setFocus();
        QTest::keyClicks(input.lineEdit(), "x");
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().first().toString(), QStringLiteral("bobx"));

        input.setObscure(true);
        QCOMPARE(input.lineEdit()->echoMode(), QLineEdit::Password);
    }

    void icons()
    {
        QVERIFY(UlvoIcons::has("search"));
        QVERIFY(UlvoIcons::has("square-pen"));
        QVERIFY(!UlvoIcons::has("no-such-icon"));
        QVERIFY(!UlvoIcons::has("../LICENSE"));
        const QByteArray svg = UlvoIcons::svg("send", QColor(0x12, 0x34, 0x56), 1.75);
        QVERIFY(svg.contains("#123456"));
        QVERIFY(svg.contains("stroke-width=\"1.75\""));
        QVERIFY(!svg.contains("currentColor"));
        UlvoIcons::clearCache();
        const QPixmap a = UlvoIcons::pixmap("play", 22, Qt::white, 2);
        const QPixmap b = UlvoIcons::pixmap("play", 22, Qt::white, 2);
        QCOMPARE(UlvoIcons::cacheSize(), 1);
        QCOMPARE(a.cacheKey(), b.cacheKey());
        UlvoIcons::pixmap("play", 22, Qt::red, 2);
        QCOMPARE(UlvoIcons::cacheSize(), 2);
        // Something is drawn, in the colour asked for.
        const QImage img = a.toImage().convertToFormat(QImage::Format_ARGB32);
        int inked = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qAlpha(img.pixel(x, y)) > 200) {
                    ++inked;
                    QVERIFY(qRed(img.pixel(x, y)) > 240);
                }
        QVERIFY(inked > 20);
    }
};

QTEST_MAIN(TstUlvoInputs)
#include "tst_ulvo_inputs.moc"
