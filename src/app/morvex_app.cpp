#include "app/morvex_app.h"

#include "data/services/attachment_opener.h"
#include "data/services/image_cache.h"
#include "data/services/link_preview_service.h"
#include "data/services/media_source.h"
#include "data/services/remote_media_cache.h"
#include "domain/checked_save.h"
#include "domain/workspace/demo_workspace_repository.h"
#include "presentation/chat/media/voice_waveform.h"
#include "presentation/i18n/language_controller.h"
#include "presentation/login_screen/login_screen.h"
#include "presentation/login_screen/recovery_backup_dialog.h"
#include "presentation/shell/adaptive_chat_shell.h"
#include "presentation/shell/session_followers.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/mpv_player.h"
#include "presentation/widgets/ulvo_modal.h"
#include "presentation/widgets/ulvo_snackbar.h"
#include "presentation/widgets/ulvo_spinner.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHostAddress>
#include <QLineEdit>
#include <QPainter>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace morvex {

namespace {

// The face shown while the controller bootstraps: the backdrop and a centred spinner.
class ProgressFace : public QWidget {
public:
    explicit ProgressFace(QWidget *parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("ProgressFace"));
        auto *layout = new QVBoxLayout(this);
        layout->addStretch(1);
        layout->addWidget(new UlvoSpinner(36, 3.5, QColor(), this), 0, Qt::AlignCenter);
        layout->addStretch(1);
        connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
                [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), UlvoContext::ulvo(this).desktopBg(QRectF(rect())));
    }
};

AppLifecycle lifecycleOf(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        return AppLifecycle::Resumed;
    case Qt::ApplicationInactive:
        return AppLifecycle::Inactive;
    case Qt::ApplicationHidden:
    case Qt::ApplicationSuspended:
        break;
    }
    return AppLifecycle::Paused;
}

// A build with development settings pointed at a server on this machine fetches that server's
// media too (its uploads); every other fetch of peers' media stays off loopback.
// The media player checks certificates itself: with an extra authority it gets the process's
// whole set, as downloads have it.
void trustAuthoritiesForPlayers(const QString &dataDir, const ConnectionSettings &connection)
{
    if (connection.caFile.isEmpty())
        return;
    QByteArray pem;
    for (const QSslCertificate &cert : QSslConfiguration::defaultConfiguration().caCertificates())
        pem += cert.toPem();
    const QString file = dataDir + QStringLiteral("/player_authorities.pem");
    const SaveResult saved = saveFileChecked(file, pem);
    if (saved.saved())
        MpvPlayer::setTrustedAuthoritiesFile(file);
    else
        qWarning().noquote() << "[media player]" << saved.error;
}

// The window's own answers where the caller gave no desktop hooks: the chat state holder asks
// whether the window is focused, a tapped notification brings it to the front.
AppControllerOptions withWindowHooks(AppControllerOptions o, QWidget *window)
{
    QPointer<QWidget> w(window);
    if (!o.desktop.isWindowFocused)
        o.desktop.isWindowFocused = [w] { return w && w->isActiveWindow(); };
    if (!o.desktop.showWindow) {
        o.desktop.showWindow = [w] {
            if (!w)
                return;
            if (w->isMinimized())
                w->showNormal();
            else
                w->show();
            w->raise();
            w->activateWindow();
        };
    }
    return o;
}

} // namespace

MorvexApp::MorvexApp(AppControllerOptions options, QWidget *parent)
    : QWidget(parent),
      controller_(new AppController(withWindowHooks(std::move(options), this), this)),
      applier_(std::make_unique<LanguageApplier>())
{
    mediaPolicy_ = mediaFetchPolicy(controller_->connectionSettings());
    // Chat pictures come through one process-wide downloader.
    MorvexImageCache::manager().setFetchPolicy(mediaPolicy_);
    trustAuthoritiesForPlayers(controller_->dataDir(), controller_->connectionSettings());
    setObjectName(QStringLiteral("MorvexApp"));
    setMinimumSize(360, 520);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(controller_, &AppController::changed, this, [this] { render(); });
    connect(controller_, &AppController::recoveryCodeReady, this,
            [this](const QString &code) { showRecovery(code); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (!quitting_)
                    controller_->lifecycleChanged(lifecycleOf(state));
            });
    render();
}

MorvexApp::~MorvexApp()
{
    // The controller starts the teardown as it goes; the faces go first.
    delete face_;
}

void MorvexApp::start()
{
    if (started_)
        return;
    started_ = true;
    controller_->start();
    connect(controller_->language(), &LanguageController::changed, this,
            [this] { applyLanguage(); });
    render();
}

void MorvexApp::applyLanguage()
{
    if (LanguageController *lang = controller_->language())
        applier_->apply(lang->resolve());
    render();
}

void MorvexApp::render()
{
    const AppController &c = *controller_;
    setWindowTitle(c.bootstrapping() ? QString() : QStringLiteral("Morvex"));
    ThemeController::instance().setDark(c.darkMode());
    showFace(c.face());
    if (login_) {
        login_->setBusy(c.connecting());
        login_->setErrorText(c.loginError());
        login_->setInviteToken(c.inviteToken());
    }
    if (signedIn_ && face_ == signedIn_) {
        signedIn_->setDark(c.darkMode());
        signedIn_->setConnecting(c.connecting());
        signedIn_->setConnectError(c.connectError());
        signedIn_->setStoreBlocked(c.storeBlocked());
    }
}

void MorvexApp::showFace(AppFace face)
{
    if (hasShown_ && face == shown_ && face_)
        return;
    hasShown_ = true;
    shown_ = face;
    auto *layout = static_cast<QVBoxLayout *>(this->layout());
    QWidget *next = nullptr;
    switch (face) {
    case AppFace::Progress:
        if (!progress_)
            progress_ = new ProgressFace(this);
        next = progress_;
        break;
    case AppFace::Login:
        if (!login_) {
            LoginScreen::Callbacks cb;
            QPointer<AppController> ctl(controller_);
            cb.onLogin = [ctl](const LoginRequest &r) {
                if (ctl)
                    ctl->onLogin(r.jid, r.password, r.host, r.recoveryCode);
            };
            cb.onSetLanguage = [ctl](const QString &code) {
                if (ctl && ctl->language())
                    ctl->language()->setPref(code);
            };
            cb.onPasteInvite = [ctl](const QString &text) {
                if (ctl)
                    ctl->onPasteInvite(text);
            };
            cb.onRegister = [ctl](const RegisterRequest &r) {
                if (ctl)
                    ctl->onRegister(r.username, r.password, r.token);
            };
            cb.onCancelInvite = [ctl] {
                if (ctl)
                    ctl->cancelInvite();
            };
            const QString host = controller_->defaultDomain();
            login_ = new LoginScreen(std::move(cb), host, QString(), this);
            login_->setEndpointText(endpointDisplayText(controller_->endpointFor(host)));
        }
        next = login_;
        break;
    case AppFace::SignedIn:
        // A new main window for every login; the typed passwords are not kept meanwhile.
        delete signedIn_;
        signedIn_ = makeShell();
        if (login_) {
            login_->passwordEdit()->clear();
            login_->confirmEdit()->clear();
        }
        next = signedIn_;
        break;
    }
    if (face_ && face_ != next) {
        layout->removeWidget(face_);
        face_->hide();
        // The main window goes before the login's objects do (they are deleted later).
        if (face_ == signedIn_)
            signedIn_->deleteLater();
        if (face_ == progress_)
            progress_->deleteLater();
    }
    face_ = next;
    layout->addWidget(next);
    next->show();
    static const char *const names[] = {"progress", "login", "signed-in"};
    qInfo().noquote() << "[app] face:" << names[int(face)];
    if (face == AppFace::Login)
        login_->usernameEdit()->setFocus(Qt::OtherFocusReason);
}

AdaptiveChatShell *MorvexApp::makeShell()
{
    const AppController &c = *controller_;
    QPointer<AppController> ctl(controller_);
    AdaptiveChatShellInputs in;
    in.onSignOut = [ctl] {
        if (ctl)
            ctl->onSignOut();
    };
    in.onToggleTheme = [ctl] {
        if (ctl)
            ctl->toggleTheme();
    };
    in.dark = c.darkMode();
    in.connecting = c.connecting();
    in.connectError = c.connectError();
    in.storeBlocked = c.storeBlocked();
    in.onRetry = [ctl] {
        if (ctl)
            ctl->retryConnect();
    };
    in.dataDir = c.dataDir();
    if (LanguageController *lang = c.language())
        in.languagePref = lang->languagePref();
    in.onLanguage = [ctl](const QString &code) {
        if (ctl && ctl->language())
            ctl->language()->setPref(code);
    };
    AdaptiveChatShellDeps deps;
    deps.bloc = c.bloc();
    deps.scheduler = &c.scheduler();
    deps.feedback = ShellFeedbackHooks::defaults(c.defaultDomain());
    deps.defaultHost = c.defaultDomain();
    // The workspace sections show sample data until a real source exists.
    deps.workspace = std::make_unique<DemoWorkspaceRepository>(c.defaultDomain());
    deps.chatPaneSlots = standardChatPaneSlots(c.bloc(), &c.scheduler());
    deps.chatPaneServices.previews = c.previews();
    deps.settings = std::make_unique<SessionSettings>();
    followSessionSettings(*deps.settings, c.bloc(), c.previews());
    deps.chatPaneServices.scheduler = &c.scheduler();
    if (!mediaCache_)
        mediaCache_ = std::make_unique<RemoteMediaCache>(mediaPolicy_, c.scheduler());
    deps.chatPaneServices.mediaCache = mediaCache_.get();
    if (!waveforms_)
        waveforms_ = std::make_unique<VoiceWaveformLoader>(nullptr, mediaPolicy_, c.scheduler());
    deps.chatPaneServices.waveforms = waveforms_.get();
    deps.chatPaneServices.ownMediaFolders = ownMediaFolders(c.dataDir());
    deps.adminPages = standardAdminPages();
    if (!opener_) {
        QPointer<MorvexApp> self(this);
        openerPlatform_ = std::make_unique<DesktopAttachmentPlatform>(
            [self](const QString &folder, const QString &name) -> std::optional<QString> {
                const QString chosen = QFileDialog::getSaveFileName(
                    self, QString(), folder.isEmpty() ? name : QDir(folder).filePath(name));
                if (chosen.isEmpty())
                    return std::nullopt;
                return chosen;
            });
        opener_ = std::make_unique<AttachmentOpener>(*mediaCache_, *openerPlatform_,
                                                     ownMediaFolders(c.dataDir()));
    }
    // Pictures, videos and audio on the web open in the default application; other files are
    // brought here once and offered for saving; a peer's path opens nothing.
    deps.chatPaneServices.openAttachmentUrl =
        [this](const QString &url, const std::optional<QString> &mime, bool outgoing) {
            AttachmentViewContext view;
            view.view = this;
            view.showSnackBar = [this](const QString &text, std::optional<int> durationMs) {
                UlvoSnackbar::show(this, text, durationMs.value_or(UlvoSnackbar::kDefaultMs));
            };
            tasks_.spawn("[MorvexApp] open attachment",
                         opener_->openChatAttachmentUrl(std::move(view), url, mime, outgoing));
        };
    return new AdaptiveChatShell(std::move(in), std::move(deps), this);
}

void MorvexApp::showRecovery(const QString &code)
{
    // After the next frame, over whatever face is up then.
    QPointer<MorvexApp> self(this);
    QTimer::singleShot(0, this, [self, code] {
        if (!self || self->quitting_)
            return;
        self->recoveryDialog_ = RecoveryBackupDialog::open(self, code);
    });
}

void MorvexApp::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
}

void MorvexApp::quitAfterTeardown()
{
    if (quitting_)
        return;
    quitting_ = true;
    QPointer<MorvexApp> self(this);
    auto finish = [self] {
        if (self)
            QCoreApplication::quit();
    };
    // The network gets a bounded wait, the store's queued writes none: when the time is up the
    // rest of the teardown runs here at once, and the store commits what it was given before
    // the process ends.
    QTimer::singleShot(kQuitTeardownLimitMs, this, [self, finish] {
        if (self && self->controller_)
            self->controller_->finishTeardownNow();
        finish();
    });
    controller_->lifecycleChanged(AppLifecycle::Detached);
    [](QFuture<void> teardown, std::function<void()> done) -> QCoro::Task<void> {
        co_await teardown;
        done();
    }(controller_->teardownConnection(), finish);
}

void MorvexApp::closeEvent(QCloseEvent *e)
{
    if (quitting_) {
        e->accept();
        return;
    }
    e->ignore();
    quitAfterTeardown();
}

} // namespace morvex
