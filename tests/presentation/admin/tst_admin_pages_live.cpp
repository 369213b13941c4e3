// The administration pages against the real test server: the dialogs run their commands, the
// pages show what the server then says, and each account is checked by signing in with it.

#include "data/network/features/xmpp_admin_service.h"
#include "presentation/admin/admin_controls.h"
#include "presentation/admin/admin_online_content.h"
#include "presentation/admin/admin_users_content.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_inputs.h"
#include "presentation/widgets/ulvo_alert_dialog.h"
#include "presentation/widgets/ulvo_modal.h"

#include "live_rig.h"
#include "prosody_fixture.h"

#include <QFile>
#include <QLineEdit>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

// Drives the administration widgets as a user would, with key presses and clicks, and compares
// what they show with what a running server does. A test puts a page into a shown window, waits
// for its presenter to finish loading, acts on a row or button, then waits for the dialog to close
// and the toast to appear. User and session tests share one server and one signed-in admin, so
// they work on accounts with fresh names. Reloading a broken configuration and shutting down use a
// separate server, because they would spoil the shared one.
const QString kTestNs = QStringLiteral("urn:morvex:test:admin");

// A missing stat entry counts as gone, and so does a zombie: a process that has ended but has not
// been reaped by its parent still has its /proc entry, with state Z.
bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The process name stands in parentheses and may itself contain some, so the search runs from
    // the end. In "123 (lua) Z 1" the last parenthesis is at index 8 and the state letter at 10.
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 2, 1) == "Z";
}

struct ThrowAwayServer {
    TempDir dir;
    ProsodyFixture server;
    // The destructor body runs before the members are destroyed, so the server is stopped while
    // its directory object still exists. A fixture that never started is null and is left alone.
    ~ThrowAwayServer()
    {
        if (!server.isNull())
            server.stop();
    }
};

// Returns null both when no overlay is open and when the overlay holds something other than an
// alert dialog. The tests poll it in both directions, to wait for a dialog to open and for it to
// close.
UlvoAlertDialog *openLiveDialog(QWidget *window)
{
    UlvoModalOverlay *overlay = UlvoModalOverlay::openIn(window);
    return overlay ? qobject_cast<UlvoAlertDialog *>(overlay->content()) : nullptr;
}

// The label must match exactly, so the lookup depends on the English texts selected in
// initTestCase.
UlvoAdminOutlineButton *liveButton(QWidget *root, const QString &label)
{
    for (auto *b : root->findChildren<UlvoAdminOutlineButton *>())
        if (b->label() == label)
            return b;
    return nullptr;
}

// User rows are matched by the whole JID, online rows by its beginning, so that a bare JID also
// finds a session whose JID carries a resource. The domain in the prefix keeps a name ending in p1
// from matching one ending in p10. Null means no such row at this moment.
QWidget *rowOf(QWidget *root, const QString &jid)
{
    for (QWidget *row : root->findChildren<QWidget *>("adminUserRow"))
        if (row->property("jid").toString() == jid)
            return row;
    for (QWidget *row : root->findChildren<QWidget *>("adminOnlineRow"))
        if (row->property("jid").toString().startsWith(jid))
            return row;
    return nullptr;
}

// A page inside a toast host in a window of its own.
template<typename Page> struct Shown {
    QWidget window;
    UlvoAdminToastHost *host;
    Page *page;
    explicit Shown(Page *p) : page(p)
    {
        window.resize(1100, 760);
        host = new UlvoAdminToastHost(p, nullptr, &window);
        host->resize(window.size());
        window.show();
    }
};

} // namespace

class TstAdminPagesLive : public QObject {
    Q_OBJECT

    ProsodyFixture fx;
    std::unique_ptr<Account> admin;
    // Built on a raw pointer to the service inside admin, so it must be destroyed before admin.
    // Declaring it later gives that order for implicit destruction too.
    std::unique_ptr<XmppAdminService> svc;

    // Joins prefix, process id and a counter: in process 4711 the first call with "erin" gives
    // "erin4711p1". The counter separates calls within a run, the process id separates runs, and
    // the p keeps the two numbers from running together.
    QString freshName(const QString &prefix)
    {
        static int n = 0;
        return QStringLiteral("%1%2p%3")
            .arg(prefix)
            .arg(QCoreApplication::applicationPid())
            .arg(++n);
    }

    QString jidOf(const QString &name) const { return name + "@" + fx.domain(); }

    bool signIn(Account &acc, const QString &jid, const QString &password)
    {
        return connectAccount(acc, jid, password, fx.wssUrl());
    }

    // True requires an explicit authentication failure. Getting connected returns false at once,
    // and so does hearing nothing for 8 seconds, so an unreachable server is not mistaken for a
    // refused password.
    bool signInRefused(const QString &jid, const QString &password)
    {
        Account acc;
        XmppService &s = acc.make(jid, password, fx.wssUrl());
        // The spy exists before connect is called, so states emitted during the connection attempt
        // are recorded as well.
        QSignalSpy states(&s, &XmppService::state);
        waitTask(s.connect());
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 8000) {
            if (s.sessionReady() || sawState(states, XmppEventType::connected))
                return false;
            if (sawState(states, XmppEventType::authFailed))
                return true;
            states.wait(100);
        }
        return false;
    }

    // Asks the server for its own count of executed commands, which lets a test prove that nothing
    // was sent. No reply or a missing attribute gives -1, so callers must check for a negative
    // value before comparing.
    int executedCommands()
    {
        const auto reply =
            admin->iq(QStringLiteral("<iq type='get' id='%1' to='localhost'><stats xmlns='") +
                      kTestNs + "'/></iq>");
        if (!reply)
            return -1;
        return reply->firstChild("stats", kTestNs).attribute("executed", "-1").toInt();
    }

    UlvoAdminUsersContent *usersPage()
    {
        return new UlvoAdminUsersContent(svc.get(), fx.domain(), "admin", nullptr);
    }

    static bool loaded(UlvoAdminUsersContent *page)
    {
        return eventually([&] { return !page->presenter()->state().loading; }, 15000);
    }

    // Types into the dialog's inputs in order and presses its main button.
    static void fill(UlvoAlertDialog *dialog, const QStringList &texts)
    {
        const auto inputs = dialog->findChildren<UlvoLoginTextInput *>();
        // Stops at the shorter of the two lists, leaving further inputs untouched. Existing text
        // is selected and deleted first, and real key events are used so the dialog reacts as it
        // would to typing. Pressing a button is left to the caller.
        for (int i = 0; i < texts.size() && i < inputs.size(); ++i) {
            inputs[i]->lineEdit()->selectAll();
            QTest::keyClick(inputs[i]->lineEdit(), Qt::Key_Delete);
            QTest::keyClicks(inputs[i]->lineEdit(), texts[i]);
        }
    }

private slots:
    // Runs before the tests, and its order matters: the server supplies the domain and address for
    // signing in, the language must be set before a page is built, and the service needs the
    // signed-in account.
    void initTestCase()
    {
        QVERIFY(useTestServer(&fx));
        qputenv("MORVEX_ADMIN_NAMESPACE", XmppAdminService::operatorNamespace().toUtf8());
        AppLocalizations::setCurrent(lookupAppLocalizations("en"));
        admin = std::make_unique<Account>();
        QVERIFY(signIn(*admin, jidOf("admin"), "adminpass"));
        svc = std::make_unique<XmppAdminService>(admin->service.get());
    }

    void cleanupTestCase()
    {
        // The service goes first because it still points into the account.
        svc.reset();
        admin.reset();
    }

    // Follows one new account through each stage: dialog closed, toast shown, row listed, and
    // finally a sign-in with the typed password, which proves that the server stored it.
    void addUser()
    {
        const QString name = freshName("erin");
        Shown<UlvoAdminUsersContent> s(usersPage());
        QVERIFY(loaded(s.page));
        QVERIFY(eventually(
            [&] { return s.window.findChild<UlvoAdminPrimaryButton *>("adminAddUser"); }));
        s.window.findChild<UlvoAdminPrimaryButton *>("adminAddUser")->click();
        UlvoAlertDialog *dialog = nullptr;
        QVERIFY(eventually([&] { return (dialog = openLiveDialog(&s.window)) != nullptr; }));
        fill(dialog, {name, "erin-pass-1", "erin-pass-1"});
        liveButton(dialog, "Create user")->click();
        QVERIFY(eventually([&] { return !openLiveDialog(&s.window); }, 15000));
        QVERIFY(eventually(
            [&] { return s.host->message() == std::optional<QString>("User created"); }));
        QVERIFY(eventually([&] { return rowOf(s.page, jidOf(name)) != nullptr; }, 15000));
        Account acc;
        QVERIFY(signIn(acc, jidOf(name), "erin-pass-1"));
    }

    void deleteTwoSelected()
    {
        const QString a = freshName("gone"), b = freshName("gone");
        waitTask(svc->addUser(a, "gone-pass-1"));
        waitTask(svc->addUser(b, "gone-pass-2"));
        Shown<UlvoAdminUsersContent> s(usersPage());
        QVERIFY(loaded(s.page));
        for (const QString &name : {a, b}) {
            QVERIFY(eventually([&] { return rowOf(s.page, jidOf(name)); }));
            rowOf(s.page, jidOf(name))->findChild<AdminTick *>("adminRowTick")->click();
            // Waits until both the presenter's selection and the visible tick agree before going
            // on to the next row. The row is looked up again on each poll rather than kept, so a
            // rebuilt list does not leave a stale pointer.
            QVERIFY(eventually([&] {
                return s.page->presenter()->state().selected.contains(jidOf(name)) &&
                    rowOf(s.page, jidOf(name))->findChild<AdminTick *>("adminRowTick")->value();
            }));
        }
        UlvoAdminOutlineButton *remove = nullptr;
        QVERIFY(eventually([&] {
            remove = s.window.findChild<UlvoAdminOutlineButton *>("adminDeleteSelected");
            return remove && remove->label() == "Delete selected (2)";
        }));
        remove->click();
        UlvoAlertDialog *dialog = nullptr;
        QVERIFY(eventually([&] { return (dialog = openLiveDialog(&s.window)) != nullptr; }));
        // The button has no action until the confirmation word is typed, so this check must come
        // before fill.
        QVERIFY(!liveButton(dialog, "Delete")->hasAction());
        fill(dialog, {"DELETE"});
        QVERIFY(eventually([&] { return liveButton(dialog, "Delete")->hasAction(); }));
        liveButton(dialog, "Delete")->click();
        QVERIFY(eventually([&] { return !openLiveDialog(&s.window); }, 30000));
        QVERIFY(eventually(
            [&] { return s.host->message() == std::optional<QString>("Users deleted"); }));
        QVERIFY(eventually(
            [&] {
                // Missing rows count only once loading is over, since a list in the middle of a
                // reload could lack them for another reason.
                return !s.page->presenter()->state().loading && !rowOf(s.page, jidOf(a)) &&
                    !rowOf(s.page, jidOf(b));
            },
            15000));
        QVERIFY(s.page->presenter()->state().selected.isEmpty());
        QVERIFY(signInRefused(jidOf(a), "gone-pass-1"));
        QVERIFY(signInRefused(jidOf(b), "gone-pass-2"));
    }

    // Checks both sides of the change: the old password must be refused and the new one accepted.
    // Testing only the new one would miss a server that still takes both.
    void resetPassword()
    {
        const QString name = freshName("fay");
        waitTask(svc->addUser(name, "fay-old-pass"));
        Shown<UlvoAdminUsersContent> s(usersPage());
        QVERIFY(loaded(s.page));
        QVERIFY(eventually([&] { return rowOf(s.page, jidOf(name)); }));
        rowOf(s.page, jidOf(name))->findChild<UlvoAdminIconBtn *>("adminReset")->click();
        UlvoAlertDialog *dialog = nullptr;
        QVERIFY(eventually([&] { return (dialog = openLiveDialog(&s.window)) != nullptr; }));
        QCOMPARE(dialog->title(), QString("RESET PASSWORD"));
        fill(dialog, {"fay-new-pass", "fay-new-pass"});
        liveButton(dialog, "Reset")->click();
        QVERIFY(eventually([&] { return !openLiveDialog(&s.window); }, 15000));
        QVERIFY(eventually(
            [&] { return s.host->message() == std::optional<QString>("Password updated"); }));
        QVERIFY(signInRefused(jidOf(name), "fay-old-pass"));
        Account acc;
        QVERIFY(signIn(acc, jidOf(name), "fay-new-pass"));
    }

    // A cancelled dialog sends nothing to the server.
    void cancelledDialogSendsNothing()
    {
        const QString name = freshName("gil");
        waitTask(svc->addUser(name, "gil-pass-1"));
        Shown<UlvoAdminUsersContent> s(usersPage());
        QVERIFY(loaded(s.page));
        QVERIFY(eventually([&] { return rowOf(s.page, jidOf(name)); }));
        // Read after the page has loaded and the row is there, so the commands of the initial load
        // are already in the count.
        const int before = executedCommands();
        QVERIFY(before >= 0);
        rowOf(s.page, jidOf(name))->findChild<UlvoAdminIconBtn *>("adminBan")->click();
        UlvoAlertDialog *dialog = nullptr;
        QVERIFY(eventually([&] { return (dialog = openLiveDialog(&s.window)) != nullptr; }));
        liveButton(dialog, "Cancel")->click();
        QVERIFY(eventually([&] { return !openLiveDialog(&s.window); }));
        // Gives a command sent by mistake time to reach the server before the count is read again.
        QTest::qWait(200);
        QCOMPARE(executedCommands(), before);
        QVERIFY(!s.host->message());
        // Shows that the service still answers after the cancel. It stands after the comparison
        // because this request could itself raise the count.
        QVERIFY(!waitTask(svc->listUsers({})).isEmpty());
    }

    // The kick is observed from two sides: the kicked client loses its session, and the page's
    // list drops the user.
    void onlineKick()
    {
        const QString name = freshName("bob");
        waitTask(svc->addUser(name, "bob-pass-1"));
        Account bob;
        QVERIFY(signIn(bob, jidOf(name), "bob-pass-1"));
        Shown<UlvoAdminOnlineContent> s(new UlvoAdminOnlineContent(svc.get()));
        QVERIFY(eventually(
            [&] {
                return !s.page->presenter()->state().loading && rowOf(s.page, jidOf(name)) &&
                    rowOf(s.page, jidOf("admin"));
            },
            15000));
        // The own sessions have no kick.
        QVERIFY(!rowOf(s.page, jidOf("admin"))
                     ->findChild<UlvoAdminIconBtn *>("adminKick")
                     ->hasAction());
        rowOf(s.page, jidOf(name))->findChild<UlvoAdminIconBtn *>("adminKick")->click();
        UlvoAlertDialog *dialog = nullptr;
        QVERIFY(eventually([&] { return (dialog = openLiveDialog(&s.window)) != nullptr; }));
        liveButton(dialog, "Kick")->click();
        QVERIFY(eventually([&] { return !openLiveDialog(&s.window); }, 15000));
        QVERIFY(eventually(
            [&] { return s.host->message() == std::optional<QString>("Session ended"); }));
        QVERIFY(eventually([&] { return !bob.service->sessionReady(); }, 10000));
        QVERIFY(eventually(
            [&] {
                const AdminOnlineState &st = s.page->presenter()->state();
                if (st.loading)
                    return false;
                for (const AdminOnlineSession &session : st.sessions)
                    if (session.username == name)
                        return false;
                // The admin's row must still be present, so a list that is merely empty does not
                // pass as a successful kick.
                return rowOf(s.page, jidOf("admin")) != nullptr;
            },
            15000));
    }

    void reloadBrokenConfig()
    {
        // Declared first and therefore destroyed last: the page, the service and the account are
        // gone before this server is stopped.
        ThrowAwayServer t;
        t.server = fx.startAnother(t.dir.path());
        QVERIFY(!t.server.isNull());
        QVERIFY(addTestCaToDefaultSslConfiguration(t.server.caFile()));
        Account acc;
        QVERIFY(connectAccount(acc, "admin@" + t.server.domain(), "adminpass", t.server.wssUrl()));
        XmppAdminService other(acc.service.get());
        // The file is damaged only after the server has started and the admin has signed in, so
        // the broken line is first met by the reload. Closing the file flushes it to disk before
        // the button is pressed.
        QFile config(t.server.configFile());
        QVERIFY(config.open(QIODevice::Append));
        config.write("\nthis is not ( lua\n");
        config.close();
        Shown<UlvoAdminServerContent> s(new UlvoAdminServerContent(&other));
        QVERIFY(eventually([&] { return s.page->presenter()->commandsEnabled(); }, 15000));
        QVERIFY(s.page->presenter()->state().modules.contains("admin_adhoc"));
        QVERIFY(eventually([&] {
            auto *b = s.window.findChild<UlvoAdminOutlineButton *>("adminReloadConfig");
            return b && b->hasAction();
        }));
        s.window.findChild<UlvoAdminOutlineButton *>("adminReloadConfig")->click();
        QVERIFY(eventually([&] { return s.host->message().has_value(); }, 15000));
        QVERIFY2(s.host->message()->startsWith("Failed to reload config"),
                 qPrintable(*s.host->message()));
        QVERIFY(s.host->error());
        // A failed reload must leave the page usable, with its commands enabled again.
        QVERIFY(eventually([&] { return s.page->presenter()->commandsEnabled(); }));
    }

    void shutdown()
    {
        ThrowAwayServer t;
        t.server = fx.startAnother(t.dir.path());
        QVERIFY(!t.server.isNull());
        QVERIFY(addTestCaToDefaultSslConfiguration(t.server.caFile()));
        Account acc;
        QVERIFY(connectAccount(acc, "admin@" + t.server.domain(), "adminpass", t.server.wssUrl()));
        // Taken while the server is running, because the final check needs the id after the
        // process has ended.
        const qint64 pid = t.server.pid();
        XmppAdminService other(acc.service.get());
        Shown<UlvoAdminServerContent> s(new UlvoAdminServerContent(&other));
        QVERIFY(eventually(
            [&] {
                auto *b = s.window.findChild<UlvoAdminOutlineButton *>("adminShutdown");
                return b && b->hasAction();
            },
            15000));
        s.window.findChild<UlvoAdminOutlineButton *>("adminShutdown")->click();
        UlvoAlertDialog *dialog = nullptr;
        QVERIFY(eventually([&] { return (dialog = openLiveDialog(&s.window)) != nullptr; }));
        QCOMPARE(dialog->title(), QString("SHUT DOWN SERVER"));
        liveButton(dialog, "Shut down")->click();
        QVERIFY(eventually(
            [&] { return s.host->message() == std::optional<QString>("Shutdown command sent"); },
            15000));
        // The toast only says that the command was sent, so the end of the process is checked
        // separately.
        QVERIFY(eventually([&] { return processGone(pid); }, 10000));
    }
};

// Generates a main function that runs initTestCase, the test slots in declaration order, then
// cleanupTestCase. The moc include below is needed because the Q_OBJECT class is defined in a
// source file.
QTEST_MAIN(TstAdminPagesLive)
#include "tst_admin_pages_live.moc"
