// What a row shows of its message (the one derivation), its reply quote and its forward panel.

#include "presentation/chat/media/ulvo_attachment_preview.h"
#include "presentation/chat/media/ulvo_media_album.h"
#include "presentation/chat/media/ulvo_video_message.h"
#include "presentation/chat/rows/inline_smileys.h"
#include "presentation/chat/rows/message_id_index.h"
#include "presentation/chat/rows/message_row_model.h"
#include "presentation/chat/rows/message_text_layout.h"
#include "presentation/chat/rows/ulvo_message_body.h"
#include "presentation/chat/rows/ulvo_message_row.h"
#include "presentation/chat_bloc/message_predicates.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_theme.h"
#include "row_test_support.h"

#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

// Stands for an absent value in tables whose columns are plain strings. An empty string would not
// do, because an empty quote body is a result of its own.
const QString kNone = QStringLiteral("<none>");

QString orNone(const std::optional<QString> &v)
{
    return v ? *v : kNone;
}

// The messages of the derivation table, by row name.
ChatMessage derivationCase(const QString &name)
{
    // The branches below change this incoming message with an empty body. A name that matches no
    // branch returns it as it is, so a misspelt row name shows only through the values compared.
    ChatMessage m = rowMessage(false, QString());
    const auto forward = [&](const QString &body, const std::optional<QString> &forwardBody) {
        m.body = body;
        m.forwardFromName = QStringLiteral("Carol");
        m.forwardBody = forwardBody;
    };
    const auto attach = [&](const QString &url, const QString &mime) {
        m.attachmentUrl = url;
        m.attachmentMime = mime;
    };
    // The blanks around both texts show that they are trimmed, and the edited flag shows that a
    // forward hides the edited mark.
    if (name == u"forward with comment") {
        forward(QStringLiteral(" look at this "), QStringLiteral(" the boat leaves at 10 "));
        m.isEdited = true;
    } else if (name == u"forward without comment") {
        forward(QString(), QStringLiteral("the boat leaves at 10"));
    } else if (name == u"forward with empty forward body") {
        forward(QStringLiteral("look"), QStringLiteral("   "));
    } else if (name == u"forward of a plain text") {
        // No forward body is given, so the body itself has to serve as the forwarded text.
        forward(QStringLiteral(" the boat leaves at 10 "), std::nullopt);
    } else if (name == u"forward of an image without text") {
        forward(QString(), std::nullopt);
        attach(QStringLiteral("https://media.example.org/a.jpg"), QStringLiteral("image/jpeg"));
    } else if (name == u"forward of an image with comment") {
        forward(QStringLiteral("see"), std::nullopt);
        attach(QStringLiteral("https://media.example.org/a.jpg"), QStringLiteral("image/jpeg"));
    } else if (name == u"single image with text") {
        m.body = QStringLiteral(" The lake ");
        attach(QStringLiteral("https://media.example.org/lake.jpg"), QStringLiteral("image/jpeg"));
    } else if (name == u"file whose body is its url") {
        attach(QStringLiteral("https://media.example.org/plan.pdf"),
               QStringLiteral("application/pdf"));
        // The blank and the line break mean that the body equals the address only after trimming.
        m.body = QStringLiteral(" https://media.example.org/plan.pdf\n");
    } else if (name == u"file with a text") {
        attach(QStringLiteral("https://media.example.org/plan.pdf"),
               QStringLiteral("application/pdf"));
        m.body = QStringLiteral("the plan");
    } else if (name == u"voice") {
        attach(QStringLiteral("https://media.example.org/v.ogg"), QStringLiteral("audio/ogg"));
        m.body = QStringLiteral("listen");
    } else if (name == u"one smiley token") {
        m.body = QStringLiteral(" :smile: ");
    } else if (name == u"two smiley tokens") {
        m.body = QStringLiteral(":smile::wink:");
    } else if (name == u"pixel smiley alone") {
        m.body = QStringLiteral(":smile-static:");
    } else if (name == u"own nudge") {
        // Builds the message anew, because the direction is an argument of rowMessage().
        m = rowMessage(true, QStringLiteral("*nudge*"));
    } else if (name == u"incoming nudge") {
        // The marker has to be recognised in upper case and with blanks around it.
        m.body = QStringLiteral("  *NUDGE* ");
    } else if (name == u"retracted") {
        m.body = QStringLiteral("*nudge*");
        // The nudge body and the forward name are both present, so the retraction has to win over
        // both.
        m.isRetracted = true;
        m.forwardFromName = QStringLiteral("Carol");
    } else if (name == u"edited text") {
        m = rowMessage(true, QStringLiteral(" fixed  "));
        m.isEdited = true;
    }
    return m;
}

MessageRowFacts factsFor(const ChatMessage &m)
{
    return messageRowFactsFor(m, {}, QStringLiteral("Bob"), false);
}

// The derivation as it runs once the smiley pictures are at hand.
MessageRowContent deriveFor(const ChatMessage &m, bool exiting = false)
{
    MessageRowFacts facts = factsFor(m);
    // Set from the body alone, so the table gives the same results whether or not the smiley
    // picture can be loaded. loneTokenFollowsItsPicture() covers the part that depends on the
    // picture.
    facts.smileyOnly = isSmileyOnlyBody(m.body);
    return deriveMessageRowContent(m, facts, exiting);
}

// The quote tests rely on a message built with the id "q1" having the local id "q1" and the stanza
// id "s-q1".
ChatMessage indexed(const QString &id, bool outgoing, const QString &body, const QString &from)
{
    ChatMessage m = rowMessage(outgoing, body, id);
    m.fromJid = from;
    return m;
}

} // namespace

// Some tests call the derivation, quote, panel and index functions on plain messages. Others place
// a message in a RowHost and read the widgets that the row made for it. The data tables describe
// expected results as strings and flags, with kNone for what must be absent.
class TstRowContent : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        Motion::setReducedSetting(true);
        // Labels such as "you" are compared as English text, so the language must not depend on
        // the machine.
        AppLocalizations::setCurrent(lookupAppLocalizations(QStringLiteral("en")));
    }

    void derivation_data()
    {
        // kNone in this column or in albumCaption means that the part is not shown at all.
        QTest::addColumn<QString>("forwardComment");
        QTest::addColumn<QString>("mainText"); // kNone: no main text body
        QTest::addColumn<QString>("albumCaption");
        QTest::addColumn<bool>("forwardPanel");
        QTest::addColumn<bool>("bubble");
        QTest::addColumn<bool>("shrinkWrap");
        QTest::addColumn<bool>("header");
        QTest::addColumn<bool>("edited");
        QTest::addColumn<bool>("smileyOnly");
        QTest::addColumn<bool>("nudge");

        // The return type is spelled out because the lambda would otherwise try to return a copy,
        // which QTestData does not allow.
        const auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
        // A forward with its own comment: the comment as normal text, the forwarded text in the
        // panel, and no edited mark.
        row("forward with comment") << "look at this"
                                    << "the boat leaves at 10" << kNone << true << true << true
                                    << true << false << false << false;
        // The empty body yields no comment, while the given forward body fills the panel.
        row("forward without comment") << kNone << "the boat leaves at 10" << kNone << true << true
                                       << true << true << false << false << false;
        // A blank forward body still counts as given: the main text is empty, the body no comment.
        row("forward with empty forward body")
            << kNone << kNone << kNone << true << true << true << true << false << false << false;
        // Without a forward body the text moves into the panel, trimmed, and no comment is left
        // over.
        row("forward of a plain text") << kNone << "the boat leaves at 10" << kNone << true << true
                                       << true << true << false << false << false;
        row("forward of an image without text")
            << kNone << kNone << kNone << true << true << false << true << false << false << false;
        // With an attachment the same kind of body counts as a comment, unlike in the plain text
        // row above: the image is what was forwarded. Media also turns shrink-wrapping off.
        row("forward of an image with comment")
            << "see" << kNone << kNone << true << true << false << true << false << false << false;
        // A single image is an album of one; its text is the caption, not a separate body.
        row("single image with text") << kNone << kNone << "The lake" << false << true << false
                                      << true << false << false << false;
        // The body repeats the attachment's address, so showing it would only double the file.
        row("file whose body is its url")
            << kNone << kNone << kNone << false << true << false << true << false << false << false;
        // A file is no album, so its text is a main text body and not a caption.
        row("file with a text") << kNone << "the plan" << kNone << false << true << false << true
                                << false << false << false;
        // The body "listen" appears neither as main text nor as a caption.
        row("voice") << kNone << kNone << kNone << false << true << false << true << false << false
                     << false;
        // The text keeps its blanks although the test for a lone smiley looks past them. The
        // bubble is dropped, but the header stays.
        row("one smiley token") << kNone << " :smile: " << kNone << false << false << true << true
                                << false << true << false;
        // Two tokens are ordinary text again: only a single one loses its bubble.
        row("two smiley tokens") << kNone << ":smile::wink:" << kNone << false << true << true
                                 << true << false << false << false;
        // The pixel set is drawn in text but never makes a message smiley-only.
        row("pixel smiley alone") << kNone << ":smile-static:" << kNone << false << true << true
                                  << true << false << false << false;
        // A nudge withholds its text, and with it the bubble and the header.
        row("own nudge") << kNone << kNone << kNone << false << false << false << false << false
                         << false << true;
        row("incoming nudge") << kNone << kNone << kNone << false << false << false << false
                              << false << false << true;
        // A retracted message (shown only while it leaves) has no header, bubble or panel, and
        // its nudge body is plain text.
        row("retracted") << kNone << "*nudge*" << kNone << false << false << false << false << false
                         << false << false;
        // A main text is passed on with its blanks, while comments and captions are trimmed.
        row("edited text") << kNone << " fixed  " << kNone << false << true << true << true << true
                           << false << false;
    }
    void derivation()
    {
        QFETCH(QString, forwardComment);
        QFETCH(QString, mainText);
        QFETCH(QString, albumCaption);
        QFETCH(bool, forwardPanel);
        QFETCH(bool, bubble);
        QFETCH(bool, shrinkWrap);
        QFETCH(bool, header);
        QFETCH(bool, edited);
        QFETCH(bool, smileyOnly);
        QFETCH(bool, nudge);
        // The row's name selects the message, so the names in derivation_data() and
        // derivationCase() must match exactly.
        const ChatMessage m = derivationCase(QString::fromLatin1(QTest::currentDataTag()));
        const MessageRowContent c = deriveFor(m);
        QCOMPARE(orNone(c.forwardComment), forwardComment);
        // The text is compared only if the row is told to show it; a hidden one counts as absent
        // whatever mainText holds. The caption below depends on hasAlbum in the same way.
        QCOMPARE(c.showMainText ? c.mainText : kNone, mainText);
        QCOMPARE(orNone(c.hasAlbum ? c.albumCaption : std::nullopt), albumCaption);
        QCOMPARE(c.showForwardPanel, forwardPanel);
        QCOMPARE(c.bubble, bubble);
        QCOMPARE(c.shrinkWrap, shrinkWrap);
        QCOMPARE(c.showHeader, header);
        QCOMPARE(c.showEditedMark, edited);
        QCOMPARE(c.smileyOnly, smileyOnly);
        QCOMPARE(c.nudge, nudge);
        // Actions show on every live row that is not retracted, never on an exit clone.
        QCOMPARE(c.showActions, !m.isRetracted);
        // The same message derived as an exit clone must lose its actions, whatever the row
        // expects otherwise.
        QVERIFY(!deriveFor(m, true).showActions);
    }

    // A lone token whose picture is not at hand is an ordinary text in a bubble, with a card
    // allowed; with the picture it stands alone at 72 px.
    void loneTokenFollowsItsPicture()
    {
        const ChatMessage m = derivationCase(QStringLiteral("one smiley token"));
        // Whether the picture exists depends on where the test runs. The expectations below are
        // computed from it, so both outcomes are covered by the same checks.
        const bool picture = smileyHasPicture(*resolveSmileyToken(QStringLiteral("smile")));
        QCOMPARE(factsFor(m).smileyOnly, picture);
        UlvoMessageRowContext ctx;
        RowHost host(&ctx, 1280);
        host.set(inputsFor(m));
        // Read from the row itself, which works out its own facts, and not from deriveFor(), which
        // sets smileyOnly by hand.
        QCOMPARE(host.row->content().bubble, !picture);
        const auto bodies = host.row->findChildren<UlvoMessageBody *>();
        QCOMPARE(bodies.size(), 1);
        QCOMPARE(bodies.first()->inputs().smileySize, picture ? 72.0 : 48.0);
        QCOMPARE(bodies.first()->inputs().showLinkPreview, !picture);
    }

    void captionsSitInsideTheMediaBubble_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<bool>("outgoing");
        QTest::newRow("picture") << "https://example.org/lake.jpg"
                                 << "image/jpeg" << false;
        QTest::newRow("own picture") << "https://example.org/lake.jpg"
                                     << "image/jpeg" << true;
        QTest::newRow("video") << "https://example.org/boat.mp4"
                               << "video/mp4" << false;
    }
    // An album's or a video's caption is part of the bubble: a strip under the grid or frame,
    // parted from it by a 1 px line in the bubble's border colour, the text inset 10/6/10/8.
    void captionsSitInsideTheMediaBubble()
    {
        QFETCH(QString, url);
        QFETCH(QString, mime);
        QFETCH(bool, outgoing);
        UlvoMessageRowContext ctx;
        RowHost host(&ctx, 1000);
        // Long enough to need at least two lines at this width, which the height check below
        // relies on.
        ChatMessage m = rowMessage(outgoing,
                                   QStringLiteral("The lake at dawn, before anyone "
                                                  "else was up, and the boat still "
                                                  "tied to the pier"));
        m.attachmentUrl = url;
        m.attachmentMime = mime;
        host.set(inputsFor(m));
        host.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(host.window.get()));

        auto *caption = host.row->findChild<InlineSmileys *>();
        QVERIFY(caption && caption->isVisible());
        // Null for a video. The cast below then yields null too, and the else branch takes the
        // preview as the media widget.
        QWidget *media = host.row->findChild<UlvoMediaAlbum *>();
        int frame = 0;
        qreal strip = 0;
        if (auto *album = qobject_cast<UlvoMediaAlbum *>(media)) {
            // Height of the picture part alone, including the parting line at its foot; the
            // caption strip is added to it below.
            frame = album->heightForWidth(album->width());
            strip = album->captionStrip();
            // A QRectF ends at y plus height, so the grid stops one pixel short of the frame and
            // leaves that row for the line.
            QCOMPARE(album->gridRect().bottom(), qreal(frame - 1));
        } else {
            auto *preview = host.row->findChild<UlvoAttachmentPreview *>();
            QVERIFY(preview && preview->video());
            media = preview;
            frame = preview->video()->heightForWidth(preview->width());
            strip = preview->video()->captionStrip();
            // The video fills its preview, so the preview's geometry can stand for both in the
            // checks below.
            QCOMPARE(preview->video()->height(), media->height());
        }
        // Both rectangles are relative to a parent, and the sums below treat them as lying in one
        // coordinate system. The caption must therefore stay a sibling of the media widget.
        const QRect mg = media->geometry();
        const QRect cg = caption->geometry();
        QCOMPARE(mg.height(), qRound(frame + strip));
        QCOMPARE(cg.left() - mg.left(), 10);
        // The width may be rounded, so one pixel of difference is accepted on this side.
        QVERIFY(qAbs((mg.right() - cg.right()) - 10) <= 1);
        QCOMPARE(cg.top() - (mg.top() + frame), 6);
        // QRect::bottom() is the last row inside the rectangle, so this difference is the gap
        // itself: 8 px of inset and 1 px more beneath it.
        QCOMPARE(mg.bottom() - cg.bottom(), 8 + 1);
        QVERIFY(caption->height() >= 2 * 18); // it wraps within the strip

        // The parting line and the strip's fill, as drawn.
        const QImage shot = host.row->grab().toImage();
        const UlvoColors &c = UlvoContext::ulvo(host.row);
        const QColor border = outgoing ? c.mediaFrame : c.border;
        const int x = mg.left() + mg.width() / 2;
        // Row frame - 1 is the one the grid leaves free. name() gives red, green and blue only, so
        // alpha is not compared.
        QCOMPARE(QColor(shot.pixel(x, mg.top() + frame - 1)).name(), border.name());
        // Four pixels from the left edge lies within the 10 px inset, so no letter of the caption
        // can cover this point.
        QCOMPARE(QColor(shot.pixel(mg.left() + 4, cg.top() + 2)).name(), c.panel.name());
    }

    // The row derives its content with its own chat title and group flag.
    void rowUsesTheDerivation()
    {
        UlvoMessageRowContext ctx;
        RowHost host(&ctx, 1280);
        ChatMessage m = derivationCase(QStringLiteral("forward with comment"));
        // In a group the sender label comes from this address: its part before the @ gives
        // "carol", and the chat title is not used.
        m.fromJid = QStringLiteral("carol@example.org");
        UlvoMessageRowInputs in = inputsFor(m);
        in.isGroup = true;
        host.set(in);
        // Comparing the whole content catches a row that passes the wrong title or group flag in
        // any field the derivation fills from them.
        QCOMPARE(host.row->content(),
                 deriveMessageRowContent(m, messageRowFactsFor(m, {}, in.chatTitle, true), false));
        QCOMPARE(host.row->content().senderLabel, QStringLiteral("carol"));
        // Two bodies: the comment and the forwarded text in the panel.
        QCOMPARE(host.row->findChildren<UlvoMessageBody *>().size(), 2);
    }

    void quotes_data()
    {
        QTest::addColumn<QString>("stanzaRef");
        QTest::addColumn<QString>("localRef");
        QTest::addColumn<bool>("isGroup");
        QTest::addColumn<QString>("label"); // kNone: no quote
        QTest::addColumn<QString>("body");
        QTest::newRow("stanza id") << "s-q1"
                                   << "" << false << "Bob"
                                   << "first :smile:";
        // An empty reference column leaves the field unset, so here the local id alone has to find
        // the message.
        QTest::newRow("local id") << ""
                                  << "q1" << false << "Bob"
                                  << "first :smile:";
        // The stanza id decides when it is given; the local id is not tried after it.
        QTest::newRow("stanza id first") << "s-q1"
                                         << "q2" << false << "Bob"
                                         << "first :smile:";
        // The local id would find q1, but a stanza id that finds nothing ends the search.
        QTest::newRow("stanza id missing") << "s-gone"
                                           << "q1" << false << kNone << "";
        QTest::newRow("local id missing") << ""
                                          << "q-gone" << false << kNone << "";
        QTest::newRow("no reference") << ""
                                      << "" << false << kNone << "";
        // The message is in the window, yet a retracted one must not be quoted.
        QTest::newRow("retracted") << "s-q3"
                                   << "" << false << kNone << "";
        QTest::newRow("own quoted") << "s-q2"
                                    << "" << false << "you"
                                    << "mine";
        QTest::newRow("own quoted in group") << "s-q2"
                                             << "" << true << "you"
                                             << "mine";
        // The same message as in the first row, but the group flag replaces the chat title with
        // the author's own name.
        QTest::newRow("member in group") << "s-q1"
                                         << "" << true << "carol"
                                         << "first :smile:";
        // A media message without text quotes its author and an empty line.
        QTest::newRow("media without text") << "q4"
                                            << "" << false << "Bob"
                                            << "";
    }
    void quotes()
    {
        QFETCH(QString, stanzaRef);
        QFETCH(QString, localRef);
        QFETCH(bool, isGroup);
        QFETCH(QString, label);
        QFETCH(QString, body);
        const QString carol = QStringLiteral("carol@example.org");
        QList<MessageIdIndex::MessagePtr> window;
        // Matches s-q1 and q1. The order of the window does not matter to these rows, since no id
        // occurs twice in it.
        window << std::make_shared<const ChatMessage>(
            indexed("q1", false, QStringLiteral("first :smile:"), carol));
        window << std::make_shared<const ChatMessage>(
            indexed("q2", true, QStringLiteral("mine"), QStringLiteral("alice@example.org")));
        ChatMessage gone = indexed("q3", false, QStringLiteral("gone"), carol);
        gone.isRetracted = true;
        window << std::make_shared<const ChatMessage>(gone);
        ChatMessage media = indexed("q4", false, QString(), carol);
        // Leaves only the local id to find this message by. Its row passes "q4" as the stanza
        // reference, so such a reference has to match local ids as well.
        media.stanzaId.reset();
        media.attachmentUrl = QStringLiteral("https://media.example.org/a.jpg");
        window << std::make_shared<const ChatMessage>(media);
        const MessageIdIndex index(window);

        ChatMessage reply = rowMessage(true, QStringLiteral("answer"), QStringLiteral("r1"));
        // An empty string in the field would be a reference that is given but finds nothing, which
        // is a different case from none at all.
        if (!stanzaRef.isEmpty())
            reply.replyToStanzaId = stanzaRef;
        if (!localRef.isEmpty())
            reply.replyToLocalId = localRef;
        const auto quote = replyQuoteFor(reply, &index, QStringLiteral("Bob"), isGroup);
        QCOMPARE(quote ? quote->senderLabel : kNone, label);
        // Rows without a quote hold an empty body column only as a filler, and there is no quote
        // to read.
        if (quote)
            QCOMPARE(quote->body, body);
        // Without the loaded window there is never a quote.
        QVERIFY(!replyQuoteFor(reply, nullptr, QStringLiteral("Bob"), isGroup));
    }

    void forwardPanels_data()
    {
        QTest::addColumn<QString>("author");
        QTest::addColumn<QString>("sourceChat"); // kNone: not set
        QTest::addColumn<bool>("isGroup");
        QTest::addColumn<bool>("panel");
        QTest::addColumn<QString>("shownChat"); // kNone: no source line
        QTest::newRow("group, other chat") << "Carol"
                                           << "Boat club" << true << true << "Boat club";
        // The source chat is a matter for groups; a one-to-one chat shows the panel with the
        // author alone.
        QTest::newRow("one-to-one never") << "Carol"
                                          << "Boat club" << false << true << kNone;
        // "  carol " equals "Carol" once trimmed and compared without case, so the line would only
        // repeat the author.
        QTest::newRow("chat equals author") << "Carol"
                                            << "  carol " << true << true << kNone;
        QTest::newRow("blank chat") << "Carol"
                                    << "   " << true << true << kNone;
        QTest::newRow("no chat") << "Carol" << kNone << true << true << kNone;
        // The forward name is set but empty. That is not enough for a panel, even with a source
        // chat at hand.
        QTest::newRow("empty author") << ""
                                      << "Boat club" << true << false << kNone;
    }
    void forwardPanels()
    {
        QFETCH(QString, author);
        QFETCH(QString, sourceChat);
        QFETCH(bool, isGroup);
        QFETCH(bool, panel);
        QFETCH(QString, shownChat);
        ChatMessage m = rowMessage(false, QStringLiteral("text"));
        m.forwardFromName = author;
        // Blank strings are passed on as they are; only kNone leaves the field unset, which keeps
        // "blank chat" and "no chat" apart.
        if (sourceChat != kNone)
            m.forwardFromChat = sourceChat;
        const auto p = forwardPanelFor(m, isGroup);
        QCOMPARE(p.has_value(), panel);
        if (p) {
            QCOMPARE(p->author, author);
            QCOMPARE(orNone(p->sourceChat), shownChat);
        }
    }

    // Where a long text is cut for the list: within the limits, at a word when one is near, at a
    // line break past the line limit; short texts stay whole.
    void clampedListText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown"); // kNone: shown whole
        const QString ell = QStringLiteral("\u2026");
        const QString face = QStringLiteral("\U0001F600");
        QTest::newRow("short") << QStringLiteral("hello") << kNone;
        QTest::newRow("at the limit") << QString(kClampedChars, u'a') << kNone;
        // The ellipsis takes the place of one character: the limit less one letter, plus the
        // ellipsis, gives exactly kClampedChars characters.
        QTest::newRow("one past, no blank")
            << QString(kClampedChars + 1, u'a') << QString(kClampedChars - 1, u'a') + ell;
        QTest::newRow("200,000 without a blank")
            << QString(200000, u'b') << QString(kClampedChars - 1, u'b') + ell;
        // Blanks sit at positions 4, 9, 14 and so on. With a limit of 100 the cut at 99 falls
        // right after a full word, and the text goes back to the blank at 94, which is the limit
        // less 6. This expected value needs a limit divisible by 5.
        const QString words = QStringLiteral("word ").repeated(40000);
        // The last word before the cut may go on past it: the text ends at the blank before.
        QTest::newRow("200,000 in words") << words << words.left(kClampedChars - 6) + ell;
        // The face takes two UTF-16 units, the last two within the limit. Making room for the
        // ellipsis would split the pair, so the whole face is dropped and the cut moves one unit
        // further back.
        QTest::newRow("a character not cut in two") << QString(kClampedChars - 2, u'c') + face +
                QStringLiteral("tail") << QString(kClampedChars - 2, u'c') + ell;
        // Fifteen line breaks make sixteen lines, the highest number still shown whole.
        QTest::newRow("16 lines") << QStringLiteral("line\n").repeated(15) + QStringLiteral("end")
                                  << kNone;
        // Sixteen lines stay. The last keeps its word but not its line break, so the ellipsis
        // stands directly after it.
        QTest::newRow("17 lines") << QStringLiteral("line\n").repeated(17)
                                  << QStringLiteral("line\n").repeated(15) +
                QStringLiteral("line") + ell;
    }
    void clampedListText()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        // The function returns no value for a text that is shown whole, which orNone() turns into
        // the table's marker.
        QCOMPARE(orNone(morvex::clampedListText(text)), shown);
        // What the list shows is never clamped again.
        QVERIFY(!morvex::clampedListText(shown));
    }

    // The row shows the clamped start of a long body or comment and keeps the whole text for the
    // reader; the message is not changed.
    void longTextsAreClampedInTheContent_data()
    {
        QTest::addColumn<bool>("forwarded");
        QTest::newRow("body") << false;
        QTest::newRow("forward comment") << true;
    }
    void longTextsAreClampedInTheContent()
    {
        QFETCH(bool, forwarded);
        // 27 characters repeated 7,500 times are 202,500, with a trailing blank that tells a
        // trimmed text from an untrimmed one.
        const QString longText = QStringLiteral("lorem ipsum dolor sit amet ").repeated(7500);
        ChatMessage m = rowMessage(false, longText);
        // A given forward body makes the long body a comment, so the same text takes the other
        // path through the derivation.
        if (forwarded) {
            m.forwardFromName = QStringLiteral("Carol");
            m.forwardBody = QStringLiteral("the original");
        }
        const ChatMessage before = m;
        const MessageRowContent c = deriveMessageRowContent(
            m, messageRowFactsFor(m, {}, QStringLiteral("Bob"), false), false);
        QCOMPARE(m, before);
        const QString shown = forwarded ? *c.forwardComment : c.mainText;
        // The full text is held beside the shortened one. If it were missing, value_or() below
        // would supply an empty string and the comparison would fail.
        const std::optional<QString> full = forwarded ? c.forwardCommentFull : c.mainTextFull;
        QVERIFY(shown.size() <= kClampedChars + 1);
        QVERIFY(shown.endsWith(QStringLiteral("\u2026")));
        // The body as written, blanks included; a comment trimmed as the row shows comments.
        QCOMPARE(full.value_or(QString()), forwarded ? longText.trimmed() : longText);
    }

    // A peer's direction controls are drawn as marks in the sender's name, the reply quote and
    // the forward panel; the stored message keeps them.
    void directionControlsInNamesAndQuotes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // U+202E makes what follows run from right to left, so this name would be displayed as
        // "Eveexe.png". Written as a mark, the real order of the letters stays visible.
        QTest::newRow("override") << QStringLiteral("Eve\u202Egnp.exe")
                                  << QStringLiteral("Eve[RLO]gnp.exe");
        QTest::newRow("isolates") << QStringLiteral("\u2067Eve\u2069")
                                  << QStringLiteral("[RLI]Eve[PDI]");
        QTest::newRow("embedding")
            << QStringLiteral("\u202BEve\u202C") << QStringLiteral("[RLE]Eve[PDF]");
        // Hebrew letters have their direction by themselves and are no controls, so they must pass
        // unchanged.
        QTest::newRow("Hebrew stays")
            << QStringLiteral("\u05D0\u05D1\u05D2") << QStringLiteral("\u05D0\u05D1\u05D2");
    }
    void directionControlsInNamesAndQuotes()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        // The name of the chat is the sender label of a one-to-one chat.
        const ChatMessage m = rowMessage(false, QStringLiteral("hi"));
        QCOMPARE(messageRowFactsFor(m, {}, text, false).senderLabel, shown);

        QList<MessageIdIndex::MessagePtr> window;
        window << std::make_shared<const ChatMessage>(
            indexed("q1", false, text, QStringLiteral("bob@example.org")));
        const MessageIdIndex index(window);
        ChatMessage reply = rowMessage(true, QStringLiteral("answer"), QStringLiteral("r1"));
        reply.replyToStanzaId = QStringLiteral("s-q1");
        // The text goes in twice, as the chat title and as the quoted body, so both the label and
        // the body are checked for marks.
        const auto quote = replyQuoteFor(reply, &index, text, false);
        QVERIFY(quote);
        QCOMPARE(quote->senderLabel, shown);
        QCOMPARE(quote->body, shown);
        QCOMPARE(window.first()->body, text);

        ChatMessage fwd = rowMessage(false, QString());
        fwd.forwardFromName = text;
        // The suffix keeps the chat different from the author. With equal names the panel would
        // drop the source line, and there would be nothing to compare.
        fwd.forwardFromChat = text + QStringLiteral(" room");
        const auto panel = forwardPanelFor(fwd, true);
        QVERIFY(panel);
        QCOMPARE(panel->author, shown);
        QCOMPARE(panel->sourceChat.value_or(kNone), shown + QStringLiteral(" room"));
    }

    // The index reads the window only as far as a lookup needs: whatever the order of the
    // lookups, each answers the first message in list order that carries the id as its stanza
    // id or its local id.
    void indexAnswersTheFirstInListOrder_data()
    {
        QTest::addColumn<QStringList>("lookups");
        // A lookup near the end of the window comes first, so the later ones ask for ids that were
        // already passed on the way.
        QTest::newRow("deep first")
            << QStringList {"late", "x", "a", "b", "none", "dup", "deep", "twice"};
        QTest::newRow("shallow first")
            << QStringList {"a", "x", "dup", "late", "b", "none", "twice", "deep"};
        QTest::newRow("missing first")
            << QStringList {"none", "b", "late", "x", "dup", "a", "deep", "twice"};
        // Asking twice must give the same answer, for an id that is missing as well as for one
        // that is found.
        QTest::newRow("again")
            << QStringList {"dup", "dup", "x", "x", "none", "none", "twice", "twice"};
        QTest::newRow("past the learnt ids first")
            << QStringList {"twice", "deep", "late", "none", "f1", "a", "dup", "b"};
    }
    void indexAnswersTheFirstInListOrder()
    {
        QFETCH(QStringList, lookups);
        auto message = [](const char *local, std::optional<QString> stanza) {
            ChatMessage m =
                rowMessage(false, QString::fromLatin1(local), QString::fromLatin1(local));
            // Replaces whatever stanza id rowMessage() gave. No stanza id and an empty one are
            // different cases, and the window below holds both.
            m.stanzaId = std::move(stanza);
            return std::make_shared<const ChatMessage>(m);
        };
        QList<MessageIdIndex::MessagePtr> window;
        // The ids cross on purpose. "x" is the first message's stanza id and the second's local
        // id, "a" the other way round; the first message must answer both. "b" belongs to the
        // fourth message by its local id, although the fifth has it as a stanza id.
        window << message("a", QStringLiteral("x")) // x: its stanza id comes first
               << message("x", QStringLiteral("a")) << message("dup", std::nullopt)
               << message("b", QString()) << message("dup", QStringLiteral("b"));
        // Past the ids the index learns: a stanza id before the same local id, and ids of the
        // learnt part again.
        for (int i = 0; i < MessageIdIndex::learnLimit + 300; ++i) {
            // The fillers share one local id but have stanza ids of their own, so they push the
            // count of different ids past the limit.
            window << message("filler", QStringLiteral("f%1").arg(i));
            // "twice" must find the message whose stanza id it is, since that one stands before
            // the message with the same local id. The later "a" and "dup" must not displace the
            // early messages with those ids.
            if (i == MessageIdIndex::learnLimit + 100)
                window << message("deep", QStringLiteral("twice")) << message("twice", std::nullopt)
                       << message("a", QStringLiteral("dup"));
        }
        // The last message of the window, so finding it takes a search through to the end.
        window << message("late", std::nullopt);
        // The reference answer: a plain walk from the front that keeps no state, so the order of
        // the lookups cannot affect it.
        auto plain = [&](const QString &id) -> MessageIdIndex::MessagePtr {
            for (const auto &m : std::as_const(window))
                if (m->localId == id || (m->stanzaId && *m->stanzaId == id))
                    return m;
            return nullptr;
        };
        // One index serves all lookups of a row, because what an earlier lookup has read may
        // affect a later one. A fresh index for each id would hide such errors.
        const MessageIdIndex index(window);
        // Shared pointers compare by address, so another message with the same id and the same
        // text does not pass. For "none" both sides are null.
        for (const QString &id : std::as_const(lookups))
            QVERIFY2(index.find(id) == plain(id), qPrintable(id));
        // Checked apart from the list because plain() would find the message with the empty stanza
        // id here, while the index must find nothing.
        QVERIFY(!index.find(QString()));
    }

    // The quote of a very long message holds only the start of its body.
    void quoteOfALongBodyIsItsStart()
    {
        const QString longText = QString(200000, u'q');
        QList<MessageIdIndex::MessagePtr> window;
        window << std::make_shared<const ChatMessage>(
            indexed("q1", false, longText, QStringLiteral("bob@example.org")));
        const MessageIdIndex index(window);
        ChatMessage reply = rowMessage(true, QStringLiteral("answer"), QStringLiteral("r1"));
        reply.replyToStanzaId = QStringLiteral("s-q1");
        const auto quote = replyQuoteFor(reply, &index, QStringLiteral("Bob"), false);
        QVERIFY(quote);
        // Exactly the first kQuoteBodyMax letters are expected, with no ellipsis added, unlike the
        // text that clampedListText() returns.
        QCOMPARE(quote->body, QString(kQuoteBodyMax, u'q'));
    }
};

// The class is declared in a source file, so the moc output is included after it; without that its
// meta-object would be missing at link time.
QTEST_MAIN(TstRowContent)
#include "tst_row_content.moc"
