/*
 * Drives the settings page inside the real chat shell with mouse clicks and checks the model, the
 * stored preferences file and the texts shown. Edits go into a draft that OK commits and Cancel
 * drops, while the demo switch is stored at once. A new language travels from the shell's callback
 * through the language controller to the applier, which changes it for the whole process. Each
 * test therefore builds its own rig, whose destructor puts English back.
 */
#include "data/local/ui_prefs_store.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/i18n/language_controller.h"
#include "presentation/settings/ulvo_settings_choice_controls.h"
#include "presentation/settings/ulvo_phone_settings_stack.h"
#include "presentation/settings/ulvo_settings_nav.h"
#include "presentation/settings/ulvo_settings_pane.h"
#include "presentation/shell/adaptive_chat_shell.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_theme.h"

#include "chat_fixture.h"
#include "temp_dir.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

// The real shell over the seeded store, with the language preference stored and applied the
// way the program does it.
struct Rig {
    // Members are built in this order and destroyed in reverse: the store needs the directory and
    // the controller needs the store. The shell stands after what it uses.
    ChatFixture fx;
    TempDir dir;
    UiPrefsStore prefs {dir.path()};
    LanguageController language {&prefs};
    LanguageApplier applier;
    std::unique_ptr<AdaptiveChatShell> shell;
    // Read by the probe each time it runs, so a test can change the answer after the shell is up.
    bool admin = false;

    explicit Rig(QSize size = {1280, 800})
    {
        fx.waitForSessions();
        // Pins the system locale, so the outcome does not depend on the machine running the test.
        language.setSystemLocaleProvider([] { return QLocale(QLocale::English); });
        // Makes the chain complete before the shell can use it: setPref leads to changed, and
        // changed applies the language the controller resolves.
        QObject::connect(&language, &LanguageController::changed, &language,
                         [this] { applier.apply(language.resolve()); });
        AdaptiveChatShellInputs in;
        in.dataDir = dir.path();
        in.languagePref = "en";
        in.onLanguage = [this](const QString &code) { language.setPref(code); };
        AdaptiveChatShellDeps deps;
        deps.bloc = &fx.bloc();
        deps.defaultHost = "morvex.test";
        deps.adminProbe = [this]() -> QCoro::Task<bool> { co_return admin; };
        shell = std::make_unique<AdaptiveChatShell>(in, std::move(deps));
        shell->resize(size);
        shell->show();
        if (!QTest::qWaitForWindowExposed(shell.get()))
            qWarning("shell not exposed");
    }
    // The shell goes first, while the things it points to still exist. English is applied
    // afterwards because the current language belongs to the process and would otherwise carry
    // over into the next test.
    ~Rig()
    {
        shell.reset();
        applier.apply(QLocale(QLocale::English));
    }

    UlvoSettingsPane *pane() const { return shell->settingsPane(); }
    // Reads the file itself, so it shows what was really written. A missing file gives an empty
    // object, which lets callers poll until the write has happened.
    QJsonObject stored() const
    {
        QFile f(prefs.filePath());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }
    UlvoSettingsSelect *languageSelect() const
    {
        const auto selects = pane()->content()->findChildren<UlvoSettingsSelect *>();
        // Found by position: the appearance page is expected to hold exactly two selects, with the
        // language second. Any other number gives null rather than the wrong control.
        return selects.size() == 2 ? selects[1] : nullptr;
    }
    // Leaves Russian chosen in the draft with neither button pressed, the starting point for the
    // OK, Cancel and rail tests.
    void chooseRussian()
    {
        shell->go(UlvoShellView::settings);
        shell->selectSettingsTab(UlvoSettingsTab::appearance);
        UlvoSettingsSelect *select = languageSelect();
        QVERIFY(select);
        QTest::mouseClick(select, Qt::LeftButton);
        QVERIFY(select->menu());
        // Picks the third menu entry; the two checks after it confirm that this is Russian, so
        // reordering the languages shows up here.
        select->menu()->actions().at(2)->trigger();
        QCOMPARE(shell->model().settingsDraft->languagePref, QString("ru"));
        // Looks the select up again rather than using the pointer from before the choice, which
        // would not survive a rebuilt page.
        QCOMPARE(languageSelect()->shownLabel(), QString("Русский"));
    }
};

} // namespace

class TstSettingsShell : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Reduced motion keeps the checks from having to wait for transitions.
        Motion::setReducedSetting(true);
        // The tests compare English texts and find one control by its label, so the language is
        // set rather than taken from the system.
        AppLocalizations::setCurrent(lookupAppLocalizations("en"));
        ThemeController::instance().applyToApplication();
    }

    void okSwitchesTheLanguage()
    {
        Rig rig;
        rig.chooseRussian();
        // Nothing changes before OK.
        QCOMPARE(AppLocalizations::of().localeName(), QString("en"));
        QCOMPARE(rig.pane()->cancelButton()->text(), QString("Cancel"));
        QTest::mouseClick(rig.pane()->okButton(), Qt::LeftButton);
        // OK closes the page, drops the draft and returns the selected tab to connection, so the
        // next visit starts there.
        QCOMPARE(rig.shell->model().view, UlvoShellView::messages);
        QVERIFY(!rig.shell->model().settingsDraft);
        QCOMPARE(int(rig.shell->model().settingsTab), int(UlvoSettingsTab::connection));
        // Polled, because storing and applying may finish after the click returns.
        QTRY_COMPARE(rig.stored().value("languagePref").toString(), QString("ru"));
        QTRY_COMPARE(AppLocalizations::of().localeName(), QString("ru"));
        // The window follows: the options' navigation and buttons, and the rail's texts.
        rig.shell->go(UlvoShellView::settings);
        QTRY_COMPARE(rig.pane()->cancelButton()->text(), QString("Отмена"));
        QCOMPARE(rig.pane()->okButton()->text(), QString("OK"));
        QCOMPARE(rig.pane()->titleBarText(), QString("Options"));
        QCOMPARE(rig.pane()->pageTitle(), QString("Параметры подключения"));
        // The navigation shows its captions in capitals, so "Оформление" appears as "ОФОРМЛЕНИЕ".
        QTRY_COMPARE(rig.shell->settingsNav()->captions().first(), QString("ОФОРМЛЕНИЕ"));
    }

    void cancelChangesNothing()
    {
        Rig rig;
        rig.chooseRussian();
        QTest::mouseClick(rig.pane()->cancelButton(), Qt::LeftButton);
        QCOMPARE(rig.shell->model().view, UlvoShellView::messages);
        QVERIFY(!rig.shell->model().settingsDraft);
        QCOMPARE(rig.shell->model().settingsValues.languagePref, QString("en"));
        // Gives a queued language change the chance to arrive; without this the check that nothing
        // changed could pass too early.
        QCoreApplication::processEvents();
        QCOMPARE(AppLocalizations::of().localeName(), QString("en"));
        // The key must be missing altogether: Cancel writes nothing, not even the old value.
        QVERIFY(!rig.stored().contains("languagePref"));
        // Opening again starts from the committed values.
        rig.shell->go(UlvoShellView::settings);
        rig.shell->selectSettingsTab(UlvoSettingsTab::appearance);
        QCOMPARE(rig.languageSelect()->shownLabel(), QString("English"));
    }

    // Only the buttons end a draft. Going to another section and back keeps both the edited value
    // and the open tab.
    void leavingByTheRailKeepsTheDraft()
    {
        Rig rig;
        rig.chooseRussian();
        rig.shell->go(UlvoShellView::messages);
        QVERIFY(rig.shell->model().settingsDraft);
        rig.shell->go(UlvoShellView::settings);
        QCOMPARE(int(rig.shell->model().settingsTab), int(UlvoSettingsTab::appearance));
        QCOMPARE(rig.languageSelect()->shownLabel(), QString("Русский"));
        // The command palette is a second way into the settings and must not start a fresh draft
        // either.
        rig.shell->onCmdkActivate("a:settings");
        QCOMPARE(rig.shell->model().settingsDraft->languagePref, QString("ru"));
    }

    // This switch bypasses the draft: the model and the file change on the click, and Cancel does
    // not take that back.
    void demoSwitchIsStoredAtOnceAndSurvivesCancel()
    {
        Rig rig;
        rig.shell->go(UlvoShellView::settings);
        rig.shell->selectSettingsTab(UlvoSettingsTab::advanced);
        UlvoSettingsCheck *demo = nullptr;
        // The check box is found by its English label, so rewording the label needs a change here
        // too.
        for (auto *c : rig.pane()->content()->findChildren<UlvoSettingsCheck *>()) {
            if (c->label() == "Show demo content and stub controls")
                demo = c;
        }
        QVERIFY(demo);
        QVERIFY(!demo->value());
        QTest::mouseClick(demo, Qt::LeftButton);
        QVERIFY(rig.shell->model().showDemoChrome);
        QTRY_COMPARE(rig.stored().value("showDemoChrome").toBool(), true);
        QTest::mouseClick(rig.pane()->cancelButton(), Qt::LeftButton);
        QVERIFY(rig.shell->model().showDemoChrome);
        QCOMPARE(rig.stored().value("showDemoChrome").toBool(), true);
    }

    void adminTabsOnlyAfterTheCheck()
    {
        Rig rig;
        rig.shell->go(UlvoShellView::settings);
        // Waits for the probe started by opening the page to finish with its answer of no.
        // Otherwise it could still be running when admin is switched on below.
        QTRY_VERIFY(rig.shell->runningTasks() == 0);
        QCOMPARE(rig.shell->settingsNav()->buttons().size(), 10);
        // Before the check has succeeded, asking for an administration tab leads to the connection
        // tab.
        rig.shell->selectSettingsTab(UlvoSettingsTab::adminHost);
        QCOMPARE(int(rig.shell->model().settingsTab), int(UlvoSettingsTab::connection));
        rig.admin = true;
        // Runs the probe again, now with a positive answer, and the navigation grows from 10
        // buttons to 14.
        rig.shell->ensureAdminChecked();
        QTRY_VERIFY(rig.shell->model().isAdmin);
        QCOMPARE(rig.shell->settingsNav()->buttons().size(), 14);
        QCOMPARE(rig.shell->settingsNav()->captions().last(), QString("ADMINISTRATION"));
        rig.shell->selectSettingsTab(UlvoSettingsTab::adminUsers);
        QCOMPARE(int(rig.shell->model().settingsTab), int(UlvoSettingsTab::adminUsers));
        // The probe replaces the service in this rig: the page says so.
        const auto hints = rig.pane()->content()->findChildren<UlvoSettingsHint *>();
        QCOMPARE(hints.size(), 1);
        QCOMPARE(hints[0]->text(), QString("Admin service unavailable."));
    }

    // On a phone the navigation and the page are stacked. The model's settingsPageOpen and the
    // stack's pagePresent() have to agree at each step, whether the page is opened or closed by a
    // button or by the stack itself.
    void phoneStackOpensAndGoesBack()
    {
        Rig rig({390, 844});
        rig.shell->go(UlvoShellView::settings);
        UlvoPhoneSettingsStack *stack = rig.shell->phoneSettingsStack();
        QVERIFY(stack);
        QVERIFY(!stack->pagePresent()); // the navigation first
        QVERIFY(rig.shell->settingsNav()->isVisible());
        QTest::mouseClick(rig.shell->settingsNav()->buttons().at(0), Qt::LeftButton);
        QCOMPARE(int(rig.shell->model().settingsTab), int(UlvoSettingsTab::general));
        QVERIFY(rig.shell->model().settingsPageOpen);
        QVERIFY(stack->pagePresent());
        QVERIFY(rig.pane()->phonePane());
        QVERIFY(rig.pane()->backButton()->isVisible());
        QTest::mouseClick(rig.pane()->backButton(), Qt::LeftButton);
        QVERIFY(!rig.shell->model().settingsPageOpen);
        QVERIFY(rig.shell->model().settingsDraft); // back keeps the draft
        QVERIFY(!stack->pagePresent());
        // A tap on the backdrop closes the page too.
        rig.shell->selectSettingsTab(UlvoSettingsTab::updates);
        QVERIFY(stack->pagePresent());
        stack->closeDetail();
        QVERIFY(!rig.shell->model().settingsPageOpen);
        // Widening hands the column and the pane back.
        rig.shell->resize(1280, 800);
        // The stack exists only in the narrow layout, so the shell is asked for it again; the
        // local pointer must not be used past this point.
        QTRY_VERIFY(!rig.shell->phoneSettingsStack());
        QVERIFY(rig.pane()->isVisible());
        QVERIFY(!rig.pane()->backButton()->isVisible());
    }
};

// Real widgets are shown and clicked, so this needs the full application, unlike the tests that
// run without a GUI.
QTEST_MAIN(TstSettingsShell)
#include "tst_settings_shell.moc"
