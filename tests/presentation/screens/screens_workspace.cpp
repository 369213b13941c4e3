// The workspace sections over the sample data: each section with its list and an open item,
// the contacts with their groups, and an agent-mail item with its tag; on phones also the list
// alone.

#include "screen_registry.h"

#include "domain/workspace/demo_workspace_repository.h"
#include "presentation/chat/ulvo_phone_chat_stack.h"
#include "presentation/shell/adaptive_chat_shell.h"

#include "chat_fixture.h"

#include <QFile>

namespace morvex::screens {

namespace {

// Keeps the fixture alive as long as the screen, because the shell works with a pointer to the
// fixture's bloc.
struct WorkspaceScreen {
    test::ChatFixture fixture;
};

Screen makeWorkspace(const ScreenEnv &env, UlvoShellView view, const QString &itemId)
{
    auto keep = std::make_shared<WorkspaceScreen>();
    keep->fixture.waitForSessions();
    // The preference has to be on disk before the shell is built over the same directory. The
    // ready check below waits for showDemoChrome, so without this file the screen would depend on
    // the default value.
    QFile prefs(env.dataDir + QStringLiteral("/ui_prefs.json"));
    if (prefs.open(QIODevice::WriteOnly))
        prefs.write(R"({"showDemoChrome":true})");
    // Closing flushes the buffered text, so the file is complete before the shell is constructed.
    prefs.close();
    AdaptiveChatShellInputs in;
    in.dark = env.dark;
    in.dataDir = env.dataDir;
    in.languagePref = env.lang;
    AdaptiveChatShellDeps deps;
    deps.bloc = &keep->fixture.bloc();
    deps.workspace = std::make_unique<DemoWorkspaceRepository>(QStringLiteral("morvex.test"));
    // Answers the administrator question at once with no, so nothing has to be asked of a server.
    deps.adminProbe = []() -> QCoro::Task<bool> { co_return false; };
    deps.defaultHost = QStringLiteral("morvex.test");
    auto *shell = new AdaptiveChatShell(in, std::move(deps));
    Screen s;
    s.widget = shell;
    s.keep = keep;
    // Turns null if the shell is deleted, after which the ready check just answers false.
    QPointer<AdaptiveChatShell> guard(shell);
    // Shared rather than captured by value: the lambda is not mutable, and copies of it must agree
    // on whether the section has been opened.
    auto opened = std::make_shared<bool>(false);
    // Works in steps over several polls. It first waits for the demo preference to reach the
    // model, then opens the section and item exactly once and reports not ready, and on later
    // polls waits for the view, the end of the phone slide and the selection. For "mail-1" it
    // turns true once the model's selection carries that id.
    s.ready = [guard, view, itemId, opened] {
        if (!guard || !guard->model().showDemoChrome)
            return false;
        if (!*opened) {
            *opened = true;
            guard->go(view);
            if (!itemId.isEmpty())
                guard->selectWorkspace(itemId);
            return false;
        }
        if (guard->model().view != view)
            return false;
        if (UlvoPhoneChatStack *stack = guard->phoneChatStack(); stack && stack->animating())
            return false;
        // An empty id means the list alone, so no selection is awaited.
        return itemId.isEmpty() ||
            (guard->model().workspaceSelection &&
             guard->model().workspaceSelection->itemId == itemId);
    };
    return s;
}

const QList<QSize> &phoneOnly()
{
    // Static because the function returns a reference, which must outlive the call.
    static const QList<QSize> sizes {{390, 844}};
    return sizes;
}

} // namespace

MORVEX_SCREEN("workspace-mail", standardSizes(), [](const ScreenEnv &env) {
    return makeWorkspace(env, UlvoShellView::mail, QStringLiteral("mail-1"));
});
MORVEX_SCREEN("workspace-agentmail", standardSizes(), [](const ScreenEnv &env) {
    return makeWorkspace(env, UlvoShellView::agentmail, QStringLiteral("agent-4"));
});
MORVEX_SCREEN("workspace-agentmail-info", standardSizes(), [](const ScreenEnv &env) {
    return makeWorkspace(env, UlvoShellView::agentmail, QStringLiteral("agent-1"));
});
MORVEX_SCREEN("workspace-notes", standardSizes(), [](const ScreenEnv &env) {
    return makeWorkspace(env, UlvoShellView::notes, QStringLiteral("note-1"));
});
MORVEX_SCREEN("workspace-calendar", standardSizes(), [](const ScreenEnv &env) {
    return makeWorkspace(env, UlvoShellView::calendar, QStringLiteral("cal-2"));
});
MORVEX_SCREEN("workspace-reminders", standardSizes(), [](const ScreenEnv &env) {
    return makeWorkspace(env, UlvoShellView::reminders, QStringLiteral("rem-3"));
});
MORVEX_SCREEN("workspace-contacts", standardSizes(), [](const ScreenEnv &env) {
    return makeWorkspace(env, UlvoShellView::contacts, QStringLiteral("contact-5"));
});
MORVEX_SCREEN("workspace-rooms", standardSizes(), [](const ScreenEnv &env) {
    return makeWorkspace(env, UlvoShellView::rooms, QStringLiteral("room-3"));
});
// Desktop sizes open the first unread item by themselves; phones show the list alone.
MORVEX_SCREEN("workspace-contacts-list", phoneOnly(), [](const ScreenEnv &env) {
    // The empty id skips selectWorkspace, so the phone layout stays on its list.
    return makeWorkspace(env, UlvoShellView::contacts, QString());
});
MORVEX_SCREEN("workspace-rooms-list", phoneOnly(), [](const ScreenEnv &env) {
    return makeWorkspace(env, UlvoShellView::rooms, QString());
});
MORVEX_SCREEN("workspace-mail-list", phoneOnly(), [](const ScreenEnv &env) {
    return makeWorkspace(env, UlvoShellView::mail, QString());
});

} // namespace morvex::screens
