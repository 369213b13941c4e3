// The signed-in window in its four compositions (phone, tablet, desktop, short desktop), with the
// demo chrome off and on, over the seeded store.

#include "screen_registry.h"

#include "presentation/shell/adaptive_chat_shell.h"
#include "presentation/shell/ulvo_rail.h"
#include "presentation/theme/ulvo_theme.h"

#include <QVariantAnimation>

#include "chat_fixture.h"
#include "presentation/shell/seeded_workspace.h"

#include <QFile>

namespace morvex::screens {

namespace {

// Draws the signed-in window as a whole at the sizes where its layout differs. makeShell builds a
// fixture, writes the demo preference if wanted, and gives the shell its bloc, workspace and chat
// pane slots. Depending on Extra, afterShow then opens a chat or the rail drawer, and ready waits
// for that change to arrive. The fixture is kept by the Screen, because the shell and its slots
// are given pointers to its bloc.
const QList<QSize> &shellSizes()
{
    static const QList<QSize> sizes {{390, 844}, {800, 1000}, {1280, 800}, {1280, 590}};
    return sizes;
}

struct ShellScreen {
    test::ChatFixture fixture;
};

// What afterShow does beyond showing the window, and with it what ready waits for.
enum class Extra { None, OpenChat, Drawer };

Screen makeShell(const ScreenEnv &env, bool demo, Extra extra)
{
    auto keep = std::make_shared<ShellScreen>();
    keep->fixture.waitForSessions();
    if (demo) {
        // Written before the shell is built, so the preference is already on disk when the shell
        // reads its data directory.
        QFile prefs(env.dataDir + QStringLiteral("/ui_prefs.json"));
        if (prefs.open(QIODevice::WriteOnly))
            prefs.write(R"({"showDemoChrome":true})");
    }
    AdaptiveChatShellInputs in;
    in.dark = env.dark;
    in.dataDir = env.dataDir;
    in.languagePref = env.lang;
    AdaptiveChatShellDeps deps;
    deps.bloc = &keep->fixture.bloc();
    deps.workspace = std::make_unique<test::SeededWorkspace>();
    deps.adminProbe = []() -> QCoro::Task<bool> { co_return false; };
    deps.defaultHost = QStringLiteral("morvex.test");
    // Made from the same bloc as the shell, so the chat pane follows the chat that is opened in
    // the fixture.
    deps.chatPaneSlots = standardChatPaneSlots(&keep->fixture.bloc());
    auto *shell = new AdaptiveChatShell(in, std::move(deps));
    Screen s;
    s.widget = shell;
    s.keep = keep;
    QPointer<AdaptiveChatShell> guard(shell);
    s.ready = [guard, demo, extra, keep] {
        // The demo preference has to show up in the model first; this check applies to every
        // variant.
        if (!guard || guard->model().showDemoChrome != demo)
            return false;
        // Waits for the slide to stop, so the drawer is not caught halfway.
        if (extra == Extra::Drawer)
            return guard->drawer()->slideAnimation()->state() != QAbstractAnimation::Running;
        // With None this is true at once; with OpenChat the state must name an active chat first.
        return extra != Extra::OpenChat || keep->fixture.state().activeChatJid.has_value();
    };
    // The chat is opened through the fixture and not through the shell, which has to follow the
    // change in the bloc.
    if (extra == Extra::OpenChat)
        s.afterShow = [keep](QWidget *) { keep->fixture.open(test::ChatSeed::alice()); };
    if (extra == Extra::Drawer) {
        s.afterShow = [guard](QWidget *) {
            if (guard)
                guard->openRailDrawer();
        };
    }
    return s;
}

} // namespace

MORVEX_SCREEN("shell", shellSizes(),
              [](const ScreenEnv &env) { return makeShell(env, false, Extra::None); });
MORVEX_SCREEN("shell-demo", shellSizes(),
              [](const ScreenEnv &env) { return makeShell(env, true, Extra::None); });
MORVEX_SCREEN("shell-chat-open", shellSizes(),
              [](const ScreenEnv &env) { return makeShell(env, false, Extra::OpenChat); });
// The rail drawer of the layouts without a rail column.
MORVEX_SCREEN("shell-drawer", (QList<QSize> {{390, 844}, {800, 1000}, {1280, 590}}),
              [](const ScreenEnv &env) { return makeShell(env, true, Extra::Drawer); });

} // namespace morvex::screens
