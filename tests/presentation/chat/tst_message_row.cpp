/*
 * Qt Test cases for a chat message row: its geometry, delivery marks, retry and two-step delete,
 * pinned action strip, clamped long bodies, the long-text reader and the marks drawn for direction
 * controls. A test typically builds a message with rowMessage, turns it into inputs with
 * inputsFor, hands those to a RowHost and reads rectangles or state back from the real widget.
 * Cases that send mouse input show the host window and wait for its exposure first. Pure helpers
 * such as stripDyForOpen and readerPieces are also called directly with tables of values.
 */
#include "domain/text_bounds.h"
#include "presentation/chat/media/ulvo_file_attachment.h"
#include "presentation/chat/rows/message_row_model.h"
#include "presentation/chat/rows/message_text_tokens.h"
#include "presentation/chat/rows/ulvo_message_body.h"
#include "presentation/chat/rows/ulvo_message_row.h"
#include "presentation/chat/rows/ulvo_hover_actions.h"
#include "presentation/chat/rows/ulvo_text_reader.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/motion.h"
#include "presentation/widgets/ulvo_alert_dialog.h"
#include "presentation/widgets/ulvo_modal.h"
#include "row_test_support.h"

#include <QClipboard>
#include <QSignalSpy>
#include <QTextBoundaryFinder>
#include <QScrollBar>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

// Qt Test runs the private slots in declaration order. A slot ending in _data fills a table, and
// the slot of the same name then runs once per row, reading the columns by name with QFETCH, so a
// column's name and type must match in both.
class TstMessageRow : public QObject {
    Q_OBJECT
private slots:
    // Runs once, before the other slots. Both settings are global to the process: later cases
    // compare English strings such as "Click again to delete", and many read state straight after
    // a click without waiting.
    void initTestCase()
    {
        Motion::setReducedSetting(true);
        AppLocalizations::setCurrent(lookupAppLocalizations(QStringLiteral("en")));
    }

    // Margins and paddings by group position and window width, measured on the widget.
    void geometry_data()
    {
        // Rows come in pairs around 768 px, the width at which the right-hand reserve changes from
        // 0 to 48 and the top spacing changes too. The spacing moves in opposite directions: a
        // group start goes from 12 to 16, a grouped row from 2 to 1.
        QTest::addColumn<bool>("outgoing");
        QTest::addColumn<bool>("groupStart");
        QTest::addColumn<bool>("grouped");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("contentTop"); // group margin + top padding
        QTest::addColumn<int>("reserve");
        QTest::newRow("start 768") << false << true << false << 768 << 16 << 48;
        QTest::newRow("start 767") << false << true << false << 767 << 12 << 0;
        QTest::newRow("grouped 768") << false << false << true << 768 << 1 << 48;
        QTest::newRow("grouped 767") << false << false << true << 767 << 2 << 0;
        QTest::newRow("own start 768") << true << true << false << 768 << 16 << 48;
        QTest::newRow("own grouped 767") << true << false << true << 767 << 2 << 0;
    }
    void geometry()
    {
        QFETCH(bool, outgoing);
        QFETCH(bool, groupStart);
        QFETCH(bool, grouped);
        QFETCH(int, width);
        QFETCH(int, contentTop);
        QFETCH(int, reserve);
        // The context is declared before the host, which keeps a pointer to it. Locals are
        // destroyed in reverse order, so the context outlives the row.
        UlvoMessageRowContext ctx;
        RowHost host(&ctx, width);
        // Nine w's, a blank, then a run of 190 w's: the text is far wider than a line, and the
        // long run can only fill it by breaking inside the word.
        auto in = inputsFor(rowMessage(outgoing, QString(200, u'w').replace(9, 1, u' ')));
        in.groupStart = groupStart;
        in.grouped = grouped;
        host.set(in);
        const UlvoMessageRow *row = host.row;
        QCOMPARE(row->lineRect().top(), 0.0);
        // The avatar's place is fixed for grouped rows as well. For "start 768" it is 16 + 2 = 18,
        // so the avatar spans 18 to 54.
        QCOMPARE(row->avatarRect(), QRectF(0, contentTop + 2, 36, 36));
        // An own bubble that starts its group sits 2 px lower.
        const int bubbleTop = contentTop + ((outgoing && !grouped) ? 2 : 0);
        QCOMPARE(row->bubbleRect().top(), qreal(bubbleTop));
        // The left edge is 48 for own messages too: both directions start in the same column, just
        // right of the 36 px avatar and a 12 px gap.
        QCOMPARE(row->bubbleRect().left(), 48.0);
        // The bubble padding: 10 at the sides, 6 above (4 when grouped).
        QCOMPARE(row->contentRect().top() - row->bubbleRect().top(), grouped ? 4.0 : 6.0);
        QCOMPARE(row->contentRect().left() - row->bubbleRect().left(), 10.0);
        // At 768 this leaves 768 - 48 - 48 = 672, and 0.82 of it is 551.04 for an own message; at
        // 767 it leaves 719, or 589.58. These all exceed 540, so in this table the fixed cap
        // decides: 520 of text plus 10 of padding on both sides.
        const qreal available = width - 48 - reserve;
        const qreal limit = outgoing ? 0.82 * available : available;
        QVERIFY(row->bubbleRect().width() <= std::min(limit, 540.0) + 0.01);
        // Long text fills the text limit of 520 (or what the window leaves).
        QVERIFY(row->bubbleRect().width() >= std::min(limit, 540.0) - 24);
        // The line ends 2 px below the bubble (or the avatar), and the row with it.
        QCOMPARE(row->height(), int(std::ceil(row->lineRect().bottom())));
        QCOMPARE(row->lineRect().bottom(),
                 std::max(row->bubbleRect().bottom(), row->avatarRect().bottom()) + 2);
    }

    // Counterpart of the upper bound in geometry: with 1280 px on offer, a bubble that simply took
    // its maximum width would be near 540.
    void shortTextShrinksToItsWidth()
    {
        UlvoMessageRowContext ctx;
        RowHost host(&ctx, 1280);
        host.set(inputsFor(rowMessage(false, QStringLiteral("ok"))));
        // Header ("Bob", 8 px, time) decides the width of a one-word message.
        QVERIFY(host.row->bubbleRect().width() < 120);
    }

    // Queued and sent share one mark. The incoming row reuses status 3, which means Retry on an
    // own message, to show that direction is decided before status.
    void deliveryMarks_data()
    {
        QTest::addColumn<bool>("outgoing");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("mark");
        QTest::newRow("queued") << true << 0 << int(DeliveryMark::Check);
        QTest::newRow("sent") << true << 1 << int(DeliveryMark::Check);
        QTest::newRow("displayed") << true << 2 << int(DeliveryMark::DoubleCheck);
        QTest::newRow("failed") << true << 3 << int(DeliveryMark::Retry);
        QTest::newRow("incoming") << false << 3 << int(DeliveryMark::None);
    }
    void deliveryMarks()
    {
        QFETCH(bool, outgoing);
        QFETCH(int, status);
        QFETCH(int, mark);
        ChatMessage m = rowMessage(outgoing, QStringLiteral("hi"));
        m.deliveryStatus = status;
        // The mapping is checked alone first, then through the widget: the retry area is non-empty
        // only when the mark is Retry, so no other status leaves a clickable spot.
        QCOMPARE(int(deliveryMarkFor(m)), mark);
        UlvoMessageRowContext ctx;
        RowHost host(&ctx, 1280);
        host.set(inputsFor(m));
        QCOMPARE(host.row->retryRect().isEmpty(), mark != int(DeliveryMark::Retry));
    }

    void retryClickCallsOnRetry()
    {
        UlvoMessageRowContext ctx;
        RowHost host(&ctx, 1280);
        ChatMessage m = rowMessage(true, QStringLiteral("lost"));
        m.deliveryStatus = 3;
        auto in = inputsFor(m);
        int retries = 0;
        in.onRetry = [&] { ++retries; };
        host.set(in);
        host.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(host.window.get()));
        // retryRect is in the row's own coordinates, so the click goes to the row itself.
        const QPoint retry = host.row->retryRect().center().toPoint();
        QTest::mouseClick(host.row, Qt::LeftButton, {}, retry);
        QCOMPARE(retries, 1);
        // A click elsewhere on the row does not retry.
        QTest::mouseClick(host.row, Qt::LeftButton, {},
                          host.row->bubbleRect().bottomRight().toPoint() - QPoint(4, 4));
        QCOMPARE(retries, 1);
    }

    // Delete arms on the first press and deletes on the second; leaving the row disarms.
    void twoStepDelete()
    {
        UlvoMessageRowContext ctx;
        RowHost host(&ctx, 1280);
        auto in = inputsFor(rowMessage(true, QStringLiteral("to go")));
        int deletes = 0;
        in.onDelete = [&] { ++deletes; };
        host.set(in);
        host.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(host.window.get()));
        // The strip appears on hover, so the pointer has to enter the row before inlineStrip is
        // asked for.
        QTest::mouseMove(host.row, host.row->bubbleRect().center().toPoint());
        QTRY_VERIFY(host.row->hovered());
        UlvoHoverActions *strip = host.row->inlineStrip();
        QVERIFY(strip && strip->isVisible());
        // The button's rectangle is relative to the strip, not the row. The same point serves for
        // all three presses, so Delete has to stay in place when its icon and tooltip change on
        // arming.
        const QPoint del = strip->buttonRect(UlvoHoverActions::Action::Delete).center().toPoint();
        QTest::mouseClick(strip, Qt::LeftButton, {}, del);
        QVERIFY(host.row->deleteArmed());
        QVERIFY(strip->dangerLook(UlvoHoverActions::Action::Delete));
        QCOMPARE(strip->iconOf(UlvoHoverActions::Action::Delete), QStringLiteral("x"));
        QCOMPARE(strip->tooltipOf(UlvoHoverActions::Action::Delete),
                 QStringLiteral("Click again to delete"));
        QCOMPARE(deletes, 0);
        QTest::mouseClick(strip, Qt::LeftButton, {}, del);
        QCOMPARE(deletes, 1);
        // Deleting also disarms. Without that, the next press in this test would delete again
        // instead of arming.
        QVERIFY(!host.row->deleteArmed());

        // Armed, then the mouse leaves the row: disarmed, and the next press only arms again.
        QTest::mouseClick(strip, Qt::LeftButton, {}, del);
        QVERIFY(host.row->deleteArmed());
        // The event is sent directly and handled before sendEvent returns, so the result doesn't
        // depend on where the real pointer is.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(host.row, &leave);
        QVERIFY(!host.row->deleteArmed());
        QCOMPARE(deletes, 1);
    }

    // The newest row's pinned strip opens raised so that its bottom stays 8 px above the list.
    void pinnedStripOfNewestRow()
    {
        UlvoMessageRowContext ctx;
        RowHost host(&ctx, 1280, 600);
        // A plain widget stands in for the list. It ends at 500 inside a 600 px window, and once
        // the row is its child, rowTop and the list's bottom edge share one coordinate system.
        auto list = new QWidget(host.window.get());
        list->setGeometry(0, 0, 1280, 500);
        host.row->setParent(list);
        auto in = inputsFor(rowMessage(false, QStringLiteral("newest")));
        in.isNewest = true;
        host.row->setInputs(in);
        // The row reaches below the list's bottom edge, as the newest row does while the list
        // rests a little above the bottom.
        const int h = host.row->heightForWidth(1280);
        const int rowTop = 460;
        host.row->setGeometry(0, rowTop, 1280, h);
        host.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(host.window.get()));
        host.row->toggleActions();
        QVERIFY(host.row->actionsOpen());
        UlvoHoverActions *pinned = host.row->pinnedStrip();
        QVERIFY(pinned);
        // At the usual offset of 4 the strip would end at 460 + 4 + 52 = 516, which is 24 past the
        // limit of 492. The offset is lowered by that much: 4 - 24 = -20.
        QCOMPARE(host.row->stripDy(), -20.0);
        // The strip, taken as 52 px high, ends 8 px above the list's bottom edge.
        QCOMPARE(rowTop + host.row->stripDy() + 52, 500.0 - 8);
        QVERIFY(pinned->config().large);
        // A press outside the row closes it.
        QTest::mouseClick(host.window.get(), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!host.row->actionsOpen());
        // Closing returns the offset to its resting value of 4, so the raise lasts only while the
        // strip is open.
        QCOMPARE(host.row->stripDy(), 4.0);
    }

    void stripDyTable_data()
    {
        QTest::addColumn<bool>("newest");
        QTest::addColumn<bool>("laidOut");
        QTest::addColumn<qreal>("rowTop");
        QTest::addColumn<qreal>("bottom");
        QTest::addColumn<qreal>("dy");
        // A row that isn't the newest keeps 4 even when it lies far below the bottom edge: only
        // the newest row is raised.
        QTest::newRow("not newest") << false << true << 900.0 << 500.0 << 4.0;
        // Before layout there is no usable position, so a fixed raise of -24 applies and rowTop is
        // ignored.
        QTest::newRow("not laid out") << true << false << 0.0 << 500.0 << -24.0;
        QTest::newRow("room below") << true << true << 100.0 << 500.0 << 4.0;
        // The limit is inclusive: 436 + 4 + 52 = 492 = 500 - 8, so nothing moves. Ten pixels
        // lower, at 446, the strip overshoots by 10 and the offset becomes 4 - 10 = -6.
        QTest::newRow("exactly fits") << true << true << 436.0 << 500.0 << 4.0;
        QTest::newRow("overflow 10") << true << true << 446.0 << 500.0 << -6.0;
    }
    void stripDyTable()
    {
        QFETCH(bool, newest);
        QFETCH(bool, laidOut);
        QFETCH(qreal, rowTop);
        QFETCH(qreal, bottom);
        QFETCH(qreal, dy);
        QCOMPARE(stripDyForOpen(newest, laidOut, rowTop, bottom), dy);
    }

    // A long body from a peer is drawn clamped, in a bubble that stays within the list, with a
    // "Show more" line; the message keeps its whole text.
    void longBodiesAreClamped_data()
    {
        // Length and line count both matter: 2,000 short lines are only 10,000 characters but far
        // too tall. The last two rows, 1,200 characters and 16 lines, must still be shown whole.
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("clamped");
        QTest::newRow("200,000 in words")
            << QStringLiteral("lorem ipsum dolor sit amet ").repeated(7500).left(200000) << true;
        QTest::newRow("200,000 without a blank") << QString(200000, u'x') << true;
        QTest::newRow("2,000 short lines") << QStringLiteral("line\n").repeated(2000) << true;
        QTest::newRow("1,200 characters") << QString(1200, u'y') << false;
        QTest::newRow("16 short lines")
            << QStringLiteral("line\n").repeated(15) + QStringLiteral("end") << false;
    }
    void longBodiesAreClamped()
    {
        QFETCH(QString, body);
        QFETCH(bool, clamped);
        UlvoMessageRowContext ctx;
        RowHost host(&ctx, 1000, 800);
        host.set(inputsFor(rowMessage(false, body)));
        const auto *b = host.row->findChild<UlvoMessageBody *>();
        QVERIFY(b);
        QCOMPARE(host.row->inputs().message->body, body);
        // fullText is set only for a clamped body, so its presence tells the two states apart and
        // it may be dereferenced only after the early return below.
        QCOMPARE(b->inputs().fullText.has_value(), clamped);
        QCOMPARE(b->showMoreRect().isEmpty(), !clamped);
        if (!clamped) {
            QCOMPARE(b->inputs().text, body);
            return;
        }
        QCOMPARE(*b->inputs().fullText, body);
        // The clamped text may be one character longer than the limit, and that last character is
        // dropped before the prefix check because it need not come from the body.
        QVERIFY(b->inputs().text.size() <= kClampedChars + 1);
        QVERIFY(body.startsWith(b->inputs().text.chopped(1)));
        // Within the list: well under the window's height, the "Show more" line inside the body.
        const int h = host.row->fullHeightForWidth(1000);
        QVERIFY2(h < 560, qPrintable(QString::number(h)));
        host.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(host.window.get()));
        QVERIFY(b->showMoreRect().bottom() <= b->height() + 0.5);
        QVERIFY(b->geometry().bottom() <= host.row->height());
    }

    // The reader lays a long body out piece by piece: every cut falls between two graphemes,
    // never inside an emoji, a flag or a joined sequence (a lone surrogate draws as a box).
    void readerCutsBetweenGraphemes_data()
    {
        // The first three rows place a sequence over offset 1000. After 999 letters an emoji's two
        // code units sit at 999 and 1000; after 998 a flag's four units cover 998 to 1001; after
        // 995 the joined family's eight cover 995 to 1002.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("oneCluster"); // a single cluster longer than a piece
        const QString a = QString(999, QLatin1Char('a'));
        const QString b = QString(600, QLatin1Char('b'));
        QTest::newRow("emoji across the cut") << a + QStringLiteral("😀") + b << false;
        QTest::newRow("flag across the cut")
            << QString(998, QLatin1Char('a')) + QStringLiteral("🇺🇦") + b << false;
        QTest::newRow("joined family across the cut")
            << QString(995, QLatin1Char('a')) + QStringLiteral("👨‍👩‍👧") + b << false;
        QTest::newRow("only emoji") << QStringLiteral("😀").repeated(1500) << false;
        // An "e" with 1,500 accents is one grapheme of 1,501 code units, so a piece that ends
        // inside it can't end on a boundary. The flag turns off only that check; surrogate pairs
        // must still stay whole.
        QTest::newRow("an accent stack longer than a piece")
            << QStringLiteral("e") + QString(1500, QChar(0x0301)) + QStringLiteral("😀") << true;
    }
    void readerCutsBetweenGraphemes()
    {
        QFETCH(QString, text);
        QFETCH(bool, oneCluster);
        const QList<ReaderPiece> pieces = readerPieces(text, UlvoTextReaderView::kPieceChars);
        QVERIFY(pieces.size() > 1);
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
        qsizetype at = 0;
        for (const ReaderPiece &p : pieces) {
            // Starting where the previous piece ended, being non-empty, and finishing at
            // text.size() together prove that the pieces cover the text with no gap, overlap or
            // endless loop.
            QCOMPARE(p.start, at);
            QVERIFY(p.end > p.start);
            QVERIFY2(!text[p.end - 1].isHighSurrogate(), "a surrogate pair split");
            graphemes.setPosition(p.end);
            if (!oneCluster)
                QVERIFY2(graphemes.isAtBoundary(), qPrintable(QString::number(p.end)));
            at = p.end;
        }
        QCOMPARE(at, text.size());
    }

    // "Show more" opens the reader: all of the text, and a copy of it exactly as received.
    void showMoreOpensTheReader()
    {
        // The body is over 200,000 characters, so it is clamped and needs several pieces. It holds
        // no line break of its own, which lets the test strip line breaks from the shown text, and
        // it repeats a right-to-left override to tell shown text from copied text.
        const QString body = QStringLiteral("Lorem ipsum dolor sit amet. Consectetur adipiscing "
                                            "elit\u202E, sed do eiusmod. ")
                                 .repeated(2800);
        UlvoMessageRowContext ctx;
        RowHost host(&ctx, 1000, 800);
        host.set(inputsFor(rowMessage(false, body)));
        host.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(host.window.get()));
        auto *b = host.row->findChild<UlvoMessageBody *>();
        QVERIFY(b);
        QTest::mouseClick(b, Qt::LeftButton, {}, b->showMoreRect().center().toPoint());
        UlvoModalOverlay *overlay = UlvoModalOverlay::openIn(host.window.get());
        QVERIFY(overlay);
        auto *view = overlay->findChild<UlvoTextReaderView *>();
        QVERIFY(view);
        // The reader fills over several turns of the event loop, so the test polls; reading the
        // text earlier could see only the first pieces.
        QTRY_VERIFY(view->filled());
        QVERIFY(view->pieceCount() > 1);
        // Pieces are joined by paragraph breaks only; the direction controls show as marks.
        QString shown = view->toPlainText();
        shown.remove(u'\n');
        QCOMPARE(shown, inertBidiText(body));
        // Appending pieces must not carry the reader along: the cursor and the scroll bar both
        // stay at the start.
        QCOMPARE(view->textCursor().position(), 0);
        QCOMPARE(view->verticalScrollBar()->value(), 0);
        auto *dialog = overlay->findChild<UlvoAlertDialog *>();
        QVERIFY(dialog);
        // The button is found by its localized label, so the lookup uses the same string source as
        // the dialog.
        UlvoDialogButton *copy = dialog->button(AppLocalizations::of().readerCopy());
        QVERIFY(copy);
        copy->click();
        // The clipboard gets the raw body, override characters included, not the marked text on
        // screen.
        QCOMPARE(QApplication::clipboard()->text(), body);
        QTRY_VERIFY(!UlvoModalOverlay::openIn(host.window.get()));
    }

    // A peer's direction controls are drawn as marks in the body and the file name; the message
    // keeps them.
    void directionControlsInTheBodyAreMarks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // One control character becomes a bracketed name, so the drawn text is longer than the
        // message: U+202E turns into the five characters [RLO]. Real Arabic letters, in the last
        // row, pass through unchanged.
        QTest::newRow("override") << QStringLiteral("abcd\u202Etxt.exe")
                                  << QStringLiteral("abcd[RLO]txt.exe");
        QTest::newRow("isolate") << QStringLiteral("a\u2066b\u2069c")
                                 << QStringLiteral("a[LRI]b[PDI]c");
        QTest::newRow("Arabic letter mark first")
            << QStringLiteral("\u061Chello.txt") << QStringLiteral("[ALM]hello.txt");
        QTest::newRow("right-to-left mark first")
            << QStringLiteral("\u200Fhello.txt") << QStringLiteral("[RLM]hello.txt");
        QTest::newRow("Arabic stays") << QStringLiteral("\u0645\u0631\u062D\u0628\u0627")
                                      << QStringLiteral("\u0645\u0631\u062D\u0628\u0627");
    }
    void directionControlsInTheBodyAreMarks()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        UlvoMessageRowContext ctx;
        RowHost host(&ctx, 1000, 800);
        host.set(inputsFor(rowMessage(false, text)));
        const auto *b = host.row->findChild<UlvoMessageBody *>();
        QVERIFY(b);
        // The layout splits the body into tokens; joining their text gives what is drawn, to
        // compare with the untouched message body.
        QString drawn;
        for (const BodyToken &t : b->textLayout().tokens())
            drawn += t.text;
        QCOMPARE(drawn, shown);
        QCOMPARE(host.row->inputs().message->body, text);

        ChatMessage file = rowMessage(false, QString(), QStringLiteral("f1"));
        // The test text becomes the last segment of the URL, and the chip is expected to show it
        // as the file name with the same marks as the body.
        file.attachmentUrl = QStringLiteral("https://files.example.org/x/") + text;
        file.attachmentMime = QStringLiteral("application/octet-stream");
        RowHost fileHost(&ctx, 1000, 800);
        fileHost.set(inputsFor(file));
        const auto *chip = fileHost.row->findChild<UlvoFileAttachmentChip *>();
        QVERIFY(chip);
        QCOMPARE(chip->shownName(), shown);
    }
};

// The macro supplies main and the application object. Because the Q_OBJECT class is defined in a
// .cpp, its generated moc code has to be included after it, or the test won't link.
QTEST_MAIN(TstMessageRow)
#include "tst_message_row.moc"
