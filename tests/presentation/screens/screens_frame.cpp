// Screens of the frame: the login screen in both modes, with and without an error, the
// recovery-code dialog and the progress face.

#include "screen_registry.h"

#include "app/morvex_app.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/login_screen/login_screen.h"
#include "presentation/login_screen/recovery_backup_dialog.h"
#include "presentation/theme/ulvo_theme.h"

#include <QLineEdit>

namespace morvex::screens {

namespace {

// Builds the login window in its modes and returns it as a Screen, with the registered entries
// below varying one shared starting point. loginScreen fills in the name and password and, for
// registering, an invite token and the repeated password. Changes that need no visible window are
// made at once on the returned widget; opening the recovery dialog and pasting an invite wait for
// afterShow. The progress face is separate and builds the whole root view over a data directory of
// its own.
Screen loginScreen(const ScreenEnv &env, bool registering, bool withError)
{
    auto *screen = new LoginScreen({}, QStringLiteral("morvex.example"));
    if (registering)
        screen->setInviteToken(QStringLiteral("Ab3dEf9hJk"));
    if (withError) {
        // The texts are looked up while the screen is being built, so the language must already be
        // set; the runner does that before it calls the factory.
        const AppLocalizations &t = AppLocalizations::of();
        screen->setErrorText(registering ? t.inviteExpired() : t.frameIncorrectLogin());
    }
    screen->usernameEdit()->setText(QStringLiteral("alice"));
    screen->passwordEdit()->setText(QStringLiteral("correct horse"));
    if (registering)
        screen->confirmEdit()->setText(QStringLiteral("correct horse"));
    Q_UNUSED(env);
    // The widget needs no callbacks and no kept objects: it is drawn as built, unless a caller
    // adds an afterShow.
    return {screen, {}, {}, {}};
}

} // namespace

MORVEX_SCREEN("login-signin", standardSizes(),
              [](const ScreenEnv &env) { return loginScreen(env, false, false); });
MORVEX_SCREEN("login-signin-error", standardSizes(),
              [](const ScreenEnv &env) { return loginScreen(env, false, true); });
MORVEX_SCREEN("login-register", standardSizes(),
              [](const ScreenEnv &env) { return loginScreen(env, true, false); });
MORVEX_SCREEN("login-register-error", standardSizes(),
              [](const ScreenEnv &env) { return loginScreen(env, true, true); });

MORVEX_SCREEN("login-recovery-box", standardSizes(), [](const ScreenEnv &env) {
    Screen s = loginScreen(env, false, false);
    // The cast holds because loginScreen makes a LoginScreen and stores it as the plain widget.
    auto *screen = static_cast<LoginScreen *>(s.widget);
    screen->setUseRecoveryCode(true);
    screen->recoveryEdit()->setText(QStringLiteral("K7QW-MX3P"));
    return s;
});

MORVEX_SCREEN("login-busy", standardSizes(), [](const ScreenEnv &env) {
    Screen s = loginScreen(env, false, false);
    static_cast<LoginScreen *>(s.widget)->setBusy(true);
    return s;
});

MORVEX_SCREEN("recovery-code-dialog", standardSizes(), [](const ScreenEnv &env) {
    Screen s = loginScreen(env, false, false);
    // The dialog opens over the shown window. The picture is grabbed from that window, so the
    // dialog appears in it as part of its widget tree.
    s.afterShow = [](QWidget *w) {
        RecoveryBackupDialog::open(w, QStringLiteral("7KQ2MX3PH9TRWB4NC6FVJ8LD"));
    };
    return s;
});

MORVEX_SCREEN("login-paste-invite", standardSizes(), [](const ScreenEnv &env) {
    Screen s = loginScreen(env, false, false);
    s.afterShow = [](QWidget *w) { static_cast<LoginScreen *>(w)->pasteInvite(); };
    return s;
});

// The root view before its controller starts: the progress face.
MORVEX_SCREEN("progress-face", standardSizes(), [](const ScreenEnv &env) {
    AppControllerOptions o;
    // The directory is fresh for each picture, so nothing stored by an earlier run of the root
    // view can change this one.
    o.dataDir = env.dataDir;
    o.instanceProfile = QStringLiteral("screens");
    auto *app = new MorvexApp(std::move(o));
    // The root view starts in the light palette; the screen shows both.
    ThemeController::instance().setDark(env.dark);
    return Screen {app, {}, {}, {}};
});

} // namespace morvex::screens
