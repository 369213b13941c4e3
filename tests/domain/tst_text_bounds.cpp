/*
 * Checks how text from messages is made fit for display: cut to a length without splitting a
 * character, and with invisible direction controls replaced by readable marks. Lengths are counted
 * in UTF-16 units, while cuts fall only between whole characters as a reader sees them, so a
 * result may be shorter than the limit. The last slot shows the length limit at work in the roster
 * preview.
 */
#include "domain/chat_records.h"
#include "domain/jid_helpers.h"
#include "domain/text_bounds.h"

#include <QtTest>

using namespace morvex;

class TestTextBounds : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cutsAtACharacterBoundary_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("expected");
        const QString face = QStringLiteral("\U0001F600"); // two UTF-16 units
        const QString eAcute = QStringLiteral("e\u0301"); // e and a combining accent
        QTest::newRow("within") << QStringLiteral("short") << 10 << QStringLiteral("short");
        QTest::newRow("exactly") << QStringLiteral("abcde") << 5 << QStringLiteral("abcde");
        QTest::newRow("plain cut") << QStringLiteral("abcdef") << 4 << QStringLiteral("abcd");
        // The text has 5 units. A cut at 4 would leave half of the pair, so the whole face goes
        // and 3 units remain.
        QTest::newRow("surrogate pair at the cut")
            << QStringLiteral("abc") + face << 4 << QStringLiteral("abc");
        QTest::newRow("pair kept when it fits")
            << QStringLiteral("ab") + face + "z" << 4 << QStringLiteral("ab") + face;
        // The cut at 3 falls between e and its accent. Keeping a bare e would show another letter,
        // so both are dropped.
        QTest::newRow("combining mark at the cut")
            << QStringLiteral("ab") + eAcute << 3 << QStringLiteral("ab");
        // The face needs two units and one is allowed, so the result is empty rather than a lone
        // surrogate.
        QTest::newRow("nothing fits") << face << 1 << QString();
        // A long text is judged near the cut only; the characters before it still count.
        const QString flag = QStringLiteral("\U0001F1FA\U0001F1E6"); // two regional indicators
        // Makes the text far longer than any limit used here, so that the rows below reach the
        // case where only the part near the cut is looked at.
        const QString tail = QString(100'000, QLatin1Char('x'));
        QTest::newRow("long text, accent at the cut")
            << QStringLiteral("ab") + eAcute + tail << 3 << QStringLiteral("ab");
        // Each flag takes 4 units, so 10 falls in the middle of the third and 8 remain. Regional
        // indicators pair up from the start of their run; looking from the wrong place would pair
        // halves of two flags.
        QTest::newRow("long text, flags before the cut")
            << flag.repeated(3) + tail << 10 << flag.repeated(2);
        QTest::newRow("long text, plain cut")
            << QStringLiteral("abc") + tail << 4 << QStringLiteral("abcx");
    }
    void cutsAtACharacterBoundary()
    {
        QFETCH(QString, text);
        QFETCH(int, max);
        QFETCH(QString, expected);
        QCOMPARE(boundedText(text, max), expected);
    }

    void bidiControlsAreShownAsMarks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("none") << QStringLiteral("plain text") << QStringLiteral("plain text");
        QTest::newRow("empty") << QString() << QString();
        // Drawn as it is, the override would turn the end around and the name would read
        // abcdexe.txt. The mark keeps the real ending visible.
        QTest::newRow("override in a file name")
            << QStringLiteral("abcd\u202Etxt.exe") << QStringLiteral("abcd[RLO]txt.exe");
        QTest::newRow("LRE") << QStringLiteral("\u202Ax") << QStringLiteral("[LRE]x");
        QTest::newRow("RLE") << QStringLiteral("\u202Bx") << QStringLiteral("[RLE]x");
        QTest::newRow("PDF") << QStringLiteral("x\u202C") << QStringLiteral("x[PDF]");
        QTest::newRow("LRO") << QStringLiteral("\u202Dx") << QStringLiteral("[LRO]x");
        QTest::newRow("LRI") << QStringLiteral("\u2066x") << QStringLiteral("[LRI]x");
        QTest::newRow("RLI") << QStringLiteral("\u2067x") << QStringLiteral("[RLI]x");
        QTest::newRow("FSI") << QStringLiteral("\u2068x") << QStringLiteral("[FSI]x");
        QTest::newRow("PDI") << QStringLiteral("x\u2069") << QStringLiteral("x[PDI]");
        // Each control is replaced on its own, also when two stand side by side, and their order
        // is kept.
        QTest::newRow("several") << QStringLiteral("\u202E\u2067a\u2069\u202C")
                                 << QStringLiteral("[RLO][RLI]a[PDI][PDF]");
        // The invisible marks set a paragraph's direction as a first letter would.
        QTest::newRow("Arabic letter mark")
            << QStringLiteral("\u061Chello") << QStringLiteral("[ALM]hello");
        QTest::newRow("left-to-right mark")
            << QStringLiteral("a\u200Eb") << QStringLiteral("a[LRM]b");
        QTest::newRow("right-to-left mark")
            << QStringLiteral("\u200Fhello") << QStringLiteral("[RLM]hello");
        // Neighbours of the controls and ordinary right-to-left text stay as they are.
        QTest::newRow("neighbours")
            << QStringLiteral("\u061B\u061D\u200D\u2010\u2029\u202F\u2065\u206A")
            << QStringLiteral("\u061B\u061D\u200D\u2010\u2029\u202F\u2065\u206A");
        QTest::newRow("Hebrew") << QStringLiteral("\u05E9\u05DC\u05D5\u05DD abc")
                                << QStringLiteral("\u05E9\u05DC\u05D5\u05DD abc");
        // Letters that run right to left by nature are left alone; only the explicit control is
        // replaced.
        QTest::newRow("Arabic with an override")
            << QStringLiteral("\u0645\u0631\u062D\u0628\u0627\u202E!")
            << QStringLiteral("\u0645\u0631\u062D\u0628\u0627[RLO]!");
    }
    void bidiControlsAreShownAsMarks()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        // The copy shares its data with text until one of them is written to, so a change made in
        // place would show up as a difference here.
        const QString before = text;
        QCOMPARE(inertBidiText(text), shown);
        QCOMPARE(text, before);
        // Ties the two functions together: whatever isBidiControl reports must also be replaced,
        // so a control added to one and not the other fails here.
        for (const QChar c : inertBidiText(text))
            QVERIFY(!isBidiControl(c));
    }

    void rosterPreviewIsTheStartOfTheTrimmedBody()
    {
        ChatMessage m;
        // The blanks must be trimmed before the cut, otherwise the two leading ones would use up
        // part of the limit. The expected value holds only while kRosterPreviewMax is no more than
        // 5000.
        m.body = QStringLiteral("  ") + QString(5000, QLatin1Char('x')) + QStringLiteral("  ");
        QCOMPARE(rosterPreviewForMessage(m), QString(kRosterPreviewMax, QLatin1Char('x')));
        m.body = QStringLiteral(" hi ");
        QCOMPARE(rosterPreviewForMessage(m), QStringLiteral("hi"));
    }
};

QTEST_GUILESS_MAIN(TestTextBounds)
#include "tst_text_bounds.moc"
