// The forward dialog, the key-verification panel, the link helpers and card, and the members of
// a group as the loaded history shows them.

#include "chat_fixture.h"
#include "data/services/image_cache.h"
#include "domain/url_helpers.h"
#include "presentation/chat/chrome/ulvo_chat_header.h"
#include "presentation/chat/chrome/ulvo_fingerprint_verify_panel.h"
#include "presentation/chat/chrome/ulvo_forward_dialog.h"
#include "presentation/chat/chrome/ulvo_group_members.h"
#include "presentation/chat/media/ulvo_cached_image.h"
#include "presentation/chat/rows/ulvo_link_preview.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/ulvo_modal.h"
#include "temp_dir.h"
#include "wait_task.h"

#include "shared_metatypes.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTextDocumentFragment>
#include <QtTest>

#include <stdexcept>

using namespace morvex;
using namespace morvex::test;

// Test tables store their cells by meta-type, and forwardTargetRows_data has a SessionPtr column.
// The macro specialises a Qt template, so it has to stay outside the namespaces.
Q_DECLARE_METATYPE(SessionPtr)

namespace {

// The text a value label shows, without its markup.
QString shownText(const QLabel *label)
{
    // Parsing as HTML drops tags and decodes entities. Ordinary runs of blanks collapse in HTML,
    // so a test that expects a double blank here also checks that the label's markup preserves it.
    return QTextDocumentFragment::fromHtml(label->text()).toPlainText();
}

// The edit runs after the two defaults are set, so a test can override the id or the sender as
// well as fill in other fields. It has to be callable: an empty std::function would throw.
MessagePtr msg(const std::function<void(ChatMessage &)> &edit)
{
    auto m = std::make_shared<ChatMessage>();
    m->localId = QStringLiteral("m1");
    m->fromJid = QStringLiteral("alice@morvex.test");
    edit(*m);
    return m;
}

// Without a name the displayName stays an empty optional, which is how the "no name" and "notes"
// rows reach the label derived from the address or the role.
SessionPtr session(const QString &jid, const std::optional<QString> &name = std::nullopt)
{
    auto s = std::make_shared<ChatSession>();
    s->remoteJid = jid;
    s->displayName = name;
    return s;
}

// Has no suspension point, so the result is ready as soon as the task has been created. A panel
// given this source may therefore be finished before its constructor returns.
QCoro::Task<bool> answer(bool value)
{
    co_return value;
}

// The co_return makes this function a coroutine, although control does not get that far. Being
// one, it stores the exception in the task and rethrows it where the task is awaited; without the
// co_return the throw would escape from the call itself.
QCoro::Task<bool> failing()
{
    throw std::runtime_error("no route to the peer's key");
    co_return false;
}

} // namespace

// Qt Test runs the private slots in order of declaration. A slot with a "_data" companion runs
// once per row of that table, and a failed QVERIFY or QCOMPARE returns from the slot it stands in,
// ending that row.
class TestChatExtras : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the other slots. The texts expected further down are the English ones, and
    // static storage keeps the object valid after this slot has returned.
    void initTestCase()
    {
        static const AppLocalizationsEn en;
        AppLocalizations::setCurrent(en);
    }

    // --- Link helpers --------------------------------------------------------------------------

    void firstUrl_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QString>>("url");
        // A cell's type has to match its column's type exactly, so a bare string would not fit an
        // optional column. The lambda wraps it; an empty optional stands for "no link found".
        const auto u = [](const char *s) { return std::optional<QString>(QString::fromUtf8(s)); };
        QTest::newRow("full stop") << "see https://a.example/c." << u("https://a.example/c");
        QTest::newRow("closing bracket") << "(https://a.example/c)" << u("https://a.example/c");
        QTest::newRow("quotes") << "\"https://a.example/x\"" << u("https://a.example/x");
        QTest::newRow("apostrophe") << "'https://a.example/x'" << u("https://a.example/x");
        // All five closing marks have to go, not just the last one.
        QTest::newRow("stacked marks") << "https://a.example/x?!;:," << u("https://a.example/x");
        QTest::newRow("angle bracket") << "x https://a.example<br>" << u("https://a.example");
        QTest::newRow("upper-case scheme") << "HTTPS://A.EXAMPLE/P" << u("HTTPS://A.EXAMPLE/P");
        // This row and the next fix the lower limit: one character after "://" is not a link, two
        // are.
        QTest::newRow("one character after scheme") << "http://a" << std::optional<QString>();
        QTest::newRow("two characters after scheme") << "http://ab" << u("http://ab");
        QTest::newRow("other scheme") << "ftp://a.example/x" << std::optional<QString>();
        QTest::newRow("first of two")
            << "http://a.example/1 http://b.example/2" << u("http://a.example/1");
        // The no-break space U+00A0 has to end a link just as an ordinary blank does, otherwise
        // "more" would become part of the path.
        QTest::newRow("no-break space ends it")
            << QStringLiteral("https://a.example/x\u00a0more") << u("https://a.example/x");
    }
    void firstUrl()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<QString>, url);
        QCOMPARE(firstUrlInText(text), url);
    }

    void linkOnly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("linkOnly");
        QTest::newRow("blanks around") << "  https://a.example/x \n" << true;
        QTest::newRow("with a word") << "look https://a.example/x" << false;
        // Repeating one link does not make the text link-only: the blank between the two copies is
        // already more than a single link.
        QTest::newRow("same link twice") << "https://a.example https://a.example" << false;
        QTest::newRow("two links") << "https://a.example https://b.example" << false;
        QTest::newRow("trailing full stop") << "https://a.example." << false;
        QTest::newRow("blank") << "   " << false;
    }
    void linkOnly()
    {
        QFETCH(QString, text);
        QFETCH(bool, linkOnly);
        QCOMPARE(isLinkOnlyText(text, QStringLiteral("https://a.example")), linkOnly);
        // With no link given the answer has to be false for each text in the table, including the
        // one that holds a lone link.
        QVERIFY(!isLinkOnlyText(text, QString()));
    }

    void host_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("host");
        QTest::newRow("www label") << "https://www.example.org/x"
                                   << "example.org";
        QTest::newRow("only the first") << "https://www.www.x.org"
                                        << "www.x.org";
        QTest::newRow("no label") << "https://example.org/p?q"
                                  << "example.org";
        // The prefix counts as a whole label, dot included, so a host that merely begins with the
        // letters www keeps them.
        QTest::newRow("www inside") << "https://wwwx.example.org"
                                    << "wwwx.example.org";
        // The blank inside the host makes the address invalid. The input is expected back
        // unchanged, so a caller still has something to show.
        QTest::newRow("unparsable") << "http://exa mple.org/%zz"
                                    << "http://exa mple.org/%zz";
    }
    void host()
    {
        QFETCH(QString, url);
        QFETCH(QString, host);
        QCOMPARE(hostFromUrl(url), host);
    }

    // --- Link card -----------------------------------------------------------------------------

    void cardHeights()
    {
        LinkPreviewData full;
        full.url = QStringLiteral("https://example.org/a");
        full.site = QStringLiteral("example.org");
        full.title = QStringLiteral("A title");
        full.description = QStringLiteral("Some words about the page");
        full.imageUrl = QStringLiteral("https://example.org/a.png");
        // Each variant starts as a copy of the one before and loses one part, so a difference in
        // height can be traced to the part that was removed.
        LinkPreviewData noImage = full;
        noImage.imageUrl.reset();
        LinkPreviewData bare = noImage;
        bare.description.clear();
        UlvoLinkPreview a(full, false), b(noImage, false), c(bare, true);
        const int w = UlvoLinkPreview::kMaxWidth;
        // The two cards differ in the picture alone, so this difference is the height a picture
        // adds, with its spacing included.
        QCOMPARE(a.heightForWidth(w) - b.heightForWidth(w), 168);
        QVERIFY(c.heightForWidth(w) < b.heightForWidth(w));
        // Width beyond kMaxWidth must not change the layout: at 900 the text wraps as it does at
        // the maximum.
        QVERIFY(a.heightForWidth(900) == a.heightForWidth(w));
    }

    // The site line names the host the link leads to, whatever the page calls itself.
    void cardNamesTheLinksHost_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("siteName");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a page posing as a bank") << "https://www.bank-login.example/verify"
                                                 << "Big Bank"
                                                 << "BANK-LOGIN.EXAMPLE";
        QTest::newRow("a subdomain stays") << "https://secure.bank.example.net/x"
                                           << "bank.example"
                                           << "SECURE.BANK.EXAMPLE.NET";
        QTest::newRow("no site name") << "https://example.org/a"
                                      << ""
                                      << "EXAMPLE.ORG";
    }
    void cardNamesTheLinksHost()
    {
        QFETCH(QString, url);
        QFETCH(QString, siteName);
        QFETCH(QString, shown);
        LinkPreviewData d;
        d.url = url;
        d.site = siteName;
        d.title = QStringLiteral("Sign in");
        UlvoLinkPreview card(d, false);
        QCOMPARE(card.shownSite(), shown);
        // The card is not shown in this test, so it needs an explicit size before grab() can
        // render its full layout.
        card.resize(UlvoLinkPreview::kMaxWidth, card.heightForWidth(UlvoLinkPreview::kMaxWidth));
        const QImage shot = card.grab().toImage();
        QVERIFY(!shot.isNull());
        // Changes the site name and nothing else. Comparing the two renderings pixel by pixel then
        // proves more than shownSite() can: the name is not painted anywhere on the card.
        LinkPreviewData other = d;
        other.site = QStringLiteral("Another Name Entirely");
        card.setData(other, false);
        QCOMPARE(card.shownSite(), shown);
        QCOMPARE(card.grab().toImage(), shot);
    }

    // A card kept from before texts were cut when read (half a megabyte of title) draws what
    // fits and keeps the rest out of its layout.
    void cardTextIsCutForDrawing()
    {
        LinkPreviewData d;
        d.url = QStringLiteral("https://example.org/long");
        d.site = QStringLiteral("example.org");
        // Five characters times 100,000 make 500,000 characters. The description below has 200,000
        // emoji, each a surrogate pair, so 400,000 UTF-16 units.
        d.title = QStringLiteral("word ").repeated(100'000);
        d.description = QStringLiteral("\U0001F600").repeated(200'000);
        UlvoLinkPreview card(d, false);
        QVERIFY(card.shownTitle().size() <= UlvoLinkPreview::kShownChars);
        QVERIFY(card.shownTitle().startsWith(QStringLiteral("word word")));
        QVERIFY(card.shownDescription().size() <= UlvoLinkPreview::kShownChars);
        // A cut that counts UTF-16 units can fall between the halves of an emoji. The last unit
        // may be a low surrogate, which completes a pair, but not a high one left on its own.
        QVERIFY(!card.shownDescription().back().isHighSurrogate());
        // The lower reference: two words and one emoji are expected to take a line each, so the
        // long card has to be taller than this one at each width tried.
        LinkPreviewData shortOne = d;
        shortOne.title = QStringLiteral("word word");
        shortOne.description = QStringLiteral("\U0001F600");
        const UlvoLinkPreview small(shortOne, false);
        // Two lines each at most: as tall as any two-line card.
        LinkPreviewData twoLines = d;
        // Forty words are 200 characters and a hundred emoji are 200 UTF-16 units, meant to fill
        // two lines at each width tried. Equal heights then show that the huge texts add no third
        // line.
        twoLines.title = QStringLiteral("word ").repeated(40);
        twoLines.description = QStringLiteral("\U0001F600").repeated(100);
        const UlvoLinkPreview two(twoLines, false);
        for (const int w : {UlvoLinkPreview::kMaxWidth, 200, 120}) {
            QCOMPARE(card.heightForWidth(w), two.heightForWidth(w));
            QVERIFY(card.heightForWidth(w) > small.heightForWidth(w));
        }
        card.resize(UlvoLinkPreview::kMaxWidth, card.heightForWidth(UlvoLinkPreview::kMaxWidth));
        QVERIFY(!card.grab().toImage().isNull());
    }

    // The picture comes through the chat's image pipeline once the card is drawn, not before;
    // one that cannot be had leaves the band empty at the same height.
    void cardPictureIsLazy_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("loads");
        // In the disk cache already, as after an earlier run.
        QTest::newRow("picture") << "https://example.org/a.png" << true;
        // Refused by the fetch policy before anything connects.
        QTest::newRow("failed") << "https://127.0.0.1:9/a.png" << false;
    }
    void cardPictureIsLazy()
    {
        QFETCH(QString, url);
        QFETCH(bool, loads);
        // The order matters: the cache folder is redirected and the loader reset before the
        // picture is stored, so the entry lands in the temporary folder and nothing kept from an
        // earlier row can answer for it.
        TempDir cache;
        MorvexImageCache::setFolderForTesting(cache.filePath(QStringLiteral("morvex_images")));
        UlvoImageLoader::instance().resetForTesting();
        QImage red(40, 20, QImage::Format_RGB32);
        red.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        // QImage::save writes to a device that is already open; on a closed buffer it would fail
        // and leave the PNG bytes empty.
        buffer.open(QIODevice::WriteOnly);
        red.save(&buffer, "PNG");
        // Stored under the very address the "picture" row uses. The "failed" row has another
        // address, so this entry does not help it.
        QVERIFY(MorvexImageCache::store(QStringLiteral("https://example.org/a.png"), png,
                                        QStringLiteral("png")));
        QSignalSpy downloads(&MorvexImageCache::manager(),
                             &MorvexImageCacheManager::downloadStarted);

        LinkPreviewData d;
        d.url = QStringLiteral("https://example.org/a");
        d.site = QStringLiteral("example.org");
        d.title = QStringLiteral("Title");
        d.imageUrl = url;
        UlvoLinkPreview card(d, false);
        // Measured before anything has loaded and compared again at the end, so a picture that
        // arrives or fails cannot make the rows around the card jump.
        const int before = card.heightForWidth(UlvoLinkPreview::kMaxWidth);
        QVERIFY(card.picture());
        // Gives a load that was started too early the chance to show itself. The card is still
        // hidden, so the picture has to be waiting after the events have run.
        QCoreApplication::processEvents();
        QCOMPARE(card.picture()->state(), UlvoCachedImage::State::Waiting);
        // Connected before the card is shown, because the picture may settle while the window is
        // still being exposed.
        QSignalSpy settled(&card, &UlvoLinkPreview::pictureSettled);
        card.resize(card.sizeHint());
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        // Looks at the count first: wait() returns on a further signal, so it would run into its
        // timeout if the only one had already come while waiting for exposure.
        QVERIFY(settled.count() == 1 || settled.wait(10000));
        QCOMPARE(card.picture()->state(),
                 loads ? UlvoCachedImage::State::Ready : UlvoCachedImage::State::Failed);
        // The cached picture must not start a download. The refused address counts as one started
        // download, since the attempt is announced before it fails.
        QCOMPARE(downloads.count(), loads ? 0 : 1);
        QCOMPARE(card.heightForWidth(UlvoLinkPreview::kMaxWidth), before);
        const QImage shot = card.grab().toImage();
        // Samples the middle of the card 80 px below the top gap, a point inside the picture band,
        // so the colour tells the red picture from an empty band.
        const QColor band(shot.pixel(shot.width() / 2, UlvoLinkPreview::kTopGap + 80));
        if (loads)
            QCOMPARE(band, QColor(Qt::red));
        else
            QCOMPARE(band, UlvoContext::ulvo(&card).surfaceLow); // empty, no error picture
    }

    // Nothing but web links is ever handed to the decoder or the network.
    void cardPictureOnlyFromTheWeb_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("file") << "file:///etc/hostname";
        QTest::newRow("path") << "/etc/hostname";
        QTest::newRow("data") << "data:image/png;base64,AAAA";
        QTest::newRow("unc") << "\\\\server\\share\\x.png";
    }
    void cardPictureOnlyFromTheWeb()
    {
        QFETCH(QString, url);
        // Static, so the observer can use it without a capture, and atomic, so counting stays
        // correct if a decode runs on another thread. It keeps its value between rows, which is
        // why it is set back to zero next.
        static QAtomicInt decodes;
        decodes = 0;
        UlvoImageLoader::setDecodeObserver([](const QString &) { decodes.ref(); });
        LinkPreviewData d;
        d.url = QStringLiteral("https://example.org/a");
        d.title = QStringLiteral("Title");
        d.imageUrl = url;
        UlvoLinkPreview card(d, false);
        card.resize(card.sizeHint());
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        // There is no signal for something that does not happen, so the test gives a wrongly
        // started load 50 ms to reach the observer before it checks.
        QTest::qWait(50);
        QVERIFY(!card.picture());
        QCOMPARE(decodes.loadRelaxed(), 0);
        // The observer is set for the loader as a whole, not for this card, so it is removed
        // before other tests decode pictures.
        UlvoImageLoader::setDecodeObserver(nullptr);
    }

    void cardOpensOnlyWebLinks_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://example.org/a" << true;
        QTest::newRow("upper-case http") << "HTTP://example.org/a" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("custom scheme") << "morvex-x://run" << false;
    }
    void cardOpensOnlyWebLinks()
    {
        QFETCH(QString, url);
        QFETCH(bool, opens);
        LinkPreviewData d;
        d.url = url;
        d.site = QStringLiteral("site");
        d.title = QStringLiteral("title");
        UlvoLinkPreview card(d, false);
        QList<QUrl> opened;
        // Replaces the card's way of opening links with one that records the address, so the click
        // can be counted without starting a browser.
        card.setOpener([&](const QUrl &u) { opened << u; });
        // The card is not shown here, so it gets its size by hand. The click is aimed at the
        // centre of cardRect(), which depends on that size.
        card.resize(card.sizeHint());
        QTest::mouseClick(&card, Qt::LeftButton, {}, card.cardRect().center().toPoint());
        // A refused link must not reach the opener at all; that the click had no visible effect
        // would not be enough.
        QCOMPARE(opened.size(), opens ? 1 : 0);
    }

    // --- Forward preview -----------------------------------------------------------------------

    void forwardPreview_data()
    {
        QTest::addColumn<MessagePtr>("message");
        QTest::addColumn<QString>("preview");
        const QString long200 = QString(200, u'x');
        // A plain text is cut to 120 characters, and no ellipsis is added to mark the cut.
        QTest::newRow("200 characters")
            << msg([&](ChatMessage &m) { m.body = long200; }) << QString(120, u'x');
        // An album keeps a JSON array of addresses in attachmentUrl, and the number shown is the
        // number of entries in it, here three.
        QTest::newRow("three photos") << msg([](ChatMessage &m) {
            m.attachmentUrl = QStringLiteral("[\"https://a.example/1.jpg\",\"https://a.example/"
                                             "2.jpg\",\"https://a.example/3.jpg\"]");
            m.attachmentMime = QStringLiteral("application/x-album+json");
        }) << "3 photos";
        // With an attachment the caption is trimmed at its ends but not cut: 19 characters and 150
        // exclamation marks stay 169, well past the 120 of a plain text. The caption also takes
        // precedence over the word "Photo".
        QTest::newRow("captioned photo") << msg([](ChatMessage &m) {
            m.body = QStringLiteral("  the view from here ") + QString(150, u'!');
            m.attachmentUrl = QStringLiteral("https://a.example/1.jpg");
            m.attachmentMime = QStringLiteral("image/jpeg");
        }) << QStringLiteral("the view from here ") + QString(150, u'!');
        QTest::newRow("one photo") << msg([](ChatMessage &m) {
            m.attachmentUrl = QStringLiteral("https://a.example/1.jpg");
            m.attachmentMime = QStringLiteral("image/jpeg");
        }) << "Photo";
        // Retraction is decided before the attachment is looked at. The same message without the
        // flag is the next row and reads "Voice message".
        QTest::newRow("retracted voice") << msg([](ChatMessage &m) {
            m.attachmentUrl = QStringLiteral("https://a.example/v.ogg");
            m.attachmentMime = QStringLiteral("audio/ogg");
            m.isRetracted = true;
        }) << "Message deleted";
        QTest::newRow("voice") << msg([](ChatMessage &m) {
            m.attachmentUrl = QStringLiteral("https://a.example/v.ogg");
            m.attachmentMime = QStringLiteral("audio/ogg");
        }) << "Voice message";
        // Blanks around the marker and its capitals must not keep it from being recognised.
        QTest::newRow("nudge") << msg([](ChatMessage &m) { m.body = QStringLiteral(" *NUDGE* "); })
                               << "Nudge";
        QTest::newRow("attachment") << msg([](ChatMessage &m) {
            m.attachmentUrl = QStringLiteral("https://a.example/report.pdf");
            m.attachmentMime = QStringLiteral("application/pdf");
        }) << "Attachment";
        // A body of blanks counts as no text, and with no attachment either, a lone ellipsis keeps
        // the preview from being empty.
        QTest::newRow("empty") << msg([](ChatMessage &m) { m.body = QStringLiteral("   "); })
                               << QStringLiteral("…");
        // 119 letters and an emoji: the cut would end on the emoji's first half.
        QTest::newRow("119 characters and an emoji") << msg([](ChatMessage &m) {
            m.body = QString(119, u'y') + QStringLiteral("\U0001F600") + QStringLiteral("zz");
        }) << QString(119, u'y');
        // The counterpart at the limit: 118 letters and the two units of the emoji make exactly
        // 120, so the emoji stays whole and the two letters after it go.
        QTest::newRow("118 characters and an emoji") << msg([](ChatMessage &m) {
            m.body = QString(118, u'y') + QStringLiteral("\U0001F600") + QStringLiteral("zz");
        }) << QString(118, u'y') + QStringLiteral("\U0001F600");
    }
    void forwardPreview()
    {
        QFETCH(MessagePtr, message);
        QFETCH(QString, preview);
        QCOMPARE(forwardMessagePreview(*message, AppLocalizationsEn()), preview);
    }

    // --- Forward targets -----------------------------------------------------------------------

    void forwardTargetRows_data()
    {
        QTest::addColumn<SessionPtr>("session");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<bool>("saved");
        // The user's own address turns the chat into the saved messages, and the initial comes
        // from that label rather than from the address.
        QTest::newRow("notes") << session(ChatSeed::own()) << "Saved messages"
                               << "Direct message"
                               << "S" << true;
        // The "# " in front of a group's label is decoration: the initial is still taken from the
        // name, T and not #.
        QTest::newRow("group") << session(ChatSeed::group(), QStringLiteral("Team")) << "# Team"
                               << "Group chat"
                               << "T" << false;
        QTest::newRow("contact") << session(ChatSeed::bob(), QStringLiteral("bob builder"))
                                 << "bob builder"
                                 << "Direct message"
                                 << "B" << false;
        // Without a display name the label falls back to a name taken from the address, and the
        // initial is its first letter in upper case.
        QTest::newRow("no name") << session(ChatSeed::carol()) << "carol"
                                 << "Direct message"
                                 << "C" << false;
    }
    void forwardTargetRows()
    {
        // QFETCH names the variable after the column, so within this slot it hides the session()
        // helper.
        QFETCH(SessionPtr, session);
        const ForwardTargetRowModel m =
            forwardTargetRow(*session, ChatSeed::own(), AppLocalizationsEn());
        // QTEST compares with the named column of the current row, so these expected values need
        // no QFETCH of their own.
        QTEST(m.label, "label");
        QTEST(m.subtitle, "subtitle");
        QTEST(m.initial, "initial");
        QTEST(m.saved, "saved");
        QCOMPARE(m.jid, session->remoteJid);
    }

    // The open chat is left out and the others keep their order. The user's own chat is treated
    // like any other: offered while another chat is open, skipped when it is the open one.
    void forwardTargetsSkipOpenChat()
    {
        const QList<SessionPtr> all = {session(ChatSeed::own()), session(ChatSeed::alice()),
                                       session(ChatSeed::group())};
        auto jids = [](const QList<SessionPtr> &l) {
            QStringList out;
            for (const SessionPtr &s : l)
                out << s->remoteJid;
            return out;
        };
        QCOMPARE(jids(forwardTargets(all, ChatSeed::own())),
                 QStringList({ChatSeed::alice(), ChatSeed::group()}));
        QCOMPARE(jids(forwardTargets(all, ChatSeed::alice())),
                 QStringList({ChatSeed::own(), ChatSeed::group()}));
        // With the open chat as the sole conversation nothing is left to offer, the case that
        // onlyOpenChatShowsNotice covers from the dialog's side.
        QVERIFY(forwardTargets({session(ChatSeed::bob())}, ChatSeed::bob()).isEmpty());
    }

    // Only the open chat: the notice, whose OK closes it.
    void onlyOpenChatShowsNotice()
    {
        ChatFixture::Options o;
        o.seed = false;
        ChatFixture fx(o);
        // Declared after the fixture and so destroyed before it: the window goes while the bloc
        // handed to the dialog still exists.
        QWidget window;
        window.resize(800, 600);
        window.show();
        const MessagePtr m = msg([](ChatMessage &x) { x.body = QStringLiteral("hi"); });
        // Empty store: no conversation at all.
        UlvoModalOverlay *overlay = showUlvoForwardDialog(&window, &fx.bloc(), m);
        QVERIFY(overlay);
        // The same entry function puts up either dialog, so the type of the overlay's content
        // tells which one was chosen. The cast gives null for the wrong one, which the next line
        // catches.
        auto *notice = qobject_cast<UlvoForwardEmptyDialog *>(overlay->content());
        QVERIFY(notice);
        QSignalSpy finished(overlay, &UlvoModalOverlay::finished);
        QTest::mouseClick(notice->okButton(), Qt::LeftButton);
        // Checked without waiting, so the overlay has to report its end during the click itself.
        QCOMPARE(finished.size(), 1);
    }

    // A pick sends the trimmed comment and opens the target; Cancel and Esc send nothing.
    void pickAndCancel()
    {
        ChatFixture fx;
        // The dialog offers the loaded conversations, so they have to be there first. Opening the
        // chat then fills activeMessages, and first() further down needs at least one entry.
        QVERIFY(fx.waitForSessions());
        QVERIFY(fx.open(ChatSeed::alice()));
        QWidget window;
        window.resize(1000, 800);
        window.show();
        const MessagePtr m = fx.state().activeMessages.first();

        // Each way of leaving gets a dialog of its own, since an overlay that has finished cannot
        // be used for the second one.
        for (const bool viaEsc : {false, true}) {
            UlvoModalOverlay *overlay = showUlvoForwardDialog(&window, &fx.bloc(), m);
            auto *dialog = qobject_cast<UlvoForwardTargetDialog *>(overlay->content());
            QVERIFY(dialog);
            QSignalSpy picked(dialog, &UlvoForwardTargetDialog::picked);
            QSignalSpy finished(overlay, &UlvoModalOverlay::finished);
            // Esc is sent to the comment field, where the focus would be while typing, to show
            // that the text editor does not swallow the key.
            if (viaEsc)
                QTest::keyClick(dialog->commentField(), Qt::Key_Escape);
            else
                QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
            QCOMPARE(finished.size(), 1);
            QCOMPARE(picked.size(), 0);
        }
        // Neither way of leaving may have forwarded anything, so the chat that was open is still
        // the active one.
        QCOMPARE(fx.state().activeChatJid.value_or(QString()), ChatSeed::alice());

        UlvoModalOverlay *overlay = showUlvoForwardDialog(&window, &fx.bloc(), m);
        auto *dialog = qobject_cast<UlvoForwardTargetDialog *>(overlay->content());
        QVERIFY(dialog);
        QStringList offered;
        for (ForwardTargetRow *row : dialog->rows())
            offered << row->model().jid;
        QVERIFY(!offered.contains(ChatSeed::alice()));
        QVERIFY(offered.contains(ChatSeed::own()));
        QVERIFY(offered.contains(ChatSeed::group()));
        QSignalSpy picked(dialog, &UlvoForwardTargetDialog::picked);
        // Blanks at both ends and a line break: the pick has to carry "fyi" without them.
        dialog->commentField()->setPlainText(QStringLiteral("  fyi \n"));
        ForwardTargetRow *bob = nullptr;
        for (ForwardTargetRow *row : dialog->rows())
            if (row->model().jid == ChatSeed::bob())
                bob = row;
        // A missing row has to stop the test here, because the click below would be sent to a null
        // widget.
        QVERIFY(bob);
        dialog->ensurePolished();
        QTest::mouseClick(bob, Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(picked.size(), 1);
        // The signal's argument arrives as a QVariant. Comparing the whole pick checks the target
        // and the comment together.
        QCOMPARE(picked.first().first().value<UlvoForwardPick>(),
                 (UlvoForwardPick {ChatSeed::bob(), QStringLiteral("fyi")}));
        // The holder got ForwardMessage: it opens the target chat when done.
        QVERIFY(QTest::qWaitFor(
            [&] { return fx.state().activeChatJid.value_or(QString()) == ChatSeed::bob(); },
            10000));
    }

    // --- Fingerprint panel ---------------------------------------------------------------------

    void panelValues_data()
    {
        QTest::addColumn<bool>("ownKey");
        QTest::addColumn<bool>("peerKey");
        QTest::addColumn<bool>("ensureFails");
        QTest::addColumn<bool>("fingerprintFails");
        QTest::addColumn<QString>("own");
        QTest::addColumn<QString>("peer");
        const QString dots = QStringLiteral("…");
        // Without an own key the peer's block stays empty too, even though a peer key exists. The
        // check on "asked" below shows that the fetch is not even tried.
        QTest::newRow("no own key") << false << true << false << false << dots << dots;
        QTest::newRow("no peer key") << true << false << false << false << "OWNFP" << dots;
        // A fetch that raised leaves nothing to compare against: both blocks stay "…".
        QTest::newRow("fetch fails") << true << true << true << false << dots << dots;
        // An exception while the peer's fingerprint is computed stays with that block: the own
        // fingerprint remains on show, unlike after a failed fetch.
        QTest::newRow("fingerprint fails") << true << true << false << true << "OWNFP" << dots;
        QTest::newRow("all present") << true << true << false << false << "OWNFP"
                                     << "FP:PEERKEY";
    }
    void panelValues()
    {
        QFETCH(bool, ownKey);
        QFETCH(bool, peerKey);
        QFETCH(bool, ensureFails);
        QFETCH(bool, fingerprintFails);
        QStringList asked;
        FingerprintSources s;
        s.hasOwnPrivateKey = [=] { return ownKey; };
        s.ownFingerprint = [] { return std::optional<QString>(QStringLiteral("OWNFP")); };
        // Records each address before it answers, so the test sees whether and how often the panel
        // asked. A failure travels inside the returned task and surfaces when the panel awaits it.
        s.ensurePeerKey = [&, ensureFails](QString jid) {
            asked << jid;
            return ensureFails ? failing() : answer(true);
        };
        s.peerPublicKey = [=](const QString &) {
            return peerKey ? std::optional<QString>(QStringLiteral("PEERKEY")) : std::nullopt;
        };
        // Throws straight from the call, not through a task, so the panel has to cope with both
        // kinds of failure.
        s.fingerprint = [=](const QString &key) -> QString {
            if (fingerprintFails)
                throw std::runtime_error("unreadable key");
            return QStringLiteral("FP:") + key;
        };
        bool closed = false;
        UlvoFingerprintVerifyPanel panel(
            ChatSeed::bob(), QStringLiteral("Bob"), [&] { closed = true; }, s);
        // When the sources answer at once the panel can be finished before a spy could be
        // connected, and waiting for loaded() would then time out. While it still loads, the own
        // block has to show the ellipsis.
        if (panel.loading()) {
            QCOMPARE(shownText(panel.ownValueLabel()), QStringLiteral("…"));
            QSignalSpy loaded(&panel, &UlvoFingerprintVerifyPanel::loaded);
            QVERIFY(loaded.wait(5000));
        }
        QTEST(shownText(panel.ownValueLabel()), "own");
        QTEST(shownText(panel.peerValueLabel()), "peer");
        // One request for the peer if there is an own key, none otherwise. Comparing the whole
        // list also catches a second request for the same address.
        QCOMPARE(asked, ownKey ? QStringList {ChatSeed::bob()} : QStringList {});
        QVERIFY(panel.ownValueLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(panel.peerValueLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
        QTest::mouseClick(panel.closeButton(), Qt::LeftButton);
        QVERIFY(closed);
    }

    // A fingerprint that wraps keeps lines 1.5 times its 13 px apart, and its gaps as they are.
    void panelValueLinesAreOneAndAHalfApart()
    {
        FingerprintSources s;
        s.hasOwnPrivateKey = [] { return true; };
        // Grouped as fingerprints are shown, with the wider gap in the middle.
        const QString half = QStringLiteral("ABCD ABCD ABCD ABCD ABCD");
        // Each half has 24 characters, so the text is 24 + 2 + 24 = 50 long with a double blank in
        // the middle.
        const QString groups = half + QStringLiteral("  ") + half;
        s.ownFingerprint = [groups] { return std::optional<QString>(groups); };
        s.ensurePeerKey = [](QString) { return answer(true); };
        s.peerPublicKey = [](const QString &) { return std::optional<QString>(); };
        s.fingerprint = [](const QString &k) { return k; };
        UlvoFingerprintVerifyPanel panel(ChatSeed::bob(), QStringLiteral("Bob"), {}, s);
        if (panel.loading()) {
            QSignalSpy loaded(&panel, &UlvoFingerprintVerifyPanel::loaded);
            QVERIFY(loaded.wait(5000));
        }
        QLabel *value = panel.ownValueLabel();
        // The comparison includes the double blank, which holds only if the markup keeps HTML from
        // collapsing it.
        QCOMPARE(shownText(value), groups);
        // At 2000 px the text fits on one line. The second width fits its first 30 characters,
        // five groups, the wide gap and a sixth group, which leaves four groups for exactly one
        // more line.
        const int one = value->heightForWidth(2000);
        const int two = value->heightForWidth(
            int(QFontMetricsF(value->font()).horizontalAdvance(groups.left(30))));
        // The extra line should add 13 × 1.5 = 19.5 px. Heights come in whole pixels, so up to 1.5
        // px of difference is allowed for rounding.
        QVERIFY2(std::abs(two - one - 19.5) <= 1.5, qPrintable(QString("%1 %2").arg(one).arg(two)));
    }

    // A panel closed while the peer's key is still being fetched touches nothing afterwards.
    void panelGoneDuringFetch()
    {
        // Shared because the source and the test both use it, and because a QPromise cannot be
        // copied while a std::function needs a copyable callable. The promise has to be started
        // before it can take a result.
        auto gate = std::make_shared<QPromise<bool>>();
        gate->start();
        FingerprintSources s;
        s.hasOwnPrivateKey = [] { return true; };
        s.ownFingerprint = [] { return std::optional<QString>(QStringLiteral("OWNFP")); };
        // A lambda's captures live in the lambda object, not in the coroutine's frame. The gate is
        // read before the coroutine suspends, so resuming after the panel is gone does not need
        // the capture any more.
        s.ensurePeerKey = [gate](QString) -> QCoro::Task<bool> {
            co_return co_await gate->future();
        };
        s.peerPublicKey = [](const QString &) { return std::optional<QString>(); };
        s.fingerprint = [](const QString &k) { return k; };
        auto *panel = new UlvoFingerprintVerifyPanel(ChatSeed::bob(), QStringLiteral("Bob"), {}, s);
        // The promise has no result yet, so the panel must be held at the fetch; otherwise the
        // delete below would test nothing.
        QVERIFY(panel->loading());
        delete panel;
        // The result comes after the panel has been deleted, which is the order under test. Giving
        // it earlier would let the load finish normally.
        gate->addResult(true);
        gate->finish();
        // Lets the resumed coroutine run in the event loop. There is nothing to compare: touching
        // the deleted panel would show up as a crash.
        QTest::qWait(50);
    }

    // --- Members -------------------------------------------------------------------------------

    void members_data()
    {
        QTest::addColumn<QList<MessagePtr>>("messages");
        QTest::addColumn<std::optional<QString>>("own");
        QTest::addColumn<QStringList>("members");
        // Builds a message of which only the sender and the retraction matter for the member list.
        auto from = [](const char *jid, bool retracted = false) {
            return msg([=](ChatMessage &m) {
                m.fromJid = QString::fromUtf8(jid);
                m.isRetracted = retracted;
            });
        };
        const std::optional<QString> me = QStringLiteral("me@x.test/desk");
        // The part after the slash names a device, not an account. Both of Bob's senders become
        // one entry, and the user's own "/desk" is dropped in the same way.
        QTest::newRow("two resources, one account")
            << QList<MessagePtr> {from("bob@x.test/a"), from("bob@x.test/b")} << me
            << QStringList {"bob@x.test", "me@x.test"};
        // A retracted message does not make its sender a member, so ann, who has no other message,
        // is missing from the list.
        QTest::newRow("only message retracted")
            << QList<MessagePtr> {from("ann@x.test", true), from("bob@x.test")} << me
            << QStringList {"bob@x.test", "me@x.test"};
        // The result is sorted, not in order of appearance, and without an own address no entry is
        // added for the user.
        QTest::newRow("no own jid")
            << QList<MessagePtr> {from("zed@x.test"), from("amy@x.test")}
            << std::optional<QString>() << QStringList {"amy@x.test", "zed@x.test"};
        // The user is listed even when no message has been loaded.
        QTest::newRow("empty window") << QList<MessagePtr> {} << me << QStringList {"me@x.test"};
        // Sorting goes by character code, where Z (90) comes before a (97), so Zoe precedes alice.
        // The message with an empty sender adds no blank entry.
        QTest::newRow("capitals first")
            << QList<MessagePtr> {from("alice@x.test"), from("Zoe@x.test"), from("")} << me
            << QStringList {"Zoe@x.test", "alice@x.test", "me@x.test"};
    }
    void members()
    {
        QFETCH(QList<MessagePtr>, messages);
        QFETCH(std::optional<QString>, own);
        QTEST(groupMemberJids(messages, own), "members");
    }

    void subtitle_data()
    {
        QTest::addColumn<std::optional<QString>>("subject");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("none") << std::optional<QString>() << "12 msgs";
        // A subject of blanks is treated like a missing one, so no separator is left standing in
        // front of the count.
        QTest::newRow("blanks") << std::optional<QString>(QStringLiteral("   ")) << "12 msgs";
        // The subject is trimmed before it is joined, which gives a single blank on each side of
        // the dot.
        QTest::newRow("trailing blank")
            << std::optional<QString>(QStringLiteral(" Plans ")) << "Plans · 12 msgs";
    }
    void subtitle()
    {
        QFETCH(std::optional<QString>, subject);
        QTEST(groupChatSubtitle(QStringLiteral("12 msgs"), subject), "subtitle");
    }

    // The sheet lists the window's members with the user marked, and Esc closes it.
    void membersSheet()
    {
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        QVERIFY(fx.open(ChatSeed::group()));
        QWidget window;
        window.resize(800, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A QPointer turns null when its widget is deleted, so the test can watch for the sheet's
        // end without holding a dangling pointer.
        QPointer<QWidget> layer = showUlvoGroupMembersSheet(
            &window, fx.state().activeMessages, fx.state().ownJid, QStringLiteral("Team"));
        QVERIFY(layer);
        const QStringList members = groupMemberJids(fx.state().activeMessages, fx.state().ownJid);
        QVERIFY(members.contains(ChatSeed::own()));
        QVERIFY(members.contains(ChatSeed::alice()));
        QTest::keyClick(layer, Qt::Key_Escape);
        // The layer may go some time after the key press, so its deletion is waited for rather
        // than checked at once.
        QVERIFY(QTest::qWaitFor([&] { return layer.isNull(); }, 5000));
    }

    // A downward drag on the sheet closes it once it went a quarter of the way; a short one
    // lets the sheet settle back; an upward one moves nothing.
    void membersSheetDrag_data()
    {
        QTest::addColumn<int>("dy");
        QTest::addColumn<bool>("closes");
        QTest::newRow("down, far") << 160 << true;
        QTest::newRow("down, short") << 20 << false;
        // An upward drag is longer than the short downward one, to show that direction counts and
        // not just distance.
        QTest::newRow("up") << -120 << false;
    }
    void membersSheetDrag()
    {
        QFETCH(int, dy);
        QFETCH(bool, closes);
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        QVERIFY(fx.open(ChatSeed::group()));
        QWidget window;
        window.resize(800, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QPointer<QWidget> layer = showUlvoGroupMembersSheet(
            &window, fx.state().activeMessages, fx.state().ownJid, QStringLiteral("Team"));
        QVERIFY(layer);
        // Relies on the sheet being the layer's first direct child. value(0) gives null on an
        // empty list where indexing would assert, so the next line can report it.
        QWidget *sheet = layer->findChildren<QWidget *>(Qt::FindDirectChildrenOnly).value(0);
        QVERIFY(sheet);
        // The resting place is the reference for both checks below: how far the sheet follows the
        // drag and where it returns to.
        const QRect rest = sheet->geometry();
        // A point in the middle of the sheet, 10 px below its top edge. Geometry is relative to
        // the parent, so this is already in the layer's coordinates, and the events are sent to
        // the layer.
        const QPoint from = rest.topLeft() + QPoint(rest.width() / 2, 10);
        QTest::mousePress(layer, Qt::LeftButton, {}, from);
        // Built by hand so that it states the held left button, as a drag does; the button that
        // caused the event is NoButton for a move. sendEvent delivers it at once, so the position
        // can be checked on the next line.
        QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(0, dy)),
                         layer->mapToGlobal(QPointF(from + QPoint(0, dy))), Qt::NoButton,
                         Qt::LeftButton, {});
        QCoreApplication::sendEvent(layer, &move);
        // For 160 the sheet has to stand 160 px lower, while for -120 the maximum gives 0 and it
        // stays where it was.
        QCOMPARE(sheet->y(), rest.y() + std::max(0, dy)); // it follows the finger down only
        QTest::mouseRelease(layer, Qt::LeftButton, {}, from + QPoint(0, dy));
        if (closes) {
            QVERIFY(QTest::qWaitFor([&] { return layer.isNull(); }, 5000));
        } else {
            // Gives the event loop time to carry out a wrong close or the way back, before the
            // test checks that the layer still exists and the sheet is exactly where it started.
            QTest::qWait(20);
            QVERIFY(layer);
            QCOMPARE(sheet->geometry(), rest);
        }
    }
};

// Creates the application object that widgets need and runs the slots. The class is declared in
// this source file, so its moc output has to be included after it.
QTEST_MAIN(TestChatExtras)
#include "tst_chat_extras.moc"
