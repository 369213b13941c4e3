/*
 * Drives one command palette at a time without a shell, feeding it sessions and callbacks made by
 * inputs() and reading back its model, selection and geometry. The search delay runs on a
 * ManualScheduler that a test advances itself, and search answers come from PendingBodySearches,
 * so a test decides in which order typing, searching, answering and clearing happen. An answer
 * reaches the palette through a resumed coroutine, so tests poll for hits that must come and wait
 * a few milliseconds where none may. The layout test instead shows the palette as a real window,
 * because it checks visibility, focus and scrolling.
 */
#include "manual_scheduler.h"
#include "presentation/command/ulvo_command_palette.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_inputs.h"

#include <QCoroFuture>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPromise>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include <memory>

using namespace morvex;
using namespace morvex::test;

namespace {

const QString kPaletteOwn = QStringLiteral("me@x.test");

// A body search the test answers by hand.
struct PendingBodySearches {
    // The promise is shared between this list and the suspended coroutine, so it lives until both
    // have let go of it.
    struct Call {
        QString text;
        std::shared_ptr<QPromise<QSet<QString>>> promise;
    };
    QList<Call> calls;

    // The returned function captures this, so the struct has to be declared before the palette
    // that keeps the function, as the tests do.
    CmdkBodySearch fn()
    {
        return [this](QString text) -> QCoro::Task<QSet<QString>> {
            auto promise = std::make_shared<QPromise<QSet<QString>>>();
            promise->start();
            // A QCoro::Task runs eagerly up to its first suspension, so the call is listed by the
            // time the palette's call returns, and calls.size() counts searches started, answered
            // or not.
            calls.append({text, promise});
            co_return co_await promise->future();
        };
    }
    // i counts searches in the order they were started. The result has to be added before
    // finish(), since a finished promise takes no more results.
    void answer(int i, const QSet<QString> &hits)
    {
        calls[i].promise->addResult(hits);
        calls[i].promise->finish();
    }
};

// The jid is repeated in the last message, so the detail line of a row tells which session it came
// from.
ChatSession paletteConv(const QString &jid, qint64 unread = 0)
{
    ChatSession s;
    s.remoteJid = jid;
    s.unreadCount = unread;
    s.lastMessage = QStringLiteral("hello from ") + jid;
    return s;
}

// With a null search no body search is set at all. The activated and closed pointers may be null
// too; otherwise the callbacks write through them for as long as the palette can call back.
UlvoCommandPaletteInputs inputs(QList<ChatSession> sessions, PendingBodySearches *search,
                                QList<QString> *activated = nullptr, int *closed = nullptr)
{
    UlvoCommandPaletteInputs in;
    in.sessions = std::move(sessions);
    in.ownJid = kPaletteOwn;
    in.inMessagesView = true;
    if (search)
        in.bodySearch = search->fn();
    in.onActivate = [activated](const CmdkItem &it) {
        if (activated)
            activated->append(it.id);
    };
    in.onClose = [closed] {
        if (closed)
            ++*closed;
    };
    return in;
}

// Calls the palette's handler directly, so neither focus nor a shown window is needed. The result
// tells whether the palette took the key; false leaves it to the text field.
bool key(UlvoCommandPalette &palette, int k)
{
    QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
    return palette.handleKey(&e);
}

} // namespace

class TstCommandPalette : public QObject {
    Q_OBJECT
private slots:
    // The rows are compared with English texts such as "Saved messages", so the language is fixed
    // before the first palette is built.
    void initTestCase() { AppLocalizations::setCurrent(*new AppLocalizationsEn); }

    // Two changes within 80 ms run one body search, for the later text; its hits then match.
    void bodySearchDebounce()
    {
        ManualScheduler clock;
        PendingBodySearches search;
        UlvoCommandPalette palette(
            inputs({paletteConv(kPaletteOwn), paletteConv("ann@x.test"), paletteConv("bob@x.test")},
                   &search),
            &clock);
        palette.field()->setText("zeb");
        clock.advance(50);
        palette.field()->setText("@Zebra");
        // The change at 50 ms restarts the delay, so the search is due at 50 + 80 = 130 ms. At 50
        // + 79 = 129 nothing may have run, although the first text alone would have been due at
        // 80; one more millisecond starts the search.
        clock.advance(79);
        QCOMPARE(search.calls.size(), 0);
        clock.advance(1);
        QCOMPARE(search.calls.size(), 1);
        // The search gets the text without its leading "@" and in lower case.
        QCOMPARE(search.calls[0].text, "zebra");
        search.answer(0, {"bob@x.test"});
        QTRY_COMPARE(palette.bodyHits(), QSet<QString> {"bob@x.test"});
        // No session has "zebra" in its jid or last message, so it is the body hit alone that
        // brings this row in.
        QCOMPARE(palette.model().flat().size(), 1);
        QCOMPARE(palette.model().flat()[0].id, "c:bob@x.test");
    }

    // Clearing the query empties the hits at once and drops the search in flight; an older
    // answer that arrives after a newer scheduling is not applied.
    void clearingAndStaleAnswers()
    {
        ManualScheduler clock;
        PendingBodySearches search;
        UlvoCommandPalette palette(
            inputs({paletteConv("ann@x.test"), paletteConv("bob@x.test")}, &search), &clock);
        palette.field()->setText("q");
        clock.advance(80);
        search.answer(0, {"ann@x.test"});
        QTRY_VERIFY(!palette.bodyHits().isEmpty());

        palette.field()->setText("qu");
        clock.advance(80);
        QCOMPARE(search.calls.size(), 2);
        // The search for "qu" is still unanswered here, so its answer comes in after the query is
        // gone.
        palette.field()->clear();
        QVERIFY(palette.bodyHits().isEmpty());
        search.answer(1, {"bob@x.test"});
        // Lets the event loop resume the waiting coroutine; without this a wrongly applied answer
        // could go unnoticed.
        QTest::qWait(10);
        QVERIFY(palette.bodyHits().isEmpty());
        QVERIFY(palette.model().isDefault);

        palette.field()->setText("a");
        clock.advance(80);
        palette.field()->setText("ab");
        clock.advance(80);
        // Indexes run on through the whole test: 0 was "q", 1 "qu", 2 is "a" and 3 "ab". Answering
        // 2 before 3 delivers the outdated result first.
        QCOMPARE(search.calls.size(), 4);
        search.answer(2, {"ann@x.test"});
        QTest::qWait(10);
        QVERIFY(palette.bodyHits().isEmpty());
        search.answer(3, {"bob@x.test"});
        QTRY_COMPARE(palette.bodyHits(), QSet<QString> {"bob@x.test"});
    }

    void selection()
    {
        ManualScheduler clock;
        QList<QString> activated;
        int closed = 0;
        QList<ChatSession> sessions = {paletteConv(kPaletteOwn), paletteConv("ann@x.test"),
                                       paletteConv("bob@x.test")};
        UlvoCommandPalette palette(inputs(sessions, nullptr, &activated, &closed), &clock);
        const int n = int(palette.model().flat().size());
        // Three chats alone would not make five rows, so the start page lists other rows as well.
        // The moves below need several rows even after one chat is removed.
        QVERIFY(n >= 5);
        // The palette takes Up on the first row as well, although the selection cannot move.
        QVERIFY(key(palette, Qt::Key_Up));
        QCOMPARE(palette.selected(), 0);
        // From row 0 it takes n - 1 presses to reach the last row, so n + 3 presses leave four
        // that must neither wrap round nor run past the end.
        for (int i = 0; i < n + 3; ++i)
            key(palette, Qt::Key_Down);
        QCOMPARE(palette.selected(), n - 1);

        // The list gets shorter: the last row is highlighted and Enter runs it.
        sessions.removeLast();
        UlvoCommandPaletteInputs in = inputs(sessions, nullptr, &activated, &closed);
        palette.setInputs(in);
        const QList<CmdkItem> flat = palette.model().flat();
        QCOMPARE(palette.selected(), int(flat.size()) - 1);
        QVERIFY(key(palette, Qt::Key_Enter));
        // The whole list is compared, so a second activation from one key press would fail too.
        QCOMPARE(activated, QList<QString> {flat.last().id});

        // Hover selects without following; the next arrow moves from there and follows again.
        palette.hoverRow(1);
        QCOMPARE(palette.selected(), 1);
        QVERIFY(!palette.followSelection());
        key(palette, Qt::Key_Down);
        QCOMPARE(palette.selected(), 2);
        QVERIFY(palette.followSelection());

        // Moving the caret without changing the text puts the selection back on the first row.
        palette.field()->setText("a");
        key(palette, Qt::Key_Down);
        // setText() leaves the caret behind the "a", so going to position 0 is a real move.
        palette.field()->setCursorPosition(0);
        QCOMPARE(palette.selected(), 0);

        // Enter on an empty list does nothing; other keys are the field's.
        palette.field()->setText("nothing-matches-this");
        QVERIFY(palette.model().flat().isEmpty());
        activated.clear();
        key(palette, Qt::Key_Return);
        QVERIFY(activated.isEmpty());
        QVERIFY(!key(palette, Qt::Key_A));
        QVERIFY(key(palette, Qt::Key_Escape));
        // Still one, although Enter ran a row earlier: activating does not call onClose, so this
        // count comes from Escape.
        QCOMPARE(closed, 1);
    }

    // The own chat reads "Saved messages" and shows its last message but no JID; pills only
    // stand on the start page.
    void ownChatAndPills()
    {
        UlvoCommandPalette palette(
            inputs({paletteConv(kPaletteOwn), paletteConv("ann@x.test", 3)}, nullptr));
        const QList<CmdkItem> flat = palette.model().flat();
        // The own chat is passed in first but listed second, behind the chat with three unread
        // messages.
        QCOMPARE(flat[0].id, "c:ann@x.test");
        QVERIFY(flat[0].attention);
        const CmdkItem own = flat[1];
        QCOMPARE(own.title, "Saved messages");
        QCOMPARE(own.subtitle, "");
        QCOMPARE(own.detail, "hello from " + kPaletteOwn);
        QVERIFY(palette.model().isDefault);
        palette.field()->setText("ann");
        QVERIFY(!palette.model().isDefault);
    }

    // In the wide rows top is 12% of the height (0.12 x 900 = 108). In the narrow ones top is 24
    // and maxHeight is the height less 48 (700 - 48 = 652). The width is 560, or the window's
    // width less 32 where that is smaller (400 - 32 = 368).
    void cardFrame_data()
    {
        QTest::addColumn<QSizeF>("window");
        QTest::addColumn<bool>("narrow");
        QTest::addColumn<qreal>("top");
        QTest::addColumn<qreal>("maxHeight");
        QTest::addColumn<qreal>("width");
        QTest::newRow("1000 square") << QSizeF(1000, 1000) << false << 120.0 << 520.0 << 560.0;
        QTest::newRow("short wide") << QSizeF(1280, 500) << false << 60.0 << 360.0 << 560.0;
        QTest::newRow("narrow 700 high") << QSizeF(400, 700) << true << 24.0 << 652.0 << 368.0;
        QTest::newRow("767 wide is narrow") << QSizeF(767, 900) << true << 24.0 << 852.0 << 560.0;
        QTest::newRow("768 wide is wide") << QSizeF(768, 900) << false << 108.0 << 520.0 << 560.0;
    }

    void cardFrame()
    {
        QFETCH(QSizeF, window);
        QFETCH(bool, narrow);
        QFETCH(qreal, top);
        QFETCH(qreal, maxHeight);
        QFETCH(qreal, width);
        const CmdkCardFrame f = cmdkCardFrame(window);
        QCOMPARE(f.narrow, narrow);
        QCOMPARE(f.top, top);
        QCOMPARE(f.maxHeight, maxHeight);
        QCOMPARE(f.width, width);
        // The card is centred: a 400 wide window leaves (400 - 368) / 2 = 16 on each side.
        QCOMPARE(f.left, (window.width() - width) / 2);
    }

    // The view at 767 and 768 wide: close button or "esc" keycap, and the card inside its frame.
    void layoutByWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("narrow");
        QTest::newRow("767") << 767 << true;
        QTest::newRow("768") << 768 << false;
    }

    void layoutByWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, narrow);
        QList<ChatSession> many;
        // Enough chats that the list has to scroll even in the narrow card, which may be 1000 - 48
        // = 952 high.
        for (int i = 0; i < 40; ++i)
            many << paletteConv(QStringLiteral("p%1@x.test").arg(i));
        int closed = 0;
        UlvoCommandPalette palette(inputs(many, nullptr, nullptr, &closed));
        palette.resize(width, 1000);
        palette.show();
        QVERIFY(QTest::qWaitForWindowExposed(&palette));
        QCOMPARE(palette.narrow(), narrow);
        QCOMPARE(palette.closeButton()->isVisible(), narrow);
        QCOMPARE(palette.escKeycap()->isVisible(), !narrow);
        QCOMPARE(palette.searchField()->boxHeight(), narrow ? 44.0 : 34.0);
        const CmdkCardFrame f = cmdkCardFrame(QSizeF(width, 1000));
        QCOMPARE(palette.card()->y(), int(f.top));
        QVERIFY(palette.card()->height() <= int(f.maxHeight));
        QTRY_VERIFY(palette.field()->hasFocus());

        // Down past the visible rows scrolls just far enough to show the highlighted row.
        palette.field()->setText("@");
        QScrollBar *bar = palette.listScroll()->verticalScrollBar();
        QCOMPARE(bar->value(), 0);
        for (int i = 0; i < 30; ++i)
            key(palette, Qt::Key_Down);
        QTRY_VERIFY(bar->value() > 0);
        const QRect row = palette.rowRect(palette.selected());
        // QRect::bottom() is the last pixel row inside the rectangle, hence the + 1. Equality
        // means the highlighted row ends exactly at the lower edge of the viewport, so the list
        // scrolled no further than needed.
        QCOMPARE(row.bottom() + 1, bar->value() + palette.listScroll()->viewport()->height());

        if (narrow) {
            QTest::mouseClick(palette.closeButton(), Qt::LeftButton);
            QCOMPARE(closed, 1);
        }
        // The barrier closes it.
        QTest::mouseClick(&palette, Qt::LeftButton, {}, QPoint(4, 990));
        // The narrow case has already counted one close from its button.
        QCOMPARE(closed, narrow ? 2 : 1);
    }
};

QTEST_MAIN(TstCommandPalette)
#include "tst_command_palette.moc"
