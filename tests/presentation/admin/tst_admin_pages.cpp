// The administration pages on their own: the decisions as plain functions, the presenters
// against a fake client, the toast host on a manual clock, and the pages offscreen.

#include "presentation/admin/admin_controls.h"
#include "presentation/admin/admin_dialogs.h"
#include "presentation/admin/admin_feed.h"
#include "presentation/admin/admin_rules.h"
#include "presentation/admin/admin_online_content.h"
#include "presentation/admin/admin_pages.h"
#include "presentation/admin/admin_presenters.h"
#include "presentation/admin/admin_users_content.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_inputs.h"
#include "presentation/widgets/ulvo_alert_dialog.h"
#include "presentation/widgets/ulvo_modal.h"

#include "fake_admin_service.h"
#include "manual_scheduler.h"
#include "wait_task.h"

#include <QLineEdit>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

// The enums are columns of test data, which QTest keeps in a QVariant. The macro has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(AdminUsersTableForm)
Q_DECLARE_METATYPE(AdminBadgeState)

namespace {

const AppLocalizations &lang(const QString &code)
{
    return lookupAppLocalizations(code);
}

// Makes a language current for the length of a scope.
struct LanguageScope {
    explicit LanguageScope(const QString &code) { AppLocalizations::setCurrent(lang(code)); }
    // Goes back to English and not to the language before, so scopes must not be nested. It runs
    // as well when a failed check leaves the test early.
    ~LanguageScope() { AppLocalizations::setCurrent(lang(QStringLiteral("en"))); }
};

// Records the dialogs a presenter asks for and answers them with a fixed result.
struct DialogLog {
    // Requests in the order they were asked. The runner keeps a pointer to this log, so the log
    // must be there for as long as a presenter may ask.
    QList<AdminDialogRequest> asked;
    bool answer = true;
    AdminDialogRunner runner()
    {
        return [this](AdminDialogRequest r) -> QCoro::Task<bool> { return answerWith(this, r); };
    }
    // A static coroutine with the log as a parameter: its frame then holds the pointer itself and
    // does not depend on the lambda object, which may be gone once a task is suspended. The answer
    // is read at the time of the call, so a test can change it between two actions.
    static QCoro::Task<bool> answerWith(DialogLog *log, AdminDialogRequest r)
    {
        log->asked << r;
        co_return log->answer;
    }
};

// Keeps each toast as its text and its error flag. The function it hands out points back here, so
// the log must outlive its use.
struct ToastLog {
    QList<QPair<QString, bool>> shown;
    AdminToast fn()
    {
        return [this](const QString &m, bool e) { shown << qMakePair(m, e); };
    }
};

// Runs events until pred holds (at most 5 s; the fake answers at once).
template<typename Pred> bool settle(Pred pred)
{
    // The predicate runs at least twice, once to leave the loop and once for the result, so it
    // must bear being repeated. It is tried before the first wait, and a condition that already
    // holds costs no time.
    for (int i = 0; i < 500 && !pred(); ++i)
        QTest::qWait(10);
    return pred();
}

// Searches all levels below root but not root itself. Null if no child has both the name and the
// type.
template<typename W> W *find(QWidget *root, const QString &name)
{
    return root->findChild<W *>(name);
}

// Types as a user does, replacing what the input holds.
void typeInto(UlvoLoginTextInput *input, const QString &text)
{
    // Goes through key events and not setText(), so the input reacts as it does to a user,
    // textEdited included.
    input->lineEdit()->selectAll();
    QTest::keyClick(input->lineEdit(), Qt::Key_Delete);
    QTest::keyClicks(input->lineEdit(), text);
}

// Null when the window has no open overlay, and also when the overlay shows something other than
// an alert dialog.
UlvoAlertDialog *openDialog(QWidget *window)
{
    UlvoModalOverlay *overlay = UlvoModalOverlay::openIn(window);
    return overlay ? qobject_cast<UlvoAlertDialog *>(overlay->content()) : nullptr;
}

// The first button with exactly this label, or null. Labels are translated text, so callers pass
// the English one while English is current.
UlvoAdminOutlineButton *button(QWidget *root, const QString &label)
{
    for (auto *b : root->findChildren<UlvoAdminOutlineButton *>())
        if (b->label() == label)
            return b;
    return nullptr;
}

} // namespace

// Each test builds its own service and presenters, with the service declared first so that it is
// destroyed last. Three ways of waiting are used: waitTask() for a task that can end by itself,
// run() for one that is held at the gate, and settle() for what the event loop brings later. The
// language and the skip flag are shared by the whole process and are the only state that could
// leak from one test to the next.
class TstAdminPages : public QObject {
    Q_OBJECT

private slots:
    // QTest calls this before every test and every data row. Without it a test that turns the skip
    // option on would change what the following ones see.
    void init()
    {
        AppLocalizations::setCurrent(lang(QStringLiteral("en")));
        AdminUsersPresenter::setSkipDeleteTyping(false);
    }

    // --- Plain decisions --------------------------------------------------------------------

    void countText()
    {
        // Only 1 takes the singular; zero is a plural.
        QCOMPARE(adminCountText("example.org", 1), QString("example.org · 1 account"));
        QCOMPARE(adminCountText("example.org", 2), QString("example.org · 2 accounts"));
        QCOMPARE(adminCountText("example.org", 0), QString("example.org · 0 accounts"));
    }

    // The count stays English on the page in every language.
    void countTextOnPage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("ru") << "ru";
        QTest::newRow("uk") << "uk";
    }
    void countTextOnPage()
    {
        QFETCH(QString, language);
        // Has to come before the page is built, so that the page is made in the language under
        // test.
        LanguageScope scope(language);
        FakeAdminService svc;
        svc.users = {userRow("admin")};
        UlvoAdminUsersContent page(&svc, "example.org", "admin", nullptr);
        page.resize(900, 700);
        page.show();
        QVERIFY(settle([&] { return !page.presenter()->state().loading; }));
        // The end of loading and the new text are waited for separately. The label is looked up in
        // each round, so the check does not depend on one label object living through the update.
        QVERIFY(settle([&] {
            auto *count = find<QLabel>(&page, "adminCount");
            return count && count->text() == "example.org · 1 account";
        }));
    }

    // The first number is the width the table gets, the second the width of the window. Both must
    // be large enough for the table: 600 in a window of 1280 gives cards, and so does 900 with a
    // window of 700.
    void tableForm_data()
    {
        QTest::addColumn<int>("given");
        QTest::addColumn<int>("window");
        QTest::addColumn<AdminUsersTableForm>("form");
        QTest::newRow("wide window, room") << 700 << 1280 << AdminUsersTableForm::Table;
        QTest::newRow("wide window, narrow box") << 600 << 1280 << AdminUsersTableForm::Cards;
        QTest::newRow("narrow window") << 900 << 700 << AdminUsersTableForm::Cards;
        // Both limits at once: 620 and 768 must still give the table, so neither limit may lie
        // higher or leave out its own value.
        QTest::newRow("edges") << 620 << 768 << AdminUsersTableForm::Table;
    }
    void tableForm()
    {
        QFETCH(int, given);
        QFETCH(int, window);
        QFETCH(AdminUsersTableForm, form);
        QCOMPARE(adminUsersTableForm(given, window), form);
    }

    void rowActions_data()
    {
        QTest::addColumn<AdminUserRow>("row");
        QTest::addColumn<bool>("selectable");
        QTest::addColumn<bool>("ban");
        QTest::addColumn<bool>("kick");
        QTest::addColumn<bool>("reset");
        QTest::addColumn<bool>("remove");
        QTest::addColumn<QString>("banIcon");
        // The own row is online here on purpose: that kick is missing must come from the row being
        // one's own and not from its being offline.
        QTest::newRow("own, online")
            << userRow("admin", true) << false << false << false << false << false << "ban";
        QTest::newRow("online") << userRow("bob", true) << true << true << true << true << true
                                << "ban";
        QTest::newRow("offline") << userRow("bob") << true << true << false << true << true
                                 << "ban";
        // A banned row keeps the ban action, which now lifts the ban and so has another icon. It
        // is offline, so there is no session to end.
        QTest::newRow("banned") << userRow("bob", false, true) << true << true << false << true
                                << true << "user-check";
    }
    void rowActions()
    {
        QFETCH(AdminUserRow, row);
        const AdminRowActions a = adminRowActions(row, "admin");
        // QTEST compares the value with the data column of the given name, so these strings must
        // match the columns above.
        QTEST(a.selectable, "selectable");
        QTEST(a.ban, "ban");
        QTEST(a.kick, "kick");
        QTEST(a.reset, "reset");
        QTEST(a.remove, "remove");
        QTEST(a.banIcon, "banIcon");
    }

    void addUserChecks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("error");
        // Blanks alone count as no name. The passwords are valid and equal, so the message can
        // only come from the name.
        QTest::newRow("empty") << "  "
                               << "secret1"
                               << "secret1"
                               << "Enter a username";
        QTest::newRow("blank inside") << "a b"
                                      << "secret1"
                                      << "secret1"
                                      << "Invalid username (letters, digits, _ . - only)";
        // The name is trimmed before it is compared: " bob " meets the "bob" that is taken.
        QTest::newRow("taken") << " bob "
                               << "secret1"
                               << "secret1"
                               << "Name already taken";
        // Names are compared with their case, so "Bob" is free beside "bob". The empty last column
        // means no error.
        QTest::newRow("other case is not taken") << "Bob"
                                                 << "secret1"
                                                 << "secret1"
                                                 << "";
        // Breaks two rules at once, five characters and two different texts, to fix the order: the
        // length is reported first.
        QTest::newRow("length before mismatch") << "carol"
                                                << "12345"
                                                << "other"
                                                << "Password must be at least 6 characters";
        QTest::newRow("mismatch") << "carol"
                                  << "123456"
                                  << "123457"
                                  << "Passwords do not match";
        // Four digits and two blanks make exactly six characters. If the password were trimmed,
        // four would be left and it would be refused as too short.
        QTest::newRow("blanks kept in the password") << "carol"
                                                     << " 1234 "
                                                     << " 1234 "
                                                     << "";
        // The two differ only by the blank at the end, so this row fails if the texts are trimmed
        // before they are compared.
        QTest::newRow("untrimmed mismatch") << "carol"
                                            << "123456 "
                                            << "123456"
                                            << "Passwords do not match";
        // Nine characters, equal in both fields, so length and match are in order and only the
        // character is left to object to. The escape ends before the w, which is not a hex digit.
        QTest::newRow("control character")
            << "carol" << QString("pass\x01word") << QString("pass\x01word")
            << "The password contains characters that cannot be sent";
    }
    void addUserChecks()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, confirm);
        QFETCH(QString, error);
        const auto got = adminAddUserError(name, password, confirm, {"bob"}, lang("en"));
        // No error and an empty column compare as equal, because a missing value is turned into an
        // empty string.
        QCOMPARE(got.value_or(QString()), error);
    }

    void liveHint()
    {
        const QSet<QString> taken {"bob"};
        // The address is built from the trimmed name.
        QCOMPARE(adminAddUserHint(" carol ", taken, "example.org"),
                 QString("carol@example.org — available"));
        QCOMPARE(adminAddUserHint("Bob", taken, "example.org"),
                 QString("Bob@example.org — available"));
        QCOMPARE(adminAddUserHint(" bob ", taken, "example.org"), QString("Name already taken"));
        // Shorter than the message for the same name on submit, which also lists the allowed
        // characters.
        QCOMPARE(adminAddUserHint("a b", taken, "example.org"), QString("Invalid username"));
        // While nothing but blanks is typed there is no hint at all, not even an error.
        QCOMPARE(adminAddUserHint("   ", taken, "example.org"), QString());
    }

    // What must be typed depends on the number of rows: for one row its exact name, for two or
    // more the delete word of the current language in any case. Blanks around the text are ignored
    // in both.
    void canDelete_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("skip");
        QTest::addColumn<bool>("can");
        QTest::newRow("en word, small letters and blanks")
            << "en" << 2 << " delete " << false << true;
        QTest::newRow("ru word") << "ru" << 3 << "удалить" << false << true;
        QTest::newRow("uk word") << "uk" << 2 << "Видалити" << false << true;
        // Only the word of the language in use counts, so the English one does nothing under
        // Russian.
        QTest::newRow("English word under Russian") << "ru" << 2 << "DELETE" << false << false;
        QTest::newRow("one row, exact name") << "en" << 1 << " user0 " << false << true;
        QTest::newRow("one row, other case") << "en" << 1 << "User0" << false << false;
        // The word does not stand in for the name when a single row is deleted.
        QTest::newRow("one row, the word") << "en" << 1 << "DELETE" << false << false;
        // With the skip option the empty text is enough.
        QTest::newRow("skip") << "en" << 2 << "" << true << true;
    }
    void canDelete()
    {
        QFETCH(QString, language);
        QFETCH(int, rows);
        QFETCH(QString, typed);
        QFETCH(bool, skip);
        QList<AdminUserRow> list;
        // Names start at user0, so the rows with a single account expect that name.
        for (int i = 0; i < rows; ++i)
            list << userRow(QStringLiteral("user%1").arg(i));
        QTEST(adminCanDelete(list, typed, skip, lang(language)), "can");
    }

    void namesLine()
    {
        QList<AdminUserRow> rows;
        for (int i = 0; i < 12; ++i)
            rows << userRow(QStringLiteral("u%1").arg(i));
        // Eight names are written out and the rest is a number: 12 rows leave 12 - 8 = 4.
        QCOMPARE(adminDeleteNamesLine(rows), QString("u0, u1, u2, u3, u4, u5, u6, u7 +4"));
        // Exactly eight rows fill the line, and no "+0" may follow.
        QCOMPARE(adminDeleteNamesLine(rows.mid(0, 8)), QString("u0, u1, u2, u3, u4, u5, u6, u7"));
    }

    void splitColumns_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("right");
        // With an odd number the left column takes the extra one: 5 becomes 3 and 2.
        QTest::newRow("five") << 5 << 3 << 2;
        QTest::newRow("one") << 1 << 1 << 0;
        QTest::newRow("none") << 0 << 0 << 0;
        QTest::newRow("sixty") << 60 << 30 << 30;
    }
    void splitColumns()
    {
        QFETCH(int, count);
        QStringList modules;
        // Two digits with a leading zero, m00 to m59, so the order as text is also the order by
        // number.
        for (int i = 0; i < count; ++i)
            modules << QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0'));
        const auto [l, r] = adminSplitColumns(modules);
        QTEST(int(l.size()), "left");
        QTEST(int(r.size()), "right");
        // The columns joined again must give the input, so no module is lost, doubled or moved.
        QCOMPARE(l + r, modules);
    }

    void badgeState_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("disabled");
        QTest::addColumn<AdminBadgeState>("state");
        // A ban wins over being online.
        QTest::newRow("online and banned") << true << true << AdminBadgeState::Banned;
        QTest::newRow("online") << true << false << AdminBadgeState::Online;
        QTest::newRow("offline") << false << false << AdminBadgeState::Offline;
    }
    void badgeState()
    {
        QFETCH(bool, online);
        QFETCH(bool, disabled);
        QTEST(adminBadgeState(online, disabled), "state");
    }

    void formatTime()
    {
        QCOMPARE(adminFormatTime(QTime(9, 5)), QString("09:05"));
        // Seconds are cut off, not rounded: 23:59:59 stays 23:59 and does not become midnight.
        QCOMPARE(adminFormatTime(QTime(23, 59, 59)), QString("23:59"));
    }

    // --- Accounts presenter -----------------------------------------------------------------

    void selectionPrunedOnReload()
    {
        FakeAdminService svc;
        svc.users = {userRow("admin"), userRow("bob"), userRow("carol")};
        AdminUsersPresenter p(&svc, "example.org", "admin", nullptr);
        waitTask(p.load());
        // Selecting all leaves out the own row, so three rows give two selected.
        p.toggleSelectAll(true);
        QCOMPARE(p.state().selected, (QSet<QString> {"bob@example.org", "carol@example.org"}));
        QVERIFY(p.allSelected());
        svc.users.removeAt(1); // bob removed elsewhere
        // The selection is kept by jid. A load has to drop those whose row is gone, or a later
        // delete would still name bob.
        waitTask(p.load());
        QCOMPARE(p.state().selected, QSet<QString> {"carol@example.org"});
        QCOMPARE(p.selectedRows(), QList<AdminUserRow> {userRow("carol")});
    }

    void ownRowNeverSelected()
    {
        FakeAdminService svc;
        svc.users = {userRow("admin")};
        AdminUsersPresenter p(&svc, "example.org", "admin", nullptr);
        waitTask(p.load());
        QVERIFY(!p.anySelectable());
        // With nothing to select the answer is no, though "all of none" could be read as yes. The
        // own row is the only one here.
        QVERIFY(!p.allSelected());
        p.toggleSelectAll(true);
        // Naming the own row directly is refused as well, so the rule does not rest on the page
        // leaving its tick inactive.
        p.toggleSelected(userRow("admin"), true);
        QVERIFY(p.state().selected.isEmpty());
    }

    void failedReloadKeepsRows_data()
    {
        QTest::addColumn<bool>("other");
        QTest::newRow("administration failure") << false;
        QTest::newRow("any other failure") << true;
    }
    void failedReloadKeepsRows()
    {
        QFETCH(bool, other);
        FakeAdminService svc;
        svc.users = {userRow("admin"), userRow("bob")};
        AdminUsersPresenter p(&svc, "example.org", "admin", nullptr);
        waitTask(p.load());
        // Set after the first load, so there are rows that the failed second load could wrongly
        // clear.
        svc.failNext = "Server did not respond";
        // Chooses between AdminException and std::runtime_error. The presenter must catch both and
        // show the same text.
        svc.failOther = other;
        waitTask(p.load());
        QCOMPARE(p.state().rows.size(), 2);
        QCOMPARE(p.state().error, std::optional<QString>("Server did not respond"));
        QVERIFY(!p.state().loading);
        // The failure was for one call only, so this load succeeds and must take the old message
        // away.
        waitTask(p.load());
        QVERIFY(!p.state().error);
    }

    void onlineFlagsFollowTheShell()
    {
        FakeAdminService svc;
        svc.users = {userRow("bob"), userRow("carol", false, true)};
        UlvoAdminFeed feed;
        AdminUsersPresenter p(&svc, "example.org", "admin", &feed);
        waitTask(p.load());
        // Taken after the load, so that any further list command shows up as a difference at the
        // end.
        const int loads = svc.count("listUsers");
        feed.setOnlineJids({"bob@example.org", "carol@example.org"});
        QCOMPARE(p.state().rows[0].online, true);
        // The feed names carol too, but she is disabled. The presenter must apply the same rule as
        // the service does in listUsers.
        QCOMPARE(p.state().rows[1].online, false); // banned stays offline
        feed.setOnlineJids({});
        QCOMPARE(p.state().rows[0].online, false);
        QCOMPARE(svc.count("listUsers"), loads); // no command for this
    }

    // A palette request is served once; a page created later mints nothing.
    void inviteRequestsServedOnce()
    {
        FakeAdminService svc;
        UlvoAdminFeed feed;
        DialogLog dialogs;
        {
            // Lives only in this block: its end stands for the page being closed, while feed and
            // service live on.
            AdminUsersPresenter p(&svc, "example.org", "admin", &feed);
            p.setDialogRunner(dialogs.runner());
            p.start();
            QVERIFY(settle([&] { return svc.count("listUsers") == 1; }));
            // The list has been asked for by now, so a link made merely by starting would already
            // have had its chance.
            QCOMPARE(svc.count("createInvite"), 0);
            feed.requestInvite();
            QVERIFY(settle([&] { return dialogs.asked.size() == 1; }));
            QCOMPARE(svc.count("createInvite"), 1);
            QCOMPARE(dialogs.asked[0].kind, AdminDialogRequest::Kind::InviteLink);
            QCOMPARE(dialogs.asked[0].link, QString("https://example.org/invite?t=1"));
        }
        // Leaving the tab and coming back by ordinary navigation.
        AdminUsersPresenter again(&svc, "example.org", "admin", &feed);
        again.setDialogRunner(dialogs.runner());
        again.start();
        QVERIFY(settle([&] { return svc.count("listUsers") == 2; }));
        // That something does not happen cannot be waited for, so the event loop gets a short time
        // in which a second link could appear.
        QTest::qWait(20);
        QCOMPARE(svc.count("createInvite"), 1);
        // A request made before the page exists is served by the new page.
        feed.requestInvite();
        QVERIFY(settle([&] { return svc.count("createInvite") == 2; }));
        // The earlier presenter is still alive and has answered the second request, so a third one
        // that starts now must find nothing to do.
        AdminUsersPresenter third(&svc, "example.org", "admin", &feed);
        third.start();
        QTest::qWait(20);
        QCOMPARE(svc.count("createInvite"), 2);
    }

    void inviteFailureShowsError()
    {
        FakeAdminService svc;
        AdminUsersPresenter p(&svc, "example.org", "admin", nullptr);
        DialogLog dialogs;
        p.setDialogRunner(dialogs.runner());
        // The failure comes before there is a link, so it goes to the page's error and no dialog
        // is opened.
        svc.failNext = "Invites are disabled";
        waitTask(p.createInvite());
        QCOMPARE(p.state().error, std::optional<QString>("Invites are disabled"));
        QVERIFY(dialogs.asked.isEmpty());
    }

    // The actions: the dialog asked for, the toast on true, and whether the list reloads.
    void actions_data()
    {
        // An empty toast column means that none may appear. The last column is the number of extra
        // list commands after the action: a cancelled one causes none, and neither does a password
        // reset.
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<int>("reloads");
        QTest::newRow("add") << "add" << true << "User created" << 1;
        QTest::newRow("add cancelled") << "add" << false << "" << 0;
        QTest::newRow("reset") << "reset" << true << "Password updated" << 0;
        QTest::newRow("ban") << "ban" << true << "User banned" << 1;
        QTest::newRow("unban") << "unban" << true << "User unbanned" << 1;
        QTest::newRow("kick") << "kick" << true << "Session ended" << 1;
        QTest::newRow("delete one") << "delete" << true << "User deleted" << 1;
        QTest::newRow("delete one cancelled") << "delete" << false << "" << 0;
        QTest::newRow("delete selected") << "deleteSelected" << true << "Users deleted" << 1;
    }
    void actions()
    {
        QFETCH(QString, action);
        QFETCH(bool, answer);
        QFETCH(QString, toast);
        QFETCH(int, reloads);
        FakeAdminService svc;
        svc.users = {userRow("admin"), userRow("bob", true), userRow("carol", false, true)};
        AdminUsersPresenter p(&svc, "example.org", "admin", nullptr);
        DialogLog dialogs;
        // True stands for a dialog that was carried through. The recorded runner sends nothing to
        // the service, so the table keeps all three rows whatever the action.
        dialogs.answer = answer;
        ToastLog toasts;
        p.setDialogRunner(dialogs.runner());
        p.setToast(toasts.fn());
        waitTask(p.load());
        // Selects bob and carol, so the checks below can tell which actions touch the selection.
        p.toggleSelectAll(true);
        const int before = svc.count("listUsers");
        // Copies and not references: an action may reload the list and replace the rows while it
        // is still using its argument.
        const AdminUserRow bob = p.state().rows[1];
        const AdminUserRow carol = p.state().rows[2];
        if (action == "add")
            waitTask(p.addUser());
        else if (action == "reset")
            waitTask(p.resetPassword(bob));
        else if (action == "ban")
            waitTask(p.toggleBan(bob));
        else if (action == "unban")
            waitTask(p.toggleBan(carol));
        else if (action == "kick")
            waitTask(p.kickUser(bob));
        else if (action == "delete")
            waitTask(p.deleteUser(bob));
        else
            waitTask(p.deleteSelected());
        QCOMPARE(dialogs.asked.size(), 1);
        QCOMPARE(toasts.shown.size(), toast.isEmpty() ? 0 : 1);
        if (!toast.isEmpty())
            QCOMPARE(toasts.shown[0], qMakePair(toast, false));
        QCOMPARE(svc.count("listUsers") - before, reloads);
        const AdminDialogRequest &r = dialogs.asked[0];
        // Includes the own name, since a new account must not take that one either.
        if (action == "add")
            QCOMPARE(r.takenNames, (QSet<QString> {"admin", "bob", "carol"}));
        // Carol is already disabled, and the request has to say so for the dialog to lift the ban
        // instead of setting it.
        if (action == "unban")
            QVERIFY(r.disabled);
        if (action == "deleteSelected") {
            // The rows come in the order of the list, although the selection itself is a set
            // without order.
            QCOMPARE(r.rows, (QList<AdminUserRow> {bob, carol}));
            QVERIFY(p.state().selected.isEmpty());
        }
        // Bob is still in the service's table, so the pruning on reload cannot have removed him:
        // the presenter itself takes the deleted row out of the selection and leaves carol.
        if (action == "delete" && answer)
            QCOMPARE(p.state().selected, QSet<QString> {"carol@example.org"});
        // Cancelling keeps both selected rows, so the user can try again.
        if (!answer)
            QCOMPARE(p.state().selected.size(), 2);
    }

    void deleteDialogTakesSkipFlag()
    {
        FakeAdminService svc;
        svc.users = {userRow("admin"), userRow("bob")};
        AdminUsersPresenter p(&svc, "example.org", "admin", nullptr);
        DialogLog dialogs;
        p.setDialogRunner(dialogs.runner());
        waitTask(p.load());
        // The flag is static and belongs to no single presenter. That is why the one made below
        // sees it too, and why init() has to reset it.
        AdminUsersPresenter::setSkipDeleteTyping(true);
        waitTask(p.deleteUser(p.state().rows[1]));
        QVERIFY(dialogs.asked.last().skipTyping);
        // Another page later in the run sees the flag as well.
        AdminUsersPresenter later(&svc, "example.org", "admin", nullptr);
        QVERIFY(later.skipDeleteTyping());
    }

    // --- Dialog forms -----------------------------------------------------------------------

    void busyDialog()
    {
        FakeAdminService svc;
        AdminCommandForm form(AdminCommandForm::Kind::Ban, &svc);
        form.jid = "bob@example.org";
        QSignalSpy finished(&form, &AdminCommandForm::finished);
        // The gate must be closed before submit(), or the command would end before the busy state
        // could be looked at.
        svc.hold();
        svc.failNext = "Forbidden";
        // Starts the task and returns while it is held. Waiting for it here would block, because
        // release() comes only later.
        form.run("test", form.submit());
        QVERIFY(form.busy());
        QVERIFY(!form.canSubmit());
        svc.release();
        QVERIFY(settle([&] { return !form.busy(); }));
        QCOMPARE(form.error(), std::optional<QString>("Forbidden"));
        // A failure does not report the form as finished, so the dialog can stay open with the
        // message.
        QVERIFY(finished.isEmpty());
        // Again: the message goes before the command is sent.
        svc.hold();
        // The failure was used up by the first try, so this one goes through. A new hold() was
        // needed because a released gate lets everything pass.
        form.run("test", form.submit());
        QVERIFY(!form.error());
        QVERIFY(form.busy());
        svc.release();
        QVERIFY(settle([&] { return finished.size() == 1; }));
        QCOMPARE(finished[0][0].toBool(), true);
        // Both tries reached the service: the one that failed and the one that worked.
        QCOMPARE(svc.count("disableUser bob@example.org"), 2);
    }

    void formChecksSendNothing()
    {
        FakeAdminService svc;
        AdminCommandForm form(AdminCommandForm::Kind::AddUser, &svc);
        form.takenNames = {"bob"};
        // Taken only once it is trimmed, as in the check function above.
        form.username = " bob ";
        form.password = form.confirm = "secret1";
        waitTask(form.submit());
        QCOMPARE(form.error(), std::optional<QString>("Name already taken"));
        form.username = " dave ";
        waitTask(form.submit());
        // The whole list is compared, so this shows two things: the refused submit sent nothing,
        // and the name went out without its blanks.
        QCOMPARE(svc.calls, QStringList {"addUser dave secret1"});

        AdminCommandForm del(AdminCommandForm::Kind::Delete, &svc);
        del.rows = {userRow("bob"), userRow("carol")};
        QVERIFY(!del.canSubmit());
        // submit() checks again by itself and does not rely on a disabled button to keep it from
        // being called.
        waitTask(del.submit());
        QCOMPARE(svc.count("deleteUsers"), 0);
        del.typed = "delete";
        QVERIFY(del.canSubmit());
        waitTask(del.submit());
        // Both accounts go in one command, not one command for each.
        QCOMPARE(svc.count("deleteUsers bob@example.org,carol@example.org"), 1);
    }

    // --- Online and server presenters -------------------------------------------------------

    void onlineSessions()
    {
        FakeAdminService svc;
        // The third value is the resource. Bob has none, which decides the address used for ending
        // his session.
        svc.sessions = {{"admin@example.org", "admin", QString("desk")},
                        {"bob@example.org", "bob", std::nullopt}};
        AdminOnlinePresenter p(&svc);
        // A fixed time makes the header predictable. It must be set before the load that notes it.
        p.setClock([] { return QDateTime(QDate(2026, 1, 2), QTime(9, 5)); });
        QCOMPARE(p.headerText(), QString("Not loaded yet"));
        waitTask(p.load());
        QCOMPARE(p.headerText(), QString("Last updated · 09:05"));
        QVERIFY(p.isSelf(p.state().sessions[0]));
        QVERIFY(!p.isSelf(p.state().sessions[1]));
        svc.failNext = "Server did not respond";
        waitTask(p.load());
        // A failed load adds the error but keeps the sessions, and the header does not go back to
        // "Not loaded yet".
        QCOMPARE(p.state().sessions.size(), 2);
        QCOMPARE(p.headerText(), QString("Last updated · 09:05"));
        QCOMPARE(p.state().errorText, std::optional<QString>("Server did not respond"));

        DialogLog dialogs;
        ToastLog toasts;
        p.setDialogRunner(dialogs.runner());
        p.setToast(toasts.fn());
        const int loads = svc.count("listOnlineSessions");
        waitTask(p.kick(p.state().sessions[1]));
        QCOMPARE(dialogs.asked[0].jid, QString("bob@example.org")); // no resource: bare
        QCOMPARE(toasts.shown, (QList<QPair<QString, bool>> {{"Session ended", false}}));
        QCOMPARE(svc.count("listOnlineSessions") - loads, 1);
        // The next request is turned down: it is still asked, with the full address because this
        // session has a resource, but the number of toasts stays at one.
        dialogs.answer = false;
        waitTask(p.kick(p.state().sessions[0]));
        QCOMPARE(dialogs.asked[1].jid, QString("admin@example.org/desk"));
        QCOMPARE(toasts.shown.size(), 1);
    }

    void serverGating()
    {
        FakeAdminService svc;
        svc.modules = {"adhoc", "admin_adhoc", "roster"};
        AdminServerPresenter p(&svc);
        DialogLog dialogs;
        ToastLog toasts;
        p.setDialogRunner(dialogs.runner());
        p.setToast(toasts.fn());
        // Nothing is loaded yet, and that alone keeps the commands off.
        QVERIFY(!p.commandsEnabled()); // loading at first
        waitTask(p.load());
        QVERIFY(p.commandsEnabled());
        svc.hold();
        // Started without waiting, since the gate is closed. It leaves the presenter busy for the
        // checks that follow.
        p.run("test", p.reloadConfig());
        QVERIFY(p.state().busy);
        QVERIFY(!p.commandsEnabled());
        // Must return at once although a command is pending. The empty dialog log shows that it
        // stopped before asking, not after.
        waitTask(p.confirmShutdown()); // no action while busy
        QVERIFY(dialogs.asked.isEmpty());
        svc.release();
        QVERIFY(settle([&] { return !p.state().busy; }));
        QCOMPARE(toasts.shown.last(), qMakePair(QString("Configuration reloaded"), false));
        // Here a failure becomes a toast with the error flag set, and the commands are available
        // again afterwards.
        svc.failNext = "Failed to reload config: bad";
        waitTask(p.reloadConfig());
        QCOMPARE(toasts.shown.last(), qMakePair(QString("Failed to reload config: bad"), true));
        QVERIFY(p.commandsEnabled());
        QCOMPARE(svc.count("listModules"), 1); // never reloaded by the commands

        dialogs.answer = false;
        // The recorded runner sends nothing itself, so the counts show that the presenter sends
        // the shutdown after a yes, and only then.
        waitTask(p.confirmShutdown());
        QCOMPARE(svc.count("shutdownServer"), 0);
        dialogs.answer = true;
        waitTask(p.confirmShutdown());
        QCOMPARE(svc.count("shutdownServer"), 1);
        QCOMPARE(toasts.shown.last(), qMakePair(QString("Shutdown command sent"), false));
    }

    // --- Toasts -----------------------------------------------------------------------------

    void toastTimeline()
    {
        // Time moves only by advance(), so the limits can be checked to the millisecond without
        // real waiting.
        ManualScheduler clock;
        UlvoAdminToastHost host(new QWidget, &clock);
        host.resize(600, 400);
        // The call without arguments is the widget's own show(); the ones with a text and a flag
        // raise a toast.
        host.show();
        host.show("first", false);
        QCOMPARE(host.message(), std::optional<QString>("first"));
        clock.advance(1000);
        host.show("second", true);
        QCOMPARE(host.message(), std::optional<QString>("second"));
        QVERIFY(host.error());
        // 2599 ms after the second toast is 3599 ms after the first. It is still visible, so the
        // new toast started the time again.
        clock.advance(2599);
        QVERIFY(host.toastVisible());
        // Reaches 2600 ms, where the toast begins to go. Its text stays until the fade is over, or
        // it would vanish at once.
        clock.advance(1);
        QVERIFY(!host.toastVisible());
        QCOMPARE(host.message(), std::optional<QString>("second")); // fading out
        clock.advance(100);
        host.show("third", false); // comes back during the fade
        QVERIFY(host.toastVisible());
        // The fade takes 220 ms, so the text must last until 2600 + 220 and this stops one short.
        // The second toast's fade had 120 ms left when the third came; had it gone on, it would
        // have cleared the new text long before.
        clock.advance(2600 + 219);
        QVERIFY(host.message().has_value());
        clock.advance(1);
        QVERIFY(!host.message().has_value());
        // No timer may be left waiting for the host once the toast is gone.
        QCOMPARE(clock.pendingCountFor(&host), 0);
    }

    void toastWithoutHostDoesNothing()
    {
        QWidget lone;
        // Without a host around the widget the toast is dropped, and a null widget is allowed too.
        // A page can therefore report without knowing where it is placed.
        showUlvoAdminToast(&lone, "nobody sees this");
        showUlvoAdminToast(nullptr, "nor this");
        QVERIFY(!UlvoAdminToastHost::of(&lone));
    }

    // --- Pages offscreen --------------------------------------------------------------------

    void usersPageSelection()
    {
        FakeAdminService svc;
        svc.users = {userRow("admin"), userRow("bob"), userRow("carol")};
        UlvoAdminUsersContent page(&svc, "example.org", "admin", nullptr);
        page.resize(1000, 700);
        page.show();
        QVERIFY(settle([&] { return find<QWidget>(&page, "adminUsersTable"); }));
        QCOMPARE(page.tableForm(), AdminUsersTableForm::Table);
        // The own row has a tick as well, so there are three, but it is inactive and bob's and
        // carol's are at 1 and 2.
        const auto ticks = page.findChildren<AdminTick *>("adminRowTick");
        QCOMPARE(ticks.size(), 3);
        QVERIFY(!ticks[0]->isActive()); // own row
        ticks[1]->click();
        ticks[2]->click();
        QVERIFY(settle([&] {
            auto *b = find<UlvoAdminOutlineButton>(&page, "adminDeleteSelected");
            return b && b->label() == "Delete selected (2)";
        }));
        // Ticking all again from the head and clearing.
        find<AdminTick>(&page, "adminSelectAll")->click();
        // Both rows that can be selected were ticked, so the click on the head clears them instead
        // of selecting. The line about the selection has to go with them.
        QVERIFY(settle([&] { return page.presenter()->state().selected.isEmpty(); }));
        QVERIFY(settle([&] { return !find<QWidget>(&page, "adminSelectionLine"); }));
    }

    // By mouse: the tick and the strip around it each turn the option over once.
    void skipOptionByMouse()
    {
        FakeAdminService svc;
        svc.users = {userRow("admin"), userRow("bob")};
        UlvoAdminUsersContent page(&svc, "example.org", "admin", nullptr);
        page.resize(1000, 700);
        page.show();
        QVERIFY(settle([&] { return find<QWidget>(&page, "adminUsersTable"); }));
        QWidget *strip = find<QWidget>(&page, "adminSkipOption");
        // The tick lies inside the strip, and both react to a click. If the strip also took this
        // one, the option would turn twice and end where it began.
        QTest::mouseClick(strip->findChild<AdminTick *>(), Qt::LeftButton);
        QVERIFY(AdminUsersPresenter::skipDeleteTyping());
        QVERIFY(settle([&] {
            // Looked up again because the page may have put a new strip in place of the old one.
            // The click below must hit the current one.
            strip = find<QWidget>(&page, "adminSkipOption");
            return strip && strip->findChild<AdminTick *>()->value();
        }));
        // Near the right end and halfway down, to hit the strip away from the tick. It turns the
        // option off again.
        QTest::mouseClick(strip, Qt::LeftButton, {},
                          QPoint(strip->width() - 20, strip->height() / 2));
        QVERIFY(!AdminUsersPresenter::skipDeleteTyping());
        // A row's tick by mouse selects that row once.
        AdminTick *tick = page.findChildren<AdminTick *>("adminRowTick").value(1);
        // value(1) gives null if there are too few ticks, so a missing row fails here and does not
        // crash. Index 0 is the own row.
        QVERIFY(tick);
        QTest::mouseClick(tick, Qt::LeftButton);
        QCOMPARE(page.presenter()->state().selected, QSet<QString> {"bob@example.org"});
    }

    void usersPageCardsInNarrowWindow()
    {
        FakeAdminService svc;
        svc.users = {userRow("admin"), userRow("bob", true)};
        UlvoAdminUsersContent page(&svc, "example.org", "admin", nullptr);
        page.resize(390, 800);
        page.show();
        QVERIFY(settle([&] { return find<QWidget>(&page, "adminUsersTable"); }));
        // Both forms use the same object name, so finding the table above does not tell which one
        // is shown.
        QCOMPARE(page.tableForm(), AdminUsersTableForm::Cards);
        // Cards have no head row and so no tick for all.
        QVERIFY(!find<QWidget>(&page, "adminSelectAll"));
        QVERIFY(
            find<UlvoAdminPrimaryButton>(&page, "adminAddUser")->sizePolicy().horizontalPolicy() ==
            QSizePolicy::Expanding);
    }

    // Add user through the real dialog: the command runs in it and the page toasts.
    void addUserThroughDialog()
    {
        FakeAdminService svc;
        svc.users = {userRow("admin")};
        QWidget window;
        window.resize(1000, 700);
        // The host stands around the page and catches its toasts. The window is its parent and
        // deletes it, and since the service is declared before the window it outlives both.
        auto *host = new UlvoAdminToastHost(
            new UlvoAdminUsersContent(&svc, "example.org", "admin", nullptr), nullptr, &window);
        host->resize(window.size());
        window.show();
        QVERIFY(settle([&] { return svc.count("listUsers") == 1; }));
        QVERIFY(settle([&] { return find<UlvoAdminPrimaryButton>(&window, "adminAddUser"); }));
        find<UlvoAdminPrimaryButton>(&window, "adminAddUser")->click();
        UlvoAlertDialog *dialog = nullptr;
        // Sets the pointer as it waits, so that the dialog found last is the one used below.
        QVERIFY(settle([&] { return (dialog = openDialog(&window)) != nullptr; }));
        QCOMPARE(dialog->title(), QString("ADD USER"));
        const auto inputs = dialog->findChildren<UlvoLoginTextInput *>();
        // In order: name, password, confirmation. The indexes below rely on it.
        QCOMPARE(inputs.size(), 3);
        typeInto(inputs[0], " dave ");
        QVERIFY(settle([&] {
            auto *hint = find<QLabel>(dialog, "adminLiveHint");
            return hint && hint->text() == "dave@example.org — available";
        }));
        typeInto(inputs[1], "secret1");
        typeInto(inputs[2], "secret2");
        button(dialog, "Create user")->click();
        QVERIFY(settle([&] {
            auto *e = find<QLabel>(dialog, "adminDialogError");
            return e && e->text() == "Passwords do not match";
        }));
        // The refused form has sent nothing. The prefix alone is enough to rule out any arguments.
        QVERIFY(svc.count("addUser") == 0);
        // Only the confirmation is typed again: the dialog has kept the name and the password
        // after the error.
        typeInto(inputs[2], "secret1");
        button(dialog, "Create user")->click();
        // The dialog is closed from here on, so its pointer and the inputs must not be used any
        // more.
        QVERIFY(settle([&] { return !openDialog(&window); }));
        QCOMPARE(svc.count("addUser dave secret1"), 1);
        QVERIFY(settle([&] { return host->message() == std::optional<QString>("User created"); }));
        // The first load came with the page, the second follows the new account.
        QVERIFY(settle([&] { return svc.count("listUsers") == 2; }));
    }

    void factoriesNeedTheService()
    {
        // Without a service the factories are empty functions, so a caller has to test one before
        // calling it.
        const UlvoAdminPageFactories none = makeUlvoAdminPageFactories({});
        QVERIFY(!none.users && !none.online && !none.server);
        FakeAdminService svc;
        UlvoAdminPageInputs in;
        in.service = &svc;
        in.domain = "example.org";
        in.ownLocalPart = "admin";
        const UlvoAdminPageFactories f = makeUlvoAdminPageFactories(in);
        // Declared after the service: it deletes the pages made below before the service goes.
        QWidget parent;
        QWidget *users = f.users(&parent);
        QCOMPARE(users->parentWidget(), &parent);
        // No host of their own: their toasts go to the one around the pane's page area.
        QVERIFY(qobject_cast<UlvoAdminUsersContent *>(users));
        QVERIFY(qobject_cast<UlvoAdminOnlineContent *>(f.online(&parent)));
        QVERIFY(qobject_cast<UlvoAdminServerContent *>(f.server(&parent)));
        QVERIFY(!parent.findChild<UlvoAdminToastHost *>());
    }
};

// Supplies main() with the application object that widgets need. The moc output is included after
// it because the class with Q_OBJECT stands in a .cpp file and not in a header.
QTEST_MAIN(TstAdminPages)
#include "tst_admin_pages.moc"
