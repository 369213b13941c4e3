// The program's entry: the start-up steps in their order, then the root view.

#include "app/connection_settings.h"
#include "app/morvex_app.h"
#include "app/morvex_application.h"
#include "app/startup.h"
#include "app/termination_requests.h"
#include "async/off_thread.h"
#include "crypto/pgp_native.h"
#include "data/feedback/feedback_log.h"
#include "data/local/chat_database.h"
#include "data/local/page_cache.h"
#include "data/network/invite_link.h"
#include "data/services/image_cache.h"
#include "data/services/media_libraries.h"
#include "domain/deployment.h"
#include "presentation/desktop_integration/desktop_integration.h"
#include "presentation/desktop_integration/qt_desktop_platform.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/ulvo_controls.h"
#include "services/updater/app_updater.h"
#include "services/updater/package_manager_updater.h"
#include "xmpp/logger.h"

#include <QDir>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QSslSocket>
#include <QTimer>

#include <chrono>
#include <clocale>
#include <memory>

using namespace morvex;

namespace {

constexpr auto kMediaPreloadAfterConnect = std::chrono::seconds(1);
constexpr auto kMediaPreloadOffline = std::chrono::seconds(15);

// What the steps hand on to each other and to the root view.
struct Startup {
    std::shared_ptr<xmpp::Logger> xmppLogger;
    QString profile;
    std::optional<QString> inviteArg;
    QString dataDir;
    ConnectionSettings connection;
    std::unique_ptr<InviteHostChannel> inviteChannel;
    std::unique_ptr<InviteLinkBus> inviteBus;
    WidgetDesktopWindow *window = nullptr; // owned by the desktop integration
    std::unique_ptr<DesktopIntegration> desktop;
    std::unique_ptr<PackageManagerUpdater> updaterBackend;
    std::unique_ptr<NoNativeUpdateChannel> updaterChannel;
    std::unique_ptr<AppUpdater> updater;
    QPointer<MorvexApp> root;
};

// What the controller asks of the desktop, answered by the desktop integration.
DesktopHooks desktopHooks(DesktopIntegration *desktop)
{
    QPointer<DesktopIntegration> d(desktop);
    DesktopHooks h;
    h.setUnreadCount = [d](int count) {
        if (d)
            d->setUnreadCount(count);
    };
    h.isWindowFocused = [d] { return !d || d->isWindowFocused(); };
    h.showWindow = [d] {
        if (d)
            d->showWindow();
    };
    h.syncWindowTheme = [d](bool dark) {
        if (d)
            d->syncMacWindowTheme(dark);
    };
    return h;
}

QCoro::Task<void> ready()
{
    co_return;
}

void buildSteps(StartupSequence &steps, Startup &s, const QStringList &args)
{
    steps.add(QStringLiteral("install the diagnostic log"), [] {
        FeedbackLog::instance().install();
        return ready();
    });
    steps.add(QStringLiteral("route the XMPP layer's log"), [&s] {
        s.xmppLogger = FeedbackLog::xmppLogger();
        return ready();
    });
    steps.add(QStringLiteral("read the connection settings"), [&s] {
        // Before any connection: uploads and downloads trust what the stream trusts.
        s.connection = ConnectionSettings::fromEnvironment();
        if (!s.connection.installTrust())
            throw std::runtime_error("no certificate in the development CA file");
        return ready();
    });
    steps.add(QStringLiteral("limit the image cache"), [] {
        limitImageCaches();
        return ready();
    });
    steps.add(QStringLiteral("prepare the media player"), [] {
        // The media player library reads numbers in the C locale only.
        std::setlocale(LC_NUMERIC, "C");
        return ready();
    });
    steps.add(QStringLiteral("prepare desktop integration"), [&s] {
        // Bound to the main window and set up once the root view has made it.
        auto window = std::make_unique<WidgetDesktopWindow>();
        s.window = window.get();
        s.desktop =
            std::make_unique<DesktopIntegration>(std::move(window), std::make_unique<QtTrayIcon>(),
                                                 std::make_unique<LauncherTaskbarBadge>());
        return ready();
    });
    steps.add(QStringLiteral("prepare the updater"), [&s] {
        s.updaterBackend = std::make_unique<PackageManagerUpdater>();
        s.updaterChannel = std::make_unique<NoNativeUpdateChannel>();
        s.updater = std::make_unique<AppUpdater>(*s.updaterBackend, *s.updaterChannel);
        return s.updater->init();
    });
    steps.add(QStringLiteral("read the command line"), [&s, args] {
        const QByteArray env = qgetenv("MORVEX_INSTANCE");
        s.profile = instanceProfileFrom(args,
                                        qEnvironmentVariableIsSet("MORVEX_INSTANCE")
                                            ? std::optional<QString>(QString::fromLocal8Bit(env))
                                            : std::nullopt);
        s.inviteArg = inviteArgFrom(args);
        return ready();
    });
    steps.add(QStringLiteral("resolve the data directory"), [&s]() -> QCoro::Task<void> {
        s.dataDir = dataDirFor(co_await resolveAppDataDirectory(), s.profile);
    });
    steps.add(QStringLiteral("create the data directory"), [&s] {
        if (!QDir().mkpath(s.dataDir))
            throw std::runtime_error("cannot create the data directory");
        QFile::setPermissions(
            s.dataDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        FeedbackLog::instance().setReportDirectory(s.dataDir);
        return ready();
    });
    steps.add(QStringLiteral("load the shown images"),
              [&s] { return UlvoArmedImageCache::load(s.dataDir); });
    steps.add(QStringLiteral("run the root view"), [&s] {
        s.inviteChannel = std::make_unique<InviteHostChannel>();
        s.inviteBus = std::make_unique<InviteLinkBus>(s.inviteChannel.get());
        AppControllerOptions o;
        o.dataDir = s.dataDir;
        o.instanceProfile = s.profile;
        o.inviteArg = s.inviteArg;
        o.xmppLogger = s.xmppLogger;
        o.connection = s.connection;
        o.inviteBus = s.inviteBus.get();
        o.desktop = desktopHooks(s.desktop.get());
#ifdef MORVEX_DEV_SETTINGS
        // Development runs sign in on their own; the password is not handed on to children.
        const QString devJid = qEnvironmentVariable("MORVEX_DEV_LOGIN_JID");
        if (!devJid.isEmpty()) {
            o.signInAtStart = StoredCredentials(
                devJid, qEnvironmentVariable("MORVEX_DEV_LOGIN_PASSWORD"), defaultDomain());
            qunsetenv("MORVEX_DEV_LOGIN_PASSWORD");
        }
#endif
        auto *root = new MorvexApp(std::move(o));
        root->setAttribute(Qt::WA_DeleteOnClose, false);
        root->resize(1120, 760);
        s.window->bind(root);
        s.desktop->init();
        root->show();
        root->start();
        s.root = root;
        // The large icon is decoded on the pool: the UI thread goes on with the bootstrap.
        []() -> QCoro::Task<void> {
            const QImage icon = co_await runOffThread([] { return MorvexLogo::brandImage(); });
            if (!icon.isNull())
                qApp->setWindowIcon(QIcon(QPixmap::fromImage(icon)));
        }();
        // The media libraries open on a thread of their own a second after the first connect
        // (or, offline, a while after start): opening them takes the loader's lock, which the
        // connection's TLS plugin would otherwise wait for.
        QObject::connect(root->controller(), &AppController::changed, qApp,
                         [c = QPointer<AppController>(root->controller())] {
                             static bool scheduled = false;
                             if (scheduled || !c || !c->everConnected())
                                 return;
                             scheduled = true;
                             QTimer::singleShot(kMediaPreloadAfterConnect, qApp,
                                                [] { preloadMediaLibraries(); });
                         });
        QTimer::singleShot(kMediaPreloadOffline, qApp, [] { preloadMediaLibraries(); });
        return ready();
    });
}

} // namespace

int main(int argc, char **argv)
{
    // Before anything opens a database.
    reserveStorePageCache();
    QCoreApplication::setApplicationName(QStringLiteral("morvex"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Morvex"));
    // 1. The toolkit.
    MorvexApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    ThemeController::instance().applyToApplication();
    // The TLS library with its plugin and the OpenPGP library load on the pool, one after the
    // other, while the start-up steps, the stored login and the store run: the first connect
    // then only shakes hands, and the key load after it finds its library open.
    []() -> QCoro::Task<void> {
        co_await runOffThread([] {
            QSslSocket::supportsSsl();
            isPgpNativeAvailable();
        });
    }();

    Startup startup;
    StartupSequence steps;
    buildSteps(steps, startup, QCoreApplication::arguments().mid(1));

    // The session ends the program as closing it does; before the root view there is nothing
    // to tear down.
    TerminationRequests termination;
    QObject::connect(&termination, &TerminationRequests::requested, &app, [&startup] {
        if (startup.root)
            startup.root->quitAfterTeardown();
        else
            QCoreApplication::quit();
    });

    // The steps run inside the event loop, so that a failure can end it.
    int exitCode = 0;
    QTimer::singleShot(0, &app, [&steps, &exitCode] {
        [](StartupSequence &seq, int &code) -> QCoro::Task<void> {
            if (co_await seq.run())
                co_return;
            code = 1;
            if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
                QMessageBox box(QMessageBox::Critical, QStringLiteral("Morvex"),
                                AppLocalizations::of().frameStartupFailed());
                box.setInformativeText(seq.failedStep() + QStringLiteral(": ") + seq.failure());
                box.exec();
            }
            QCoreApplication::exit(code);
        }(steps, exitCode);
    });

    const int loop = app.exec();
    delete startup.root;
    return exitCode ? exitCode : loop;
}
