/*
 * Pins down the rules for the stored chat records and the JID helpers they rely on. The table
 * slots cover JID splitting, display labels, group chat detection, roster previews and delivery
 * status; the plain slots cover roster order, the covered time ranges of MamCursor and the default
 * values of new records. Each slot builds its own records, so none depends on another having run.
 * Many rows fix tie-breaks and odd input that a rewrite could easily change.
 */
#include "domain/chat_records.h"
#include "domain/jid_helpers.h"

#include <QtTest>

using namespace morvex;

namespace {
// Sets just the three fields that roster sorting is tested on; the rest keep their defaults, so
// whole sessions can be compared in rosterOrder.
ChatSession session(const QString &jid, bool online, qint64 activity)
{
    ChatSession s;
    s.remoteJid = jid;
    s.isOnline = online;
    s.lastActivityAt = activity;
    return s;
}
} // namespace

class TestStoreRecords : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void jidHelpers_data()
    {
        // Names the function to call: "bare" runs bareJid, and any other text runs localpart.
        QTest::addColumn<QString>("fn");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bare full") << "bare"
                                   << "Tester@Server/Home"
                                   << "Tester@Server";
        QTest::newRow("bare bare") << "bare"
                                   << "Tester@Server"
                                   << "Tester@Server";
        // The cut is at the first slash, even when it stands before the @, so a/b@c gives a.
        QTest::newRow("bare slash first") << "bare"
                                          << "a/b@c"
                                          << "a";
        QTest::newRow("local full") << "local"
                                    << "Tester@Server/Home"
                                    << "Tester";
        QTest::newRow("local domain") << "local"
                                      << "Server"
                                      << "Server";
        QTest::newRow("local empty") << "local"
                                     << ""
                                     << "";
        // The resource must go before the @ is looked for. Splitting at the @ first would give a/b
        // instead of a.
        QTest::newRow("local slash first") << "local"
                                           << "a/b@c"
                                           << "a";
    }
    void jidHelpers()
    {
        QFETCH(QString, fn);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(fn == "bare" ? bareJid(input) : localpart(input), expected);
    }

    void displayLabelRules_data()
    {
        QTest::addColumn<bool>("hasName");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("jid");
        QTest::addColumn<QString>("expected");
        QTest::newRow("trimmed") << true << " \tGuest\n "
                                 << "Tester@Server"
                                 << "Guest";
        // A name that looks like a JID is shortened to its local part, so the label is Guest and
        // not the jid's Tester.
        QTest::newRow("name is jid") << true << "Guest@Elsewhere"
                                     << "Tester@Server"
                                     << "Guest";
        QTest::newRow("none") << false << ""
                              << "Tester@Server"
                              << "Tester";
        QTest::newRow("blanks") << true << "   "
                                << "Tester@Server"
                                << "Tester";
        // The fallback to the jid depends on the trimmed name being empty, not on the label. "@x"
        // is not empty, so its empty local part is the result and t is not used.
        QTest::newRow("at only") << true << "@x"
                                 << "t@s"
                                 << "";
    }
    void displayLabelRules()
    {
        QFETCH(bool, hasName);
        QFETCH(QString, name);
        QFETCH(QString, jid);
        QFETCH(QString, expected);
        // Keeps "no name" apart from "name is blank", which a plain string column could not
        // express on its own.
        const std::optional<QString> n = hasName ? std::optional<QString>(name) : std::nullopt;
        QCOMPARE(displayLabel(n, jid), expected);
    }

    void groupChat_data()
    {
        QTest::addColumn<QString>("jid");
        QTest::addColumn<bool>("expected");
        QTest::newRow("conference") << "room@Conference.host" << true;
        QTest::newRow("muc") << "room@MUC.host" << true;
        QTest::newRow("bare conference") << "CONFERENCE.host" << true;
        // Differs from the conference row above: a JID that starts with muc. is not a group chat,
        // while the same label after an @ is.
        QTest::newRow("bare muc") << "muc.host" << false;
        QTest::newRow("plain") << "Team@Host" << false;
    }
    void groupChat()
    {
        QFETCH(QString, jid);
        QFETCH(bool, expected);
        QCOMPARE(isGroupChatJid(jid), expected);
    }

    void rosterOrder()
    {
        // The input is deliberately out of order, and activity works against the expected result:
        // off@x has 900 but must come after on@x with 10, as being online counts first. The own
        // row leads although it is offline and the oldest.
        const QList<ChatSession> in {session("off@x", false, 900), session("on@x", true, 10),
                                     session("me@x", false, 1), session("me@x", true, 5)};
        const QList<ChatSession> out = sortRosterSessions(in, QStringLiteral("me@x"));
        QCOMPARE(out.size(), 3); // the second own row is left out
        QCOMPARE(out[0].remoteJid, QStringLiteral("me@x"));
        // Activity 1 shows that the first own row of the input is kept, not the one that is online
        // or more recent.
        QCOMPARE(out[0].lastActivityAt, 1);
        QCOMPARE(out[1].remoteJid, QStringLiteral("on@x"));
        QCOMPARE(out[2].remoteJid, QStringLiteral("off@x"));

        // Own JID in other case is not the own row; one row comes back unsorted.
        const QList<ChatSession> single {session("Me@x", false, 1)};
        QCOMPARE(sortRosterSessions(single, QStringLiteral("me@x")), single);
        // The JID takes no part in the comparison, so two different sessions with equal state and
        // activity compare as equal.
        QCOMPARE(compareRosterSessions(session("a", false, 5), session("b", false, 5)), 0);
    }

    void preview_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("expected");
        QTest::newRow("trimmed body") << "  word  "
                                      << ""
                                      << ""
                                      << "word";
        QTest::newRow("photo") << ""
                               << "https://x/a"
                               << "image/png"
                               << "Photo";
        QTest::newRow("voice") << ""
                               << "https://x/a"
                               << "audio/mp4"
                               << "Voice message";
        QTest::newRow("video") << ""
                               << "https://x/a"
                               << "video/webm"
                               << "Video";
        QTest::newRow("pdf") << ""
                             << "https://x/a"
                             << "application/pdf"
                             << "Attachment";
        QTest::newRow("no mime") << ""
                                 << "https://x/a"
                                 << "-"
                                 << "Attachment";
        // The mime prefix is matched with its case, so Image/png falls through to the general
        // word.
        QTest::newRow("mime case") << ""
                                   << "https://x/a"
                                   << "Image/png"
                                   << "Attachment";
        QTest::newRow("nothing") << " "
                                 << "-"
                                 << ""
                                 << "";
        // An empty url counts as no attachment, so the image type alone does not give "Photo".
        QTest::newRow("empty url") << ""
                                   << ""
                                   << "image/png"
                                   << "";
    }
    void preview()
    {
        QFETCH(QString, body);
        QFETCH(QString, url);
        QFETCH(QString, mime);
        QFETCH(QString, expected);
        ChatMessage m;
        m.body = body;
        // A dash in the table leaves the field at its default, because an empty cell has to mean a
        // field that was set to an empty string.
        if (url != "-")
            m.attachmentUrl = url;
        if (mime != "-")
            m.attachmentMime = mime;
        QCOMPARE(rosterPreviewForMessage(m), expected);
        // Retracting clears the body and sets the flag but leaves the attachment in place; the
        // preview check below depends on that.
        m.retract();
        QVERIFY(m.isRetracted);
        QVERIFY(m.body.isEmpty());
        if (expected == "Photo") // a retracted attachment keeps its word
            QCOMPARE(rosterPreviewForMessage(m), expected);
    }

    void deliveryStatus_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<bool>("raised");
        QTest::newRow("0-1") << 0 << 1 << true;
        QTest::newRow("0-2") << 0 << 2 << true;
        QTest::newRow("1-1") << 1 << 1 << false;
        QTest::newRow("2-1") << 2 << 1 << false;
        QTest::newRow("3-2") << 3 << 2 << false;
        // Raising is not simply "any higher number": 1 to 3 is refused, though 0 to 2 may skip a
        // step.
        QTest::newRow("1-3") << 1 << 3 << false;
    }
    void deliveryStatus()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(bool, raised);
        ChatMessage m;
        m.deliveryStatus = from;
        QCOMPARE(m.raiseDeliveryStatus(to), raised);
        // A refused change must also leave the old value alone, not just return false.
        QCOMPARE(m.deliveryStatus, raised ? to : from);
    }

    void addCover()
    {
        MamCursor c;
        c.covered = {{0, 10}};
        // The bounds may come in either order. 11 directly follows 10, so 11..20 joins 0..10 and
        // one interval 0..20 remains.
        c.addCover(20, 11);
        QCOMPARE(c.covered, (QList<MamCursor::Interval> {{0, 20}}));
        c.covered = {{0, 10}};
        // 11 is missing between the two, so they must stay apart; merging them would claim a time
        // that was never covered.
        c.addCover(12, 20);
        QCOMPARE(c.covered, (QList<MamCursor::Interval> {{0, 10}, {12, 20}}));
        c.covered = {};
        c.addCover(5, 5);
        QCOMPARE(c.covered, (QList<MamCursor::Interval> {{5, 5}}));
        // With an interval that ends at the largest qint64, testing for a neighbour by adding 1 to
        // its end would overflow. Adding 3..4, which lies inside, must change nothing.
        const qint64 max = std::numeric_limits<qint64>::max();
        c.covered = {{0, max}};
        c.addCover(3, 4);
        QCOMPARE(c.covered, (QList<MamCursor::Interval> {{0, max}}));
        // Two intervals that only together span a range do not cover it.
        c.covered = {{0, 10}, {12, 20}};
        QVERIFY(!c.covers(5, 15));
        QVERIFY(c.covers(12, 20));
    }

    void uncoveredHole()
    {
        MamCursor c;
        c.covered = {{20, 30}};
        // Times are given newest first and may repeat. 50 and 40 lie outside 20..30 and 30 is its
        // edge, so the hole runs from the covered 30 up to 50.
        const auto hole = c.firstUncoveredHole({50, 40, 40, 30, 20});
        QVERIFY(hole);
        QCOMPARE(hole->older, 30);
        QCOMPARE(hole->newer, 50);
        c.covered = {{0, 100}};
        QVERIFY(!c.firstUncoveredHole({50, 40, 40, 30, 20}));
        c.covered = {};
        // Nothing is covered here, yet rising times give no hole: a hole needs a newer time
        // followed by an older one. A single time has no such pair either.
        QVERIFY(!c.firstUncoveredHole({10, 20, 30}));
        QVERIFY(!c.firstUncoveredHole({10}));
    }

    void defaults()
    {
        ChatMessage m;
        QCOMPARE(m.id, kUnassignedId);
        QCOMPARE(m.deliveryStatus, 0);
        QVERIFY(!m.isRead && !m.isOutgoing && !m.isRetracted);
        ChatSession s;
        QCOMPARE(s.unreadCount, 0);
        s.remoteJid = QStringLiteral("a@b");
        QCOMPARE(s.toString(), QStringLiteral("ChatSession(a@b)"));
        LinkPreviewCache p;
        // QCOMPARE treats a null QString and an empty one as equal, so the null check has to be
        // made separately.
        QVERIFY(!p.description.isNull());
        QCOMPARE(p.description, QStringLiteral(""));
    }
};

QTEST_GUILESS_MAIN(TestStoreRecords)
#include "tst_store_records.moc"
