// The message predicates and labels: classification, grouping, sender and chat names, initials.

#include "presentation/chat_bloc/chat_state.h"
#include "presentation/chat_bloc/message_predicates.h"

#include <QtTest>

using namespace morvex;

namespace {

// Both kinds of message share local id "1" and chat a@x, so a test changes just the field it is
// about. `from` has no effect on an outgoing message, whose sender is always me@x.
ChatMessage predicateMsg(bool outgoing, const QString &from = QStringLiteral("a@x"))
{
    ChatMessage m;
    m.localId = QStringLiteral("1");
    m.chatJid = QStringLiteral("a@x");
    m.isOutgoing = outgoing;
    m.fromJid = outgoing ? QStringLiteral("me@x") : from;
    m.body = QStringLiteral("hi");
    return m;
}

} // namespace

// QTest pairs slots by name: a slot with a `_data` twin runs once per row of that twin, and the
// others run once. Renaming one of a pair without the other breaks the link.
class TestMessagePredicates : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void nudges_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("body");
        QTest::addColumn<bool>("preview");
        QTest::newRow("exact") << "*nudge*" << true << true;
        QTest::newRow("case and blanks") << "  *NuDgE*\n" << true << true;
        // The two predicates part here: without the asterisks the word passes as a preview but not
        // as a body.
        QTest::newRow("bare word") << "nudge" << false << true;
        QTest::newRow("bare word, case") << " Nudge " << false << true;
        QTest::newRow("in a sentence") << "a *nudge* here" << false << false;
        QTest::newRow("empty") << "" << false << false;
        // The last row is 100,008 characters long, 50,000 blanks on either side of the 8 in the
        // middle, so the answer must not depend on how much white space surrounds the word.
        const QString blanks(50'000, QLatin1Char(' '));
        QTest::newRow("long blanks around") << blanks + "*nudge*\n" + blanks << true << true;
    }
    void nudges()
    {
        QFETCH(QString, text);
        QFETCH(bool, body);
        QFETCH(bool, preview);
        QCOMPARE(isNudgeBody(text), body);
        QCOMPARE(isNudgePreview(text), preview);
    }

    void smileyOnly_data()
    {
        // A body passes when it is exactly one known token between colons, with nothing but white
        // space around it.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("only");
        QTest::newRow("name with blanks") << "  :smile:  " << true;
        QTest::newRow("hyphen name") << ":scratch-head:" << true;
        QTest::newRow("maker's set") << ":zarn-beer:" << true;
        // Names are matched with case, unlike the nudge word.
        QTest::newRow("upper case") << ":Smile:" << false;
        // Numeric tokens are valid from 0 to 48, and these rows sit on both ends of that range.
        QTest::newRow("index 0") << ":0:" << true;
        QTest::newRow("index 48") << ":48:" << true;
        QTest::newRow("index 49") << ":49:" << false;
        // The value counts, not the number of digits: 007 is 7, and the twenty-digit row below is
        // 7 as well.
        QTest::newRow("leading zeros") << ":007:" << true;
        QTest::newRow("zeros only") << ":000:" << true;
        QTest::newRow("twenty digits") << ":00000000000000000007:" << true;
        // This number is above the signed 64-bit maximum of 9223372036854775807, so a failed or
        // wrapped conversion must not end up as an index between 0 and 48.
        QTest::newRow("twenty significant digits") << ":12345678901234567890:" << false;
        QTest::newRow("two tokens") << ":smile::wink:" << false;
        QTest::newRow("token and text") << ":smile: hi" << false;
        QTest::newRow("pixel set only") << ":smile-static:" << false;
        QTest::newRow("unknown") << ":nope:" << false;
        // The text is three blanks rather than no text: trimming leaves nothing, and nothing is
        // not a token.
        QTest::newRow("empty") << "   " << false;
        // 12 characters repeated 10,000 times give 120,000. The row starts and ends with a valid
        // token, so a look at the two ends alone would wrongly accept it.
        const QString words = QStringLiteral("lorem ipsum ").repeated(10'000);
        QTest::newRow("long text between tokens") << ":smile: " + words + ":wink:" << false;
        QTest::newRow("long blanks around a token") << QString(120'000, QLatin1Char(' ')) +
                ":smile:\n" << true;
    }
    void smileyOnly()
    {
        QFETCH(QString, text);
        QFETCH(bool, only);
        QCOMPARE(isSmileyOnlyBody(text), only);
    }

    void attachments_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("mime"); // "-" for none
        QTest::addColumn<bool>("image");
        QTest::addColumn<bool>("video");
        QTest::newRow("jpg upper case") << "https://h/a.JPG"
                                        << "-" << true << false;
        // The extension counts only at the very end of the URL. Here the query follows it, so
        // without a MIME type the attachment is neither image nor video; the next row shows that
        // the MIME type then decides.
        QTest::newRow("query after extension") << "https://h/a.jpg?x=1"
                                               << "-" << false << false;
        QTest::newRow("query, image mime") << "https://h/a.jpg?x=1"
                                           << "image/jpeg" << true << false;
        QTest::newRow("video by extension") << "https://h/clip.MOV"
                                            << "-" << false << true;
        QTest::newRow("video by mime") << "https://h/clip"
                                       << "video/webm" << false << true;
        // An empty URL outweighs the MIME type: with nothing to load, even image/png is not an
        // image.
        QTest::newRow("empty url") << ""
                                   << "image/png" << false << false;
    }
    void attachments()
    {
        QFETCH(QString, url);
        QFETCH(QString, mime);
        QFETCH(bool, image);
        QFETCH(bool, video);
        // A column cannot leave its cell out, so "-" is turned into a missing MIME type here,
        // which differs from an empty one.
        const std::optional<QString> m = mime == u"-" ? std::nullopt : std::optional(mime);
        QCOMPARE(isImageAttachment(url, m), image);
        QCOMPARE(isVideoAttachment(url, m), video);
    }

    void voiceIsCaseSensitive()
    {
        ChatMessage m = predicateMsg(false);
        m.attachmentMime = QStringLiteral("audio/ogg");
        QVERIFY(isVoiceMessage(m));
        m.attachmentMime = QStringLiteral("AUDIO/OGG");
        QVERIFY(!isVoiceMessage(m));
        // A message with no MIME type at all must be handled too, and is not a voice message.
        m.attachmentMime.reset();
        QVERIFY(!isVoiceMessage(m));
    }

    // Only a name test; which local files may be opened is the media-source rule's decision.
    void localMediaPath()
    {
        QVERIFY(isLocalMediaPath(QStringLiteral("/home/me/.local/share/x.jpg")));
        QVERIFY(!isLocalMediaPath(QStringLiteral("https://h/x.jpg")));
        QVERIFY(!isLocalMediaPath(QString()));
    }

    void grouping_data()
    {
        // The number picks a case of the switch in grouping(), so the two lists must be kept in
        // step. A number without a case would compare two plain outgoing messages, which group.
        QTest::addColumn<int>("pair");
        QTest::addColumn<bool>("breaks");
        QTest::newRow("own, days apart") << 0 << false;
        QTest::newRow("own and own reply") << 1 << true;
        QTest::newRow("incoming, same sender") << 2 << false;
        QTest::newRow("incoming, other sender") << 3 << true;
        QTest::newRow("own and incoming") << 4 << true;
        QTest::newRow("retracted") << 5 << true;
        QTest::newRow("voice") << 6 << true;
        QTest::newRow("reply by local id") << 7 << true;
    }
    void grouping()
    {
        QFETCH(int, pair);
        QFETCH(bool, breaks);
        ChatMessage a = predicateMsg(true);
        ChatMessage b = predicateMsg(true);
        switch (pair) {
        case 0:
            // Five days lie between the two, yet they group: time plays no part in this rule.
            a.timestamp = 0;
            b.timestamp = 5LL * 86'400'000;
            break;
        case 1:
            b.replyToStanzaId = QStringLiteral("s1");
            break;
        case 2:
            a = predicateMsg(false);
            b = predicateMsg(false);
            break;
        case 3:
            a = predicateMsg(false);
            // The address differs only after the slash, and that is enough to make it another
            // sender.
            b = predicateMsg(false, QStringLiteral("a@x/other"));
            break;
        case 4:
            b = predicateMsg(false);
            break;
        case 5:
            b.isRetracted = true;
            break;
        case 6:
            a.attachmentMime = QStringLiteral("audio/mp4");
            break;
        case 7:
            a.replyToLocalId = QStringLiteral("l1");
            break;
        }
        // The cases change sometimes a and sometimes b, so both orders are checked: the answer
        // must not depend on which message comes first. messageSameGroup must be the exact
        // opposite.
        QCOMPARE(messageBreaksGroup(a, b), breaks);
        QCOMPARE(messageBreaksGroup(b, a), breaks);
        QCOMPARE(messageSameGroup(a, b), !breaks);
    }

    void senderLabels()
    {
        ChatMessage in = predicateMsg(false, QStringLiteral("bob@x/phone"));
        QCOMPARE(incomingSenderLabel(QStringLiteral("Bob"), false, in), QStringLiteral("Bob"));
        // With the flag set, the title gives way to the message's own sender: bob@x/phone is cut
        // at the "@" to "bob". An outgoing message gives "you" instead.
        QCOMPARE(incomingSenderLabel(QStringLiteral("Team"), true, in), QStringLiteral("bob"));
        QCOMPARE(incomingSenderLabel(QStringLiteral("Team"), true, predicateMsg(true)),
                 QStringLiteral("you"));

        QVERIFY(!forwardFromChatLabel(QStringLiteral("bob"), false, QStringLiteral("Bob")));
        QCOMPARE(forwardFromChatLabel(QStringLiteral("bob"), true, QStringLiteral("Team")),
                 std::optional<QString>(QStringLiteral("Team")));
        // The names are compared trimmed and without case, so " team " equals "Team" and no label
        // is returned.
        QVERIFY(!forwardFromChatLabel(QStringLiteral(" team "), true, QStringLiteral("Team")));

        // The label shows when the flag is set and the two names differ. The lines below take away
        // one condition at a time: the flag, the difference, a name that is not blank, and a name
        // that is present.
        QVERIFY(shouldShowForwardFromChat(QStringLiteral("Team"), QStringLiteral("bob"), true));
        QVERIFY(!shouldShowForwardFromChat(QStringLiteral("Team"), QStringLiteral("bob"), false));
        QVERIFY(!shouldShowForwardFromChat(QStringLiteral(" TEAM"), QStringLiteral("team"), true));
        QVERIFY(!shouldShowForwardFromChat(QStringLiteral("  "), QStringLiteral("bob"), true));
        QVERIFY(!shouldShowForwardFromChat(std::nullopt, QStringLiteral("bob"), true));
    }

    void chatNames()
    {
        ChatState s;
        s.ownJid = QStringLiteral("me@x");
        ChatSession a;
        a.remoteJid = QStringLiteral("a@x");
        a.displayName = QStringLiteral("  Alice  ");
        ChatSession b;
        b.remoteJid = QStringLiteral("b@x");
        b.displayName = QStringLiteral("bobby@elsewhere");
        s.sessions = {std::make_shared<const ChatSession>(a),
                      std::make_shared<const ChatSession>(b)};
        // No session exists for the own address, so this name must come from ownJid and not from
        // the session list.
        QCOMPARE(displayNameFor(s, QStringLiteral("me@x")), QStringLiteral("Saved messages"));
        QCOMPARE(displayNameFor(s, QStringLiteral("a@x")), QStringLiteral("Alice"));
        // A display name that looks like an address is cut at the "@". An address without a
        // session is cut the same way in the next check.
        QCOMPARE(displayNameFor(s, QStringLiteral("b@x")), QStringLiteral("bobby"));
        QCOMPARE(displayNameFor(s, QStringLiteral("zed@x")), QStringLiteral("zed"));
        QCOMPARE(displayNameFor(s, std::nullopt), QString());
    }

    void initials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        QTest::newRow("empty") << ""
                               << "?";
        QTest::newRow("blank") << "   "
                               << "?";
        QTest::newRow("lower case") << "alice"
                                    << "A";
        QTest::newRow("cyrillic") << "юля"
                                  << "Ю";
        // This character takes two UTF-16 units, so taking the first QChar would return half of
        // it.
        QTest::newRow("emoji stays whole")
            << QString::fromUtf8("\xF0\x9F\x98\x80 smile") << QString::fromUtf8("\xF0\x9F\x98\x80");
        // The flag is two code points that form one visible character, and the x after it must be
        // dropped. A hex escape takes in every hex digit that follows, so text placed straight
        // after one must not begin with 0-9 or a-f.
        QTest::newRow("flag stays whole") << QString::fromUtf8("\xF0\x9F\x87\xBA\xF0\x9F\x87\xA6x")
                                          << QString::fromUtf8("\xF0\x9F\x87\xBA\xF0\x9F\x87\xA6");
        // The accent is a code point of its own after the e; upper-casing must change the letter
        // and keep the mark.
        QTest::newRow("combining mark")
            << QString::fromUtf8("e\xCC\x81mile") << QString::fromUtf8("E\xCC\x81");
    }
    void initials()
    {
        QFETCH(QString, name);
        QFETCH(QString, initial);
        QCOMPARE(initialOf(name), initial);
    }
};

// No window system is needed, as this main creates a QCoreApplication. The moc include below has
// to stay, because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestMessagePredicates)
#include "tst_message_predicates.moc"
