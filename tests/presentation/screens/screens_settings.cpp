// The options window: every page in the signed-in window, on desktops beside the navigation
// and on phones slid over it; the administration frame without its service; the navigation
// alone on a phone; the General page in all three languages.

#include "screen_registry.h"

#include "presentation/settings/ulvo_settings_model.h"
#include "presentation/shell/adaptive_chat_shell.h"

#include "chat_fixture.h"

namespace morvex::screens {

namespace {

// Opens the whole signed-in window on its settings view and draws one page per screen.
// makeSettings builds the shell over a fixture, switches to settings and the wanted tab in
// afterShow, and waits in ready until the administrator check and running tasks are done. The
// ordinary pages come from a table that is registered in a loop during static initialisation; the
// administration pages and the bare navigation are registered singly.
const QList<QSize> &settingsSizes()
{
    static const QList<QSize> sizes {{1280, 800}, {390, 844}};
    return sizes;
}

struct SettingsScreen {
    test::ChatFixture fixture;
};

// Without a tab the settings view opens with no page chosen. The admin flag is the answer the
// shell will get from its probe.
Screen makeSettings(const ScreenEnv &env, std::optional<UlvoSettingsTab> tab, bool admin)
{
    auto keep = std::make_shared<SettingsScreen>();
    keep->fixture.waitForSessions();
    AdaptiveChatShellInputs in;
    in.dark = env.dark;
    in.dataDir = env.dataDir;
    in.languagePref = env.lang;
    AdaptiveChatShellDeps deps;
    deps.bloc = &keep->fixture.bloc();
    // Answers without a service, so the role is known while the service behind the administration
    // pages stays absent.
    deps.adminProbe = [admin]() -> QCoro::Task<bool> { co_return admin; };
    deps.defaultHost = QStringLiteral("morvex.test");
    auto *shell = new AdaptiveChatShell(in, std::move(deps));
    Screen s;
    s.widget = shell;
    s.keep = keep;
    // Turns null when the shell is deleted, so the callbacks can test for it before use.
    QPointer<AdaptiveChatShell> guard(shell);
    s.afterShow = [guard, tab](QWidget *) {
        if (!guard)
            return;
        // The view is switched first and the tab chosen within it.
        guard->go(UlvoShellView::settings);
        if (tab)
            guard->selectSettingsTab(*tab);
    };
    // Waits until the model agrees with the probe's answer and no task is running, so a page is
    // not drawn half loaded.
    s.ready = [guard, tab, admin] {
        if (!guard || guard->model().isAdmin != admin || guard->runningTasks() > 0)
            return false;
        // This check also acts. If adminUsers did not take in afterShow, it is chosen again once
        // the role is known, and the false return makes the next poll confirm it.
        if (tab && guard->model().settingsTab != *tab) {
            guard->selectSettingsTab(*tab); // administration tabs wait for the check
            return false;
        }
        return true;
    };
    return s;
}

struct Page {
    const char *name;
    UlvoSettingsTab tab;
};

const Page kPages[] = {
    {"settings-general", UlvoSettingsTab::general},
    {"settings-appearance", UlvoSettingsTab::appearance},
    {"settings-notifications", UlvoSettingsTab::notifications},
    {"settings-messages", UlvoSettingsTab::messages},
    {"settings-privacy", UlvoSettingsTab::privacy},
    {"settings-encryption", UlvoSettingsTab::encryption},
    {"settings-history", UlvoSettingsTab::history},
    {"settings-connection", UlvoSettingsTab::connection},
    {"settings-updates", UlvoSettingsTab::updates},
    {"settings-advanced", UlvoSettingsTab::advanced},
};

// Runs once, before main, for its side effect; the bool exists to give the lambda something to
// initialise.
[[maybe_unused]] const bool kRegistered = [] {
    for (const Page &p : kPages) {
        // Copied out of the table entry, so each factory captures its own value and not the loop
        // variable.
        const UlvoSettingsTab tab = p.tab;
        const bool general = tab == UlvoSettingsTab::general;
        // An empty language list leaves the choice to the runner's default pair. General names
        // three, which gives 2 sizes x 2 themes x 3 languages = 12 pictures.
        registerScreen({QString::fromLatin1(p.name), settingsSizes(),
                        [tab](const ScreenEnv &env) { return makeSettings(env, tab, false); },
                        general ? QStringList {"en", "ru", "uk"} : QStringList {}});
    }
    return true;
}();

} // namespace

// An administrator whose administration service is missing.
MORVEX_SCREEN("settings-admin-no-service", settingsSizes(), [](const ScreenEnv &env) {
    return makeSettings(env, UlvoSettingsTab::adminUsers, true);
});
MORVEX_SCREEN("settings-admin-host", (QList<QSize> {{1280, 800}}), [](const ScreenEnv &env) {
    return makeSettings(env, UlvoSettingsTab::adminHost, true);
});
// Phones: the navigation before a page is chosen.
MORVEX_SCREEN("settings-nav", (QList<QSize> {{390, 844}}),
              [](const ScreenEnv &env) { return makeSettings(env, std::nullopt, true); });

} // namespace morvex::screens
