#include "chat_fixture.h"
#include "manual_scheduler.h"
#include "presentation/chat/chrome/ulvo_chat_search_panel.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/widgets/ulvo_icon_button.h"

#include <QCoroFuture>
#include <QLineEdit>
#include <QPromise>
#include <QtTest>

#include <memory>

using namespace morvex;
using namespace morvex::test;

Q_DECLARE_METATYPE(std::optional<ChatSearchSnippet>)

namespace {

// A store search the test answers by hand.
struct PendingSearches {
    struct Call {
        QString jid;
        QString query;
        std::shared_ptr<QPromise<QList<ChatMessage>>> promise;
    };
    QList<Call> calls;

    ChatSearchFn fn()
    {
        return [this](QString jid, QString query) -> QCoro::Task<QList<ChatMessage>> {
            auto promise = std::make_shared<QPromise<QList<ChatMessage>>>();
            promise->start();
            calls.append({jid, query, promise});
            co_return co_await promise->future();
        };
    }
    void answer(int i, const QList<ChatMessage> &hits)
    {
        calls[i].promise->addResult(hits);
        calls[i].promise->finish();
    }
};

ChatMessage hit(const QString &id, const QString &body, bool outgoing = false)
{
    ChatMessage m;
    m.chatJid = QStringLiteral("alice@morvex.test");
    m.localId = id;
    m.body = body;
    m.isOutgoing = outgoing;
    m.fromJid = outgoing ? QStringLiteral("me@morvex.test") : QStringLiteral("alice@morvex.test");
    m.timestamp = QDateTime(QDate(2026, 3, 5), QTime(7, 4)).toMSecsSinceEpoch();
    return m;
}

void type(UlvoChatSearchPanel &panel, const QString &text)
{
    panel.field()->setText(text);
}

} // namespace

class TstChatSearch : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { AppLocalizations::setCurrent(*new AppLocalizationsEn); }

    void snippet_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        QTest::addColumn<std::optional<ChatSearchSnippet>>("expected");

        const QString body200 = QString(10, 'a') + "needle" + QString(184, 'b');
        QTest::newRow("match 10 into 200")
            << body200 << "NEEDLE"
            << std::optional(ChatSearchSnippet {
                   QString(10, 'a') + "needle" + QString(42, 'b') + "…", 10, 16});
        const QString middle = QString(100, 'x') + "Find" + QString(100, 'y');
        QTest::newRow("match in the middle")
            << middle << " find "
            << std::optional(ChatSearchSnippet {
                   "…" + QString(42, 'x') + "Find" + QString(42, 'y') + "…", 43, 47});
        QTest::newRow("whole short text, line breaks as blanks")
            << "one\ntwo\r\nthree"
            << "two" << std::optional(ChatSearchSnippet {"one two  three", 4, 7});
        // The lower case of U+0130 is two units long: a search on a lower-cased copy would mark
        // the span two places too far.
        QTest::newRow("lower case longer than the text")
            << QStringLiteral("İİ hello") << "HELLO"
            << std::optional(ChatSearchSnippet {QStringLiteral("İİ hello"), 3, 8});
        QTest::newRow("no match") << "hello"
                                  << "bye" << std::optional<ChatSearchSnippet>();
        QTest::newRow("blank query") << "hello"
                                     << "   " << std::optional<ChatSearchSnippet>();
    }

    void snippet()
    {
        QFETCH(QString, text);
        QFETCH(QString, query);
        QFETCH(std::optional<ChatSearchSnippet>, expected);
        const auto got = chatSearchSnippet(text, query);
        QCOMPARE(got.has_value(), expected.has_value());
        if (got) {
            QCOMPARE(got->text, expected->text);
            QCOMPARE(got->matchStart, expected->matchStart);
            QCOMPARE(got->matchEnd, expected->matchEnd);
            QCOMPARE(got->text.mid(got->matchStart, got->matchEnd - got->matchStart).toLower(),
                     query.trimmed().toLower());
        }
    }

    void haystackAndLabels()
    {
        ChatMessage m = hit("1", "Look at this");
        m.forwardBody = QStringLiteral("Release notes are up");
        QCOMPARE(chatSearchHaystack(m, "RELEASE"), m.forwardBody.value());
        QCOMPARE(chatSearchHaystack(m, "look"), m.body);
        QCOMPARE(chatSearchHaystack(m, "nowhere"), m.body);
        QCOMPARE(chatSearchHaystack(m, ""), m.body);

        QCOMPARE(chatSearchYouLabel(AppLocalizationsEn().chromeSearchYou()), "You");
        QCOMPARE(chatSearchYouLabel(AppLocalizationsRu().chromeSearchYou()), "Вы");
        QCOMPARE(chatSearchYouLabel(AppLocalizationsUk().chromeSearchYou()), "Ви");
        QCOMPARE(chatSearchYouLabel("  Me : "), "Me");

        const qint64 early = QDateTime(QDate(2026, 1, 2), QTime(7, 4)).toMSecsSinceEpoch();
        QCOMPARE(chatSearchClock(early), "07:04");
    }

    // Three letters within 140 ms make one search, for the three letters; a blank query clears.
    void debounce()
    {
        ManualScheduler clock;
        PendingSearches store;
        UlvoChatSearchPanel panel({"alice@morvex.test", "Alice", false, {}, {}}, store.fn(),
                                  &clock);
        type(panel, "a");
        clock.advance(60);
        type(panel, "ab");
        clock.advance(60);
        type(panel, "abc");
        QCOMPARE(panel.dropDown(), UlvoChatSearchPanel::DropDown::waiting);
        clock.advance(139);
        QCOMPARE(store.calls.size(), 0);
        clock.advance(1);
        QCOMPARE(store.calls.size(), 1);
        QCOMPARE(store.calls[0].query, "abc");
        QCOMPARE(store.calls[0].jid, "alice@morvex.test");
        store.answer(0, {hit("1", "xabcx")});
        QTRY_COMPARE(panel.dropDown(), UlvoChatSearchPanel::DropDown::hits);
        QCOMPARE(panel.hitRows().size(), 1);

        type(panel, "   ");
        QCOMPARE(panel.dropDown(), UlvoChatSearchPanel::DropDown::hidden);
        QVERIFY(panel.hits().isEmpty());
        clock.advance(500);
        QCOMPARE(store.calls.size(), 1);
    }

    // An answer for an older query is dropped; the third letter after the answer for two shows
    // the spinner until its own answer arrives.
    void staleAnswerDropped()
    {
        ManualScheduler clock;
        PendingSearches store;
        UlvoChatSearchPanel panel({"alice@morvex.test", "Alice", false, {}, {}}, store.fn(),
                                  &clock);
        type(panel, "ab");
        clock.advance(140);
        type(panel, "abc");
        clock.advance(140);
        QCOMPARE(store.calls.size(), 2);
        store.answer(0, {hit("old", "ab only")});
        QTest::qWait(10);
        QVERIFY(panel.hits().isEmpty());
        QCOMPARE(panel.dropDown(), UlvoChatSearchPanel::DropDown::waiting);
        store.answer(1, {});
        QTRY_COMPARE(panel.dropDown(), UlvoChatSearchPanel::DropDown::noHits);
        QCOMPARE(panel.hitsQuery(), "abc");

        type(panel, "abcd");
        clock.advance(140);
        store.answer(2, {hit("1", "abcd")});
        QTRY_COMPARE(panel.dropDown(), UlvoChatSearchPanel::DropDown::hits);
        type(panel, "abcde");
        QCOMPARE(panel.dropDown(), UlvoChatSearchPanel::DropDown::waiting);
        QCOMPARE(panel.hits().size(), 1); // kept, not shown
    }

    // Enter picks the newest hit of the real store and the holder brings it into the window;
    // the list folds and a press into the field unfolds it; focusField selects the text.
    void enterRevealsThroughTheHolder()
    {
        ChatFixture::Options options;
        options.historySize = 120;
        ChatFixture fx(options);
        QVERIFY(fx.waitForSessions());
        const qint64 old = fx.options().now - 200 * ChatFixture::kHistorySpacingMs;
        fx.store(ChatFixture::incoming(ChatSeed::alice(), "zebra-1", old,
                                       "The zebra crossing plan, first draft"));
        fx.store(ChatFixture::outgoing(ChatSeed::alice(), "zebra-2", old + 1000,
                                       "Zebra plan looks fine to me"));
        QVERIFY(fx.open(ChatSeed::alice()));
        QVERIFY(!fx.state().activeMessage("zebra-2"));

        ManualScheduler clock;
        QList<QString> picked;
        UlvoChatSearchPanelInputs in {
            ChatSeed::alice(), "Alice", false, {}, [&](const ChatMessage &m) {
                picked << m.localId;
                fx.bloc().revealSearchHit(m.localId);
            }};
        UlvoChatSearchPanel panel(in, UlvoChatSearchPanel::storeSearch(&fx.db()), &clock);
        panel.resize(480, 400);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        panel.focusField();
        QTest::keyClicks(panel.field(), "zebra");
        clock.advance(140);
        QTRY_COMPARE(panel.hits().size(), 2);
        QCOMPARE(panel.hits().first().localId, "zebra-2");
        QCOMPARE(panel.dropDown(), UlvoChatSearchPanel::DropDown::hits);

        QTest::keyClick(panel.field(), Qt::Key_Return);
        QCOMPARE(picked, QList<QString> {"zebra-2"});
        QCOMPARE(panel.dropDown(), UlvoChatSearchPanel::DropDown::folded);
        QVERIFY(fx.waitFor([](const ChatState &s) {
            return s.scrollToLocalId == QStringLiteral("zebra-2") && s.activeMessage("zebra-2");
        }));

        QTest::mouseClick(panel.field(), Qt::LeftButton);
        QCOMPARE(panel.dropDown(), UlvoChatSearchPanel::DropDown::hits);
        panel.field()->deselect();
        panel.focusField();
        QCOMPARE(panel.field()->selectedText(), "zebra");
    }

    // Own hits read "You"; in a group an incoming hit reads the sender's local part.
    void senderLabels()
    {
        ManualScheduler clock;
        PendingSearches store;
        UlvoChatSearchPanel panel({"team@conference.morvex.test", "team", true, {}, {}}, store.fn(),
                                  &clock);
        panel.resize(480, 400);
        type(panel, "plan");
        clock.advance(140);
        ChatMessage incoming = hit("1", "the plan");
        incoming.fromJid = QStringLiteral("carol@morvex.test/laptop");
        store.answer(0, {hit("2", "my plan", true), incoming});
        QTRY_COMPARE(panel.hitRows().size(), 2);
        QCOMPARE(panel.hitRows()[0]->property("sender").toString(), "You");
        QCOMPARE(panel.hitRows()[1]->property("sender").toString(), "carol");
        QVERIFY(panel.hitRows()[1]->property("when").toString().endsWith(" 07:04"));
    }

    void closeButton()
    {
        int closed = 0;
        PendingSearches store;
        UlvoChatSearchPanel panel({"alice@morvex.test", "Alice", false, [&] { ++closed; }, {}},
                                  store.fn());
        QCOMPARE(panel.closeButton()->toolTip(), "Close chat");
        QCOMPARE(panel.field()->placeholderText(), "Search messages");
        QTest::mouseClick(panel.closeButton(), Qt::LeftButton);
        QCOMPARE(closed, 1);
    }
};

QTEST_MAIN(TstChatSearch)
#include "tst_chat_search.moc"
