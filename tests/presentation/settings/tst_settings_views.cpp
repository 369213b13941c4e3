/*
 * Shows the settings widgets in real windows, drives them with clicks and keys, and checks what
 * they display and report. Page tests go through PageRig, which plays the owner of the draft: a
 * control calls onChanged, the rig records the values, keeps them as the new draft and returns
 * them through setInputs. A page is thus checked against values that come round from outside, not
 * against something it remembered by itself. English strings and reduced motion are set once for
 * the whole run and are process-wide, so a test that changes either one puts it back at its end.
 */
#include "data/network/features/xmpp_admin_service.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/settings/ulvo_phone_settings_stack.h"
#include "presentation/settings/ulvo_settings_content.h"
#include "presentation/settings/ulvo_settings_choice_controls.h"
#include "presentation/settings/ulvo_settings_controls.h"
#include "presentation/settings/ulvo_settings_nav.h"
#include "presentation/settings/ulvo_settings_pane.h"
#include "presentation/theme/motion.h"
#include "presentation/widgets/ulvo_controls.h"

#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QtTest>

using namespace morvex;

// The data tables below use the tab as a column, and Qt Test stores and fetches table cells by
// metatype. The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(UlvoSettingsTab)

namespace {

const QString kViewsHost = QStringLiteral("morvex.test");

// A page host over a draft that the test owns, as the shell owns it.
struct PageRig {
    // Parent of the page, so the page is deleted with it. As the first member it is destroyed
    // last, after the inputs and the recorded reports.
    QWidget window;
    UlvoSettingsContentInputs in;
    UlvoSettingsTabContent *content = nullptr;
    QList<UlvoSettingsValues> reports;

    explicit PageRig(UlvoSettingsTab tab, const QString &ownLocalPart = "bob")
    {
        in.tab = tab;
        in.values = UlvoSettingsValues::defaults(kViewsHost);
        in.domain = "x";
        in.ownLocalPart = ownLocalPart;
        in.defaultHost = kViewsHost;
        // Records the report, takes it as the new draft and feeds it back to the page. The lambda
        // reads content through this when it is called, which is why it can be set before the page
        // exists. For the same reason a rig must stay at its address.
        in.onChanged = [this](const UlvoSettingsValues &v) {
            reports << v;
            in.values = v;
            content->setInputs(in);
        };
        auto *col = new QVBoxLayout(&window);
        content = new UlvoSettingsTabContent(in, &window);
        col->addWidget(content);
        col->addStretch(1);
        window.resize(700, 900);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    // Searches the whole tree below the page and keeps child order. Several tests index the
    // result, such as theme at 0 and language at 1 on the appearance page or the password as the
    // last text input, so the order in which a page creates its controls matters to them.
    template<typename W> QList<W *> all() const { return content->findChildren<W *>(); }
    template<typename W> W *labelled(const QString &label) const
    {
        // Takes the first control of the type whose label matches exactly, and gives null when the
        // page has none.
        for (W *w : all<W>()) {
            if (w->label() == label)
                return w;
        }
        return nullptr;
    }
    UlvoSettingsLink *link(const QString &text) const
    {
        // Null for a missing link is a result in its own right: feedbackEntry uses it to tell that
        // the entry is not offered.
        for (auto *l : all<UlvoSettingsLink>()) {
            if (l->text() == text)
                return l;
        }
        return nullptr;
    }
    QStringList hints() const
    {
        // Collects the text of each hint on the page. adminFrame compares the whole list with a
        // single expected hint, so an additional hint fails it as well as a wrong one.
        QStringList out;
        for (auto *h : all<UlvoSettingsHint>())
            out << h->text();
        return out;
    }
};

const AppLocalizations &englishStrings()
{
    return lookupAppLocalizations(QStringLiteral("en"));
}

} // namespace

class TstSettingsViews : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Qt Test runs this slot once before the tests. Expected labels are written as English
        // literals further down, and with reduced motion the phone stack changes state at once, so
        // only the test of the slide itself has to switch motion on.
        AppLocalizations::setCurrent(englishStrings());
        Motion::setReducedSetting(true);
    }

    // --- Controls ---

    void textInputKeepsTheCaretForAnEqualValue()
    {
        QWidget w;
        QStringList reports;
        auto *input = new UlvoSettingsTextInput(
            "hello", [&](const QString &t) { reports << t; }, true, false, 280, &w);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Writing a text into a QLineEdit moves its caret to the end. Putting the caret at 2 first
        // therefore shows whether the equal value left the field alone; an owner that echoes each
        // keystroke back would otherwise throw the caret to the end while the user edits in the
        // middle.
        input->edit()->setCursorPosition(2);
        input->setValue("hello");
        QCOMPARE(input->edit()->cursorPosition(), 2);
        input->setValue("world!");
        QCOMPARE(input->edit()->text(), QString("world!"));
        // A different value does replace the text, and the caret goes to its end: "world!" has six
        // characters, so position 6.
        QCOMPARE(input->edit()->cursorPosition(), 6);
        QVERIFY(!input->edit()->hasSelectedText());
        QVERIFY(reports.isEmpty()); // the owner's own values are not reported back
        // The letter lands at the caret, after the sixth character. The report holds the whole new
        // text, not just the letter, and it is the first one in the list because neither setValue
        // call reported.
        QTest::keyClick(input->edit(), Qt::Key_X);
        QCOMPARE(reports, QStringList {"world!x"});
    }

    void focusedInputSetDisabledLetsGo()
    {
        QWidget w;
        auto *col = new QVBoxLayout(&w);
        int reports = 0;
        auto *input = new UlvoSettingsTextInput(
            "abc", [&](const QString &) { ++reports; }, true, false, 280);
        // A second field that can take focus, so that focus has somewhere to go when the first
        // input gives it up.
        auto *other = new QLineEdit;
        col->addWidget(input);
        col->addWidget(other);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // A widget has focus only while its window is active, and activation comes from the
        // platform some time later, hence the waiting check below.
        w.activateWindow();
        input->edit()->setFocus();
        QTRY_VERIFY(input->edit()->hasFocus());
        input->setInputEnabled(false);
        // Changing the focus policy alone does not take focus from a field that already holds it,
        // so losing focus and refusing it later are checked separately.
        QVERIFY(!input->edit()->hasFocus());
        QVERIFY(input->edit()->isReadOnly());
        QCOMPARE(input->edit()->focusPolicy(), Qt::NoFocus);
        // The key is sent straight to the field although it has no focus, so it is the read-only
        // state that must stop it from changing the text or causing a report.
        QTest::keyClick(input->edit(), Qt::Key_Z);
        QCOMPARE(reports, 0);
        QCOMPARE(input->edit()->text(), QString("abc"));
        // Still selectable for copying.
        input->edit()->selectAll();
        QCOMPARE(input->edit()->selectedText(), QString("abc"));
    }

    void tickCheckAndRadioClicks()
    {
        QWidget w;
        auto *col = new QVBoxLayout(&w);
        QList<bool> ticks;
        // Three ticks that differ in what a click may do: one without a callback, one with a
        // callback but disabled, and one live. The disabled and the live tick write to the same
        // list, so a stray report from the disabled one would show there.
        auto *bare = new UlvoSettingsTick(false);
        auto *disabled = new UlvoSettingsTick(false, [&](bool v) { ticks << v; }, false);
        auto *live = new UlvoSettingsTick(true, [&](bool v) { ticks << v; });
        QList<bool> checks;
        auto *check = new UlvoSettingsCheck("Label text", false, [&](bool v) { checks << v; });
        QStringList radios;
        auto *radio = new UlvoSettingsRadio("Auto", "auto", "auto",
                                            [&](const QString &v) { radios << v; });
        for (QWidget *c : {static_cast<QWidget *>(bare), static_cast<QWidget *>(disabled),
                           static_cast<QWidget *>(live), static_cast<QWidget *>(check),
                           static_cast<QWidget *>(radio)})
            col->addWidget(c);
        w.resize(400, 300);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTest::mouseClick(bare, Qt::LeftButton);
        QTest::mouseClick(disabled, Qt::LeftButton);
        QCOMPARE(ticks, QList<bool> {});
        QTest::mouseClick(live, Qt::LeftButton);
        // The live tick starts as true, so a report of false means the click hands over the value
        // asked for, not the present one.
        QCOMPARE(ticks, QList<bool> {false});
        // The label toggles like the tick.
        QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(check->width() - 20, check->height() / 2));
        QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(7, check->height() / 2));
        // Both clicks report true. The check does not flip itself; it reports the opposite of the
        // value it was given and waits for the owner to set it. No owner answers here, so the
        // value stays false and the second click asks for true again.
        QCOMPARE(checks, (QList<bool> {true, true}));
        // An already selected radio: the row reports again, the button itself does not.
        QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(radio->width() - 20, radio->height() / 2));
        QTest::mouseClick(radio, Qt::LeftButton, {}, radio->buttonRect().center());
        QCOMPARE(radios, QStringList {"auto"});
        // With another group value the radio is no longer the selected one, so a click on the same
        // button that was ignored a moment ago now reports. That makes two entries: one from the
        // row, one from the button.
        radio->setGroupValue("manual");
        QTest::mouseClick(radio, Qt::LeftButton, {}, radio->buttonRect().center());
        QCOMPARE(radios, (QStringList {"auto", "auto"}));
    }

    void disabledGroupBoxTakesNoInput()
    {
        QWidget w;
        auto *col = new QVBoxLayout(&w);
        int reports = 0;
        auto *check = new UlvoSettingsCheck("Inside", false, [&](bool) { ++reports; });
        auto *box = new UlvoSettingsGroupBox("Box", check, false);
        col->addWidget(box);
        w.resize(400, 200);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The check itself was created enabled. The same click reports nothing now and once after
        // setBoxEnabled(true), so the box alone decides whether its content reacts.
        QTest::mouseClick(check, Qt::LeftButton);
        QCOMPARE(reports, 0);
        QCOMPARE(box->opacity(), 0.65);
        box->setBoxEnabled(true);
        QTest::mouseClick(check, Qt::LeftButton);
        QCOMPARE(reports, 1);
        const UlvoColors &c = UlvoColors::light();
        // The danger look mixes the danger colour into the normal ones: full strength for the
        // title, 5 % laid over the panel colour for the fill and 28 % laid over the usual border
        // colour.
        const auto danger = UlvoSettingsGroupBox::lookFor(c, true);
        QCOMPARE(danger.title, c.danger);
        QCOMPARE(danger.fill, compositeOver(withAlpha(c.danger, 0.05), c.panel));
        QCOMPARE(danger.border, compositeOver(withAlpha(c.danger, 0.28), c.border));
    }

    void selectShowsAndReports()
    {
        QWidget w;
        QStringList reports;
        // "zz" is not among the options. The select then shows the raw value instead of an empty
        // field or the first option, so an unknown stored value stays visible.
        auto *select = new UlvoSettingsSelect("zz", {{"a", "Ay"}, {"b", "Bee"}},
                                              [&](const QString &v) { reports << v; }, true, 280,
                                              &w);
        w.resize(400, 100);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(select->shownLabel(), QString("zz"));
        QTest::mouseClick(select, Qt::LeftButton);
        // The click returns with the menu still open, so the menu does not block in a loop of its
        // own, and the test can trigger an entry directly.
        QVERIFY(select->menu());
        QCOMPARE(select->menu()->actions().size(), 2);
        select->menu()->actions().at(1)->trigger();
        QCOMPARE(reports, QStringList {"b"});
        // The menu may take a turn of the event loop to go away after an entry was chosen. Waiting
        // for it here also means that the next check cannot find the old menu and take it for a
        // new one.
        QTRY_VERIFY(!select->menu());
        select->setSelectEnabled(false);
        QTest::mouseClick(select, Qt::LeftButton);
        QVERIFY(!select->menu());
        QVERIFY(select->width() <= 284);
    }

    // --- Pages ---

    void fadedPageReachesNothing_data()
    {
        QTest::addColumn<UlvoSettingsTab>("tab");
        // Each row is a page that, with the default values, has no live control at all.
        QTest::newRow("general") << UlvoSettingsTab::general;
        QTest::newRow("notifications") << UlvoSettingsTab::notifications;
        QTest::newRow("privacy") << UlvoSettingsTab::privacy;
        QTest::newRow("connection") << UlvoSettingsTab::connection;
    }

    void fadedPageReachesNothing()
    {
        QFETCH(UlvoSettingsTab, tab);
        PageRig rig(tab);
        // Declared after the rig, so it is destroyed first and leaves the window's children by
        // itself. In the opposite order the window would delete an object that lives on the stack.
        QLineEdit before;
        auto *col = static_cast<QVBoxLayout *>(rig.window.layout());
        col->insertWidget(0, &before);
        rig.window.activateWindow();
        before.setFocus();
        QTRY_VERIFY(before.hasFocus());
        QList<QWidget *> controls;
        for (QWidget *w : rig.content->findChildren<QWidget *>()) {
            if (qobject_cast<UlvoSettingsCheck *>(w) || qobject_cast<UlvoSettingsSelect *>(w) ||
                qobject_cast<UlvoSettingsTextInput *>(w) || qobject_cast<UlvoSettingsRadio *>(w) ||
                qobject_cast<UlvoSettingsLink *>(w))
                controls << w;
        }
        // Without this the loop below would pass on a page where no control was found.
        QVERIFY(!controls.isEmpty());
        for (QWidget *c : controls) {
            QVERIFY(settingsIsInert(c));
            // Clicks the middle of the control and then a point 8 px from its left edge, where a
            // tick or radio button sits. The two spots can behave differently, as the radio in
            // tickCheckAndRadioClicks does.
            QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(c->width() / 2, c->height() / 2));
            QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(8, c->height() / 2));
        }
        QVERIFY(rig.reports.isEmpty());
        // Opening a select reports nothing until an entry is chosen, so an open menu has to be
        // looked for separately.
        QVERIFY(rig.content->findChildren<QMenu *>().isEmpty());
        // Tab from the field before the page goes nowhere inside it.
        for (int i = 0; i < 6; ++i) {
            // The key goes to whatever holds focus at that moment, so the six presses walk along
            // the focus chain. Focus may stay on the field or end up nowhere, but never on
            // something inside the page.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *f = QApplication::focusWidget();
            QVERIFY(!f || !rig.content->isAncestorOf(f));
        }
        col->removeWidget(&before);
    }

    void appearanceLanguageIsLiveThemeIsNot()
    {
        PageRig rig(UlvoSettingsTab::appearance);
        const auto selects = rig.all<UlvoSettingsSelect>();
        QCOMPARE(selects.size(), 2);
        UlvoSettingsSelect *theme = selects[0];
        UlvoSettingsSelect *language = selects[1];
        QVERIFY(settingsIsInert(theme));
        QVERIFY(!settingsIsInert(language));
        QTest::mouseClick(theme, Qt::LeftButton);
        QVERIFY(!theme->menu());
        QCOMPARE(language->shownLabel(), QString("Match system"));
        QTest::mouseClick(language, Qt::LeftButton);
        QVERIFY(language->menu());
        QStringList labels;
        for (QAction *a : language->menu()->actions())
            labels << a->text();
        QCOMPARE(labels, (QStringList {"Match system", "English", "Русский", "Українська"}));
        // Entry 2 is Russian: the list starts with "Match system" at 0 and English at 1. The
        // languages are listed by their own names, while the draft takes the code "ru".
        language->menu()->actions().at(2)->trigger();
        QCOMPARE(rig.reports.size(), 1);
        QCOMPARE(rig.reports[0].languagePref, QString("ru"));
        // The label changes only because the rig handed the reported draft back through setInputs,
        // so this covers the whole way round.
        QCOMPARE(language->shownLabel(), QString("Русский"));
        // The same controls were updated, not rebuilt.
        QCOMPARE(rig.all<UlvoSettingsSelect>().at(1), language);
    }

    void historyAndDownloadKeepTheirValues()
    {
        // In Russian both selects show the same word, though the values behind them differ:
        // "forever" for the history and "always" for the downloads. Setting the download value
        // must not turn the history value into "always".
        AppLocalizations::setCurrent(lookupAppLocalizations(QStringLiteral("ru")));
        {
            // The inner block destroys both pages before the English strings come back.
            PageRig history(UlvoSettingsTab::history);
            QCOMPARE(history.all<UlvoSettingsSelect>().at(0)->shownLabel(), QString("Всегда"));
            PageRig messages(UlvoSettingsTab::messages);
            UlvoSettingsValues v = messages.in.values;
            v.autoDownloadMedia = "always";
            messages.in.values = v;
            messages.content->setInputs(messages.in);
            QCOMPARE(messages.all<UlvoSettingsSelect>().at(0)->shownLabel(), QString("Всегда"));
            QCOMPARE(messages.in.values.historyDays, QString("forever"));
        }
        AppLocalizations::setCurrent(englishStrings());
    }

    void connectionEnabledLooks_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("auth");
        QTest::addColumn<int>("enabledInputs");
        QTest::addColumn<bool>("boxesEnabled");
        QTest::newRow("defaults") << "auto" << false << 0 << false;
        // Manual mode alone opens five of the seven inputs; signing in to the proxy adds the
        // remaining two, 5 + 2 = 7. The group boxes follow the mode only, so they are equal in the
        // last two rows.
        QTest::newRow("manual") << "manual" << false << 5 << true;
        QTest::newRow("manual with auth") << "manual" << true << 7 << true;
    }

    void connectionEnabledLooks()
    {
        QFETCH(QString, mode);
        QFETCH(bool, auth);
        QFETCH(int, enabledInputs);
        QFETCH(bool, boxesEnabled);
        PageRig rig(UlvoSettingsTab::connection);
        // The draft is changed as the owner would change it and passed in from outside, not
        // through a control, so no report is involved.
        rig.in.values.connectionMode = mode;
        rig.in.values.proxyAuth = auth;
        rig.content->setInputs(rig.in);
        const auto inputs = rig.all<UlvoSettingsTextInput>();
        // All seven inputs exist in each mode. Fields that do not apply are disabled rather than
        // removed.
        QCOMPARE(inputs.size(), 7);
        int enabled = 0;
        for (auto *i : inputs)
            enabled += i->inputEnabled() ? 1 : 0;
        QCOMPARE(enabled, enabledInputs);
        for (auto *b : rig.all<UlvoSettingsGroupBox>())
            QCOMPARE(b->boxEnabled(), boxesEnabled);
        QCOMPARE(inputs.last()->edit()->echoMode(), QLineEdit::Password);
        QCOMPARE(rig.all<UlvoSettingsSelect>().at(0)->selectEnabled(), boxesEnabled);
    }

    void feedbackEntry_data()
    {
        QTest::addColumn<QString>("own");
        QTest::addColumn<bool>("shown");
        // The entry leads to feedback@x, so the account of that name gets none, as it would write
        // to itself. The capital F in this row shows that the comparison ignores case.
        QTest::newRow("Feedback") << "Feedback" << false;
        QTest::newRow("bob") << "bob" << true;
    }

    void feedbackEntry()
    {
        QFETCH(QString, own);
        QFETCH(bool, shown);
        PageRig rig(UlvoSettingsTab::updates, own);
        int feedback = 0;
        rig.in.onFeedback = [&] { ++feedback; };
        rig.content->setInputs(rig.in);
        UlvoSettingsLink *link = rig.link("Send feedback");
        // The link, the guide and the hint naming the address appear and vanish together, so each
        // is compared with the same flag.
        QCOMPARE(link != nullptr, shown);
        QCOMPARE(rig.all<UlvoFeedbackGuide>().size(), shown ? 1 : 0);
        QCOMPARE(rig.hints().contains("Opens a chat with feedback@x."), shown);
        const auto inputs = rig.all<UlvoSettingsTextInput>();
        QCOMPARE(inputs.size(), 1);
        QVERIFY(!inputs[0]->inputEnabled());
        QVERIFY(inputs[0]->edit()->text().startsWith('v'));
        if (link) {
            // The click is aimed near the lower left corner instead of the middle, so the link has
            // to react close to its edge too.
            QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(4, link->height() - 4));
            QCOMPARE(feedback, 1);
        }
        QVERIFY(settingsIsInert(rig.labelled<UlvoSettingsCheck>("Check for updates automatically")));
    }

    void advancedDemoSwitchGoesPastTheDraft()
    {
        PageRig rig(UlvoSettingsTab::advanced);
        // This switch has a callback of its own and takes effect at once. The list fills while
        // reports stays empty, so the draft is never involved and cancelling the options would
        // have nothing to undo.
        QList<bool> demo;
        rig.in.onShowDemoChrome = [&](bool on) { demo << on; };
        rig.content->setInputs(rig.in);
        auto *sw = rig.labelled<UlvoSettingsCheck>("Show demo content and stub controls");
        QVERIFY(sw);
        QTest::mouseClick(sw, Qt::LeftButton);
        QCOMPARE(demo, QList<bool> {true});
        QVERIFY(rig.reports.isEmpty());
        // The two demo switches do not move: a click leaves their value off.
        for (const char *label : {"Enable debug logging (demo)", "Verbose XMPP trace (demo)"}) {
            auto *c = rig.labelled<UlvoSettingsCheck>(label);
            QTest::mouseClick(c, Qt::LeftButton);
            QVERIFY(!c->value());
        }
    }

    void adminFrame_data()
    {
        QTest::addColumn<UlvoSettingsTab>("tab");
        QTest::addColumn<bool>("service");
        QTest::addColumn<bool>("factory");
        QTest::addColumn<QString>("hint");
        using T = UlvoSettingsTab;
        const QString none = "Admin service unavailable.";
        const QString host = "Host metrics — read-only placeholder until VPS API exists.";
        const QString pending = "This page is not part of this build yet.";
        // The rows fix which reason wins. The host page shows its placeholder with or without a
        // service; elsewhere a missing service is named even when a factory is there; a missing
        // factory matters only once the service exists. An empty hint means that a real page is
        // expected.
        QTest::newRow("users, no service") << T::adminUsers << false << true << none;
        QTest::newRow("online, no service") << T::adminOnline << false << true << none;
        QTest::newRow("server, no service") << T::adminServer << false << true << none;
        QTest::newRow("host, no service") << T::adminHost << false << false << host;
        QTest::newRow("host, service") << T::adminHost << true << true << host;
        QTest::newRow("users, no factory") << T::adminUsers << true << false << pending;
        QTest::newRow("users, factory") << T::adminUsers << true << true << QString();
        QTest::newRow("server, factory") << T::adminServer << true << true << QString();
    }

    void adminFrame()
    {
        QFETCH(UlvoSettingsTab, tab);
        QFETCH(bool, service);
        QFETCH(bool, factory);
        QFETCH(QString, hint);
        // Created before the rig, so it outlives the page that is given a pointer to it. No
        // request is sent here, so the function for sending can stay empty.
        XmppAdminService admin(QStringLiteral("admin@x"), XmppAdminService::RawIq {});
        PageRig rig(tab);
        int made = 0;
        QPointer<QWidget> page;
        // Counts its calls and remembers the page in a QPointer, which turns null when the page is
        // deleted. The page belongs to the parent it is given.
        auto make = [&](QWidget *parent) {
            ++made;
            page = new QWidget(parent);
            page->setObjectName("adminPage");
            return page.data();
        };
        // unused
        if (factory)
            rig.in.adminPages = {make, make, make};
        rig.in.adminService = service ? &admin : nullptr;
        rig.content->setInputs(rig.in);
        if (hint.isEmpty()) {
            QCOMPARE(made, 1);
            QVERIFY(page && rig.content->isAncestorOf(page));
            // Kept while the tab stays selected, dropped with it.
            rig.in.values.resource = "other";
            rig.content->setInputs(rig.in);
            QCOMPARE(made, 1);
            rig.in.tab = UlvoSettingsTab::general;
            rig.content->setInputs(rig.in);
            // Deletion may be left to the event loop, so the pointer is given time to turn null.
            QTRY_VERIFY(!page);
        } else {
            // No page is built behind a hint, even in the rows that do supply a factory.
            QCOMPARE(made, 0);
            QCOMPARE(rig.hints(), QStringList {hint});
        }
    }

    // --- Navigation ---

    void navCaptionsAndButtons_data()
    {
        QTest::addColumn<bool>("admin");
        QTest::addColumn<int>("captions");
        QTest::addColumn<int>("buttons");
        // The administrator sees one more caption and four more buttons, 10 + 4 = 14: users,
        // online, server and host.
        QTest::newRow("user") << false << 3 << 10;
        QTest::newRow("admin") << true << 4 << 14;
    }

    void navCaptionsAndButtons()
    {
        QFETCH(bool, admin);
        QFETCH(int, captions);
        QFETCH(int, buttons);
        QList<UlvoSettingsTab> picked;
        UlvoSettingsNav nav(UlvoSettingsTab::connection,
                            [&](UlvoSettingsTab t) { picked << t; }, admin);
        nav.resize(260, 900);
        nav.show();
        QVERIFY(QTest::qWaitForWindowExposed(&nav));
        QCOMPARE(nav.captions().size(), captions);
        QCOMPARE(nav.buttons().size(), buttons);
        if (admin)
            QCOMPARE(nav.captions().last(), QString("ADMINISTRATION"));
        int selected = 0;
        for (auto *b : nav.buttons())
            selected += b->selected() ? 1 : 0;
        QCOMPARE(selected, 1);
        QTest::mouseClick(nav.buttons().at(1), Qt::LeftButton);
        QCOMPARE(picked.size(), 1);
        QCOMPARE(int(picked[0]), int(UlvoSettingsTab::appearance));
        // An administration tab selected while the flag is off highlights nothing.
        nav.setInputs(UlvoSettingsTab::adminUsers, false);
        QCOMPARE(nav.buttons().size(), 10);
        for (auto *b : nav.buttons())
            QVERIFY(!b->selected());
    }

    // --- Pane ---

    void paneMetrics_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<bool>("phone");
        // Either condition is enough for the phone metrics: a narrow pane without the compact
        // flag, or the flag on a wide pane. Only a wide pane without the flag gets the larger
        // insets and watermark.
        QTest::newRow("700 px, not compact") << 700 << false << true;
        QTest::newRow("1280 px") << 1280 << false << false;
        QTest::newRow("1280 px, compact") << 1280 << true << true;
    }

    void paneMetrics()
    {
        QFETCH(int, width);
        QFETCH(bool, compact);
        QFETCH(bool, phone);
        UlvoSettingsPaneInputs in;
        in.compact = compact;
        UlvoSettingsPane pane(in);
        pane.resize(width, 700);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        QCOMPARE(pane.phonePane(), phone);
        QCOMPARE(pane.watermarkSize(), phone ? 44.0 : 64.0);
        QCOMPARE(pane.scrollInsets(), phone ? QMargins(12, 12, 12, 10) : QMargins(18, 14, 18, 12));
        // The frame keeps 12 px at the left, right and bottom and 10 px at the top. At 700 by 700
        // that gives 676 by 678 from the point (12, 10).
        QCOMPARE(pane.frameRect(), QRect(12, 10, width - 24, 700 - 22));
        QVERIFY(!pane.backButton()->isVisible());
        // The watermark lies over the page area, so mouse events must pass through it to the
        // controls beneath.
        QVERIFY(pane.watermark()->testAttribute(Qt::WA_TransparentForMouseEvents));
        const QRect wm = pane.watermark()->geometry();
        // QRect::right() is the last column inside the rectangle, hence the extra 1. In an area
        // 600 px wide, a watermark ending at column 589 leaves 600 - 589 - 1 = 10 px.
        QCOMPARE(pane.pageArea()->width() - wm.right() - 1, phone ? 10 : 18);
        QCOMPARE(pane.pageTitle(), QString("Connection Settings"));
    }

    void paneButtonsAndBack()
    {
        int saves = 0, cancels = 0, backs = 0;
        UlvoSettingsPaneInputs in;
        in.onSave = [&] { ++saves; };
        in.onCancel = [&] { ++cancels; };
        UlvoSettingsPane pane(in);
        pane.resize(390, 700);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        QTest::mouseClick(pane.okButton(), Qt::LeftButton);
        QTest::mouseClick(pane.cancelButton(), Qt::LeftButton);
        QCOMPARE(saves, 1);
        QCOMPARE(cancels, 1);
        in.onBack = [&] { ++backs; };
        pane.setInputs(in);
        // The back button depends on onBack alone: it appears as soon as there is something to
        // call, and paneMetrics checks that it is hidden otherwise.
        QVERIFY(pane.backButton()->isVisible());
        QTest::mouseClick(pane.backButton(), Qt::LeftButton);
        QCOMPARE(backs, 1);
    }

    void paneWordsInEveryLanguage_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("cancel");
        QTest::newRow("ru") << "ru" << "Отмена";
        QTest::newRow("uk") << "uk" << "Скасувати";
    }

    void paneWordsInEveryLanguage()
    {
        QFETCH(QString, lang);
        QFETCH(QString, cancel);
        AppLocalizations::setCurrent(lookupAppLocalizations(lang));
        {
            UlvoSettingsPane pane({});
            // The title and OK read the same in each language; only the Cancel label is
            // translated.
            QCOMPARE(pane.titleBarText(), QString("Options"));
            QCOMPARE(pane.okButton()->text(), QString("OK"));
            QCOMPARE(pane.cancelButton()->text(), cancel);
        }
        AppLocalizations::setCurrent(englishStrings());
    }

    // --- Phone stack ---

    void backdropTapAtHalfOpenClosesOnce()
    {
        Motion::setReducedSetting(false);
        QWidget host;
        auto *roster = new QWidget;
        auto *pane = new QWidget;
        int closes = 0;
        bool ownerOpen = true;
        UlvoPhoneSettingsStack *stack = nullptr;
        // Acts as a real owner does: it notes the closing and calls setOpen(false) back on the
        // stack that has just reported. That call must not lead to a second report. The lambda
        // captures the variable stack by reference, which is why the variable is declared before
        // the object is created.
        stack = new UlvoPhoneSettingsStack(false, roster, pane, [&] {
            ++closes;
            ownerOpen = false;
            stack->setOpen(false);
        }, &host);
        stack->resize(390, 700);
        host.resize(390, 700);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QVERIFY(!stack->pagePresent());
        stack->setOpen(ownerOpen);
        QVERIFY(stack->animating());
        QCOMPARE(stack->duration(), 200);
        QVariantAnimation *anim = stack->animationForTests();
        // Paused and moved by hand, so the tap comes at exactly half way whatever the speed of the
        // machine: 100 of 200 ms gives the value 0.5.
        anim->pause();
        anim->setCurrentTime(100);
        QCOMPARE(stack->value(), 0.5);
        QVERIFY(stack->backdrop()->isVisible());
        QTest::mouseClick(stack->backdrop(), Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(stack->duration(), 85); // the half that is left of 170 ms
        // The tap only starts the slide out. The owner hears of it once the panel is gone, so that
        // the page does not vanish in mid-slide.
        QCOMPARE(closes, 0);
        // The animation is asked for again, so the test does not depend on both slides sharing one
        // object.
        stack->animationForTests()->pause();
        stack->animationForTests()->setCurrentTime(85);
        QTRY_COMPARE(closes, 1);
        QCOMPARE(stack->value(), 0.0);
        QVERIFY(!stack->pagePresent());
        QVERIFY(!stack->backdrop()->isVisible());
        QVERIFY(!pane->isVisible());
        // The stack is closed already; being told so again must not count as another closing.
        stack->setOpen(false);
        QCOMPARE(closes, 1);
        Motion::setReducedSetting(true);
    }

    void stackShownOpenStandsInPlace()
    {
        QWidget host;
        // Created with the open flag set, the stack starts at its end position instead of sliding
        // there. It is declared after its parent, so it is destroyed first and the host does not
        // delete it a second time.
        UlvoPhoneSettingsStack stack(true, new QWidget, new QWidget, {}, &host);
        QCOMPARE(stack.value(), 1.0);
        QVERIFY(!stack.animating());
        QCOMPARE(stack.backdropOpacity(), 0.18);
        // Reduced motion: closing takes effect at once.
        stack.setOpen(false);
        QVERIFY(!stack.animating());
        QVERIFY(!stack.pagePresent());
        // The remaining time is the full duration times the distance left. From 0.5, closing takes
        // 0.5 x 170 = 85 ms and opening 0.5 x 200 = 100 ms; reduced motion makes it 0.
        QCOMPARE(phoneSettingsRemainingMs(0.5, false, false), 85);
        QCOMPARE(phoneSettingsRemainingMs(0.5, true, false), 100);
        QCOMPARE(phoneSettingsRemainingMs(0.5, true, true), 0);
    }
};

// Provides main with an application object and runs the slots in order. The .moc include below is
// needed because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TstSettingsViews)
#include "tst_settings_views.moc"
