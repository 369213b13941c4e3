#pragma once

// AppController: the sign-in state of the whole program. It restores the stored login at start,
// signs in and registers through invites, owns the one set of objects of a login (the account
// store, the OpenPGP service, the messaging service and the chat state holder), turns the
// service's connection events into what the user sees, keeps the unread badge current, follows
// the application's lifecycle and tears the login's objects down again through one shared
// teardown. It has no widgets; MorvexApp shows its faces.

#include "app/connection_settings.h"
#include "async/task_scope.h"
#include "data/local/credential_store.h"
#include "data/network/invite_settings.h"
#include "presentation/i18n/app_localizations.h"

#include <QCoroTask>
#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace morvex {

class ChatBloc;
class ChatDatabase;
struct ChatState;
class InviteLinkBus;
class LanguageController;
class LinkPreviewService;
class OpenPgpService;
class Scheduler;
class SecretStore;
class UiPrefsStore;
class XmppService;
struct XmppEvent;

namespace xmpp {
class Client;
class Logger;
} // namespace xmpp

// What the controller asks of the desktop: the unread badge, the window's focus and showing it,
// and the window frame's theme. Every hook is optional.
struct DesktopHooks {
    std::function<void(int count)> setUnreadCount;
    std::function<bool()> isWindowFocused;
    std::function<void()> showWindow;
    std::function<void(bool dark)> syncWindowTheme;
};

enum class AppFace { Progress, Login, SignedIn };
enum class AppLifecycle { Resumed, Inactive, Paused, Detached };

struct AppControllerOptions {
    QString dataDir;
    QString instanceProfile;
    std::optional<QString> inviteArg;
    QString defaultDomain; // the deployment's default domain when empty
    Scheduler *scheduler = nullptr; // Scheduler::system() when null
    // The protected storage of the stored login and of recovery codes (the keychain when null).
    std::shared_ptr<SecretStore> secrets;
    std::shared_ptr<xmpp::Logger> xmppLogger;
    InviteLinkBus *inviteBus = nullptr;
    DesktopHooks desktop;
    LinkPreviewService *previews = nullptr; // the controller's own when null
    // Where the login's stream goes (the built-in endpoint of its host unless set).
    ConnectionSettings connection;
    // Development runs: the login to sign in with when the bootstrap finds none.
    std::optional<StoredCredentials> signInAtStart;

    // For tests: the service's transport, the registration endpoint, the store.
    std::function<void(xmpp::Client &)> configureClient;
    std::function<QCoro::Task<QString>(QString username, QString password, QString token)>
        registerAccount;
    std::function<QCoro::Task<std::unique_ptr<ChatDatabase>>(QString dir, QString name)> openStore;
    // Receives the name of each teardown step as it runs.
    std::function<void(const QString &step)> teardownTrace;
};

class AppController : public QObject {
    Q_OBJECT
public:
    static constexpr int kStoredLoginTries = 3;
    static constexpr int kStoredLoginRetryMs = 500;

    explicit AppController(AppControllerOptions options, QObject *parent = nullptr);
    ~AppController() override;

    // The controller's start: lifecycle, language, push bridge, invite links, then the bootstrap
    // (not awaited).
    void start();

    // --- State ---
    AppFace face() const;
    bool bootstrapping() const { return m_bootstrapping; }
    bool connecting() const { return m_connecting; }
    // The session's received messages cannot be stored (XmppService::storageBlocked).
    bool storeBlocked() const { return m_storeBlocked; }
    bool everConnected() const { return m_everConnected; }
    bool authFailed() const { return m_authFailed; }
    bool darkMode() const { return m_darkMode; }
    bool recoveryDialogShown() const { return m_recoveryDialogShown; }
    // Texts in the active language.
    std::optional<QString> loginError() const;
    std::optional<QString> connectError() const;
    std::optional<TextId> loginErrorId() const { return m_loginError; }
    std::optional<QString> inviteToken() const { return m_inviteToken; }
    bool hasPendingCredentials() const { return m_pendingCredentials.has_value(); }
    int unreadBadge() const { return m_badge; }

    ChatDatabase *database() const { return m_database.get(); }
    OpenPgpService *pgp() const { return m_pgp; }
    XmppService *xmpp() const { return m_xmpp; }
    ChatBloc *bloc() const { return m_bloc; }
    LinkPreviewService *previews() const { return m_previews; }
    LanguageController *language() const { return m_language.get(); }
    CredentialStore &credentialStore() { return m_credentials; }
    const QString &dataDir() const { return m_options.dataDir; }
    const QString &instanceProfile() const { return m_options.instanceProfile; }
    const QString &defaultDomain() const { return m_defaultDomain; }
    // The endpoint a login to host connects to.
    QUrl endpointFor(const QString &host) const { return m_options.connection.endpointFor(host); }
    const ConnectionSettings &connectionSettings() const { return m_options.connection; }
    // Where registering with an invite goes: the build's operator site, or the development
    // settings' endpoint.
    InviteSettings inviteSettings() const;
    Scheduler &scheduler() const;
    // True once the bootstrap has ended (with or without a login).
    bool bootstrapEnded() const { return m_bootstrapEnded; }

    // --- Operations of the views ---
    QCoro::Task<void> onLogin(QString jid, QString password, QString host,
                              std::optional<QString> recoveryCode = std::nullopt);
    QCoro::Task<void> onRegister(QString username, QString password, QString token);
    void onPasteInvite(const QString &text);
    void applyInviteLink(const QString &link);
    void cancelInvite();
    QCoro::Task<void> onSignOut();
    void retryConnect();
    void toggleTheme();
    void lifecycleChanged(AppLifecycle state);
    // The one running teardown, shared by every caller until it ends.
    QFuture<void> teardownConnection();
    // The process is about to end with a teardown still under way (its network part has not
    // answered in time): ends the login's objects here, the store last. The store runs every
    // write already queued on it to its commit before this returns, however long that takes;
    // the teardown does nothing more afterwards.
    void finishTeardownNow();

    static std::optional<TextId> inviteErrorText(const QString &code);

signals:
    // After every change of the state above.
    void changed();
    // A new recovery code to show once (at most once per login).
    void recoveryCodeReady(const QString &code);

private:
    struct LoginObjects;

    QCoro::Task<void> bootstrap();
    // fromStoredLogin: the credentials are the stored login's.
    QCoro::Task<void> connectAs(StoredCredentials credentials, bool fromStoredLogin = false);
    void onConnectionState(const XmppEvent &event);
    QCoro::Task<void> handleAuthFailure();
    // Forgets the stored login (unless under a profile), ends the connection and shows the login
    // face with the error, if any.
    QCoro::Task<void> returnToLogin(std::optional<TextId> loginError);
    QCoro::Task<void> registerPush();
    void showRecoveryBackup(const QString &code);
    QCoro::Task<void> applyPendingRemoteReads(XmppService *service);
    QCoro::Task<void> cleanupStore(ChatDatabase *store, QString ownBareJid);
    QCoro::Task<void> applyInitialLink();
    void syncUnreadBadge(const ChatState *state = nullptr);
    void wirePush(XmppService *service);
    void setLoginError(std::optional<TextId> error);
    void emitChanged() { emit changed(); }

    AppControllerOptions m_options;
    QString m_defaultDomain;
    std::shared_ptr<SecretStore> m_secrets;
    // The own presence's storage: the keychain of this instance profile.
    std::shared_ptr<SecretStore> m_presenceSecrets;
    CredentialStore m_credentials;
    LinkPreviewService *m_previews; // the options' one, or a child of this object
    std::unique_ptr<UiPrefsStore> m_prefs;
    std::unique_ptr<LanguageController> m_language;
    TaskScope m_tasks;
    // Work on the signed-in login's objects (its store, service): closed when its teardown
    // begins, reopened for the next login.
    TaskScope m_login;

    std::unique_ptr<ChatDatabase> m_database;
    OpenPgpService *m_pgp = nullptr;
    XmppService *m_xmpp = nullptr;
    ChatBloc *m_bloc = nullptr;
    QMetaObject::Connection m_connSub;
    QMetaObject::Connection m_storeSub;
    QMetaObject::Connection m_blocSub;

    bool m_darkMode = false;
    std::optional<StoredCredentials> m_pendingCredentials;
    bool m_bootstrapping = true;
    bool m_bootstrapEnded = false;
    bool m_connecting = false;
    bool m_storeBlocked = false;
    bool m_everConnected = false;
    bool m_authFailed = false;
    std::optional<TextId> m_loginError;
    std::optional<TextId> m_connectError;
    std::optional<QString> m_pendingRecoveryCode;
    std::optional<QString> m_inviteToken;
    bool m_recoveryDialogShown = false;
    std::optional<QFuture<void>> m_teardown;
    quint64 m_teardownSerial = 0;
    // What the running teardown still holds, for finishTeardownNow.
    struct Closing {
        std::shared_ptr<TaskScope> life;
        QPointer<ChatBloc> bloc;
        QPointer<XmppService> xmpp;
        QPointer<OpenPgpService> pgp;
        QPointer<ChatDatabase> database;
        QPointer<LinkPreviewService> previews;
    };
    Closing m_closing;
    int m_badge = 0;
    // Secrets of the current login that the diagnostic log masks.
    QStringList m_maskedSecrets;
};

} // namespace morvex
