// The administration client against the real test server: the standard commands, the server's
// own, and the operator's commands answered by the test module. The configuration reload and the
// shutdown run on throw-away servers of their own.

#include "data/network/invite_link.h"
#include "data/network/features/xmpp_admin_service.h"

#include "live_rig.h"
#include "prosody_fixture.h"

#include <QFile>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;
using namespace std::chrono_literals;

namespace {

const QString kTestNs = QStringLiteral("urn:morvex:test:admin");

bool waitFor(QSignalSpy &states, XmppEventType type, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!sawState(states, type)) {
        if (t.elapsed() > timeoutMs)
            return false;
        states.wait(100);
    }
    return true;
}

QString failureOf(QCoro::Task<void> &&task)
{
    try {
        waitTask(std::move(task));
    } catch (const AdminException &e) {
        return e.message();
    }
    return {};
}

template<typename T> QString failureOf(QCoro::Task<T> &&task)
{
    return failureOf(
        [](QCoro::Task<T> t) -> QCoro::Task<void> { co_await std::move(t); }(std::move(task)));
}

bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    // A zombie has ended; only its entry waits for its parent.
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 2, 1) == "Z";
}

// A throw-away server, stopped at the end of the test whatever happened.
struct ThrowAwayServer {
    TempDir dir;
    ProsodyFixture server;
    ~ThrowAwayServer()
    {
        if (!server.isNull())
            server.stop();
    }
};

} // namespace

class TstXmppAdminLive : public QObject {
    Q_OBJECT

    ProsodyFixture fx;
    std::unique_ptr<Account> admin;
    std::unique_ptr<XmppAdminService> svc;

    QString adminJid() const { return QStringLiteral("admin@") + fx.domain(); }

    // A new account name on the test server, not yet registered.
    QString freshName(const QString &prefix)
    {
        static int n = 0;
        return QStringLiteral("%1%2x%3")
            .arg(prefix)
            .arg(QCoreApplication::applicationPid())
            .arg(++n);
    }

    // Signs in; true once connected.
    bool signIn(Account &acc, const QString &jid, const QString &password)
    {
        return connectAccount(acc, jid, password, fx.wssUrl());
    }

    // Tries to sign in and expects a refusal: wrong password or a refused session.
    bool signInRefused(const QString &jid, const QString &password)
    {
        Account acc;
        XmppService &s = acc.make(jid, password, fx.wssUrl());
        QSignalSpy states(&s, &XmppService::state);
        waitTask(s.connect());
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 8000) {
            if (s.sessionReady() || sawState(states, XmppEventType::connected))
                return false;
            if (sawState(states, XmppEventType::authFailed))
                return true;
            for (const QString &line : *acc.log.lines)
                if (line.contains(QStringLiteral("resource binding refused")))
                    return true;
            states.wait(100);
        }
        return false;
    }

    // The test module's switches and its count of received commands.
    bool setSwitches(const QString &attrs)
    {
        const auto reply =
            admin->iq(QStringLiteral("<iq type='set' id='%1' to='localhost'><switches xmlns='") +
                      kTestNs + "' " + attrs + "/></iq>");
        return reply && reply->attribute("type") == u"result";
    }

    int executedCommands()
    {
        const auto reply =
            admin->iq(QStringLiteral("<iq type='get' id='%1' to='localhost'><stats xmlns='") +
                      kTestNs + "'/></iq>");
        if (!reply)
            return -1;
        return reply->firstChild("stats", kTestNs).attribute("executed", "-1").toInt();
    }

    QList<AdminUserRow> users(const QSet<QString> &online = {})
    {
        return waitTask(svc->listUsers(online));
    }

    std::optional<AdminUserRow> userRow(const QString &jid, const QSet<QString> &online = {})
    {
        for (const AdminUserRow &row : users(online))
            if (row.jid == jid)
                return row;
        return std::nullopt;
    }

    // A throw-away server with its administrator signed in on acc.
    bool startThrowAway(ThrowAwayServer &t, Account &acc)
    {
        t.server = fx.startAnother(t.dir.path());
        if (t.server.isNull() || !addTestCaToDefaultSslConfiguration(t.server.caFile()))
            return false;
        return connectAccount(acc, QStringLiteral("admin@") + t.server.domain(),
                              QStringLiteral("adminpass"), t.server.wssUrl());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(useTestServer(&fx));
        // Throw-away servers answer the build's namespace too.
        qputenv("MORVEX_ADMIN_NAMESPACE", XmppAdminService::operatorNamespace().toUtf8());
        admin = std::make_unique<Account>();
        QVERIFY(signIn(*admin, adminJid(), QStringLiteral("adminpass")));
        svc = std::make_unique<XmppAdminService>(admin->service.get());
    }

    void cleanupTestCase()
    {
        svc.reset();
        admin.reset();
    }

    void cleanup()
    {
        // Whatever a test switched on goes off again.
        if (admin && admin->service && admin->service->sessionReady())
            setSwitches({});
    }

    void probe_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("isAdmin");
        QTest::newRow("the server's administrator") << "admin" << true;
        QTest::newRow("an ordinary account") << "test1" << false;
    }

    void probe()
    {
        QFETCH(QString, user);
        QFETCH(bool, isAdmin);
        Account acc;
        QVERIFY(signIn(acc, user + "@" + fx.domain(), user + "pass"));
        XmppAdminService probeSvc(acc.service.get());
        QCOMPARE(waitTask(probeSvc.checkIsAdmin()), isAdmin);
    }

    // An ordinary account gets the server's refusal as it stands.
    void ordinaryAccountRefused()
    {
        Account acc;
        QVERIFY(signIn(acc, "test1@" + fx.domain(), "test1pass"));
        XmppAdminService other(acc.service.get());
        QCOMPARE(failureOf(other.disableUser("test2@" + fx.domain())),
                 QString("You don't have permission to execute this command"));
        QCOMPARE(failureOf(other.listOnlineSessions()),
                 QString("You don't have permission to execute this command"));
    }

    // One account through its whole life, each step seen by the account itself.
    void accountLifecycle()
    {
        try {
            lifecycle();
        } catch (const AdminException &e) {
            QFAIL(qPrintable("unexpected failure: " + e.message()));
        }
    }

private:
    void lifecycle()
    {
        const QString name = freshName("carol");
        const QString carol = name + "@" + fx.domain();
        const QString ghost = freshName("ghost") + "@" + fx.domain();

        waitTask(svc->addUser(name, "s3cret-one"));
        Account first;
        QVERIFY(signIn(first, carol, "s3cret-one"));
        const auto card =
            first.iq(QStringLiteral("<iq type='get' id='%1'><vCard xmlns='vcard-temp'/></iq>"));
        QVERIFY(card);
        QCOMPARE(card->firstChild("vCard", "vcard-temp").childText("FN"), name);
        QCOMPARE(failureOf(svc->addUser(name, "other-pw")), QString("Account already exists"));

        const auto listed = userRow(carol, {carol});
        QVERIFY(listed);
        QCOMPARE(*listed, (AdminUserRow {name, carol, true, false}));

        QVERIFY(!waitTask(svc->resetPassword(carol, "s3cret-two")).isEmpty());
        waitTask(first.service->disconnect());
        QVERIFY(signInRefused(carol, "s3cret-one"));
        Account live;
        QVERIFY(signIn(live, carol, "s3cret-two"));
        QCOMPARE(failureOf(svc->resetPassword(ghost, "whatever")), QString("User does not exist"));

        // Disabled: the live session closes and a new one is refused.
        waitTask(svc->disableUser(carol));
        QVERIFY(eventually([&] { return !live.service->sessionReady(); }, 10000));
        QVERIFY(live.waitLog("stream error from server: not-authorized", 10000));
        QVERIFY(signInRefused(carol, "s3cret-two"));
        QCOMPARE(userRow(carol, {carol})->disabled, true);
        QCOMPARE(userRow(carol, {carol})->online, false);
        QCOMPARE(failureOf(svc->disableUser(ghost)), QString("User does not exist"));
        QCOMPARE(failureOf(svc->disableUser("someone@elsewhere.localhost")),
                 QString("Not an account of localhost"));
        // It would sign in again by itself once enabled.
        waitTask(live.service->disconnect());

        waitTask(svc->enableUser(carol));
        QCOMPARE(userRow(carol)->disabled, false);
        Account back;
        QVERIFY(signIn(back, carol, "s3cret-two"));

        // Ending the session of the bare address closes it; the account may sign in again.
        QSignalSpy backStates(back.service.get(), &XmppService::state);
        const QString ended = waitTask(svc->endUserSession(carol));
        QVERIFY2(ended.startsWith("1 session"), qPrintable(ended));
        QVERIFY(waitFor(backStates, XmppEventType::reconnecting, 10000));
        QCOMPARE(failureOf(svc->endUserSession(ghost)), QString("User does not exist"));

        // The one that exists goes, the one that never did is named.
        waitTask(back.service->disconnect());
        const QString failure = failureOf(svc->deleteUsers({carol, ghost}));
        QCOMPARE(failure, "Could not delete " + ghost);
        QVERIFY(!userRow(carol));
        QVERIFY(signInRefused(carol, "s3cret-two"));
    }

private slots:
    void onlineSessions()
    {
        const QList<AdminOnlineSession> sessions = waitTask(svc->listOnlineSessions());
        QStringList jids;
        for (const AdminOnlineSession &s : sessions)
            jids << s.jid;
        QVERIFY2(jids.contains(adminJid()), qPrintable(jids.join(' ')));
        for (int i = 1; i < sessions.size(); ++i)
            QVERIFY(sessions[i - 1].username <= sessions[i].username);
    }

    void modules()
    {
        const QStringList modules = waitTask(svc->listModules());
        QVERIFY2(modules.contains("admin_adhoc"), qPrintable(modules.join(' ')));
        QVERIFY(modules.contains("adhoc"));
        QStringList sorted = modules;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(modules, sorted);
    }

    void invite()
    {
        const QString link = waitTask(svc->createInvite());
        QVERIFY2(inviteTokenFromText(link).has_value(), qPrintable(link));

        // A server that asks for the form to be completed in a second request.
        QVERIFY(setSwitches("two-step='1'"));
        const int before = executedCommands();
        const QString second = waitTask(svc->createInvite());
        QCOMPARE(executedCommands() - before, 2);
        QVERIFY(inviteTokenFromText(second).has_value());
        QVERIFY(second != link);
    }

    // A late answer ends the command at its limit; the session stays usable.
    void lateAnswer()
    {
        const QString ping = XmppAdminService::operatorNamespace() + "#ping";
        QVERIFY(setSwitches("delay-ms='1500'"));
        QCOMPARE(
            failureOf(svc->runCommand(ping, XmppAdminService::operatorNamespace(), {}, {}, 500ms)),
            QString("Server did not respond"));
        QCOMPARE(
            waitTask(svc->runCommand(ping, XmppAdminService::operatorNamespace(), {}, {}, 5000ms)),
            QString("ok"));
        QVERIFY(setSwitches({}));
        QVERIFY(waitTask(svc->checkIsAdmin()));
    }

    // A password XML cannot carry is refused here; the server never sees it, the session stays.
    void unsendablePassword()
    {
        const int before = executedCommands();
        QVERIFY(before >= 0);
        try {
            waitTask(svc->resetPassword("test3@" + fx.domain(), QString("pass\x01word")));
            QFAIL("no failure");
        } catch (const AdminException &e) {
            QCOMPARE(e.kind(), AdminException::Kind::UnsendablePassword);
        }
        QCOMPARE(executedCommands(), before);
        QVERIFY(admin->service->sessionReady());
        QVERIFY(waitTask(svc->checkIsAdmin()));
        QVERIFY(!signInRefused("test3@" + fx.domain(), "test3pass"));
    }

    void reloadConfig()
    {
        ThrowAwayServer t;
        Account acc;
        QVERIFY(startThrowAway(t, acc));
        XmppAdminService other(acc.service.get());
        QVERIFY(waitTask(other.reloadConfig()).startsWith("Configuration reloaded"));

        QFile config(t.server.configFile());
        QVERIFY(config.open(QIODevice::Append));
        config.write("\nthis is not ( lua\n");
        config.close();
        const QString failure = failureOf(other.reloadConfig());
        QVERIFY2(failure.startsWith("Failed to reload config"), qPrintable(failure));
        QVERIFY(waitTask(other.checkIsAdmin()));
    }

    void shutdown()
    {
        ThrowAwayServer t;
        Account acc;
        QVERIFY(startThrowAway(t, acc));
        const qint64 pid = t.server.pid();
        QVERIFY(pid > 0);
        XmppAdminService other(acc.service.get());
        QCOMPARE(waitTask(other.shutdownServer()), QString("Server is about to shut down"));
        QVERIFY(eventually([&] { return processGone(pid); }, 10000));
    }
};

QTEST_GUILESS_MAIN(TstXmppAdminLive)
#include "tst_xmpp_admin_live.moc"
