#include "presentation/shell/shell_model.h"

#include "presentation/shell/seeded_workspace.h"

#include "shared_metatypes.h"

#include <QtTest>

using namespace morvex;

Q_DECLARE_METATYPE(PaletteAction)
Q_DECLARE_METATYPE(std::optional<WorkspaceSelection>)

namespace {
std::optional<WorkspaceSelection> sel(WorkspaceKind kind, const QString &id)
{
    return WorkspaceSelection {kind, id};
}
} // namespace

class TstShellModel : public QObject {
    Q_OBJECT
private slots:
    // _go over a seeded workspace, from the messages view with search text typed.
    void goTable_data()
    {
        QTest::addColumn<bool>("demo");
        QTest::addColumn<bool>("phone");
        QTest::addColumn<UlvoShellView>("target");
        QTest::addColumn<UlvoShellView>("view");
        QTest::addColumn<std::optional<WorkspaceSelection>>("selection");
        QTest::addColumn<bool>("closeChat");
        QTest::addColumn<bool>("probe");
        QTest::addColumn<bool>("searchCleared");
        QTest::addColumn<int>("readMarks");

        const std::optional<WorkspaceSelection> none;
        QTest::newRow("mail opens its first unread item")
            << true << false << UlvoShellView::mail << UlvoShellView::mail
            << sel(WorkspaceKind::mail, "m2") << true << false << true << 1;
        QTest::newRow("notes without unread: first item")
            << true << false << UlvoShellView::notes << UlvoShellView::notes
            << sel(WorkspaceKind::notes, "n1") << true << false << true << 0;
        QTest::newRow("empty section opens nothing")
            << true << false << UlvoShellView::calendar << UlvoShellView::calendar << none << true
            << false << true << 0;
        QTest::newRow("phone opens no item")
            << true << true << UlvoShellView::mail << UlvoShellView::mail << none << true << false
            << true << 0;
        QTest::newRow("demo view refused while the demo chrome is off")
            << false << false << UlvoShellView::mail << UlvoShellView::messages << none << false
            << false << false << 0;
        QTest::newRow("search refused too")
            << false << false << UlvoShellView::search << UlvoShellView::messages << none << false
            << false << false << 0;
        QTest::newRow("messages keeps the open chat")
            << false << false << UlvoShellView::messages << UlvoShellView::messages << none << false
            << false << true << 0;
        QTest::newRow("settings probes and closes the chat")
            << false << false << UlvoShellView::settings << UlvoShellView::settings << none << true
            << true << true << 0;
        QTest::newRow("search on a phone")
            << true << true << UlvoShellView::search << UlvoShellView::search << none << true
            << false << true << 0;
    }

    void goTable()
    {
        QFETCH(bool, demo);
        QFETCH(bool, phone);
        QFETCH(UlvoShellView, target);
        QFETCH(UlvoShellView, view);
        QFETCH(std::optional<WorkspaceSelection>, selection);
        QFETCH(bool, closeChat);
        QFETCH(bool, probe);
        QFETCH(bool, searchCleared);
        QFETCH(int, readMarks);
        test::SeededWorkspace repo;
        ShellModel m;
        m.showDemoChrome = demo;
        m.searchText = "ali";
        m.railDrawerOpen = true;
        const ShellEffects fx = shellGo(m, target, phone, &repo);
        QCOMPARE(m.view, view);
        QCOMPARE(m.workspaceSelection, selection);
        QCOMPARE(fx.closeChat, closeChat);
        QCOMPARE(fx.probeAdmin, probe);
        QCOMPARE(m.searchText.isEmpty(), searchCleared);
        QCOMPARE(repo.readMarks, readMarks);
        // A refused view changes nothing at all, the drawer included.
        QCOMPARE(m.railDrawerOpen, view != target);
    }

    void sameSectionAgainReopensItsFirstUnread()
    {
        test::SeededWorkspace repo;
        ShellModel m;
        m.showDemoChrome = true;
        shellGo(m, UlvoShellView::mail, false, &repo);
        QCOMPARE(m.workspaceSelection, sel(WorkspaceKind::mail, "m2"));
        shellSelectWorkspace(m, "m1", &repo);
        QCOMPARE(m.workspaceSelection, sel(WorkspaceKind::mail, "m1"));
        // m2 was marked read; the first unread is now m3.
        shellGo(m, UlvoShellView::mail, false, &repo);
        QCOMPARE(m.workspaceSelection, sel(WorkspaceKind::mail, "m3"));
        shellGo(m, UlvoShellView::mail, false, &repo);
        QCOMPARE(m.workspaceSelection, sel(WorkspaceKind::mail, "m1")); // none unread: the first
    }

    void selectWorkspaceMarksReadAndClosesTheChat()
    {
        test::SeededWorkspace repo;
        ShellModel m;
        m.showDemoChrome = true;
        shellGo(m, UlvoShellView::mail, true, &repo);
        const ShellEffects fx = shellSelectWorkspace(m, "m3", &repo);
        QVERIFY(fx.closeChat);
        QCOMPARE(m.workspaceSelection, sel(WorkspaceKind::mail, "m3"));
        QVERIFY(!repo.item(WorkspaceKind::mail, "m3")->unread());
        m.view = UlvoShellView::messages;
        QCOMPARE(shellSelectWorkspace(m, "m1", &repo), ShellEffects {}); // not a workspace view
    }

    void closeActiveDetail()
    {
        ShellModel m;
        QCOMPARE(shellCloseActiveDetail(m, true), CloseDetailAction::StackClose);
        QCOMPARE(shellCloseActiveDetail(m, false), CloseDetailAction::CloseChat);
        m.view = UlvoShellView::mail;
        m.workspaceSelection = sel(WorkspaceKind::mail, "m1");
        QCOMPARE(shellCloseActiveDetail(m, false), CloseDetailAction::ClearSelection);
        QVERIFY(!m.workspaceSelection);
        QCOMPARE(shellCloseActiveDetail(m, false), CloseDetailAction::Nothing);
    }

    // The options draft through its life; each step acts on the model left by the one before.
    void draftLifecycle()
    {
        test::SeededWorkspace repo;
        ShellModel m;
        m.settingsValues = UlvoSettingsValues::defaults("localhost");

        // Entering makes the committed values the draft; edits change only the draft.
        shellGo(m, UlvoShellView::settings, false, &repo);
        QVERIFY(m.settingsDraft);
        QVERIFY(m.settingsPageOpen);
        m.settingsDraft->resource = "edited";
        shellSelectSettingsTab(m, UlvoSettingsTab::privacy, false);

        // Leaving through the rail keeps the draft on its page.
        shellGo(m, UlvoShellView::messages, false, &repo);
        QCOMPARE(m.settingsDraft->resource, QString("edited"));
        shellGo(m, UlvoShellView::settings, false, &repo);
        QCOMPARE(m.settingsDraft->resource, QString("edited"));
        QCOMPARE(m.settingsTab, UlvoSettingsTab::privacy);

        // A palette chat drops it.
        shellOpenPaletteChat(m);
        QVERIFY(!m.settingsDraft);
        QCOMPARE(m.view, UlvoShellView::messages);
        QCOMPARE(m.settingsTab, UlvoSettingsTab::connection);

        // Cancel drops it too, and the committed values stay.
        shellGo(m, UlvoShellView::settings, false, &repo);
        m.settingsDraft->languagePref = "ru";
        shellCancelSettings(m);
        QVERIFY(!m.settingsDraft);
        QCOMPARE(m.settingsValues.languagePref, QString("system"));

        // Save commits, resets the page and hands the language on.
        shellGo(m, UlvoShellView::settings, false, &repo);
        m.settingsDraft->languagePref = "ru";
        m.settingsDraft->resource = "laptop";
        const ShellEffects fx = shellSaveSettings(m);
        QCOMPARE(fx.language, std::optional<QString>("ru"));
        QCOMPARE(m.settingsValues.languagePref, QString("ru"));
        QCOMPARE(m.settingsValues.resource, QString("laptop"));
        QVERIFY(!m.settingsDraft);
        QCOMPARE(m.view, UlvoShellView::messages);
        QVERIFY(!m.settingsPageOpen);

        // Save without a draft keeps the committed values.
        const ShellEffects again = shellSaveSettings(m);
        QCOMPARE(again.language, std::optional<QString>("ru"));
        QCOMPARE(m.settingsValues.resource, QString("laptop"));
    }

    void phoneOptionsPages()
    {
        ShellModel m;
        shellGo(m, UlvoShellView::settings, true, nullptr);
        QVERIFY(!m.settingsPageOpen); // the navigation first
        shellSelectSettingsTab(m, UlvoSettingsTab::appearance, true);
        QVERIFY(m.settingsPageOpen);
        m.settingsDraft->themePref = "dark";
        // Settings again from the rail drawer: back to the navigation, draft kept.
        shellGo(m, UlvoShellView::settings, true, nullptr);
        QVERIFY(!m.settingsPageOpen);
        QCOMPARE(m.settingsDraft->themePref, QString("dark"));
        // The invite action opens the accounts page directly.
        shellOpenInvite(m);
        QVERIFY(m.settingsPageOpen);
        QCOMPARE(m.settingsTab, UlvoSettingsTab::adminUsers);
    }

    void adminTabsOnlyForAdministrators()
    {
        ShellModel m;
        shellSelectSettingsTab(m, UlvoSettingsTab::adminServer, true);
        QCOMPARE(m.settingsTab, UlvoSettingsTab::connection);
        QVERIFY(!m.settingsPageOpen);
        m.isAdmin = true;
        shellSelectSettingsTab(m, UlvoSettingsTab::adminServer, false);
        QCOMPARE(m.settingsTab, UlvoSettingsTab::adminServer);
        QVERIFY(!m.settingsPageOpen); // only phones open a page over the navigation
    }

    void inviteCountsAndOpensTheAccountsPage()
    {
        ShellModel m;
        m.view = UlvoShellView::mail;
        m.workspaceSelection = sel(WorkspaceKind::mail, "m1");
        m.searchText = "x";
        const ShellEffects fx = shellOpenInvite(m);
        QVERIFY(fx.probeAdmin);
        QVERIFY(fx.closeChat);
        QCOMPARE(m.view, UlvoShellView::settings);
        QCOMPARE(m.inviteRequests, 1);
        QVERIFY(m.settingsDraft);
        QVERIFY(!m.workspaceSelection);
        QVERIFY(m.searchText.isEmpty());
        shellOpenInvite(m);
        QCOMPARE(m.inviteRequests, 2);
    }

    void demoChromeAndTreeCollapse()
    {
        ShellModel m;
        m.showDemoChrome = true;
        m.view = UlvoShellView::mail;
        ShellEffects fx = shellSetShowDemoChrome(m, false);
        QCOMPARE(m.view, UlvoShellView::messages);
        QVERIFY(fx.storeDemoChrome);
        m.view = UlvoShellView::settings;
        fx = shellSetShowDemoChrome(m, true, false);
        QCOMPARE(m.view, UlvoShellView::settings); // switching on never changes the view
        QVERIFY(!fx.storeDemoChrome); // a loaded value is not stored again

        QVERIFY(m.treeCollapse.value("groups"));
        fx = shellToggleTreeGroup(m, "groups");
        QVERIFY(fx.storeTreeCollapse);
        QVERIFY(!m.treeCollapse.value("groups"));
        shellToggleTreeGroup(m, "new-group"); // missing counts as open
        QVERIFY(m.treeCollapse.value("new-group"));
        QCOMPARE(m.treeCollapse.entries.size(), 7);
    }

    void paletteActivation_data()
    {
        using K = PaletteAction::Kind;
        QTest::addColumn<QString>("id");
        QTest::addColumn<PaletteAction>("action");
        const auto go = [](UlvoShellView v) { return PaletteAction {K::Go, v, {}}; };
        QTest::newRow("new chat") << "a:new-chat" << PaletteAction {K::NewChat, {}, {}};
        QTest::newRow("feedback") << "a:feedback" << PaletteAction {K::Feedback, {}, {}};
        QTest::newRow("find") << "a:find" << PaletteAction {K::Find, {}, {}};
        QTest::newRow("settings action") << "a:settings" << go(UlvoShellView::settings);
        QTest::newRow("settings view") << "v:settings" << go(UlvoShellView::settings);
        QTest::newRow("invite") << "a:invite" << PaletteAction {K::Invite, {}, {}};
        QTest::newRow("messages") << "v:messages" << go(UlvoShellView::messages);
        QTest::newRow("agent mail") << "v:agentmail" << go(UlvoShellView::agentmail);
        QTest::newRow("search view") << "v:search" << go(UlvoShellView::search);
        QTest::newRow("unknown view") << "v:inbox" << PaletteAction {};
        QTest::newRow("chat") << "c:bob@localhost"
                              << PaletteAction {K::SelectChat, {}, "bob@localhost"};
        QTest::newRow("room") << "r:room@conference.localhost"
                              << PaletteAction {K::SelectChat, {}, "room@conference.localhost"};
        QTest::newRow("person") << "p:dora@localhost"
                                << PaletteAction {K::CreateChat, {}, "dora@localhost"};
        QTest::newRow("chat without a JID") << "c:" << PaletteAction {};
        QTest::newRow("anything else") << "x:y" << PaletteAction {};
    }

    void paletteActivation()
    {
        QFETCH(QString, id);
        QFETCH(PaletteAction, action);
        QCOMPARE(parsePaletteActivation(id), action);
    }

    void settingsDefaults()
    {
        const UlvoSettingsValues d = UlvoSettingsValues::defaults("example.org");
        QCOMPARE(d.host, QString("example.org"));
        QCOMPARE(d.wsUrl, QString("wss://example.org/xmpp-websocket"));
        QCOMPARE(d.port, QString("5222"));
        QCOMPARE(d.resource, QString("morvex-desktop"));
        QCOMPARE(d.languagePref, QString("system"));
        QVERIFY(d.previewLinks && d.readReceipts && d.desktopNotifs && d.soundNotifs);
        QCOMPARE(d.historyDays, QString("forever"));

        UlvoSettingsValues v = d;
        v.connectionMode = "manual";
        v.proxyPass = "secret";
        v.resource = "kept";
        v.languagePref = "uk";
        QVERIFY(v.manualConnection());
        v.connectionMode = "Manual";
        QVERIFY(!v.manualConnection());
        const UlvoSettingsValues r = v.restoreConnectionDefaults("example.org");
        QCOMPARE(r.connectionMode, QString("auto"));
        QVERIFY(r.proxyPass.isEmpty());
        QCOMPARE(r.resource, QString("kept"));
        QCOMPARE(r.languagePref, QString("uk"));
    }
};

QTEST_MAIN(TstShellModel)
#include "tst_shell_model.moc"
