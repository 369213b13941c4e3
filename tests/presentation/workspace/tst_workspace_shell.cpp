/*
 * Runs the whole signed-in window and checks that its parts stay in step. A helper builds the chat
 * fixture, a temporary preferences folder and a demo repository, and passes them to one shell. The
 * tests then act through the shell's calls or through clicks, and read the result from the model,
 * the rail badges, the list, the detail pane and the chat state. Every test creates its own helper
 * and so its own repository. Chat changes arrive later, so they are awaited instead of read at
 * once.
 */
#include "domain/workspace/demo_workspace_repository.h"
#include "presentation/chat_bloc/chat_bloc.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/roster/ulvo_roster_panel.h"
#include "presentation/roster/ulvo_roster_tree.h"
#include "presentation/shell/adaptive_chat_shell.h"
#include "presentation/shell/ulvo_rail.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/ulvo_controls.h"
#include "presentation/widgets/ulvo_icon_button.h"
#include "presentation/workspace/ulvo_contact_detail.h"
#include "presentation/workspace/ulvo_workspace_detail.h"
#include "presentation/workspace/ulvo_workspace_header_actions.h"
#include "presentation/workspace/ulvo_workspace_list.h"
#include "presentation/workspace/ulvo_workspace_row.h"

#include "chat_fixture.h"
#include "shared_metatypes.h"
#include "temp_dir.h"

#include <QSignalSpy>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

// The signed-in window over the seeded chat store and the sample workspace, demo content on.
struct WorkspaceShell {
    // Members are destroyed in reverse order, so the shell goes first. It holds a pointer to the
    // fixture's bloc and was given the path of the temporary folder, so both must stay declared
    // above it.
    ChatFixture fx;
    TempDir prefsDir;
    // Non-owning: the repository itself is moved into the shell's dependencies, and the tests use
    // this pointer to watch its signals.
    DemoWorkspaceRepository *repo = nullptr;
    std::unique_ptr<AdaptiveChatShell> shell;

    explicit WorkspaceShell(QSize size = {1280, 800})
    {
        // The seeded sessions have to be there before the shell is built on top of the bloc.
        fx.waitForSessions();
        AdaptiveChatShellInputs in;
        in.dataDir = prefsDir.path();
        in.languagePref = "en";
        AdaptiveChatShellDeps deps;
        deps.bloc = &fx.bloc();
        auto workspace = std::make_unique<DemoWorkspaceRepository>("morvex.test");
        // Must be read before the move below, which leaves the local unique_ptr null.
        repo = workspace.get();
        deps.workspace = std::move(workspace);
        deps.defaultHost = "morvex.test";
        // A coroutine that answers "not an admin" at once, so the shell does not wait for a
        // server.
        deps.adminProbe = []() -> QCoro::Task<bool> { co_return false; };
        shell = std::make_unique<AdaptiveChatShell>(in, std::move(deps));
        shell->resize(size);
        shell->show();
        if (!QTest::qWaitForWindowExposed(shell.get()))
            qWarning("shell window not exposed");
        // The stored switch loads after the window appears; ours comes later and wins.
        QTRY_COMPARE(shell->runningTasks(), 0);
        // The workspace views in these tests need the switch on; turning it off sends the window
        // back to messages, as the last test shows.
        shell->setShowDemoChrome(true);
    }

    // Asked from the shell on every call instead of being stored, so a test does not hold on to a
    // list or detail from an earlier view.
    UlvoWorkspaceList *list() const { return shell->workspaceList(); }
    UlvoWorkspaceDetail *detail() const { return shell->workspaceDetail(); }
};

} // namespace

class TstWorkspaceShell : public QObject {
    Q_OBJECT

private slots:
    // Settles motion, language and theme before the first window exists; the expected titles below
    // are the English ones.
    void initTestCase()
    {
        Motion::setReducedSetting(true);
        AppLocalizations::setCurrent(lookupAppLocalizations("en"));
        ThemeController::instance().applyToApplication();
    }

    void railBadgesFollowTheRepository()
    {
        WorkspaceShell w;
        const UlvoRailInputs &rail = w.shell->rail()->inputs();
        QCOMPARE(rail.badges.value(UlvoShellView::mail), 2);
        QCOMPARE(rail.badges.value(UlvoShellView::rooms), 8);
        QCOMPARE(rail.badges.value(UlvoShellView::reminders), 6);
        QCOMPARE(rail.badges.value(UlvoShellView::agentmail), 3);

        // Opening rooms picks the first unread room (design, 2) and marks it read.
        QSignalSpy spy(w.repo, &WorkspaceRepository::changed);
        w.shell->go(UlvoShellView::rooms);
        // Opening the view selects a room and marks it read, yet the repository reports a single
        // change.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(w.shell->model().workspaceSelection,
                 std::optional<WorkspaceSelection>({WorkspaceKind::rooms, "room-2"}));
        // 8 unread in all minus the 2 of room-2 leaves 6.
        QCOMPARE(w.shell->rail()->inputs().badges.value(UlvoShellView::rooms), 6);
    }

    void selectingAnUnreadRoomClearsItsPill()
    {
        WorkspaceShell w;
        w.shell->go(UlvoShellView::rooms);
        QVERIFY(w.list());
        QCOMPARE(w.shell->rosterPanel()->bodyKind(), RosterBodyKind::workspaceList);
        // Opening the view has already read room-2, while room-3 still has its pill.
        UlvoWorkspaceRow *support = w.list()->rowFor("room-3");
        QVERIFY(support);
        QVERIFY(!support->badgeRect().isEmpty());

        // Created after the view is open, so the read mark for room-2 is not counted.
        QSignalSpy spy(w.repo, &WorkspaceRepository::changed);
        QTest::mouseClick(support, Qt::LeftButton);
        QCOMPARE(spy.count(), 1); // one notification for one read mark
        QCOMPARE(w.shell->model().workspaceSelection,
                 std::optional<WorkspaceSelection>({WorkspaceKind::rooms, "room-3"}));
        // The row is looked up again instead of reusing the pointer from before the click, because
        // the list may have rebuilt its rows on the change.
        UlvoWorkspaceRow *after = w.list()->rowFor("room-3");
        QVERIFY(after->selected());
        QVERIFY(after->badgeRect().isEmpty());
        // room-3 had 5 unread, so the 6 left after room-2 drop to 1.
        QCOMPARE(w.shell->rail()->inputs().badges.value(UlvoShellView::rooms), 1);
        QCOMPARE(w.detail()->header()->title(), QString("# support"));

        // Opening it again changes nothing.
        QTest::mouseClick(after, Qt::LeftButton);
        // The room is already selected and read, so there is nothing to mark and no second signal.
        QCOMPARE(spy.count(), 1);
    }

    void searchFiltersTheList()
    {
        WorkspaceShell w;
        w.shell->go(UlvoShellView::contacts);
        QCOMPARE(w.list()->shownGroups().size(), 3);
        // The blanks around the word and its capitals must not matter, since the group is found
        // all the same.
        w.shell->setSearchText("  BETA ");
        QCOMPARE(w.list()->shownGroups().size(), 1);
        QCOMPARE(w.list()->shownGroups().first()->title(), QString("Beta testers"));
        // The contact groups share the shell's collapse map.
        w.list()->shownGroups().first()->toggle();
        // The fallback is true, so a missing entry would fail too. The group starts collapsed, and
        // toggling it has to store an explicit false.
        QCOMPARE(w.shell->model().treeCollapse.value("contact-beta", true), false);
        QVERIFY(!w.list()->group("contact-beta")->collapsed());
    }

    void messageOnAContactOpensItsChat()
    {
        WorkspaceShell w;
        w.shell->go(UlvoShellView::contacts);
        w.shell->selectWorkspace("contact-3");
        // The search is set after the selection and has to leave it alone; the card is still
        // there, and the text is cleared later by opening the chat.
        w.shell->setSearchText("mira");
        UlvoContactDetail *card = w.detail()->body()->contactDetail();
        QVERIFY(card);
        QCOMPARE(card->item()->jid, QString("mira@morvex.test"));

        // Until the layout has run, the button may have no size, and a mouse click would then miss
        // it.
        QTRY_VERIFY(card->messageButton()->isVisible() && card->messageButton()->width() > 0);
        QTest::mouseClick(card->messageButton(), Qt::LeftButton);
        QCOMPARE(w.shell->model().view, UlvoShellView::messages);
        QVERIFY(!w.shell->model().workspaceSelection);
        QVERIFY(w.shell->model().searchText.isEmpty());
        // The bloc switches chats asynchronously, so its state is awaited here, while the shell's
        // model above has already changed.
        QVERIFY(w.fx.waitFor([](const ChatState &s) {
            return s.activeChatJid == std::optional<QString>("mira@morvex.test");
        }));
        QCOMPARE(w.shell->mainContent(), static_cast<QWidget *>(w.shell->chatPane()));
    }

    void headerMessageButtonOpensTheChatToo()
    {
        WorkspaceShell w;
        w.shell->go(UlvoShellView::contacts);
        w.shell->selectWorkspace("contact-1");
        UlvoWorkspaceHeaderActions *actions = w.detail()->header()->actions();
        QVERIFY(actions && actions->button());
        // click() triggers the button without a position, so unlike the card's button it needs no
        // finished layout.
        actions->button()->click();
        QVERIFY(w.fx.waitFor([](const ChatState &s) {
            return s.activeChatJid == std::optional<QString>("lena@morvex.test");
        }));
        QCOMPARE(w.shell->model().view, UlvoShellView::messages);
    }

    void headerVariants_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<WorkspaceHeaderVariant>("variant");
        QTest::newRow("500") << 500 << WorkspaceHeaderVariant::phone;
        QTest::newRow("800") << 800 << WorkspaceHeaderVariant::tablet;
        QTest::newRow("1200") << 1200 << WorkspaceHeaderVariant::desktop;
    }

    void headerVariants()
    {
        QFETCH(int, width);
        QFETCH(WorkspaceHeaderVariant, variant);
        WorkspaceShell w(QSize(width, 900));
        w.shell->go(UlvoShellView::notes);
        w.shell->selectWorkspace("note-2");
        WorkspaceHeader *h = w.detail()->header();
        QCOMPARE(h->variant(), variant);
        QCOMPARE(h->title(), QString("Meeting notes"));
        // The phone header has a back button and the tablet one a close button; this takes
        // whichever exists and stays null on desktop.
        UlvoComposerIconButton *close = h->backButton() ? h->backButton() : h->closeButton();
        QCOMPARE(bool(close), variant != WorkspaceHeaderVariant::desktop);
        if (!close)
            return;
        close->click();
        // With the selection gone, the header falls back from the note's title to the name of the
        // view.
        QTRY_VERIFY(!w.shell->model().workspaceSelection);
        QVERIFY(w.detail()->header()->title() == QString("Notes"));
    }

    void replyOnlyWithTheDemoContent()
    {
        WorkspaceShell w;
        w.shell->go(UlvoShellView::mail);
        // Opening mail must select a message by itself, because a detail without an item has no
        // actions.
        QVERIFY(w.detail()->header()->actions());
        QCOMPARE(w.detail()->header()->actions()->buttonIcon(), QString("reply"));
        // Off: the demo views close, and a mail detail built without it has no reply.
        w.shell->setShowDemoChrome(false);
        QCOMPARE(w.shell->model().view, UlvoShellView::messages);
    }
};

QTEST_MAIN(TstWorkspaceShell)
#include "tst_workspace_shell.moc"
