/*
 * Checks how message text is cut into text, link and smiley tokens, how the inside of a smiley
 * token resolves to a set and an index, and that the smiley catalogues are complete. The data
 * functions fill tables whose rows are run one at a time by the test of the same name. Token lists
 * are flattened into one string before comparing, so kind, text and order are checked together.
 * The catalogue test takes no rows and walks the shared lists directly.
 */
#include "domain/smiley_catalog.h"
#include "presentation/chat/rows/message_text_tokens.h"

#include <QColor>
#include <QtTest>

using namespace morvex;

namespace {

// "T:text", "L:link", "S:name" per token, joined by "|".
QString describe(const QList<BodyToken> &tokens)
{
    QStringList parts;
    for (const BodyToken &t : tokens) {
        switch (t.kind) {
        case BodyToken::Kind::Text:
            parts << QStringLiteral("T:") + t.text;
            break;
        case BodyToken::Kind::Link:
            parts << QStringLiteral("L:") + t.text;
            break;
        case BodyToken::Kind::Smiley:
            // Only the name is kept, so a wrong set or index would not show in this string;
            // resolution() compares those.
            parts << QStringLiteral("S:") + t.smiley.name;
            break;
        }
    }
    return parts.join(u'|');
}

} // namespace

class TstMessageText : public QObject {
    Q_OBJECT
private slots:
    void tokens_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tokens");
        // Closing punctuation after a link stays text.
        const QString link = QStringLiteral("https://example.org/a");
        for (const char *tail : {".", ",", ";", ":", "!", "?", ")", "\"", "'"}) {
            const QString t = QString::fromLatin1(tail);
            QTest::addRow("trailing %s", tail) << QStringLiteral("see ") + link +
                    t << QStringLiteral("T:see |L:") + link + QStringLiteral("|T:") + t;
        }
        QTest::newRow("two smileys") << ":smile::wink:"
                                     << "S:smile|S:wink";
        // Leading zeros do not change the number: 007 is index 7, named blush.
        QTest::newRow("leading zeros") << ":007:"
                                       << "S:blush";
        // The classic indexes run from 0 to 48, so 49 is the first one out of range, and the token
        // stays text with its colons.
        QTest::newRow("index 49") << ":49:"
                                  << "T::49:";
        // Far beyond a 64-bit integer: the number must be refused, not wrapped round into a valid
        // index.
        QTest::newRow("thirty digits") << ":" + QString(30, u'9') + ":"
                                       << "T::" + QString(30, u'9') + ":";
        // As long as the row above but worth 7, so length alone is no reason to refuse a number.
        QTest::newRow("thirty digits of index 7") << ":" + QString(29, u'0') + "7:"
                                                  << "S:blush";
        QTest::newRow("upper case") << ":SMILE:"
                                    << "T::SMILE:";
        QTest::newRow("pixel name") << "a :smile-static: b"
                                    << "T:a |S:smile-static|T: b";
        QTest::newRow("maker's name") << ":zarn-beer:"
                                      << "S:zarn-beer";
        // A failed token does not split the text around it: one text token is expected, not three.
        QTest::newRow("unknown name") << "x :nope: y"
                                      << "T:x :nope: y";
        // The link is taken first, and smileys are not looked for inside it.
        QTest::newRow("token inside a link") << "https://example.org/:smile:/x"
                                             << "L:https://example.org/:smile:/x";
        QTest::newRow("capital scheme") << "HTTPS://Example.org"
                                        << "L:HTTPS://Example.org";
        QTest::newRow("plain") << "just words"
                               << "T:just words";
        QTest::newRow("link then smiley") << "https://a.b :smile:"
                                          << "L:https://a.b|T: |S:smile";
    }
    void tokens()
    {
        QFETCH(QString, text);
        QFETCH(QString, tokens);
        QCOMPARE(describe(tokenizeMessageText(text)), tokens);
    }

    // Captions keep links as plain text but draw their smileys.
    void captionsHaveNoLinks()
    {
        // The link and the blank after it form one text token here, where tokenizeMessageText()
        // would part them.
        QCOMPARE(describe(tokenizeSmileyText(QStringLiteral("https://a.b/x :smile:"))),
                 QStringLiteral("T:https://a.b/x |S:smile"));
    }

    void resolution_data()
    {
        QTest::addColumn<QString>("inner");
        QTest::addColumn<int>("set"); // -1: none
        // -1 beside a valid set marks a smiley without a classic index. In rows with no match it
        // is not compared.
        QTest::addColumn<int>("index");
        QTest::newRow("name") << "smile" << int(SmileyRef::Set::Classic) << 1;
        QTest::newRow("index") << "1" << int(SmileyRef::Set::Classic) << 1;
        QTest::newRow("index 0") << "0" << int(SmileyRef::Set::Classic) << 0;
        QTest::newRow("index 48") << "48" << int(SmileyRef::Set::Classic) << 48;
        QTest::newRow("index 49") << "49" << -1 << -1;
        QTest::newRow("huge") << QString(40, u'1') << -1 << -1;
        QTest::newRow("maker") << "zarn-toilet" << int(SmileyRef::Set::Zarn) << -1;
        // Classic names win over the pixel set's.
        QTest::newRow("heart") << "heart" << int(SmileyRef::Set::Classic) << 26;
        QTest::newRow("laugh") << "laugh" << int(SmileyRef::Set::Pixel) << -1;
        QTest::newRow("cool") << "cool" << int(SmileyRef::Set::Pixel) << -1;
        QTest::newRow("case") << "Smile" << -1 << -1;
    }
    void resolution()
    {
        QFETCH(QString, inner);
        QFETCH(int, set);
        QFETCH(int, index);
        const auto ref = resolveSmileyToken(inner);
        QCOMPARE(ref.has_value(), set >= 0);
        // An empty optional must not be dereferenced below.
        if (!ref)
            return;
        QCOMPARE(int(ref->set), set);
        QCOMPARE(ref->classicIndex, index);
    }

    void catalogue()
    {
        QCOMPARE(classicSmileys().size(), 49);
        // Index and list position must agree, from 0 to 48.
        for (int i = 0; i < classicSmileys().size(); ++i)
            QCOMPARE(classicSmileys()[i].index, i);
        QCOMPARE(classicSmileys().last().name, QStringLiteral("scratch-head"));
        QCOMPARE(zarnSmileyNames().size(), 200);
        // A set drops duplicates, so 200 again means that no name occurs twice.
        QCOMPARE(QSet<QString>(zarnSmileyNames().cbegin(), zarnSmileyNames().cend()).size(), 200);
        QCOMPARE(pixelSmileys().size(), 6);
        // Every frame is a full 10 x 10 grid whose painted cells all have a colour.
        for (const PixelSmiley &s : pixelSmileys()) {
            // With no frames the loops below would pass without checking anything.
            QVERIFY(!s.frames.isEmpty());
            for (const PixelSprite &sprite : s.frames) {
                QCOMPARE(sprite.rows.size(), 10);
                for (const QString &row : sprite.rows) {
                    QCOMPARE(row.size(), 10);
                    for (const QChar c : row) {
                        // A dot is an unpainted cell and needs no colour.
                        if (c != u'.')
                            QVERIFY2(QColor(sprite.colorOf(c)).isValid(), qPrintable(s.name));
                    }
                }
            }
        }
    }
};

QTEST_MAIN(TstMessageText)
#include "tst_message_text.moc"
