#include "app_rig.h"

#include "app/app_controller.h"
#include "app/connection_settings.h"
#include "crypto/open_pgp_service.h"
#include "data/feedback/feedback_log.h"
#include "data/local/chat_database.h"
#include "data/local/store_error.h"
#include "data/network/invite_registration.h"
#include "data/network/session/xmpp_service.h"
#include "manual_scheduler.h"
#include "presentation/chat_bloc/chat_bloc.h"
#include "wait_task.h"

#include <QCoroFuture>
#include <QPointer>
#include <QPromise>
#include <QSignalSpy>
#include <QTest>

using namespace morvex;
using namespace morvex::test;

namespace {

const QString kJid = QStringLiteral("alice@localhost");
const QString kPassword = QStringLiteral("correct-horse");

QString storedLogin()
{
    return QString::fromUtf8(
        StoredCredentials(kJid, kPassword, QStringLiteral("localhost")).toJsonText());
}

// Most tests do not care about the stored login: under a profile the bootstrap neither reads it
// nor waits.
AppControllerOptions quickOptions(const AppRig &rig)
{
    AppControllerOptions o = rig.options();
    o.instanceProfile = QStringLiteral("test");
    return o;
}

bool logHas(const QString &needle)
{
    return FeedbackLog::instance().dump().contains(needle);
}

// Opens the store once gate opens, and notes which it was.
QCoro::Task<std::unique_ptr<ChatDatabase>>
openAfter(std::shared_ptr<QPromise<void>> gate,
          std::shared_ptr<std::optional<QPointer<ChatDatabase>>> opened, QString dir, QString name)
{
    co_await gate->future();
    std::unique_ptr<ChatDatabase> db = co_await ChatDatabase::open(dir, name);
    opened->emplace(db.get());
    co_return db;
}

// Ends the login while the manual clock moves, so that nothing of it outlives the clock.
void endOnClock(AppController &c, ManualScheduler &clock)
{
    const QFuture<void> done = c.teardownConnection();
    for (int i = 0; i < 400 && !done.isFinished(); ++i) {
        clock.advance(50);
        spin(5);
    }
    QVERIFY(done.isFinished());
    settle([] { return false; }, 50);
}

} // namespace

class TestAppController : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        FeedbackLog::instance().install();
        qRegisterMetaType<morvex::XmppEvent>();
    }

    void init()
    {
        FeedbackLog::instance().resetForTesting();
        AppLocalizations::setCurrent(lookupAppLocalizations(QStringLiteral("en")));
    }

    // ---- bootstrap ---------------------------------------------------------------------------

    void emptyStoredLoginShowsLoginAfterThreeWaits()
    {
        ManualScheduler clock;
        AppRig rig(clock);
        AppController c(rig.options(&clock));
        c.start();
        QVERIFY(settle([&] { return rig.secrets->reads == 1; }));
        QCOMPARE(c.face(), AppFace::Progress);
        const QList<std::pair<int, int>> steps {{499, 1}, {1, 2}, {999, 2}, {1, 3}, {1499, 3}};
        for (const auto &[ms, reads] : steps) {
            clock.advance(ms);
            spin();
            QCOMPARE(rig.secrets->reads, reads);
            QCOMPARE(c.face(), AppFace::Progress);
        }
        clock.advance(1);
        QVERIFY(settle([&] { return c.face() == AppFace::Login; }));
        QVERIFY(!c.bootstrapping());
        QCOMPARE(rig.secrets->reads, 3);
        QCOMPARE(rig.badges->value(0, -1), 0);
    }

    void profileNeverReadsTheStoredLogin()
    {
        ManualScheduler clock;
        AppRig rig(clock);
        rig.secrets->entries.insert(CredentialStore::kEntryKey, storedLogin());
        AppControllerOptions o = rig.options(&clock);
        o.instanceProfile = QStringLiteral("alice");
        AppController c(std::move(o));
        c.start();
        QVERIFY(settle([&] { return c.face() == AppFace::Login; }));
        QCOMPARE(rig.secrets->reads, 0);
    }

    void storedLoginOnTheSecondTryConnects()
    {
        ManualScheduler clock;
        AppRig rig(clock);
        rig.secrets->emptyReadsFirst = 1;
        rig.secrets->entries.insert(CredentialStore::kEntryKey, storedLogin());
        AppController c(rig.options(&clock));
        c.start();
        QVERIFY(settle([&] { return rig.secrets->reads == 1; }));
        clock.advance(499);
        spin();
        QCOMPARE(c.face(), AppFace::Progress);
        clock.advance(1);
        QVERIFY(settle([&] { return c.face() == AppFace::SignedIn; }));
        QCOMPARE(c.xmpp()->jid(), kJid);
        QVERIFY(c.connecting());
        QVERIFY(!c.bootstrapping());
        QVERIFY(c.database());
        endOnClock(c, clock);
    }

    // The waits follow only a try that failed or found nothing; a login found at once is used
    // at once.
    void storedLoginAfterFailedTries_data()
    {
        QTest::addColumn<int>("failing");
        QTest::addColumn<int>("empty");
        QTest::addColumn<QList<int>>("waitsMs");
        QTest::newRow("found at once") << 0 << 0 << QList<int> {};
        QTest::newRow("one failed read") << 1 << 0 << QList<int> {500};
        QTest::newRow("two failed reads") << 2 << 0 << QList<int> {500, 1000};
        QTest::newRow("a failed, then an empty read") << 1 << 1 << QList<int> {500, 1000};
    }

    void storedLoginAfterFailedTries()
    {
        QFETCH(int, failing);
        QFETCH(int, empty);
        QFETCH(QList<int>, waitsMs);
        ManualScheduler clock;
        AppRig rig(clock);
        rig.secrets->failingReadsFirst = failing;
        rig.secrets->emptyReadsFirst = empty;
        rig.secrets->entries.insert(CredentialStore::kEntryKey, storedLogin());
        AppController c(rig.options(&clock));
        c.start();
        QVERIFY(settle([&] { return rig.secrets->reads == 1; }));
        for (int i = 0; i < waitsMs.size(); ++i) {
            clock.advance(waitsMs[i] - 1);
            spin();
            QCOMPARE(rig.secrets->reads, i + 1);
            QCOMPARE(c.face(), AppFace::Progress);
            clock.advance(1);
            QVERIFY(settle([&] { return rig.secrets->reads == i + 2; }));
        }
        QVERIFY(settle([&] { return c.face() == AppFace::SignedIn; }));
        QCOMPARE(rig.secrets->reads, failing + empty + 1);
        QCOMPARE(c.xmpp()->jid(), kJid);
        endOnClock(c, clock);
    }

    // The socket opens before the main window is built; by then the store, the service and the
    // chat state holder all exist.
    void signedInFaceComesWithTheConnectStarted()
    {
        AppRig rig;
        AppController c(quickOptions(rig));
        struct Seen {
            bool store = false, service = false, bloc = false, connectStarted = false;
        };
        std::optional<Seen> seen;
        QObject::connect(&c, &AppController::changed, &c, [&] {
            if (seen || c.face() != AppFace::SignedIn)
                return;
            seen = Seen {c.database() != nullptr, c.xmpp() != nullptr, c.bloc() != nullptr,
                         c.xmpp() && c.xmpp()->initialized()};
        });
        c.start();
        QVERIFY(settle([&] { return c.face() == AppFace::Login; }));
        waitTask(c.onLogin(kJid, kPassword, QStringLiteral("localhost")));
        QVERIFY(seen.has_value());
        QVERIFY(seen->store);
        QVERIFY(seen->service);
        QVERIFY(seen->bloc);
        QVERIFY(seen->connectStarted);
        QVERIFY(c.connecting());
        QVERIFY(settle([&] { return c.teardownConnection().isFinished(); }));
    }

    // ---- sign-in and connection states -------------------------------------------------------

    void connectionEndpoints_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("connectsTo");
        QTest::addColumn<QString>("shown");
        QTest::newRow("unset") << QString() << "wss://localhost:443/xmpp-websocket"
                               << "wss://localhost/xmpp-websocket";
        QTest::newRow("not a URL") << "wss://[bad"
                                   << "wss://localhost:443/xmpp-websocket"
                                   << "wss://localhost/xmpp-websocket";
        QTest::newRow("own port") << "wss://localhost:28443/xmpp-websocket"
                                  << "wss://localhost:28443/xmpp-websocket"
                                  << "wss://localhost:28443/xmpp-websocket";
        QTest::newRow("usual port") << "wss://chat.localhost:443/ws"
                                    << "wss://chat.localhost:443/ws"
                                    << "wss://chat.localhost/ws";
        QTest::newRow("user info is not shown")
            << "wss://someone:secret@localhost:5281/xmpp-websocket"
            << "wss://someone:secret@localhost:5281/xmpp-websocket"
            << "wss://localhost:5281/xmpp-websocket";
    }

    void connectionEndpoints()
    {
        QFETCH(QString, variable);
        QFETCH(QString, connectsTo);
        QFETCH(QString, shown);
        QProcessEnvironment env;
        if (!variable.isNull())
            env.insert(QStringLiteral("MORVEX_DEV_XMPP_ENDPOINT"), variable);
        const ConnectionSettings settings = ConnectionSettings::fromVariables(env);
        const QUrl endpoint = settings.endpointFor(QStringLiteral("localhost"));
        QCOMPARE(endpoint.toString(), connectsTo);
        QCOMPARE(endpointDisplayText(endpoint), shown);
        // Without a file there is nothing to trust; a file without a certificate is refused.
        QVERIFY(settings.installTrust());
        TempDir dir;
        QFile empty(dir.filePath(QStringLiteral("ca.crt")));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        env.insert(QStringLiteral("MORVEX_DEV_CA_FILE"), empty.fileName());
        QVERIFY(!ConnectionSettings::fromVariables(env).installTrust());
    }

    void connectionStates_data()
    {
        using T = XmppEventType;
        QTest::addColumn<QList<int>>("events");
        QTest::addColumn<bool>("connecting");
        QTest::addColumn<bool>("everConnected");
        QTest::addColumn<QString>("connectError");
        QTest::addColumn<QString>("loginError");
        QTest::addColumn<int>("face");
        const QString unreachable = QStringLiteral("Couldn't reach the server");
        const QString rejected = QStringLiteral("Incorrect username or password.");
        const int signedIn = int(AppFace::SignedIn), login = int(AppFace::Login);
        QTest::newRow("connected") << QList<int> {int(T::connected)} << false << true << ""
                                   << "" << signedIn;
        QTest::newRow("never reached")
            << QList<int> {int(T::disconnected)} << false << false << unreachable << "" << signedIn;
        QTest::newRow("lost after connecting")
            << QList<int> {int(T::connected), int(T::disconnected)} << false << true << ""
            << "" << signedIn;
        QTest::newRow("reconnecting clears the error")
            << QList<int> {int(T::disconnected), int(T::reconnecting)} << true << false << ""
            << "" << signedIn;
        QTest::newRow("rejected") << QList<int> {int(T::authFailed)} << false << false << ""
                                  << rejected << login;
        QTest::newRow("disconnect after rejection changes nothing")
            << QList<int> {int(T::authFailed), int(T::disconnected)} << false << false << ""
            << rejected << login;
    }

    void connectionStates()
    {
        QFETCH(QList<int>, events);
        QFETCH(bool, connecting);
        QFETCH(bool, everConnected);
        QFETCH(QString, connectError);
        QFETCH(QString, loginError);
        QFETCH(int, face);
        AppRig rig;
        AppController c(quickOptions(rig));
        c.start();
        QVERIFY(settle([&] { return c.face() == AppFace::Login; }, 8000));
        waitTask(c.onLogin(kJid, kPassword, QStringLiteral("localhost")));
        QCOMPARE(c.face(), AppFace::SignedIn);
        QPointer<XmppService> service = c.xmpp();
        for (int e : events) {
            if (service)
                emit service->state(stateEvent(XmppEventType(e)));
            // A rejected login tears down; let it finish before the next event.
            QVERIFY(settle([&] { return !c.authFailed() || c.loginError().has_value(); }));
        }
        settle([&] { return int(c.face()) == face && c.connecting() == connecting; }, 2000);
        QCOMPARE(c.connecting(), connecting);
        QCOMPARE(c.everConnected(), everConnected);
        QCOMPARE(c.connectError().value_or(QString()), connectError);
        QCOMPARE(c.loginError().value_or(QString()), loginError);
    }

    // The store's trouble is shown while the service reports it, and goes with the login.
    void storeBlockedFollowsTheService()
    {
        AppRig rig;
        AppController c(quickOptions(rig));
        c.start();
        QVERIFY(settle([&] { return c.face() == AppFace::Login; }, 8000));
        waitTask(c.onLogin(kJid, kPassword, QStringLiteral("localhost")));
        QPointer<XmppService> service = c.xmpp();
        QVERIFY(service);
        QVERIFY(!c.storeBlocked());
        QSignalSpy changed(&c, &AppController::changed);
        emit service->storageBlockedChanged(true);
        QVERIFY(c.storeBlocked());
        QVERIFY(!changed.isEmpty());
        emit service->storageBlockedChanged(false);
        QVERIFY(!c.storeBlocked());
        emit service->storageBlockedChanged(true);
        waitTask(c.onSignOut());
        QVERIFY(settle([&] { return c.face() == AppFace::Login; }));
        QVERIFY(!c.storeBlocked());
        // A late report of the old service changes nothing.
        if (service)
            emit service->storageBlockedChanged(true);
        QVERIFY(!c.storeBlocked());
    }

    void credentialsStoredOnlyAfterTheFirstConnect()
    {
        AppRig rig;
        AppController c(rig.options());
        c.start();
        QVERIFY(settle([&] { return c.face() == AppFace::Login; }, 8000));
        waitTask(c.onLogin(kJid, kPassword, QStringLiteral("localhost")));
        QVERIFY(c.hasPendingCredentials());
        QVERIFY(rig.secrets->entries.isEmpty());
        emit c.xmpp()->state(stateEvent(XmppEventType::connected));
        QVERIFY(settle([&] { return rig.secrets->entries.contains(CredentialStore::kEntryKey); }));
        QCOMPARE(rig.secrets->entries.value(CredentialStore::kEntryKey), storedLogin());
        QVERIFY(!c.hasPendingCredentials());
        // A rejected login later removes it again.
        emit c.xmpp()->state(stateEvent(XmppEventType::authFailed));
        QVERIFY(settle([&] { return c.face() == AppFace::Login; }));
        QVERIFY(rig.secrets->entries.isEmpty());
    }

    void profileNeverStoresOrClears()
    {
        AppRig rig;
        const QString otherLogin = QStringLiteral("{\"kept\":true}");
        rig.secrets->entries.insert(CredentialStore::kEntryKey, otherLogin);
        AppControllerOptions o = quickOptions(rig);
        o.instanceProfile = QStringLiteral("bob");
        AppController c(std::move(o));
        c.start();
        QVERIFY(settle([&] { return c.face() == AppFace::Login; }));
        waitTask(c.onLogin(kJid, kPassword, QStringLiteral("localhost")));
        emit c.xmpp()->state(stateEvent(XmppEventType::connected));
        QCoreApplication::processEvents();
        waitTask(c.onSignOut());
        QCOMPARE(rig.secrets->entries.value(CredentialStore::kEntryKey), otherLogin);
    }

    void recoveryCodeShownOncePerLogin()
    {
        AppRig rig;
        AppController c(quickOptions(rig));
        QSignalSpy shown(&c, &AppController::recoveryCodeReady);
        c.start();
        QVERIFY(settle([&] { return c.face() == AppFace::Login; }, 8000));
        waitTask(c.onLogin(kJid, kPassword, QStringLiteral("localhost")));
        emit c.xmpp()->state(stateEvent(XmppEventType::keyBackupRequired, QString()));
        QCOMPARE(shown.size(), 0);
        emit c.xmpp()->state(
            stateEvent(XmppEventType::keyBackupRequired, QStringLiteral("ABCD2345EFGH6789JKLM")));
        emit c.xmpp()->state(
            stateEvent(XmppEventType::keyBackupRequired, QStringLiteral("ZZZZ2345EFGH6789JKLM")));
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.at(0).at(0).toString(), QStringLiteral("ABCD2345EFGH6789JKLM"));
        // The code never reaches the log in the clear.
        qInfo() << "debug print of ABCD2345EFGH6789JKLM";
        QVERIFY(!logHas(QStringLiteral("ABCD2345EFGH6789JKLM")));
        // A new sign-in may show it again.
        waitTask(c.onLogin(kJid, kPassword, QStringLiteral("localhost")));
        emit c.xmpp()->state(
            stateEvent(XmppEventType::keyBackupRequired, QStringLiteral("NEW2345EFGH6789JKLMN")));
        QCOMPARE(shown.size(), 2);
    }

    // ---- teardown -----------------------------------------------------------------------------

    void signOutTearsDownInOrder()
    {
        AppRig rig;
        AppController c(rig.options());
        c.start();
        QVERIFY(settle([&] { return c.face() == AppFace::Login; }, 8000));
        waitTask(c.onLogin(kJid, kPassword, QStringLiteral("localhost")));
        emit c.xmpp()->state(stateEvent(XmppEventType::connected));
        QVERIFY(settle([&] { return !rig.secrets->entries.isEmpty(); }));
        QPointer<ChatDatabase> store = c.database();
        QPointer<XmppService> service = c.xmpp();
        QPointer<OpenPgpService> pgp = c.pgp();
        QPointer<ChatBloc> bloc = c.bloc();
        QVERIFY(bloc);
        rig.badges->clear();
        rig.trace->clear();

        waitTask(c.onSignOut());
        QCOMPARE(*rig.trace,
                 (QStringList {"connSub", "push", "blocSub", "bloc.close", "xmpp.disconnect",
                               "previews.detach", "store.close", "badge"}));
        QCOMPARE(c.face(), AppFace::Login);
        QVERIFY(!c.connecting());
        QVERIFY(!c.everConnected());
        QVERIFY(!c.loginError());
        QCOMPARE(rig.badges->value(rig.badges->size() - 1, -1), 0);
        QVERIFY(rig.secrets->entries.isEmpty());
        // The login's objects are gone once the queued work has drained.
        QVERIFY(settle([&] { return !store && !service && !pgp && !bloc; }));
    }

    // The badge follows every published conversation list and drops to 0 at the teardown.
    void badgeIsTheSumOfUnreadCounts()
    {
        AppRig rig;
        {
            auto seed = waitTask(ChatDatabase::open(rig.dir.path(), dbNameForJid(kJid)));
            for (const auto &[peer, unread] : {std::pair {QStringLiteral("bob@localhost"), 4},
                                               std::pair {QStringLiteral("carol@localhost"), 3}}) {
                ChatSession s;
                s.remoteJid = peer;
                s.unreadCount = unread;
                s.lastActivityAt = 1000;
                waitTask(seed->upsertSession(s));
            }
            waitTask(seed->close());
        }
        AppController c(quickOptions(rig));
        c.start();
        QVERIFY(settle([&] { return c.face() == AppFace::Login; }, 8000));
        waitTask(c.onLogin(kJid, kPassword, QStringLiteral("localhost")));
        QCOMPARE(c.face(), AppFace::SignedIn);
        QVERIFY(settle([&] { return c.unreadBadge() == 7; }));
        QCOMPARE(rig.badges->value(rig.badges->size() - 1, -1), 7);
        waitTask(c.onSignOut());
        QCOMPARE(c.unreadBadge(), 0);
        QCOMPARE(rig.badges->value(rig.badges->size() - 1, -1), 0);
    }

    void concurrentTeardownsRunOnce()
    {
        AppRig rig;
        AppController c(quickOptions(rig));
        c.start();
        QVERIFY(settle([&] { return c.face() == AppFace::Login; }, 8000));
        waitTask(c.onLogin(kJid, kPassword, QStringLiteral("localhost")));
        rig.trace->clear();
        const QFuture<void> first = c.teardownConnection();
        const QFuture<void> second = c.teardownConnection();
        auto signOut = c.onSignOut();
        c.lifecycleChanged(AppLifecycle::Detached);
        waitTask(std::move(signOut));
        QVERIFY(first.isFinished() && second.isFinished());
        QCOMPARE(rig.trace->count(QStringLiteral("store.close")), 1);
        QCOMPARE(rig.trace->count(QStringLiteral("xmpp.disconnect")), 1);
        QCOMPARE(c.face(), AppFace::Login);
    }

    void storeThatCannotOpenEndsTheSignIn()
    {
        AppRig rig;
        // Another holder of the same store: the controller's open is refused.
        auto holder = waitTask(ChatDatabase::open(rig.dir.path(), dbNameForJid(kJid)));
        AppController c(quickOptions(rig));
        c.start();
        QVERIFY(settle([&] { return c.face() == AppFace::Login; }, 8000));
        waitTask(c.onLogin(kJid, kPassword, QStringLiteral("localhost")));
        QCOMPARE(c.face(), AppFace::Login);
        QVERIFY(!c.connecting());
        QVERIFY(!c.bootstrapping());
        QCOMPARE(c.loginErrorId(), std::optional<TextId>(TextId::frameStoreOpenFailed));
        QVERIFY(logHas(QStringLiteral("[app] the account store could not be opened")));
        waitTask(holder->close());
    }

    void storeThatCannotOpenEndsTheBootstrap()
    {
        AppRig rig;
        rig.secrets->entries.insert(CredentialStore::kEntryKey, storedLogin());
        AppControllerOptions o = rig.options();
        o.openStore = [](QString, QString) -> QCoro::Task<std::unique_ptr<ChatDatabase>> {
            throw StoreError(QStringLiteral("disk full"));
            co_return std::unique_ptr<ChatDatabase>();
        };
        AppController c(std::move(o));
        c.start();
        QVERIFY(settle([&] { return c.face() == AppFace::Login; }, 8000));
        QVERIFY(!c.bootstrapping());
        QVERIFY(!c.connecting());
        QCOMPARE(c.loginErrorId(), std::optional<TextId>(TextId::frameStoreOpenFailed));
        QVERIFY(logHas(QStringLiteral("disk full")));
    }

    // The controller goes while its store opens: the store, opened for nobody, is let go with the
    // wait (its file is free again) and nothing of the controller is touched when the open ends.
    void storeOpenedForAControllerThatWentIsLetGo()
    {
        AppRig rig;
        auto gate = std::make_shared<QPromise<void>>();
        gate->start();
        auto opened = std::make_shared<std::optional<QPointer<ChatDatabase>>>();
        AppControllerOptions o = quickOptions(rig);
        // The option goes with the controller: its coroutine keeps what it needs in its frame.
        o.openStore = [gate, opened](QString dir, QString name) {
            return openAfter(gate, opened, std::move(dir), std::move(name));
        };
        auto c = std::make_unique<AppController>(std::move(o));
        c->start();
        QVERIFY(settle([&] { return c->face() == AppFace::Login; }, 8000));
        QCoro::Task<void> login = c->onLogin(kJid, kPassword, QStringLiteral("localhost"));
        QVERIFY(settle([&] { return c->connecting(); }, 2000));
        c.reset();
        gate->finish();
        QVERIFY(settle([&] { return login.isReady() && opened->has_value(); }, 8000));
        QVERIFY(settle([&] { return (*opened)->isNull(); }, 2000));
        auto again = waitTask(ChatDatabase::open(rig.dir.path(), dbNameForJid(kJid)));
        QVERIFY(again);
        waitTask(again->close());
    }

    // ---- invites -----------------------------------------------------------------------------

    void pastedAndChannelLinks()
    {
        AppRig rig;
        AppController c(quickOptions(rig));
        c.start();
        QVERIFY(settle([&] { return c.face() == AppFace::Login; }, 8000));
        const QString bare = QStringLiteral("Ab3_x-Yz9");
        c.applyInviteLink(bare); // a bare token from the channel is not a link
        QVERIFY(!c.inviteToken());
        c.onPasteInvite(QStringLiteral("no token here"));
        QCOMPARE(c.loginError(), std::optional<QString>("That invite link is not valid."));
        c.onPasteInvite(bare); // pasted, a bare token is taken
        QCOMPARE(c.inviteToken(), std::optional<QString>(bare));
        QVERIFY(!c.loginError());
        c.cancelInvite();
        QVERIFY(!c.inviteToken());
        c.applyInviteLink(QStringLiteral("morvex://join?token=Tok3n_from_link"));
        QCOMPARE(c.inviteToken(), std::optional<QString>("Tok3n_from_link"));
        QSignalSpy changes(&c, &AppController::changed);
        c.applyInviteLink(QStringLiteral("xx preauth=Tok3n_from_link")); // the same token
        QCOMPARE(changes.size(), 0);
        // Signed in, links are ignored.
        waitTask(c.onLogin(kJid, kPassword, QStringLiteral("localhost")));
        c.applyInviteLink(QStringLiteral("morvex://join?token=Another_token"));
        QCOMPARE(c.inviteToken(), std::optional<QString>("Tok3n_from_link"));
    }

    void commandLineInviteNeedsALink()
    {
        AppRig rig;
        AppControllerOptions o = quickOptions(rig);
        o.inviteArg = QStringLiteral("https://morvex.example/join/Cmd_line_tok");
        AppController c(std::move(o));
        c.start();
        QCOMPARE(c.inviteToken(), std::optional<QString>("Cmd_line_tok"));
    }

    void registrationOutcomes_data()
    {
        QTest::addColumn<QString>("code"); // "" for success, "network" for a transport failure
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("stillRegistering");
        QTest::newRow("success") << ""
                                 << "" << false;
        QTest::newRow("invalid token") << "invalid_token"
                                       << "This invite has expired or was already used." << true;
        QTest::newRow("taken") << "username_taken"
                               << "That username is taken." << true;
        QTest::newRow("weak") << "weak_password"
                              << "Password must be at least 8 characters." << true;
        QTest::newRow("bad name") << "invalid_username"
                                  << "Username: letters, digits, _ . -" << true;
        QTest::newRow("other code") << "rate_limited"
                                    << "Could not create the account." << true;
        QTest::newRow("unreachable") << "network"
                                     << "Could not create the account." << true;
    }

    void registrationOutcomes()
    {
        QFETCH(QString, code);
        QFETCH(QString, error);
        QFETCH(bool, stillRegistering);
        AppRig rig;
        AppControllerOptions o = quickOptions(rig);
        auto asked = std::make_shared<QStringList>();
        o.registerAccount = [code, asked](QString u, QString, QString t) -> QCoro::Task<QString> {
            asked->append(u + QLatin1Char('|') + t);
            if (code == QLatin1String("network"))
                throw HttpRequestException(QNetworkReply::ConnectionRefusedError,
                                           QStringLiteral("refused"), false);
            if (!code.isEmpty())
                throw InviteRegisterException(code);
            co_return u + QStringLiteral("@localhost");
        };
        AppController c(std::move(o));
        c.start();
        QVERIFY(settle([&] { return c.face() == AppFace::Login; }, 8000));
        c.onPasteInvite(QStringLiteral("Invite_tok3n"));
        bool tokenClearedBeforeSignIn = false;
        connect(&c, &AppController::changed, this, [&] {
            if (c.connecting() && !c.inviteToken() && !c.xmpp())
                tokenClearedBeforeSignIn = true;
        });
        waitTask(c.onRegister(QStringLiteral("neo"), QStringLiteral("long enough"),
                              QStringLiteral("Invite_tok3n")));
        QCOMPARE(*asked, QStringList {QStringLiteral("neo|Invite_tok3n")});
        QCOMPARE(c.inviteToken().has_value(), stillRegistering);
        QCOMPARE(c.loginError().value_or(QString()), error);
        if (code.isEmpty()) {
            QVERIFY(tokenClearedBeforeSignIn);
            QCOMPARE(c.face(), AppFace::SignedIn);
            QCOMPARE(c.xmpp()->jid(), QStringLiteral("neo@localhost"));
            QVERIFY(c.connecting());
        } else {
            QVERIFY(!c.connecting());
            QCOMPARE(c.face(), AppFace::Login);
        }
        QVERIFY(!logHas(QStringLiteral("long enough")));
    }

    void themeIsNotStored()
    {
        AppRig rig;
        bool synced = false;
        AppControllerOptions o = rig.options();
        o.desktop.syncWindowTheme = [&synced](bool dark) { synced = dark; };
        {
            AppController c(o);
            QVERIFY(!c.darkMode());
            c.toggleTheme();
            QVERIFY(c.darkMode());
            QVERIFY(synced);
        }
        AppController again(o);
        QVERIFY(!again.darkMode());
    }
};

QTEST_GUILESS_MAIN(TestAppController)
#include "tst_app_controller.moc"
