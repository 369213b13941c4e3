#pragma once

// MorvexApp: the root view. It shows exactly one of three faces of its controller: a progress
// indicator while it bootstraps, the login screen while no login's objects exist, and the
// signed-in main window once they do; it shows the recovery-code dialog when asked, applies the
// language and the theme, and runs the teardown before the program ends.

#include "app/app_controller.h"
#include "async/task_scope.h"
#include "data/services/fetch_policy.h"
#include "presentation/login_screen/login_screen.h"
#include "presentation/shell/adaptive_chat_shell.h"
#include "presentation/widgets/ulvo_modal.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

namespace morvex {

class AttachmentOpener;
class DesktopAttachmentPlatform;
class LanguageApplier;
class RemoteMediaCache;
class VoiceWaveformLoader;

class MorvexApp : public QWidget {
    Q_OBJECT
public:
    // How long quitting waits for the teardown (its network part) before it finishes the rest
    // at once; the store's queued writes still commit before the process ends.
    static constexpr int kQuitTeardownLimitMs = 5000;

    explicit MorvexApp(AppControllerOptions options, QWidget *parent = nullptr);
    ~MorvexApp() override;

    AppController *controller() const { return controller_; }
    AppFace shownFace() const { return shown_; }
    QWidget *faceWidget() const { return face_; }
    LoginScreen *loginScreen() const { return login_; }
    // The signed-in main window, while it is shown.
    AdaptiveChatShell *shell() const { return signedIn_; }
    UlvoModalOverlay *recoveryDialog() const { return recoveryDialog_; }

    // Starts the controller; the first face follows.
    void start();
    // Tears the login down and then quits the application (once).
    void quitAfterTeardown();

protected:
    void closeEvent(QCloseEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    void render();
    void showFace(AppFace face);
    AdaptiveChatShell *makeShell();
    void showRecovery(const QString &code);
    void applyLanguage();

    AppController *controller_;
    std::unique_ptr<LanguageApplier> applier_;
    // Downloads of media for the chats; outlives every shell of this window.
    std::unique_ptr<RemoteMediaCache> mediaCache_;
    // Opens or saves the files of messages; uses the media cache above.
    std::unique_ptr<DesktopAttachmentPlatform> openerPlatform_;
    std::unique_ptr<AttachmentOpener> opener_;
    // The waveforms of voice messages, decoded once and kept for the process.
    std::unique_ptr<VoiceWaveformLoader> waveforms_;
    // How media are fetched from peers' servers.
    FetchPolicy mediaPolicy_;
    AppFace shown_ = AppFace::Progress;
    bool hasShown_ = false;
    QPointer<QWidget> face_;
    QPointer<QWidget> progress_;
    QPointer<LoginScreen> login_;
    QPointer<AdaptiveChatShell> signedIn_;
    QPointer<UlvoModalOverlay> recoveryDialog_;
    bool quitting_ = false;
    bool started_ = false;
    TaskScope tasks_;
};

} // namespace morvex
