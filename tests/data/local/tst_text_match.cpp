/*
 * Checks a case-insensitive substring search over raw UTF-8 bytes against the one built into
 * QString. Well-formed text starts as a QString, is encoded to UTF-8 and goes to a FoldedNeedle
 * with its length in bytes, and the answer must equal Qt's for the same pair. This is done for
 * chosen pairs and then for single letters across the whole Basic Multilingual Plane. Malformed
 * bytes have no such QString to start from, so their expected answers are written out by hand.
 */
#include "data/local/text_match.h"

#include <QtTest>

using morvex::store_detail::FoldedNeedle;

namespace {

bool found(const QString &needle, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return FoldedNeedle(needle).foundIn(utf8.constData(), utf8.size());
}

} // namespace

// The store's search reads UTF-8 rows with its own matcher; it must agree with
// QString::contains(..., Qt::CaseInsensitive) everywhere.
class TstTextMatch : public QObject {
    Q_OBJECT

private slots:
    void agreesWithQString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<bool>("expected");
        auto u = [](const char *s) { return QString::fromUtf8(s); };
        QTest::newRow("latin case") << u("Hello World") << u("WORLD") << true;
        QTest::newRow("cyrillic case") << u("Привет, как дела?") << u("ПРИВЕТ") << true;
        QTest::newRow("cyrillic yo") << u("ЁЛКА") << u("ёлка") << true;
        QTest::newRow("mixed scripts") << u("встреча at 10") << u("ВСТРЕЧА AT") << true;
        // Percent and underscore are wildcards in an SQL LIKE pattern; these three rows hold the
        // matcher to their literal meaning.
        QTest::newRow("percent literal") << u("100% sure") << u("0% s") << true;
        QTest::newRow("underscore literal") << u("a_b") << u("a_b") << true;
        QTest::newRow("underscore no wildcard") << u("axb") << u("a_b") << false;
        QTest::newRow("absent") << u("hello") << u("help") << false;
        QTest::newRow("needle longer") << u("ab") << u("abc") << false;
        QTest::newRow("at the end") << u("xxabc") << u("ABC") << true;
        // The match overlaps a failed attempt: in "aaab" the try at 0 fails on its third letter
        // and the match starts at 1. In "abababc" below, the try at 0 fails on its fifth letter
        // and the match starts at 2.
        QTest::newRow("overlapping start") << u("aaab") << u("aab") << true;
        QTest::newRow("repeated prefix") << u("abababc") << u("ababc") << true;
        QTest::newRow("empty needle") << u("text") << u("") << true;
        QTest::newRow("empty text") << u("") << u("a") << false;
        QTest::newRow("greek final sigma") << u("ΟΔΟΣ") << u("οδος") << true;
        QTest::newRow("kelvin sign") << u("5 \u212A") << u("5 k") << true;
        // Case folding here maps one code point to one, so the single letter ß cannot match the
        // two letters SS.
        QTest::newRow("sharp s stays one letter") << u("Straße") << u("STRASSE") << false;
        QTest::newRow("dotted capital i") << u("İstanbul") << u("istanbul") << false;
        QTest::newRow("emoji") << u("ok 👋 bye") << u("👋 B") << true;
        QTest::newRow("supplementary case") << u("𐐀𐐁") << u("𐐨𐐩") << true;
        QTest::newRow("combining mark kept") << u("e\u0301te") << u("été") << false;
        QTest::newRow("newline inside") << u("one\ntwo") << u("E\nT") << true;
    }
    void agreesWithQString()
    {
        QFETCH(QString, text);
        QFETCH(QString, needle);
        QFETCH(bool, expected);
        // Checks the table itself against Qt first, so a wrong expectation shows here and not as a
        // fault of the matcher.
        QCOMPARE(QStringView(text).contains(needle, Qt::CaseInsensitive), expected);
        QCOMPARE(found(needle, text), expected);
    }

    // Every letter of the Basic Multilingual Plane against its upper and lower case forms.
    void everyBmpLetterFoldsAsQStringDoes()
    {
        int mismatches = 0;
        QString first;
        // The counter is wider than 16 bits because a char16_t would wrap from 0xFFFF to 0 and the
        // loop would not end.
        for (char32_t c = 1; c <= 0xFFFF; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF)
                continue;
            const QString text = QString(QChar(char16_t(c)));
            // Title case can be a third form: U+01C6 has upper case U+01C4 and title case U+01C5.
            // A letter without case gives itself three times.
            for (char32_t other : {QChar::toUpper(c), QChar::toLower(c), QChar::toTitleCase(c)}) {
                if (other > 0xFFFF)
                    continue;
                const QString needle = QString(QChar(char16_t(other)));
                if (QStringView(text).contains(needle, Qt::CaseInsensitive) !=
                    found(needle, text)) {
                    if (!mismatches++)
                        first = QString::number(uint(c), 16);
                }
            }
        }
        QVERIFY2(mismatches == 0, qPrintable(QStringLiteral("first at U+%1").arg(first)));
    }

    // Broken UTF-8 reads as replacement characters and never past the given length.
    void malformedTextIsReadSafely_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<bool>("expected");
        QTest::newRow("cut sequence at end") << QByteArray("abc\xE2\x82") << "ABC" << true;
        // The literal is split because a hex escape takes all hex digits that follow, and b and c
        // are hex digits.
        QTest::newRow("stray continuation") << QByteArray("a\x80"
                                                          "bc")
                                            << "bc" << true;
        // Decoded without a check for length, C0 AF would give 0x2F, the slash; the overlong form
        // must not count as one.
        QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << "/" << false;
        QTest::newRow("cut two bytes at end") << QByteArray("abc\xD0") << "ABC\uFFFD" << true;
        QTest::newRow("two-byte lead before ascii") << QByteArray("\xD0"
                                                                  "a")
                                                    << "\uFFFDA" << true;
        QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80x") << "x" << true;
        QTest::newRow("replacement found") << QByteArray("a\xFFz") << "a\uFFFDz" << true;
    }
    void malformedTextIsReadSafely()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, needle);
        QFETCH(bool, expected);
        // A copy without slack, so that reading one byte too far would show under the sanitizer.
        std::unique_ptr<char[]> exact(new char[size_t(bytes.size())]);
        // QByteArray keeps a zero byte after its own data, which would hide a read one past the
        // end.
        memcpy(exact.get(), bytes.constData(), size_t(bytes.size()));
        QCOMPARE(FoldedNeedle(needle).foundIn(exact.get(), bytes.size()), expected);
    }
};

QTEST_GUILESS_MAIN(TstTextMatch)
#include "tst_text_match.moc"
