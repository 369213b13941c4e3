/*
 * Pins down two rules for feedback addresses, both with example.org as the own domain: which JID
 * is the feedback inbox, and when a send needs the conversation restored first. Qt Test calls each
 * test slot once per row of the slot with the same name plus _data, so a new case needs only a new
 * row.
 */
#include "domain/feedback_target.h"

#include <QtTest>

using namespace morvex;

class TestFeedbackTarget : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void inbox_data()
    {
        QTest::addColumn<QString>("jid");
        QTest::addColumn<bool>("inbox");
        QTest::newRow("own domain") << "feedback@example.org" << true;
        QTest::newRow("case and blanks") << "  FeedBack@Example.ORG " << true;
        QTest::newRow("with resource") << "feedback@example.org/desk" << true;
        // Text with no @ at all can name the inbox, while an @ with nothing after it, as in the
        // "empty domain" row, cannot.
        QTest::newRow("bare local part") << "feedback" << true;
        QTest::newRow("other server") << "feedback@evil.example" << false;
        QTest::newRow("subdomain") << "feedback@sub.example.org" << false;
        QTest::newRow("empty domain") << "feedback@" << false;
        QTest::newRow("longer name") << "feedbacks@example.org" << false;
        QTest::newRow("someone else") << "bob@example.org" << false;
        QTest::newRow("domain only") << "example.org" << false;
        QTest::newRow("empty") << "" << false;
    }
    void inbox()
    {
        QFETCH(QString, jid);
        QFETCH(bool, inbox);
        QCOMPARE(isFeedbackInboxJid(jid, QStringLiteral("example.org")), inbox);
    }

    void restore_data()
    {
        QTest::addColumn<QString>("jid");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<bool>("restore");
        QTest::newRow("deleted conversation") << "bob@example.org" << true << true;
        QTest::newRow("plain conversation") << "bob@example.org" << false << false;
        // Needs a restore although deleted is false; the "foreign feedback" row shows that this
        // holds for the own domain only.
        QTest::newRow("inbox always") << "feedback@example.org" << false << true;
        QTest::newRow("foreign feedback") << "feedback@evil.example" << false << false;
    }
    void restore()
    {
        QFETCH(QString, jid);
        QFETCH(bool, deleted);
        QFETCH(bool, restore);
        QCOMPARE(feedbackSendNeedsConversationRestore(jid, deleted, QStringLiteral("example.org")),
                 restore);
    }
};

QTEST_GUILESS_MAIN(TestFeedbackTarget)
#include "tst_feedback_target.moc"
