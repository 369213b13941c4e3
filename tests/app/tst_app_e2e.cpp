// The real root view end to end: the login screen typed into like a user, the real store, the
// real OpenPGP library, the real keychain and the test server.

#include "app/morvex_app.h"
#include "app_rig.h"
#include "build_paths.h"
#include "data/feedback/feedback_log.h"
#include "data/local/credential_store.h"
#include "data/local/keychain_secret_store.h"
#include "data/network/invite_registration.h"
#include "data/network/session/xmpp_service.h"
#include "domain/jid_helpers.h"
#include "fake_registration_server.h"
#include "presentation/chat_bloc/chat_bloc.h"
#include "presentation/login_screen/login_card_widgets.h"
#include "presentation/login_screen/login_screen.h"
#include "presentation/login_screen/paste_invite_dialog.h"
#include "presentation/login_screen/recovery_backup_dialog.h"
#include "prosody_fixture.h"
#include "wait_task.h"
#include "xmpp/client.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <algorithm>

using namespace morvex;
using namespace morvex::test;

namespace {

// Each key goes to the window, not to a field, so it lands on whichever widget has the focus at
// that moment. toLatin1() turns a character outside Latin-1 into 0, so the text must stay within
// that range.
void typeThrough(QWindow *window, const QString &text)
{
    for (QChar ch : text)
        QTest::keyClick(window, ch.toLatin1());
}

// The focus has to be set before the keys are sent, because typeThrough() aims only at the window,
// and clear() keeps old text out of the result. windowHandle() is null until the widget has a
// native window, so the window must have been shown; the cases also wait until it is active.
void typeInto(QWidget *window, QLineEdit *edit, const QString &text)
{
    edit->setFocus(Qt::OtherFocusReason);
    edit->clear();
    typeThrough(window->windowHandle(), text);
}

// Reads through a new store on each call instead of asking the running window, so the answer is
// what the keychain holds and not what the controller remembers. The result is empty when no login
// is stored.
std::optional<StoredCredentials> storedLogin()
{
    CredentialStore store(std::make_shared<KeychainSecretStore>());
    return waitTask(store.load());
}

} // namespace

// The cases share the test server, the registration server, the diagnostic log and the keychain of
// this process. Each case makes its own accounts, data folder and window, and init() puts the log
// and the stored login back to empty, so no case depends on what an earlier one signed in with.
class TestAppEndToEnd : public QObject {
    Q_OBJECT
private:
    // Default-made here and filled in initTestCase(), so nothing may use it before that, makeApp()
    // included.
    ProsodyFixture m_server;
    // The registration server is started on this folder. Members are destroyed in reverse order,
    // so standing before m_registration keeps the folder in place until that server is gone.
    TempDir m_work;
    FakeRegistrationServer m_registration;

    // The root view over a fresh data folder, pointed at the test server.
    std::unique_ptr<MorvexApp> makeApp(const QString &dataDir, const QString &profile = {})
    {
        AppControllerOptions o;
        o.dataDir = dataDir;
        // Cases with one window leave this empty and then share the default keychain service with
        // init() and storedLogin(). The case with two windows gives each a name of its own.
        o.instanceProfile = profile;
        o.defaultDomain = m_server.domain();
        o.xmppLogger = FeedbackLog::xmppLogger();
        // Copied into the lambda by value, because the lambda is kept in the options and runs
        // after this function has returned.
        const QUrl endpoint = m_server.wssUrl();
        o.configureClient = [endpoint](xmpp::Client &c) { c.setEndpoint(endpoint); };
        // Only the base address is changed from the defaults; the rest of the invite rules stay as
        // the program has them. The settings too are captured by value, since registration happens
        // long after makeApp() has ended.
        InviteSettings invite = InviteSettings::defaults();
        invite.registrationBase = m_registration.base();
        o.registerAccount = [invite](QString u, QString p, QString t) {
            return registerWithInvite(u, p, t, invite);
        };
        auto app = std::make_unique<MorvexApp>(std::move(o));
        app->resize(1100, 800);
        app->show();
        // The cases type with simulated keys, which need an active window with a focused field.
        app->activateWindow();
        // Starting comes after show() and does not mean that a face has been chosen yet, so
        // callers wait with waitForFace() before they touch a screen.
        app->start();
        return app;
    }

    // Polls the controller's face, not the widget on show; false means the time ran out. The two
    // can be compared separately through shownFace().
    bool waitForFace(MorvexApp &app, AppFace face, int ms = 20000)
    {
        return settle([&] { return app.controller()->face() == face; }, ms);
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase() skips the whole class, so without the server no case runs
        // against an empty fixture.
        if (!ProsodyFixture::available())
            QSKIP("needs the test server");
        m_server = ProsodyFixture::fromEnvironment();
        // Done before the first window exists, so that connections made from the default SSL
        // configuration already accept the test server's certificate.
        QVERIFY(addTestCaToDefaultSslConfiguration(m_server.caFile()));
        FeedbackLog::instance().install();
        // The server and the one valid token are set before start(). A different token is refused,
        // which expiredInviteKeepsRegistrationMode() builds on.
        m_registration.server = m_server;
        m_registration.token = QStringLiteral("Inv1te_Tok3n_e2e");
        QVERIFY(m_registration.start(m_work.path()));
    }

    // Qt Test calls this before each case. A login left in the keychain would sign the next window
    // in at start, as storedLoginSignsInAtStart() shows, and the wait for the login face would
    // fail. The log is emptied so that a dump speaks for one case only.
    void init()
    {
        FeedbackLog::instance().resetForTesting();
        CredentialStore store(std::make_shared<KeychainSecretStore>());
        waitTask(store.clear());
    }

    // Follows one account through its whole life in a window: typed login, first connect, stored
    // credentials, recovery code, then sign-out. The order matters, since each stage checks what
    // the one before must have left behind, and the log is searched only after both secrets have
    // been in use.
    void signInThroughTheLoginScreen()
    {
        const QString jid = m_server.createUser(QStringLiteral("fe"));
        const QString password = ProsodyFixture::passwordFor(jid);
        TempDir data;
        auto app = makeApp(data.path());
        QVERIFY(waitForFace(*app, AppFace::Login));
        QVERIFY(QTest::qWaitForWindowActive(app.get()));
        AppController *c = app->controller();

        // Nothing is stored before the first successful connect.
        bool storedEarly = true;
        // storedEarly starts as true and only the handler can clear it, so a signal that never
        // comes fails the case instead of passing it.
        bool sawSignedIn = false;
        // Connected before anything is typed, to catch the very first change to SignedIn. Later
        // changes are ignored through sawSignedIn, because by then a connect may rightly have
        // happened.
        connect(c, &AppController::changed, this, [&] {
            if (c->face() == AppFace::SignedIn && !sawSignedIn) {
                sawSignedIn = true;
                // At that moment the credentials must still be pending and no connect may have
                // succeeded. Either one being otherwise counts as stored too early.
                storedEarly = !c->hasPendingCredentials() || c->everConnected();
            }
        });
        LoginScreen *login = app->loginScreen();
        // Only the part before the @ is typed; the domain has to come from defaultDomain. The
        // comparison with the full address further down proves that it was added.
        typeInto(app.get(), login->usernameEdit(), jid.section('@', 0, 0));
        typeInto(app.get(), login->passwordEdit(), password);
        QTest::keyClick(app->windowHandle(), Qt::Key_Return);
        // There is no wait here: the Return key must put the screen into its busy state before
        // keyClick() returns.
        QVERIFY(login->busy());
        QVERIFY(waitForFace(*app, AppFace::SignedIn));
        QVERIFY(sawSignedIn);
        QVERIFY(!storedEarly);
        // The face turns to SignedIn before the stream is up, so the connect needs a wait of its
        // own.
        QVERIFY(settle([&] { return c->everConnected(); }, 30000));
        QCOMPARE(c->xmpp()->jid(), jid);
        // The main window works on this login's chat state holder.
        QVERIFY(app->shell());
        QCOMPARE(app->faceWidget(), static_cast<QWidget *>(app->shell()));
        QCOMPARE(app->shell()->bloc(), c->bloc());
        // Its chats get the media cache and the rule for the program's own files.
        const UlvoMessageRowContext &rows = app->shell()->chatPane()->rowContext();
        QVERIFY(rows.mediaCache);
        QVERIFY(rows.ownMediaFolders.contains(data.path()));
        QVERIFY(rows.ownMediaFolders.contains(QDir::tempPath()));
        // The save follows the first connect and runs on its own, so the keychain is polled
        // instead of being read once.
        QVERIFY(settle([&] { return storedLogin().has_value(); }, 10000));
        QCOMPARE(storedLogin()->jid, jid);
        QVERIFY(!login->passwordEdit()->text().contains(password));

        // A fresh account gets a recovery code, shown once.
        QVERIFY(settle([&] { return app->recoveryDialog() != nullptr; }, 60000));
        auto *dialog = qobject_cast<RecoveryBackupDialog *>(app->recoveryDialog()->content());
        QVERIFY(dialog);
        const QString code = dialog->code();
        QCOMPARE(code.size(), 24);
        // Escape must leave the dialog open, since the code is shown only once. Only the button
        // for a saved code, clicked next, may close it.
        QTest::keyClick(app->windowHandle(), Qt::Key_Escape);
        QVERIFY(app->recoveryDialog() && app->recoveryDialog()->isOpen());
        QTest::mouseClick(dialog->savedButton(), Qt::LeftButton);
        QVERIFY(settle([&] { return app->recoveryDialog() == nullptr; }));

        // Nothing secret reached the diagnostic log.
        const QString dump = FeedbackLog::instance().dump();
        // A known line is looked for first. Without it, an empty dump would let the two checks for
        // secrets pass without proving anything.
        QVERIFY(dump.contains(QLatin1String("info session started")));
        QVERIFY(!dump.contains(password));
        QVERIFY(!dump.contains(code));

        // Sign-out: back to the login screen, the store closed, no reconnect.
        QPointer<XmppService> service = c->xmpp();
        QPointer<ChatDatabase> store = c->database();
        QPointer<AdaptiveChatShell> shell = app->shell();
        waitTask(c->onSignOut());
        QCOMPARE(app->shownFace(), AppFace::Login);
        QVERIFY(settle([&] { return !service && !store && !shell; }));
        QVERIFY(!storedLogin());
        // The condition never holds, so this is a plain wait of 2.5 s and its false result is
        // ignored on purpose.
        settle([] { return false; }, 2500); // longer than the first reconnect back-off
        QCOMPARE(c->face(), AppFace::Login);
        QVERIFY(!c->xmpp());
        QVERIFY(!c->connecting());
    }

    // The counterpart of the typed login: the credentials are put into the keychain by hand and
    // nothing is typed.
    void storedLoginSignsInAtStart()
    {
        const QString jid = m_server.createUser(QStringLiteral("fs"));
        const QString password = ProsodyFixture::passwordFor(jid);
        CredentialStore store(std::make_shared<KeychainSecretStore>());
        // Has to be finished before makeApp(), because the window looks for a stored login when it
        // starts.
        waitTask(store.save(StoredCredentials(jid, password, m_server.domain())));
        TempDir data;
        auto app = makeApp(data.path());
        QVERIFY(waitForFace(*app, AppFace::SignedIn, 10000));
        QVERIFY(settle([&] { return app->controller()->everConnected(); }, 30000));
        QCOMPARE(app->controller()->xmpp()->jid(), jid);
    }

    // Here the full address is typed, not just the name, and it must still stand in the field
    // after the refusal so that the user only has to correct the password.
    void wrongPasswordStaysOnTheLoginScreen()
    {
        const QString jid = m_server.createUser(QStringLiteral("fw"));
        TempDir data;
        auto app = makeApp(data.path());
        QVERIFY(waitForFace(*app, AppFace::Login));
        QVERIFY(QTest::qWaitForWindowActive(app.get()));
        LoginScreen *login = app->loginScreen();
        typeInto(app.get(), login->usernameEdit(), jid);
        typeInto(app.get(), login->passwordEdit(), QStringLiteral("not-the-password"));
        QTest::keyClick(app->windowHandle(), Qt::Key_Return);
        // The face alone proves nothing, as it is Login before the attempt too. Only together with
        // an error does it show that the attempt has ended.
        QVERIFY(settle(
            [&] {
                return app->controller()->face() == AppFace::Login &&
                    app->controller()->loginError().has_value();
            },
            30000));
        QCOMPARE(app->loginScreen()->shownError(),
                 std::optional<QString>("Incorrect username or password."));
        QVERIFY(!app->loginScreen()->busy());
        QCOMPARE(app->loginScreen()->usernameEdit()->text(), jid);
        QVERIFY(!storedLogin());
        // A refused password must stay out of the log just like an accepted one.
        QVERIFY(!FeedbackLog::instance().dump().contains(QLatin1String("not-the-password")));
    }

    // Goes from a pasted link through the registration form to a connected account, with the test
    // registration server creating the account.
    void registrationThroughAnInviteSignsIn()
    {
        TempDir data;
        auto app = makeApp(data.path());
        QVERIFY(waitForFace(*app, AppFace::Login));
        QVERIFY(QTest::qWaitForWindowActive(app.get()));
        LoginScreen *login = app->loginScreen();
        QTest::mouseClick(login->inviteButton(), Qt::LeftButton);
        QVERIFY(login->pasteDialog());
        // No field is named here, so the paste dialog must have taken the focus by itself when it
        // opened.
        typeThrough(app->windowHandle(),
                    QStringLiteral("morvex://join?token=") + m_registration.token);
        QTest::keyClick(app->windowHandle(), Qt::Key_Return);
        QVERIFY(settle([&] { return login->registering(); }));

        // The process id makes the name differ from run to run, for example neo4321 for process
        // 4321, so a server that kept the accounts of earlier runs does not refuse it as taken.
        const QString user = QStringLiteral("neo%1").arg(QCoreApplication::applicationPid());
        const QString password = QStringLiteral("a long secret");
        typeInto(app.get(), login->usernameEdit(), user);
        typeInto(app.get(), login->passwordEdit(), password);
        typeInto(app.get(), login->confirmEdit(), password);
        QTest::keyClick(app->windowHandle(), Qt::Key_Return);
        QVERIFY(waitForFace(*app, AppFace::SignedIn, 30000));
        AppController *c = app->controller();
        // A used invite must not stay behind in the controller, or the next visit to the login
        // screen would offer registration with it again.
        QVERIFY(!c->inviteToken());
        QCOMPARE(c->xmpp()->jid(), user + QStringLiteral("@") + m_server.domain());
        QVERIFY(settle([&] { return c->everConnected(); }, 30000));
        // The whole list is compared, so the account was made exactly once. It also relies on no
        // earlier case having registered through this server; Qt Test runs the cases in the order
        // they are declared.
        QCOMPARE(m_registration.created, QStringList {user});
        QVERIFY(!FeedbackLog::instance().dump().contains(password));
    }

    // Two windows of the program, two accounts: a message typed in one arrives in the other in
    // the clear, and travels encrypted.
    void twoAccountsChatEndToEndEncrypted()
    {
        const QString aliceJid = m_server.createUser(QStringLiteral("fa"));
        const QString bobJid = m_server.createUser(QStringLiteral("fb"));
        TempDir aliceData, bobData;
        auto alice = makeApp(aliceData.path(), QStringLiteral("alice"));
        auto bob = makeApp(bobData.path(), QStringLiteral("bob"));
        QVERIFY(waitForFace(*alice, AppFace::Login));
        QVERIFY(waitForFace(*bob, AppFace::Login));
        AppController *a = alice->controller();
        AppController *b = bob->controller();
        // The controller is called directly, because only one of the two windows can be active for
        // typing. The task has ended when waitTask() returns, so the faces are checked without
        // another wait.
        waitTask(a->onLogin(aliceJid, ProsodyFixture::passwordFor(aliceJid), m_server.domain()));
        waitTask(b->onLogin(bobJid, ProsodyFixture::passwordFor(bobJid), m_server.domain()));
        QCOMPARE(alice->shownFace(), AppFace::SignedIn);
        QCOMPARE(bob->shownFace(), AppFace::SignedIn);
        QVERIFY(a->bloc() && b->bloc());
        // Both fresh accounts have published their keys once their recovery codes are up.
        QVERIFY(settle([&] { return alice->recoveryDialog() && bob->recoveryDialog(); }, 60000));

        // Shared with the lambda because the connection lasts as long as the client, which is
        // destroyed after this list's local handle. A message that comes in during the teardown
        // still finds a live list.
        auto wire = std::make_shared<QStringList>();
        // Connected before the send so that the first message is caught. It needs a live client,
        // so it cannot stand before the logins.
        connect(b->xmpp()->clientForTesting(), &xmpp::Client::message, this,
                [wire](const xmpp::Message &m) { wire->append(m.toXml()); });
        // The emoji lies outside the basic plane and takes two UTF-16 units, so the equality check
        // on Bob's side also covers characters beyond plain ASCII.
        const QString text = QStringLiteral("hello bob, it is alice \U0001F44B");
        a->bloc()->dispatch(SendMessage {text, bobJid});

        // Reads Bob's store anew on each poll. Conversations are looked up by the bare address,
        // without a resource.
        const auto arrived = [&] {
            const auto rows = waitTask(b->database()->getMessages(bareJid(aliceJid), 20));
            return std::any_of(rows.begin(), rows.end(),
                               [&](const ChatMessage &m) { return m.body == text; });
        };
        QVERIFY(settle(arrived, 60000));
        // Bob's conversation list shows alice's chat with the message.
        QVERIFY(settle(
            [&] {
                // There is no session until the first message has made one, so a null result means
                // not yet.
                const SessionPtr s = b->bloc()->state().sessionFor(bareJid(aliceJid));
                return s && s->lastMessage == text;
            },
            10000));
        // The loop below would pass on an empty list, so first make sure that something was
        // recorded.
        QVERIFY(!wire->isEmpty());
        for (const QString &x : std::as_const(*wire)) {
            QVERIFY(!x.contains(QStringLiteral("hello bob")));
            // Not each message has to carry the element, so the loop only checks those that do.
            // The any_of after it then demands that at least one was encrypted.
            if (x.contains(QStringLiteral("<openpgp")))
                QVERIFY(x.contains(QStringLiteral("urn:xmpp:openpgp:0")));
        }
        QVERIFY(std::any_of(wire->begin(), wire->end(), [](const QString &x) {
            return x.contains(QStringLiteral("urn:xmpp:openpgp:0"));
        }));

        // Both windows as their users see them with the chat open, for review.
        for (MorvexApp *app : {alice.get(), bob.get()}) {
            // The recovery dialogs still lie over both windows and have to be gone before the
            // pictures are taken.
            auto *dialog = qobject_cast<RecoveryBackupDialog *>(app->recoveryDialog()->content());
            QVERIFY(dialog);
            QTest::mouseClick(dialog->savedButton(), Qt::LeftButton);
        }
        a->bloc()->dispatch(SelectChat {bareJid(bobJid), std::nullopt, std::nullopt});
        b->bloc()->dispatch(SelectChat {bareJid(aliceJid), std::nullopt, std::nullopt});
        QVERIFY(settle([&] {
            return !alice->recoveryDialog() && !bob->recoveryDialog() &&
                a->bloc()->state().activeChatJid && b->bloc()->state().activeChatJid;
        }));
        // Gives both windows time to lay out and paint the opened chat before they are grabbed.
        spin(400);
        const QString screens = morvex::test::besideProgram(MORVEX_SCREENS_DIR);
        QVERIFY(QDir().mkpath(screens));
        QVERIFY(alice->grab().save(screens + QStringLiteral("/app-chat-alice-1100x800.png")));
        QVERIFY(bob->grab().save(screens + QStringLiteral("/app-chat-bob-1100x800.png")));
    }

    // Drives the controller directly, with a token that the registration server was not given. The
    // refusal must show its own text and leave the form open for another try, no longer busy.
    void expiredInviteKeepsRegistrationMode()
    {
        TempDir data;
        auto app = makeApp(data.path());
        QVERIFY(waitForFace(*app, AppFace::Login));
        AppController *c = app->controller();
        // Pasting comes first, as it is what puts the screen into registration mode; the check for
        // registering() after the refusal depends on it.
        c->onPasteInvite(QStringLiteral("Some_other_tok3n"));
        waitTask(c->onRegister(QStringLiteral("trinity"), QStringLiteral("a long secret"),
                               QStringLiteral("Some_other_tok3n")));
        QCOMPARE(c->loginError(),
                 std::optional<QString>("This invite has expired or was already used."));
        QVERIFY(app->loginScreen()->registering());
        QVERIFY(!app->loginScreen()->busy());
    }
};

// Makes a full QApplication, which the widgets need. The moc output is included below it because
// the class with Q_OBJECT is declared in this .cpp.
QTEST_MAIN(TestAppEndToEnd)
#include "tst_app_e2e.moc"
