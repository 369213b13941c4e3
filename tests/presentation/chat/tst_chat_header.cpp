#include "chat_fixture.h"
#include "presentation/chat/chrome/ulvo_chat_header.h"
#include "presentation/chat/chrome/ulvo_group_members.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/ulvo_context_menu.h"
#include "presentation/widgets/ulvo_icon_button.h"

#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

const QString kOwn = QStringLiteral("me@morvex.test");
const QString kAlice = QStringLiteral("alice@morvex.test");
const QString kRoom = QStringLiteral("team@conference.morvex.test");

SessionPtr headerSession(const QString &jid, std::function<void(ChatSession &)> edit = {})
{
    ChatSession s;
    s.remoteJid = jid;
    if (edit)
        edit(s);
    return std::make_shared<const ChatSession>(s);
}

QList<MessagePtr> messages(int n)
{
    QList<MessagePtr> out;
    for (int i = 0; i < n; ++i) {
        ChatMessage m;
        m.localId = QString::number(i);
        m.body = QStringLiteral("m");
        out << std::make_shared<const ChatMessage>(m);
    }
    return out;
}

struct Expect {
    QString shownTitle;
    QString subtitle;
    bool plain = true;
    std::optional<QString> xstatus;
    bool birthday = false;
    bool nudge = false, members = false, more = false, encrypted = false;
};

} // namespace

Q_DECLARE_METATYPE(UlvoChatHeaderInputs)
Q_DECLARE_METATYPE(Expect)
Q_DECLARE_METATYPE(ChatHeaderLeading)

class TstChatHeader : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { AppLocalizations::setCurrent(*new AppLocalizationsEn); }

    void model_data()
    {
        QTest::addColumn<ChatState>("state");
        QTest::addColumn<UlvoChatHeaderInputs>("inputs");
        QTest::addColumn<Expect>("expect");

        const auto withActions = [](QString title, bool nudge, bool verify) {
            UlvoChatHeaderInputs in;
            in.title = title;
            in.onClose = [] {};
            in.onSearch = [] {};
            if (nudge)
                in.onNudge = [] {};
            if (verify)
                in.onVerify = [] {};
            return in;
        };

        ChatState own;
        own.ownJid = kOwn;
        own.activeChatJid = kOwn;
        own.sessions = {
            headerSession(kOwn, [](ChatSession &s) { s.statusText = QStringLiteral("x"); })};
        own.activeMessages = messages(2);
        QTest::newRow("own chat")
            << own << withActions("Saved messages", false, false)
            << Expect {"Saved messages", "", true, {}, false, false, false, false, false};

        ChatState group;
        group.ownJid = kOwn;
        group.activeChatJid = kRoom;
        group.sessions = {headerSession(kRoom, [](ChatSession &s) {
            s.groupSubject = QStringLiteral("  Launch week ");
            s.isOnline = true;
            s.statusText = QStringLiteral("Coffee");
            s.xstatusId = QStringLiteral("status_038");
        })};
        group.activeMessages = messages(3);
        QTest::newRow("group with subject")
            << group << withActions("Team", true, true)
            << Expect {"# Team", "Launch week · 3 msgs", true, {}, false, true, true, true, false};

        ChatState bare = group;
        bare.sessions = {headerSession(kRoom)};
        bare.activeMessages = messages(7);
        QTest::newRow("group without subject")
            << bare << withActions("Team", true, false)
            << Expect {"# Team", "7 msgs", true, {}, false, true, true, true, false};

        ChatState offline;
        offline.ownJid = kOwn;
        offline.activeChatJid = kAlice;
        offline.sessions = {headerSession(kAlice, [](ChatSession &s) {
            s.isOnline = false;
            s.statusText = QStringLiteral(" Coffee ");
            s.xstatusId = QStringLiteral("status_038");
            s.xstatusBirthday = true;
        })};
        QTest::newRow("one-to-one offline, x-status and birthday")
            << offline << withActions("Alice", true, true)
            << Expect {"Alice", "Coffee", false, {}, true, true, false, true, true};

        ChatState online = offline;
        online.sessions = {headerSession(kAlice, [](ChatSession &s) {
            s.isOnline = true;
            s.statusText = QStringLiteral("Coffee");
            s.xstatusId = QStringLiteral("status_038");
        })};
        QTest::newRow("one-to-one online with x-status")
            << online << withActions("Alice", true, true)
            << Expect {"Alice", "Coffee", false, QStringLiteral("status_038"), false, true,
                       false,   true,     true};

        ChatState noSession;
        noSession.ownJid = kOwn;
        noSession.activeChatJid = QStringLiteral("zed@morvex.test");
        QTest::newRow("no conversation yet")
            << noSession << withActions("zed", true, true)
            << Expect {"zed", "", false, {}, false, true, false, true, true};
    }

    void model()
    {
        QFETCH(ChatState, state);
        QFETCH(UlvoChatHeaderInputs, inputs);
        QFETCH(Expect, expect);
        const UlvoChatHeaderModel m =
            chatHeaderModelFor(state, inputs, ScreenMetrics::ofSize(1280, 800), " msgs");
        QCOMPARE(m.shownTitle, expect.shownTitle);
        QCOMPARE(m.subtitle, expect.subtitle);
        QCOMPARE(m.subtitlePlain, expect.plain);
        QCOMPARE(m.xstatusId, expect.xstatus);
        QCOMPARE(m.birthday, expect.birthday);
        QCOMPARE(m.nudge, expect.nudge);
        QCOMPARE(m.members, expect.members);
        QCOMPARE(m.more, expect.more);
        QCOMPARE(m.encrypted, expect.encrypted);
    }

    void leading_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<ChatHeaderLeading>("leading");
        QTest::addColumn<int>("box");
        QTest::newRow("desktop 1024") << QSize(1024, 768) << ChatHeaderLeading::none << 0;
        QTest::newRow("desktop 1023") << QSize(1023, 768) << ChatHeaderLeading::close << 32;
        QTest::newRow("desktop 800") << QSize(800, 1000) << ChatHeaderLeading::close << 32;
        QTest::newRow("phone upright") << QSize(390, 844) << ChatHeaderLeading::back << 44;
        QTest::newRow("phone sideways") << QSize(844, 390) << ChatHeaderLeading::none << 0;
    }

    // The rule, and the button the header shows for it in a window of that size.
    void leading()
    {
        QFETCH(QSize, screen);
        QFETCH(ChatHeaderLeading, leading);
        QFETCH(int, box);
        QCOMPARE(chatHeaderLeading(ScreenMetrics::ofSize(screen.width(), screen.height())),
                 leading);

        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        QVERIFY(fx.open(ChatSeed::alice()));
        QWidget window;
        window.resize(screen);
        int closed = 0;
        UlvoChatHeaderInputs in;
        in.title = QStringLiteral("Alice");
        in.onClose = [&] { ++closed; };
        auto *header = new UlvoChatHeader(&fx.bloc(), in, nullptr, &window);
        header->setGeometry(0, 0, screen.width(), 60);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWidget *button = header->leadingButton();
        if (!box) {
            QVERIFY(!button);
            return;
        }
        QVERIFY(button && button->isVisible());
        QCOMPARE(button->width(), box);
        QCOMPARE(button->toolTip(), leading == ChatHeaderLeading::close ? "Close chat" : "");
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(closed, 1);
    }

    // The header follows every state but rebuilds only when what it shows changes: a new
    // message in a one-to-one chat changes nothing; in a group it changes the count.
    void rebuildsOnlyOnRealChange()
    {
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        QVERIFY(fx.open(ChatSeed::alice()));
        UlvoChatHeaderInputs in;
        in.title = QStringLiteral("Alice");
        UlvoChatHeader header(&fx.bloc(), in);
        header.resize(1280, 60);
        header.show();
        QVERIFY(QTest::qWaitForWindowExposed(&header));
        const int before = header.rebuilds();
        const qint64 epoch = fx.state().contentEpoch;
        fx.store(ChatFixture::incoming(ChatSeed::alice(), QStringLiteral("new-1"),
                                       fx.options().now + 1000, QStringLiteral("hi")));
        QVERIFY(fx.waitFor([&](const ChatState &s) { return s.contentEpoch > epoch; }));
        QCOMPARE(header.rebuilds(), before);

        QVERIFY(fx.open(ChatSeed::group()));
        in.title = QStringLiteral("team");
        header.setInputs(in);
        const QString subtitle = header.model().subtitle;
        const int count = int(fx.state().activeMessages.size());
        QVERIFY2(subtitle.endsWith(QString::number(count) + " msgs"), qPrintable(subtitle));
        const int rebuilt = header.rebuilds();
        fx.store(ChatFixture::incoming(ChatSeed::group(), QStringLiteral("new-2"),
                                       fx.options().now + 2000, QStringLiteral("hello room")));
        QVERIFY(
            fx.waitFor([&](const ChatState &s) { return s.activeMessages.size() == count + 1; }));
        QCOMPARE(header.rebuilds(), rebuilt + 1);
        QVERIFY(header.model().subtitle.endsWith(QString::number(count + 1) + " msgs"));
    }

    void searchButtonFollowsThePanel()
    {
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        QVERIFY(fx.open(ChatSeed::alice()));
        int toggles = 0;
        UlvoChatHeaderInputs in;
        in.title = QStringLiteral("Alice");
        in.onSearch = [&] { ++toggles; };
        UlvoChatHeader header(&fx.bloc(), in);
        QVERIFY(!header.model().searchOpen);
        in.searchOpen = true;
        header.setInputs(in);
        QVERIFY(header.model().searchOpen);
        QTest::mouseClick(header.searchButton(), Qt::LeftButton);
        QCOMPARE(toggles, 1);
    }

    // More opens one turn after the press, below the button, and closes on a press outside;
    // a press on the button while open closes it and does not open it again.
    void moreMenu()
    {
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        QVERIFY(fx.open(ChatSeed::alice()));
        QWidget window;
        window.resize(1280, 800);
        int verified = 0;
        UlvoChatHeaderInputs in;
        in.title = QStringLiteral("Alice");
        in.onVerify = [&] { ++verified; };
        auto *header = new UlvoChatHeader(&fx.bloc(), in, nullptr, &window);
        header->setGeometry(0, 0, 1280, 60);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        UlvoMoreChatMenu *more = header->moreMenu();
        QVERIFY(more->isVisible());
        QWidget *button = more->button();
        const QPoint onButton = button->mapTo(&window, button->rect().center());

        more->toggle();
        QVERIFY(more->isOpen());
        QVERIFY(!more->menu()); // one turn later
        QTRY_VERIFY(more->menu() && more->menu()->isVisible());
        more->close();
        QVERIFY(!activeLinkedPopup() || !activeLinkedPopup()->isVisible());

        QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, onButton);
        QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, onButton);
        QVERIFY(more->isOpen());
        QTRY_VERIFY(more->menu() && more->menu()->isVisible());
        const QRect menu = more->menu()->geometry();
        const QPoint buttonBottomRight = button->mapTo(&window, button->rect().bottomRight());
        QCOMPARE(menu.width(), kLinkedPopupWidth);
        QCOMPARE(menu.right(), buttonBottomRight.x());
        QCOMPARE(menu.top(), buttonBottomRight.y() + 1 + UlvoMoreChatMenu::kMenuGap);
        auto *actions = more->menu()->findChild<UlvoChatActionMenu *>();
        QVERIFY(actions && actions->verifyRow() && actions->deleteRow());

        QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, QPoint(300, 400));
        QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, QPoint(300, 400));
        QVERIFY(!more->isOpen());
        QTRY_VERIFY(!activeLinkedPopup());

        // Open again, then a second press on the button closes it for good.
        QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, onButton);
        QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, onButton);
        QTRY_VERIFY(more->menu());
        QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, onButton);
        QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, onButton);
        QVERIFY(!more->isOpen());
        QTest::qWait(20);
        QVERIFY(!more->isOpen());
        QVERIFY(!activeLinkedPopup());

        // "Verify key" closes the menu and opens verification.
        QTest::qWait(20);
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, onButton);
        QTRY_VERIFY(more->menu());
        actions = more->menu()->findChild<UlvoChatActionMenu *>();
        QTest::mousePress(actions->verifyRow(), Qt::LeftButton);
        QCOMPARE(verified, 1);
        QVERIFY(!more->isOpen());
    }

    // The own chat has no Nudge, Members or More; a group has Members and a menu with only
    // "Delete chat".
    void buttonsByChat()
    {
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        QVERIFY(fx.open(ChatSeed::own()));
        QWidget window;
        window.resize(1280, 800);
        UlvoChatHeaderInputs in;
        in.title = QStringLiteral("Saved messages");
        auto *header = new UlvoChatHeader(&fx.bloc(), in, nullptr, &window);
        header->setGeometry(0, 0, 1280, 60);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!header->nudgeButton()->isVisible());
        QVERIFY(!header->membersButton()->isVisible());
        QVERIFY(!header->moreMenu()->isVisible());
        QVERIFY(header->shownSubtitle().isEmpty());

        QVERIFY(fx.open(ChatSeed::group()));
        in.title = QStringLiteral("team");
        in.onNudge = [] {};
        in.onVerify = [] {};
        header->setInputs(in);
        QVERIFY(header->nudgeButton()->isVisible());
        QVERIFY(header->membersButton()->isVisible());
        QVERIFY(!header->model().encrypted);
        header->moreMenu()->toggle();
        QTRY_VERIFY(header->moreMenu()->menu());
        auto *actions = header->moreMenu()->menu()->findChild<UlvoChatActionMenu *>();
        QVERIFY(actions && !actions->verifyRow() && actions->deleteRow());
        header->moreMenu()->close();

        // Members lists the senders of the loaded messages and the user.
        QTest::mouseClick(header->membersButton(), Qt::LeftButton);
        const QStringList members = groupMemberJids(fx.state().activeMessages, fx.state().ownJid);
        QCOMPARE(
            members,
            (QStringList {ChatSeed::alice(), ChatSeed::bob(), ChatSeed::carol(), ChatSeed::own()}));
    }

    void groupMembers_data()
    {
        QTest::addColumn<QStringList>("senders"); // "!" before a JID: retracted
        QTest::addColumn<QString>("own");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("two resources of one account")
            << QStringList {"bob@x/phone", "bob@x/desk"} << "me@x" << QStringList {"bob@x", "me@x"};
        QTest::newRow("a sender whose only message was retracted")
            << QStringList {"!zed@x", "amy@x"} << "me@x" << QStringList {"amy@x", "me@x"};
        QTest::newRow("capitals sort first")
            << QStringList {"anna@x", "Zoe@x"} << "" << QStringList {"Zoe@x", "anna@x"};
        QTest::newRow("empty window") << QStringList {} << "me@x" << QStringList {"me@x"};
    }

    void groupMembers()
    {
        QFETCH(QStringList, senders);
        QFETCH(QString, own);
        QFETCH(QStringList, expected);
        QList<MessagePtr> list;
        for (QString s : senders) {
            ChatMessage m;
            if (s.startsWith('!')) {
                m.isRetracted = true;
                s.remove(0, 1);
            }
            m.fromJid = s;
            list << std::make_shared<const ChatMessage>(m);
        }
        const std::optional<QString> ownJid =
            own.isEmpty() ? std::nullopt : std::optional<QString>(own);
        QCOMPARE(groupMemberJids(list, ownJid), expected);
    }
};

QTEST_MAIN(TstChatHeader)
#include "tst_chat_header.moc"
