// The server of the run command, started by its own set-up (scripts/run-server.sh), and windows
// configured the way scripts/run.sh configures them: the connection settings come from the
// variables the set-up writes for the windows, and the test server's authority is trusted only
// through them. What works here works under the run command.

#include "app/connection_settings.h"
#include "app/morvex_app.h"
#include "app_rig.h"
#include "build_paths.h"
#include "data/feedback/feedback_log.h"
#include "data/local/credential_store.h"
#include "data/local/keychain_secret_store.h"
#include "data/network/features/xmpp_admin_service.h"
#include "data/network/session/xmpp_service.h"
#include "presentation/login_screen/login_screen.h"
#include "presentation/login_screen/login_card_widgets.h"
#include "presentation/login_screen/recovery_backup_dialog.h"
#include "presentation/shell/adaptive_chat_shell.h"
#include "presentation/widgets/ulvo_modal.h"
#include "prosody_fixture.h"
#include "wait_task.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

using namespace morvex;
using namespace morvex::test;

namespace {

const QString kAlicePassword = QStringLiteral("alice-run-secret");
const QString kBobPassword = QStringLiteral("bob-run-secret");

QString runServerScript()
{
    return besideProgram(MORVEX_RUN_SERVER_SCRIPT);
}

// The run command's server set-up for that program, in dir; the windows' variables, or none
// when it failed.
std::optional<QProcessEnvironment> startRunServer(const QString &dir, const QString &program)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MORVEX_RUN_ALICE_PASSWORD"), kAlicePassword);
    env.insert(QStringLiteral("MORVEX_RUN_BOB_PASSWORD"), kBobPassword);
    // Whatever the test's own server answers must not leak into the run's.
    env.remove(QStringLiteral("MORVEX_ADMIN_NAMESPACE"));
    env.remove(QStringLiteral("MORVEX_PROSODY_ADMINS"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral("bash"), {runServerScript(), QStringLiteral("start"), dir, program});
    if (!p.waitForFinished(90000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    QFile f(dir + QStringLiteral("/run.env"));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QProcessEnvironment vars;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            vars.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return vars;
}

void stopRunServer(const QString &dir)
{
    QProcess::execute(QStringLiteral("bash"), {runServerScript(), QStringLiteral("stop"), dir});
}

void typeThrough(QWindow *window, const QString &text)
{
    for (QChar ch : text)
        QTest::keyClick(window, ch.toLatin1());
}

void typeInto(QWidget *window, QLineEdit *edit, const QString &text)
{
    edit->setFocus(Qt::OtherFocusReason);
    edit->clear();
    typeThrough(window->windowHandle(), text);
}

} // namespace

class TestRunServer : public QObject {
    Q_OBJECT
private:
    TempDir m_work;
    QString m_dir;
    ConnectionSettings m_settings;

    std::unique_ptr<MorvexApp> makeApp(const ConnectionSettings &settings, const QString &dataDir,
                                       const QString &profile,
                                       std::optional<StoredCredentials> signIn)
    {
        AppControllerOptions o;
        o.dataDir = dataDir;
        o.instanceProfile = profile;
        o.defaultDomain = QStringLiteral("localhost");
        o.xmppLogger = FeedbackLog::xmppLogger();
        o.connection = settings;
        o.signInAtStart = std::move(signIn);
        auto app = std::make_unique<MorvexApp>(std::move(o));
        app->resize(1100, 800);
        app->show();
        app->activateWindow();
        app->start();
        return app;
    }

    static StoredCredentials alice()
    {
        return StoredCredentials(QStringLiteral("alice@localhost"), kAlicePassword,
                                 QStringLiteral("localhost"));
    }

    static bool signedIn(MorvexApp &app)
    {
        return settle([&] { return app.controller()->everConnected(); }, 30000);
    }

    // The recovery code of a fresh account is saved away, as its user would.
    static bool dismissRecovery(MorvexApp &app)
    {
        if (!settle([&] { return app.recoveryDialog() != nullptr; }, 60000))
            return false;
        auto *dialog = qobject_cast<RecoveryBackupDialog *>(app.recoveryDialog()->content());
        if (!dialog)
            return false;
        QTest::mouseClick(dialog->savedButton(), Qt::LeftButton);
        return settle([&] { return app.recoveryDialog() == nullptr; });
    }

    // Registers through the login screen's invite path: the link pasted, the form typed.
    static void registerThroughLogin(MorvexApp &app, const QString &link, const QString &user,
                                     const QString &password)
    {
        QVERIFY(settle([&] { return app.shownFace() == AppFace::Login; }, 20000));
        QVERIFY(QTest::qWaitForWindowActive(&app));
        LoginScreen *login = app.loginScreen();
        QTest::mouseClick(login->inviteButton(), Qt::LeftButton);
        QVERIFY(login->pasteDialog());
        typeThrough(app.windowHandle(), link);
        QTest::keyClick(app.windowHandle(), Qt::Key_Return);
        QVERIFY(settle([&] { return login->registering(); }));
        typeInto(&app, login->usernameEdit(), user);
        typeInto(&app, login->passwordEdit(), password);
        typeInto(&app, login->confirmEdit(), password);
        QTest::keyClick(app.windowHandle(), Qt::Key_Return);
    }

private slots:
    void initTestCase()
    {
        FeedbackLog::instance().install();
        m_dir = m_work.filePath(QStringLiteral("run"));
        const auto vars = startRunServer(m_dir, besideProgram(MORVEX_BINARY));
        QVERIFY2(vars, "the run's server set-up failed");
        m_settings = ConnectionSettings::fromVariables(*vars);
        QVERIFY(m_settings.endpoint);
        QVERIFY(m_settings.registrationBase);
        QVERIFY(m_settings.installTrust());
    }

    void cleanupTestCase() { stopRunServer(m_dir); }

    void init()
    {
        FeedbackLog::instance().resetForTesting();
        CredentialStore store(std::make_shared<KeychainSecretStore>());
        waitTask(store.clear());
    }

    // alice's window finds out by itself that she administers the server; bob is no
    // administrator.
    void aliceWindowShowsAdministration()
    {
        TempDir aliceData, bobData;
        auto a = makeApp(m_settings, aliceData.path(), QStringLiteral("alice"), alice());
        auto b = makeApp(m_settings, bobData.path(), QStringLiteral("bob"),
                         StoredCredentials(QStringLiteral("bob@localhost"), kBobPassword,
                                           QStringLiteral("localhost")));
        QVERIFY(signedIn(*a));
        QVERIFY(signedIn(*b));
        // Their keys are made before the windows go, as a user waits for the recovery code.
        QVERIFY(dismissRecovery(*a));
        QVERIFY(dismissRecovery(*b));
        QVERIFY(settle([&] { return a->shell() && a->shell()->adminService(); }, 30000));
        XmppAdminService bobAdmin(b->controller()->xmpp());
        QCOMPARE(waitTask(bobAdmin.checkIsAdmin()), false);
    }

    // The server answers the administration namespace of the build it is set up for: here a
    // build for the operator domain localhost, as scripts/run.sh builds one.
    void serverAnswersTheNamespaceOfTheBuild()
    {
        TempDir build;
        const QString ns = QStringLiteral("http://localhost/protocol/admin");
        QVERIFY(QDir().mkpath(build.filePath(QStringLiteral("src"))));
        QFile cache(build.filePath(QStringLiteral("CMakeCache.txt")));
        QVERIFY(cache.open(QIODevice::WriteOnly));
        cache.write("MORVEX_OPERATOR_DOMAIN:STRING=localhost\n"
                    "MORVEX_ADMIN_NAMESPACE:STRING=http://localhost/protocol/admin\n");
        cache.close();
        QFile program(build.filePath(QStringLiteral("src/morvex")));
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.close();

        const QString dir = m_work.filePath(QStringLiteral("localhost-build"));
        const auto vars = startRunServer(dir, program.fileName());
        QVERIFY2(vars, "the run's server set-up failed");
        const ConnectionSettings settings = ConnectionSettings::fromVariables(*vars);
        QVERIFY(settings.installTrust());
        TempDir data;
        auto a = makeApp(settings, data.path(), QStringLiteral("alice"), alice());
        const bool up = signedIn(*a) && dismissRecovery(*a);
        QString answer;
        if (up) {
            XmppAdminService admin(a->controller()->xmpp());
            try {
                answer = waitTask(admin.runCommand(ns + QStringLiteral("#ping"), ns));
            } catch (const AdminException &e) {
                answer = e.message();
            }
        }
        a.reset();
        stopRunServer(dir);
        QVERIFY(up);
        QCOMPARE(answer, QStringLiteral("ok"));
    }

    // An invite minted on alice's administration registers a new account from another window's
    // login screen, which then signs in as it; the same invite does not work a second time.
    void inviteRegistersOnceFromTheLoginScreen()
    {
        TempDir aliceData, carolData, daveData;
        auto a = makeApp(m_settings, aliceData.path(), QStringLiteral("alice"), alice());
        QVERIFY(signedIn(*a));
        QVERIFY(dismissRecovery(*a));
        QVERIFY(settle([&] { return a->shell() && a->shell()->adminService(); }, 30000));
        const QString link = waitTask(a->shell()->adminService()->createInvite());
        QVERIFY2(link.contains(QLatin1String("preauth=")), qPrintable(link));

        const QString carol = QStringLiteral("carol%1").arg(QCoreApplication::applicationPid());
        const QString password = QStringLiteral("carol's long secret");
        auto c = makeApp(m_settings, carolData.path(), QStringLiteral("carol"), std::nullopt);
        registerThroughLogin(*c, link, carol, password);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(signedIn(*c), qPrintable(c->loginScreen()
                                              ? c->loginScreen()->shownError().value_or(QString())
                                              : QString()));
        QCOMPARE(c->controller()->xmpp()->jid(), carol + QStringLiteral("@localhost"));
        QVERIFY(!FeedbackLog::instance().dump().contains(password));
        QVERIFY(dismissRecovery(*c));
        c.reset();

        auto d = makeApp(m_settings, daveData.path(), QStringLiteral("dave"), std::nullopt);
        registerThroughLogin(*d, link, QStringLiteral("dave"), QStringLiteral("dave's secret"));
        if (QTest::currentTestFailed())
            return;
        LoginScreen *login = d->loginScreen();
        QVERIFY(settle([&] { return login->shownError().has_value(); }, 30000));
        QCOMPARE(login->shownError(),
                 std::optional<QString>("This invite has expired or was already used."));
        QVERIFY(login->registering());
        QVERIFY(!login->busy());
    }
};

QTEST_MAIN(TestRunServer)
#include "tst_run_server.moc"
