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
        QTest::newRow("surrogate pair at the cut")
            << QStringLiteral("abc") + face << 4 << QStringLiteral("abc");
        QTest::newRow("pair kept when it fits")
            << QStringLiteral("ab") + face + "z" << 4 << QStringLiteral("ab") + face;
        QTest::newRow("combining mark at the cut")
            << QStringLiteral("ab") + eAcute << 3 << QStringLiteral("ab");
        QTest::newRow("nothing fits") << face << 1 << QString();
    }
    void cutsAtACharacterBoundary()
    {
        QFETCH(QString, text);
        QFETCH(int, max);
        QFETCH(QString, expected);
        QCOMPARE(boundedText(text, max), expected);
    }

    void rosterPreviewIsTheStartOfTheTrimmedBody()
    {
        ChatMessage m;
        m.body = QStringLiteral("  ") + QString(5000, QLatin1Char('x')) + QStringLiteral("  ");
        QCOMPARE(rosterPreviewForMessage(m), QString(kRosterPreviewMax, QLatin1Char('x')));
        m.body = QStringLiteral(" hi ");
        QCOMPARE(rosterPreviewForMessage(m), QStringLiteral("hi"));
    }
};

QTEST_GUILESS_MAIN(TestTextBounds)
#include "tst_text_bounds.moc"
