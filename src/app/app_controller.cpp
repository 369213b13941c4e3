/*
 * Runs the app from launch through sign-in and sign-out, and owns what one login needs: the
 * account store, the OpenPGP service, the XMPP service and the chat state holder. start() loads
 * the language and a saved login, connectAs() builds those objects and starts the connection, and
 * onConnectionState() turns the service's events into the flags the views read.
 * teardownConnection() takes everything apart in reverse of its dependencies, and connectAs()
 * waits for that before it builds anew. Work tied to the controller waits under m_tasks, work tied
 * to one login under m_login, so closing a scope ends its coroutines at their next wait with
 * ScopeClosed.
 */
#include "app/app_controller.h"

#include "async/completer.h"
#include "async/scheduler.h"
#include "crypto/open_pgp_service.h"
#include "data/feedback/feedback_log.h"
#include "data/local/chat_database.h"
#include "data/local/keychain_secret_store.h"
#include "data/local/ui_prefs_store.h"
#include "data/network/invite_link.h"
#include "data/network/invite_registration.h"
#include "data/network/features/morvex_push.h"
#include "data/network/xmpp_event.h"
#include "data/network/session/xmpp_service.h"
#include "data/services/link_preview_service.h"
#include "domain/deployment.h"
#include "domain/jid_helpers.h"
#include "presentation/chat_bloc/chat_bloc.h"
#include "presentation/i18n/language_controller.h"
#include "xmpp/client.h"

#include <QCoroFuture>
#include <QDebug>
#include <QPromise>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <limits>

namespace morvex {

namespace {

// Rethrows the stored exception to get at its type, since an exception_ptr can't be inspected
// directly. The pointer must not be null; the callers here pass std::current_exception() from
// inside a catch block.
QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

void logLine(const QString &line)
{
    qInfo().noquote() << line;
}

} // namespace

// m_presenceSecrets and m_credentials are built from m_secrets, and several initializers read
// m_options, so the class must declare those two members ahead of their users. A secret store
// given in the options serves presence too, even under a profile; otherwise a profile "work" gets
// the keychain service name kDefaultService + "/work".
AppController::AppController(AppControllerOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options)),
      m_defaultDomain(m_options.defaultDomain.isEmpty() ? morvex::defaultDomain()
                                                        : m_options.defaultDomain),
      m_secrets(m_options.secrets ? m_options.secrets
                                  : std::make_shared<KeychainSecretStore>(
                                        KeychainSecretStore::kDefaultService, scheduler())),
      m_presenceSecrets(
          m_options.secrets || m_options.instanceProfile.isEmpty()
              ? m_secrets
              // Each instance profile keeps its own presence: windows of several profiles
              // share one keychain.
              : std::make_shared<KeychainSecretStore>(KeychainSecretStore::kDefaultService +
                                                          u'/' + m_options.instanceProfile,
                                                      scheduler())),
      m_credentials(m_secrets),
      // One for the controller's life: its cache and network client serve every session.
      m_previews(m_options.previews ? m_options.previews
                                    : new LinkPreviewService(FetchPolicy::standard(),
                                                             Scheduler::system(), this))
{ }

AppController::~AppController()
{
    // Closed first: the teardown keeps what it needs, and its callbacks into this object do
    // nothing from here on.
    m_tasks.close();
    // The returned future is not waited for: the steps own their parts and can run on after this
    // object has gone.
    teardownConnection();
    for (const QString &s : std::as_const(m_maskedSecrets))
        FeedbackLog::instance().forgetSecret(s);
}

// Also called from the constructor's initializer list, so it may depend on m_options alone.
Scheduler &AppController::scheduler() const
{
    return m_options.scheduler ? *m_options.scheduler : Scheduler::system();
}

// ---- state ---------------------------------------------------------------------------------

AppFace AppController::face() const
{
    // Bootstrapping wins over the other faces. Signed in needs both objects, so the login face
    // returns as soon as teardown lets go of the chat state holder, while the session may still be
    // closing.
    if (m_bootstrapping)
        return AppFace::Progress;
    if (m_xmpp && m_bloc)
        return AppFace::SignedIn;
    return AppFace::Login;
}

std::optional<QString> AppController::loginError() const
{
    if (!m_loginError)
        return std::nullopt;
    // The error is kept as a text ID and looked up at each call, so no translated string is stored
    // that a language change would leave behind.
    return AppLocalizations::of().text(*m_loginError);
}

std::optional<QString> AppController::connectError() const
{
    if (!m_connectError)
        return std::nullopt;
    return AppLocalizations::of().text(*m_connectError);
}

void AppController::setLoginError(std::optional<TextId> error)
{
    m_loginError = error;
}

// Maps the error code of a refused registration to a text for the login screen. A code outside the
// four known ones, say "timeout", falls through to the general inviteCreateFailed.
std::optional<TextId> AppController::inviteErrorText(const QString &code)
{
    if (code == QLatin1String("invalid_token"))
        return TextId::inviteExpired;
    if (code == QLatin1String("username_taken"))
        return TextId::inviteUsernameTaken;
    if (code == QLatin1String("weak_password"))
        return TextId::loginPasswordTooShort;
    if (code == QLatin1String("invalid_username"))
        return TextId::loginUsernameRule;
    return TextId::inviteCreateFailed;
}

// ---- start and bootstrap --------------------------------------------------------------------

void AppController::start()
{
    // The language controller keeps working with the raw pointer to the preferences, so these must
    // exist first and outlive it.
    m_prefs = std::make_unique<UiPrefsStore>(m_options.dataDir);
    m_language = std::make_unique<LanguageController>(m_prefs.get());
    MorvexPush::setAppActive();
    MorvexPush::ensureHandler();
    if (m_options.inviteBus) {
        QPointer<AppController> self(this);
        m_options.inviteBus->listen([self](const QString &link) {
            if (self)
                self->applyInviteLink(link);
        });
    }
    // Set before the initial link is looked up: a link with a different token that arrives later
    // replaces this one as long as no session exists.
    if (m_options.inviteArg)
        m_inviteToken = inviteTokenFromText(*m_options.inviteArg, false);
    m_tasks.spawn("[app] initial invite link", applyInitialLink());
    // Runs on a later turn of the event loop, after start() has returned. With this as context
    // object, Qt drops the call if the controller is destroyed first.
    QTimer::singleShot(0, this, [this] {
        if (m_options.desktop.syncWindowTheme)
            m_options.desktop.syncWindowTheme(m_darkMode);
    });
    m_tasks.spawn("[app] bootstrap", bootstrap());
}

QCoro::Task<void> AppController::applyInitialLink()
{
    if (!m_options.inviteBus)
        co_return;
    const std::optional<QString> link = co_await guarded(m_tasks, m_options.inviteBus->initial());
    if (link && !link->isEmpty())
        applyInviteLink(*link);
}

// Loads the language first, then looks for a saved login. The progress face stays up until a
// branch below, or connectAs(), clears m_bootstrapping.
QCoro::Task<void> AppController::bootstrap()
{
    co_await guarded(m_tasks, m_language->load());
    std::optional<StoredCredentials> stored;
    // Under an instance profile the saved login belongs to the plain copy: never used here.
    if (m_options.instanceProfile.isEmpty()) {
        // An exception and an empty answer count alike as a failed try. The pause grows with the
        // try number: after try 2 it is 2 × kStoredLoginRetryMs. A pause also follows the last
        // failed try.
        for (int n = 1; n <= kStoredLoginTries && !stored; ++n) {
            try {
                stored = co_await guarded(m_tasks, m_credentials.load());
            } catch (const ScopeClosed &) {
                // ScopeClosed has to pass through ahead of the catch-all here and in the other
                // coroutines; swallowed, it would let the code go on using a controller that is
                // being destroyed.
                throw;
            } catch (...) {
                stored.reset();
            }
            if (!stored)
                co_await guarded(
                    m_tasks, scheduler().sleep(std::chrono::milliseconds(n * kStoredLoginRetryMs)));
        }
    }
    // Nothing to sign in with: the badge is zeroed and the login face is shown before any
    // configured start login, which then takes the same path as a typed one.
    if (!stored) {
        MorvexPush::setBadge(0);
        if (m_options.desktop.setUnreadCount)
            m_options.desktop.setUnreadCount(0);
        m_badge = 0;
        m_bootstrapping = false;
        m_bootstrapEnded = true;
        emitChanged();
        if (const auto &login = m_options.signInAtStart)
            co_await guarded(m_tasks, onLogin(login->jid, login->password, login->host));
        co_return;
    }
    // m_bootstrapping is left to connectAs(), which clears it once the login's objects are in
    // place or when opening the store throws, so the login screen doesn't flash up in between.
    co_await guarded(m_tasks, connectAs(*stored, true));
    m_bootstrapEnded = true;
}

// ---- sign-in --------------------------------------------------------------------------------

QCoro::Task<void> AppController::onLogin(QString jid, QString password, QString host,
                                         std::optional<QString> recoveryCode)
{
    // Parked in a member because connectAs() also serves the saved login, which has no code. It is
    // masked there, handed to the service and then cleared.
    m_pendingRecoveryCode = recoveryCode;
    m_recoveryDialogShown = false;
    m_connecting = true;
    setLoginError(std::nullopt);
    emitChanged();
    co_await guarded(m_tasks, connectAs(StoredCredentials(jid, password, host)));
}

// Masks the secrets, waits for the old login to go, opens the account's store and builds the
// services on top of it. After the store is open there is no further wait, so other code on this
// thread can't run between the creation of the objects and their assignment to the members. The
// credentials are taken by value because they are used after a suspension.
QCoro::Task<void> AppController::connectAs(StoredCredentials credentials, bool fromStoredLogin)
{
    // Nothing typed for this login may reach the diagnostic log.
    for (const QString &secret :
         {credentials.password, m_pendingRecoveryCode.value_or(QString())}) {
        // An empty text has nothing to mask. Skipping known ones keeps a single entry per secret,
        // matching the single forgetSecret() the destructor makes for each.
        if (secret.isEmpty() || m_maskedSecrets.contains(secret))
            continue;
        FeedbackLog::instance().addSecret(secret);
        m_maskedSecrets.append(secret);
    }

    // The old store must be closed before a new one opens, as both may be for the same account.
    // The members for the login's objects are overwritten below, so the old ones must have been
    // handed over first.
    co_await guarded(m_tasks, teardownConnection());

    std::unique_ptr<ChatDatabase> store;
    try {
        const QString name = dbNameForJid(credentials.jid);
        // A store opened for a controller that went meanwhile is dropped with the wait: its
        // destructor runs what was queued and releases the file.
        if (m_options.openStore) {
            store = co_await guarded(m_tasks, m_options.openStore(m_options.dataDir, name));
        } else {
            ChatDatabaseOptions o;
            o.scheduler = m_options.scheduler;
            o.secrets = m_secrets.get();
            // Shares ownership, so the raw pointer above stays valid for as long as a copy of this
            // one is held.
            o.secretsOwner = m_secrets;
            store = co_await guarded(m_tasks, ChatDatabase::open(m_options.dataDir, name, o));
        }
    } catch (const ScopeClosed &) {
        throw;
    } catch (...) {
        const QString why = describe(std::current_exception());
        logLine(QStringLiteral("[app] the account store could not be opened: ") + why);
        // Without a store there is no login: back to the login screen, with a reason.
        m_bootstrapping = false;
        m_connecting = false;
        setLoginError(TextId::frameStoreOpenFailed);
        emitChanged();
        co_return;
    }
    if (!store)
        co_return;

    // The preview service outlives the login and its store, so teardown has to detach the store
    // before closing it.
    m_previews->attachDatabase(store.get());

    auto *pgp = new OpenPgpService(store.get());

    XmppServiceOptions xo;
    xo.scheduler = m_options.scheduler;
    xo.logger = m_options.xmppLogger;
    // Captures copies because the callback may run after this call has ended. The options' own
    // hook comes after the endpoint is set and so has the last word on the client's settings.
    xo.configureClient = [endpoint = endpointFor(credentials.host),
                          tune = m_options.configureClient](xmpp::Client &client) {
        client.setEndpoint(endpoint);
        if (tune)
            tune(client);
    };
    QPointer<LinkPreviewService> previewsPtr(m_previews);
    xo.prefetchLinkPreview = [previewsPtr](const QString &text, bool fromArchive) {
        if (previewsPtr)
            previewsPtr->prefetchFromText(text, fromArchive);
    };
    auto *service =
        new XmppService(store.get(), credentials.host, m_options.dataDir, credentials.jid,
                        m_pendingRecoveryCode, pgp, credentials.password, std::move(xo));
    // Used for one login only; left in place, the code would be handed to the next login as well.
    m_pendingRecoveryCode.reset();

    QPointer<AppController> self(this);
    ChatBlocOptions bo;
    bo.scheduler = m_options.scheduler;
    bo.presenceStorage = m_presenceSecrets;
    // True only for the login found by bootstrap(); a typed login, a registration and the start
    // login from the options leave it false.
    bo.takeUnownedPresence = fromStoredLogin;
    // The focus callback answers nullopt, not false, when the controller has gone or the platform
    // gives no focus information, so unknown can be told from unfocused.
    auto *bloc = new ChatBloc(
        [self]() -> QCoro::Task<std::optional<bool>> {
            if (!self || !self->m_options.desktop.isWindowFocused)
                co_return std::nullopt;
            co_return self->m_options.desktop.isWindowFocused();
        },
        store.get(), service, std::move(bo));
    // Set ahead of the other members because wirePush() reads it to bind the notification
    // callbacks.
    m_bloc = bloc;
    // teardownConnection() closed this scope above. It must be open again before the tasks below
    // wait under it, or they would end at their first wait.
    m_login.reopen();

    wirePush(service);
    m_tasks.spawn("[app] pending remote reads", applyPendingRemoteReads(service));
    // Held back until the server accepts the login, so a mistyped password doesn't replace the
    // saved one.
    m_pendingCredentials = credentials;
    m_connSub = connect(service, &XmppService::state, this, &AppController::onConnectionState);
    m_storeSub = connect(service, &XmppService::storageBlockedChanged, this, [this](bool blocked) {
        if (m_storeBlocked == blocked)
            return;
        m_storeBlocked = blocked;
        emitChanged();
    });

    // The raw pointer is taken before the move empties store; the clean-up at the end still needs
    // it.
    ChatDatabase *db = store.get();
    m_database = std::move(store);
    m_pgp = pgp;
    m_xmpp = service;
    // Shows the count of the new state holder at once, without waiting for its first change.
    syncUnreadBadge();
    m_blocSub =
        connect(bloc, &ChatBloc::stateChanged, this,
                [this](const ChatState &state, const ChatState &) { syncUnreadBadge(&state); });
    // The flags are reset before connect() is spawned, so that an event raised during its first
    // steps isn't overwritten.
    m_connecting = true;
    m_everConnected = false;
    m_authFailed = false;
    m_storeBlocked = false;
    setLoginError(std::nullopt);
    m_connectError.reset();
    m_bootstrapping = false;
    // The socket opens before the main window is built in this same turn: the name lookup runs
    // meanwhile instead of after the build.
    m_tasks.spawn("[app] connect", service->connect());
    emitChanged();
    m_tasks.spawn("[app] store clean-up", cleanupStore(db, bareJid(credentials.jid)));
}

// Both steps wait under m_login, so a teardown ends this task at its wait and it doesn't go on to
// a store that is being closed.
QCoro::Task<void> AppController::cleanupStore(ChatDatabase *store, QString ownBareJid)
{
    co_await guarded(m_login, store->cleanupSessions(ownBareJid));
    co_await guarded(m_login, store->dedupeSessions());
}

// Binds the platform's notification callbacks to this login. They hold QPointers because a
// callback may come after its target was deleted; the null checks then make it do nothing.
// Teardown removes the bindings through MorvexPush::teardown().
void AppController::wirePush(XmppService *service)
{
    QPointer<XmppService> svc(service);
    QPointer<AppController> self(this);
    QPointer<ChatBloc> bloc(m_bloc);
    MorvexPush::listenTaps([self, bloc](const QString &jid) {
        if (bloc && !bloc->isClosed())
            bloc->dispatch(SelectChat {jid, std::nullopt, std::nullopt});
        if (self && self->m_options.desktop.showWindow)
            self->m_options.desktop.showWindow();
    });
    MorvexPush::listenReplies([bloc](const QString &jid, const QString &text) {
        if (bloc && !bloc->isClosed())
            bloc->dispatch(SendMessage {text, jid});
    });
    MorvexPush::listenSystemResume([svc]() -> QCoro::Task<void> {
        if (svc)
            svc->onSystemResume();
        co_return;
    });
    MorvexPush::listenBackgroundSync([svc]() -> QCoro::Task<void> {
        if (svc)
            co_await svc->backgroundSync();
    });
    MorvexPush::listenOutboxFlush([svc]() -> QCoro::Task<void> {
        if (svc)
            co_await svc->flushPendingOutbound();
    });
    MorvexPush::listenReadSync([svc](const QString &jid, int) {
        if (!svc)
            return;
        // The pointer and the JID are passed as parameters because a coroutine copies those into
        // its frame. Captures would live in the temporary lambda, which is gone after the first
        // suspension.
        [](QPointer<XmppService> s, QString j) -> QCoro::Task<void> {
            if (s)
                co_await s->applyRemoteRead(j);
        }(svc, jid);
    });
}

// Takes the reads the platform noted while the app wasn't handling them and applies them to the
// service one after another. It runs after sign-in and on each resume.
QCoro::Task<void> AppController::applyPendingRemoteReads(XmppService *service)
{
    if (!service)
        co_return;
    // The bridge's answer is waited for a while only; a late one is dropped with its holder.
    struct Taken {
        Completer done;
        QStringList jids;
    };
    // Shared by the helper coroutine and this one, so an answer that comes after the time limit
    // still has somewhere to go.
    auto taken = std::make_shared<Taken>();
    [](std::shared_ptr<Taken> t) -> QCoro::Task<void> {
        try {
            t->jids = co_await MorvexPush::takePendingRemoteReads();
        } catch (...) {
            t->jids.clear();
        }
        // Completed after a failure too, with an empty list, so the waiter goes on at once instead
        // of sitting out the two seconds.
        t->done.complete();
    }(taken);
    // False means the time ran out. The list is then not touched, as the helper may still fill it.
    if (!co_await guarded(m_login,
                          waitForCompleter(&taken->done, scheduler(), std::chrono::seconds(2))))
        co_return;
    try {
        for (const QString &jid : std::as_const(taken->jids))
            co_await guarded(m_login, service->applyRemoteRead(jid));
    } catch (const ScopeClosed &) {
        throw;
    } catch (...) {
        // A failed pass ends quietly; the next resume tries again.
    }
}

// Turns the service's events into the flags and errors the views show. Only a login that has never
// connected gets the "cannot reach server" error; a drop after that just ends the connecting
// state.
void AppController::onConnectionState(const XmppEvent &event)
{
    switch (event.type) {
    case XmppEventType::connected:
        logLine(QStringLiteral("[app] connected"));
        // Saved only now that the server has accepted the login, and only by the plain copy. The
        // reset below keeps later reconnects from saving again.
        if (m_pendingCredentials && m_options.instanceProfile.isEmpty())
            m_tasks.spawn("[app] save login", m_credentials.save(*m_pendingCredentials));
        m_pendingCredentials.reset();
        m_tasks.spawn("[app] push registration", registerPush());
        m_everConnected = true;
        m_connecting = false;
        m_authFailed = false;
        setLoginError(std::nullopt);
        m_connectError.reset();
        emitChanged();
        break;
    case XmppEventType::disconnected:
        // A rejected login also drops the connection. handleAuthFailure() already looks after that
        // case, and a connect error here would compete with its login error.
        if (m_authFailed)
            break;
        m_connecting = false;
        if (!m_everConnected)
            m_connectError = TextId::frameCannotReachServer;
        emitChanged();
        break;
    case XmppEventType::reconnecting:
        m_connecting = true;
        m_connectError.reset();
        emitChanged();
        break;
    case XmppEventType::authFailed:
        // Set before the task starts, so that a disconnect arriving meanwhile is recognized as
        // part of the rejection.
        m_authFailed = true;
        m_tasks.spawn("[app] rejected login", handleAuthFailure());
        break;
    case XmppEventType::keyBackupRequired:
        if (event.body && !event.body->isEmpty())
            showRecoveryBackup(*event.body);
        break;
    default:
        break;
    }
}

QCoro::Task<void> AppController::handleAuthFailure()
{
    m_pendingCredentials.reset();
    co_await guarded(m_tasks, returnToLogin(TextId::frameIncorrectLogin));
}

// Common end of a rejected login and a sign-out: forgets the saved login, waits for the teardown
// and then sets the flags for the login screen. A saved login that can't be deleted doesn't hold
// up the rest. m_authFailed is left as it is until connectAs() resets it.
QCoro::Task<void> AppController::returnToLogin(std::optional<TextId> loginError)
{
    // Under a profile nothing was stored, and the entry belongs to the plain copy.
    if (m_options.instanceProfile.isEmpty()) {
        try {
            co_await guarded(m_tasks, m_credentials.clear());
        } catch (const ScopeClosed &) {
            throw;
        } catch (...) { }
    }
    co_await guarded(m_tasks, teardownConnection());
    m_connecting = false;
    m_everConnected = false;
    setLoginError(loginError);
    m_connectError.reset();
    emitChanged();
}

QCoro::Task<void> AppController::registerPush()
{
    if (!m_xmpp)
        co_return;
    // The plain pointer may be used after the wait: teardown closes m_login before it deletes the
    // service, so the wait then ends with ScopeClosed instead of returning here.
    XmppService *service = m_xmpp;
    const std::optional<QString> token = co_await guarded(m_login, MorvexPush::ensureToken());
    if (!token || token->isEmpty())
        co_return;
    service->registerPushToken(*token, MorvexPush::apnsUsesSandbox());
}

void AppController::showRecoveryBackup(const QString &code)
{
    // Masked before the dialog check, so a further code is kept out of the log even when it isn't
    // shown.
    if (!m_maskedSecrets.contains(code)) {
        FeedbackLog::instance().addSecret(code);
        m_maskedSecrets.append(code);
    }
    if (m_recoveryDialogShown)
        return;
    // One dialog per sign-in; onLogin() clears the flag.
    m_recoveryDialogShown = true;
    emit recoveryCodeReady(code);
}

// ---- invites --------------------------------------------------------------------------------

InviteSettings AppController::inviteSettings() const
{
    InviteSettings settings = InviteSettings::defaults();
    if (m_options.connection.registrationBase)
        settings.registrationBase = *m_options.connection.registrationBase;
    return settings;
}

QCoro::Task<void> AppController::onRegister(QString username, QString password, QString token)
{
    // Masked before the request goes out, since the failure branches below write error texts to
    // the log.
    if (password.size() >= 4 && !m_maskedSecrets.contains(password)) {
        FeedbackLog::instance().addSecret(password);
        m_maskedSecrets.append(password);
    }
    m_connecting = true;
    setLoginError(std::nullopt);
    emitChanged();
    std::optional<TextId> error;
    try {
        const QString jid = m_options.registerAccount
            ? co_await guarded(m_tasks, m_options.registerAccount(username, password, token))
            : co_await guarded(m_tasks, registerWithInvite(username, password, token,
                                                           inviteSettings(), scheduler()));
        // Cleared only once the account exists, so a refused registration keeps the token for
        // another try.
        m_inviteToken.reset();
        emitChanged();
        co_await guarded(m_tasks, onLogin(jid, password, m_defaultDomain, std::nullopt));
        co_return;
    } catch (const ScopeClosed &) {
        throw;
    } catch (const InviteRegisterException &e) {
        logLine(QStringLiteral("[app] registration refused: ") + e.error());
        error = inviteErrorText(e.error());
    } catch (...) {
        logLine(QStringLiteral("[app] registration failed: ") + describe(std::current_exception()));
        error = TextId::inviteCreateFailed;
    }
    // Reached only after a failure; a successful registration has gone on into onLogin() and
    // returned above.
    m_connecting = false;
    setLoginError(error);
    emitChanged();
}

// Unlike a link that comes in from outside, a pasted text without a token gets an error, because
// the user is waiting for an answer. A token found earlier is kept.
void AppController::onPasteInvite(const QString &text)
{
    const std::optional<QString> token = inviteTokenFromText(text, true);
    if (!token) {
        setLoginError(TextId::inviteLinkInvalid);
    } else {
        m_inviteToken = token;
        setLoginError(std::nullopt);
    }
    emitChanged();
}

void AppController::applyInviteLink(const QString &link)
{
    const std::optional<QString> token = inviteTokenFromText(link, false);
    // Without a token, during a session or with the token already held there is nothing to do.
    // Leaving early on a repeated link also keeps the login error on screen.
    if (!token || token == m_inviteToken || m_xmpp)
        return;
    m_inviteToken = token;
    setLoginError(std::nullopt);
    emitChanged();
}

void AppController::cancelInvite()
{
    m_inviteToken.reset();
    setLoginError(std::nullopt);
    emitChanged();
}

// ---- sign-out and teardown ------------------------------------------------------------------

QCoro::Task<void> AppController::onSignOut()
{
    // Has to come before the teardown, as the request needs the live session. A failure doesn't
    // stop the sign-out.
    if (m_xmpp) {
        try {
            co_await guarded(m_tasks, m_xmpp->unregisterPushToken());
        } catch (const ScopeClosed &) {
            throw;
        } catch (...) { }
    }
    MorvexPush::setAppActive();
    try {
        co_await guarded(m_tasks, MorvexPush::clearChat(QString()));
    } catch (const ScopeClosed &) {
        throw;
    } catch (...) { }
    MorvexPush::setBadge(0);
    co_await guarded(m_tasks, returnToLogin(std::nullopt));
}

// Starts taking the login apart and returns a future that finishes when it is done. The parts move
// into a coroutine that doesn't depend on the controller, so this works from the destructor too.
QFuture<void> AppController::teardownConnection()
{
    // Work on the login's objects ends at its next wait: they go now.
    m_login.close();
    // A call during a running teardown gets the same future, so the parts are not taken twice.
    if (m_teardown)
        return *m_teardown;

    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // A local copy is returned at the end because the steps may finish without suspending, and
    // then m_teardown is already reset.
    const QFuture<void> future = promise->future();
    m_teardown = future;
    // Lets the closing callback clear m_teardown and m_closing only if no newer teardown has taken
    // their place.
    const quint64 serial = ++m_teardownSerial;

    // Everything the steps need is taken now: the controller may be gone before they end. The
    // steps touch only their parts; the controller's share comes as callbacks that do nothing
    // once it has gone (its scope closes first thing in its destructor).
    struct Parts {
        QMetaObject::Connection connSub;
        QMetaObject::Connection blocSub;
        ChatBloc *bloc = nullptr;
        XmppService *xmpp = nullptr;
        OpenPgpService *pgp = nullptr;
        ChatDatabase *database = nullptr;
        // The controller's own goes with it, while the teardown may run on.
        QPointer<LinkPreviewService> previews;
        std::function<void(const QString &)> trace;
        // The controller lets go of a part it still holds; told tells its views.
        std::function<void(QObject *part, bool told)> letGo;
        std::function<void()> ended;
        // Closed by finishTeardownNow, which ends the parts itself: the steps end at their wait.
        std::shared_ptr<TaskScope> life = std::make_shared<TaskScope>();
    };
    Parts parts;
    parts.connSub = m_connSub;
    // Nothing of this login's store is shown any more.
    QObject::disconnect(m_storeSub);
    m_storeSub = {};
    m_storeBlocked = false;
    parts.blocSub = m_blocSub;
    parts.bloc = m_bloc;
    parts.xmpp = m_xmpp;
    parts.pgp = m_pgp;
    // Ownership leaves the controller here, so m_database is null at once, while the other three
    // members stay set until letGo() clears each.
    parts.database = m_database.release();
    parts.previews = m_previews;
    parts.trace = m_options.teardownTrace;
    // Yields null once m_tasks is closed, which is how the callbacks below notice that the
    // controller has gone.
    const GuardedPtr<AppController> self = m_tasks.guard(this);
    parts.letGo = [self](QObject *part, bool told) {
        AppController *c = self.get();
        if (!c)
            return;
        // Compared first, so that a member already pointing to another object is left alone.
        if (c->m_bloc == part)
            c->m_bloc = nullptr;
        if (c->m_xmpp == part)
            c->m_xmpp = nullptr;
        if (c->m_pgp == part)
            c->m_pgp = nullptr;
        if (told)
            c->emitChanged();
    };
    // Keeps its own copy of the desktop hooks, so the unread count can be zeroed even without a
    // controller. With one, syncUnreadBadge() finds no state holder and arrives at 0 itself.
    parts.ended = [self, desktop = m_options.desktop, serial] {
        if (AppController *c = self.get()) {
            c->syncUnreadBadge();
            if (c->m_teardownSerial == serial) {
                c->m_teardown.reset();
                c->m_closing = {};
            }
            return;
        }
        MorvexPush::setBadge(0);
        if (desktop.setUnreadCount)
            desktop.setUnreadCount(0);
    };
    m_connSub = {};
    m_blocSub = {};
    // Noted before the steps start, so finishTeardownNow() can reach the parts at any wait and the
    // closing callback can clear the record even if they finish at once.
    m_closing =
        Closing {parts.life, parts.bloc, parts.xmpp, parts.pgp, parts.database, parts.previews};

    // Captures nothing: the parts and the promise are parameters and so live in the coroutine's
    // frame, which outlasts this lambda.
    auto run = [](Parts p, std::shared_ptr<QPromise<void>> done) -> QCoro::Task<void> {
        // Waiters go on however the steps end.
        struct FinishOnExit {
            // Its destructor also runs when ScopeClosed ends the steps, so waiters don't hang. On
            // the normal path it comes after p.ended(), so they find m_teardown already cleared.
            std::shared_ptr<QPromise<void>> promise;
            ~FinishOnExit()
            {
                if (!promise->future().isFinished())
                    promise->finish();
            }
        } const finish {std::move(done)};
        // A scope of its own rather than m_tasks, which the destructor closes before it starts the
        // teardown; under that one the steps would end at the first wait.
        const TaskGuard life = p.life->guard();
        const auto trace = [&p](const char *step) {
            if (p.trace)
                p.trace(QString::fromLatin1(step));
        };
        // 1, 2. The connection stream and the push bridge's bindings of this login.
        if (p.connSub) {
            trace("connSub");
            // Cut before the session is closed, so that the disconnect asked for below isn't shown
            // as a lost connection.
            QObject::disconnect(p.connSub);
        }
        if (p.xmpp) {
            trace("push");
            MorvexPush::teardown();
        }
        // 2, 3. The chat state holder: nothing more is published, then it goes.
        if (p.blocSub) {
            trace("blocSub");
            QObject::disconnect(p.blocSub);
        }
        if (p.bloc) {
            trace("bloc.close");
            p.bloc->close();
            // The views are told while the object still exists, so they can drop it before its
            // deletion.
            p.letGo(p.bloc, true);
            p.bloc->deleteLater();
        }
        // 4. The session, then the service.
        if (p.xmpp) {
            trace("xmpp.disconnect");
            try {
                co_await guarded(life, p.xmpp->disconnect());
            } catch (const ScopeClosed &) {
                throw;
            } catch (...) {
                // Logged and passed over: the store must be closed even if the server could not be
                // told.
                qWarning().noquote()
                    << "[app] disconnect failed:" << describe(std::current_exception());
            }
            p.letGo(p.xmpp, true);
            // Deleted later rather than here, because a teardown can be set off by one of this
            // service's own signals, as after a rejected login.
            p.xmpp->deleteLater();
        }
        if (p.pgp) {
            // Goes after the service that was built with it and before the store it works on. The
            // views aren't told.
            p.letGo(p.pgp, false);
            p.pgp->deleteLater();
        }
        // 5. The preview service lets go of the store.
        if (p.database && p.previews) {
            trace("previews.detach");
            try {
                p.previews->attachDatabase(nullptr);
            } catch (...) { }
        }
        // 6. The store.
        if (p.database) {
            trace("store.close");
            try {
                co_await guarded(life, p.database->close());
            } catch (const ScopeClosed &) {
                throw;
            } catch (...) {
                qWarning().noquote()
                    << "[app] store close failed:" << describe(std::current_exception());
            }
            p.database->deleteLater();
        }
        // 7. The badge, now 0.
        trace("badge");
        p.ended();
    };
    // The task itself is dropped; callers follow the teardown through the promise's future.
    [[maybe_unused]] auto detached = answerWhenClosed(run(std::move(parts), promise));
    return future;
}

// Ends a running teardown at once, without the event loop, by deleting what is left of the parts.
// It does nothing when no teardown is under way.
void AppController::finishTeardownNow()
{
    if (!m_closing.life)
        return;
    // Emptied by the exchange, so a second call finds nothing to delete.
    const Closing c = std::exchange(m_closing, {});
    // Must precede the deletions: a suspended step would otherwise resume on a part that no longer
    // exists. A part already queued by deleteLater() can still be deleted, as Qt drops the pending
    // event with it.
    c.life->close();
    // In the teardown's order; what it has already released is gone from the pointers.
    delete c.bloc.data();
    delete c.xmpp.data();
    delete c.pgp.data();
    if (c.database) {
        if (c.previews)
            c.previews->attachDatabase(nullptr);
        // Its destructor runs the store's queue to the end: every write asked for commits.
        delete c.database.data();
    }
}

// Takes the state handed over by a change signal, or else the current one of an open state holder.
// With neither, the count is 0, which clears the badge after a sign-out.
void AppController::syncUnreadBadge(const ChatState *state)
{
    if (!state && m_bloc && !m_bloc->isClosed())
        state = &m_bloc->state();
    qint64 count = 0;
    if (state) {
        for (const SessionPtr &s : state->sessions)
            count += s->unreadCount;
    }
    // Summed in 64 bits and then capped: sessions with 3, 0 and 4 unread give 7, while a sum above
    // the largest int shows that maximum instead of wrapping to a negative number.
    m_badge = int(std::min<qint64>(count, std::numeric_limits<int>::max()));
    if (m_options.desktop.setUnreadCount)
        m_options.desktop.setUnreadCount(m_badge);
    MorvexPush::setBadge(m_badge);
}

// ---- other operations -----------------------------------------------------------------------

void AppController::retryConnect()
{
    // Without a session there is nothing to reconnect, so only the error is dismissed.
    if (!m_xmpp) {
        m_connectError.reset();
        emitChanged();
        return;
    }
    // Set before the call, so that an event it raises at once has the last word.
    m_connecting = true;
    m_connectError.reset();
    emitChanged();
    m_xmpp->retryConnect();
}

void AppController::toggleTheme()
{
    m_darkMode = !m_darkMode;
    emitChanged();
    if (m_options.desktop.syncWindowTheme)
        m_options.desktop.syncWindowTheme(m_darkMode);
}

// Resuming refreshes the badge and fetches reads noted meanwhile; leaving the foreground sends
// what is still queued, as the system may suspend the app soon.
void AppController::lifecycleChanged(AppLifecycle state)
{
    MorvexPush::setAppActive();
    switch (state) {
    case AppLifecycle::Resumed:
        syncUnreadBadge();
        m_tasks.spawn("[app] pending remote reads", applyPendingRemoteReads(m_xmpp));
        break;
    case AppLifecycle::Inactive:
    case AppLifecycle::Paused:
        if (m_xmpp)
            m_tasks.spawn("[app] flush outbox", m_xmpp->flushPendingOutbound());
        break;
    case AppLifecycle::Detached:
        // Only starts the teardown; its later steps need further turns of the event loop or
        // finishTeardownNow().
        teardownConnection();
        break;
    }
}

} // namespace morvex
