/*
 * Checks the settings logic that needs no window: the values with their defaults and patches, the
 * navigation groups and their captions, tab titles, and the small rules that enable or show
 * controls. Most tests are table driven, with a _data slot filling the rows that the slot of the
 * same name fetches, so column names and types must agree between the two. Nothing is shared
 * between tests except the constant host from which the defaults are built.
 */
#include "presentation/i18n/app_localizations.h"
#include "presentation/settings/ulvo_settings_controls.h"
#include "presentation/settings/ulvo_settings_model.h"

#include <QtTest>

using namespace morvex;

// Lets the two structs serve as test columns. The macro specialises a Qt template, so it has to
// stand outside any namespace.
Q_DECLARE_METATYPE(UlvoSettingsPatch)
Q_DECLARE_METATYPE(UlvoSettingsValues)

namespace {
const QString kHost = QStringLiteral("morvex.test");
}

class TstSettingsModel : public QObject {
    Q_OBJECT

private slots:
    // Gives the connection fields values of their own along with four that are not about the
    // connection. The expected result is built the other way round, from fresh defaults plus those
    // four, so a connection field that is missed or another one that is reset breaks the
    // comparison.
    void restoreConnectionDefaultsKeepsTheRest()
    {
        UlvoSettingsValues v = UlvoSettingsValues::defaults(kHost);
        v.connectionMode = "manual";
        v.host = "other.example";
        v.port = "5223";
        v.wsUrl = "wss://other.example/ws";
        v.proxyType = "socks5";
        v.proxyHost = "proxy";
        v.proxyPort = "1080";
        v.proxyAuth = true;
        v.proxyUser = "u";
        v.proxyPass = "p";
        v.resource = "laptop";
        v.themePref = "dark";
        v.languagePref = "uk";
        v.historyDays = "30";
        const UlvoSettingsValues r = v.restoreConnectionDefaults(kHost);
        UlvoSettingsValues expected = UlvoSettingsValues::defaults(kHost);
        expected.resource = "laptop";
        expected.themePref = "dark";
        expected.languagePref = "uk";
        expected.historyDays = "30";
        QCOMPARE(r, expected);
        // The address is derived from the host argument, not from the "other.example" typed
        // before.
        QCOMPARE(r.wsUrl, QString("wss://morvex.test/xmpp-websocket"));
        QVERIFY(!r.manualConnection());
    }

    void copyWith_data()
    {
        QTest::addColumn<UlvoSettingsPatch>("patch");
        QTest::addColumn<UlvoSettingsValues>("expected");
        const UlvoSettingsValues d = UlvoSettingsValues::defaults(kHost);
        // An empty patch must give back the defaults unchanged.
        QTest::newRow("nothing") << UlvoSettingsPatch {} << d;
        // Builds a row from the untouched defaults plus one edit. Whole structs are compared, so a
        // patch that also changes some other field fails, not only one that misses its own.
        auto row = [&](const char *name, UlvoSettingsPatch p,
                       const std::function<void(UlvoSettingsValues &)> &edit) {
            UlvoSettingsValues e = d;
            edit(e);
            QTest::newRow(name) << p << e;
        };
        // Designated initialisers leave the fields not named unset, which is what tells copyWith
        // to keep them.
        row("connectionMode", {.connectionMode = "manual"},
            [](auto &e) { e.connectionMode = "manual"; });
        // copyWith stores text as given; it does not check that a port is a number.
        row("port as text", {.port = "not a number"}, [](auto &e) { e.port = "not a number"; });
        row("proxyAuth", {.proxyAuth = true}, [](auto &e) { e.proxyAuth = true; });
        // An empty string is a value like any other and has to be told apart from a field that was
        // not set.
        row("empty text replaces", {.resource = ""}, [](auto &e) { e.resource = ""; });
        row("two fields", {.languagePref = "ru", .checkUpdates = false}, [](auto &e) {
            e.languagePref = "ru";
            e.checkUpdates = false;
        });
        // The same for bools: a patched false must count as set, or a switch could not be turned
        // off.
        row("false replaces true", {.desktopNotifs = false, .readReceipts = false}, [](auto &e) {
            e.desktopNotifs = false;
            e.readReceipts = false;
        });
        row("historyDays", {.historyDays = "365"}, [](auto &e) { e.historyDays = "365"; });
    }

    void copyWith()
    {
        QFETCH(UlvoSettingsPatch, patch);
        QFETCH(UlvoSettingsValues, expected);
        QCOMPARE(UlvoSettingsValues::defaults(kHost).copyWith(patch), expected);
    }

    // The mode is compared as it stands, without trimming or folding case, so only the exact word
    // "manual" counts.
    void manualIsExact_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("manual");
        QTest::newRow("manual") << "manual" << true;
        QTest::newRow("Manual") << "Manual" << false;
        QTest::newRow("auto") << "auto" << false;
        QTest::newRow("padded") << " manual" << false;
    }

    void manualIsExact()
    {
        QFETCH(QString, mode);
        QFETCH(bool, manual);
        UlvoSettingsValues v;
        v.connectionMode = mode;
        QCOMPARE(v.manualConnection(), manual);
    }

    void navGroups_data()
    {
        QTest::addColumn<bool>("admin");
        QTest::addColumn<int>("groups");
        QTest::addColumn<int>("tabs");
        // An administrator gets one more group, holding the four tabs that make 10 into 14.
        QTest::newRow("user") << false << 3 << 10;
        QTest::newRow("administrator") << true << 4 << 14;
    }

    void navGroups()
    {
        QFETCH(bool, admin);
        QFETCH(int, groups);
        QFETCH(int, tabs);
        const QList<UlvoSettingsNavGroup> g = ulvoSettingsNavGroupsFor(admin);
        QCOMPARE(g.size(), groups);
        int n = 0;
        QList<UlvoSettingsTab> order;
        for (const auto &group : g) {
            n += group.tabs.size();
            order += group.tabs;
        }
        QCOMPARE(n, tabs);
        // Joined together, the tabs must count up from 0 with their enum values, to 9 for a user
        // and 13 for an administrator. A new tab therefore has to go into the enum at the place
        // where its group shows it, and the administration tabs stay at the end.
        for (int i = 0; i < order.size(); ++i)
            QCOMPARE(int(order[i]), i); // groups list the tabs in their fixed order
        QCOMPARE(g.first().title, QString("Customization"));
        if (admin) {
            QCOMPARE(g.last().title, QString("Administration"));
            // The last group may hold administration tabs only, so that hiding the group hides
            // nothing else.
            QVERIFY(std::all_of(g.last().tabs.begin(), g.last().tabs.end(), isAdminSettingsTab));
        }
    }

    void captions_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QStringList>("captions");
        QTest::newRow("en") << "en"
                            << QStringList {"Customization", "Privacy & Security", "Advanced",
                                            "Administration"};
        QTest::newRow("ru") << "ru"
                            << QStringList {"Оформление", "Конфиденциальность", "Дополнительно",
                                            "Администрирование"};
        QTest::newRow("uk") << "uk"
                            << QStringList {"Оформлення", "Приватність і безпека", "Додатково",
                                            "Адміністрування"};
    }

    // Asks for the administrator's groups so that the four captions are covered, in the order the
    // navigation shows them.
    void captions()
    {
        QFETCH(QString, lang);
        QFETCH(QStringList, captions);
        const AppLocalizations &t = lookupAppLocalizations(lang);
        QStringList got;
        for (const auto &g : ulvoSettingsNavGroupsFor(true))
            got << settingsGroupCaption(g, t);
        QCOMPARE(got, captions);
        // A group is recognised by its tabs, not by its English title.
        QCOMPARE(settingsGroupCaption({"Anything", {UlvoSettingsTab::privacy}}, t), captions[1]);
        // With the same made-up title, the updates tab gives the "Advanced" caption, while the
        // privacy tab above gave "Privacy & Security".
        QCOMPARE(settingsGroupCaption({"Anything", {UlvoSettingsTab::updates}}, t), captions[2]);
    }

    // The pane title and the navigation label are separate texts: English has "User Management"
    // over the page but "Users" in the list. In some rows the two are the same word, so both are
    // spelled out.
    void titles_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("label");
        using T = UlvoSettingsTab;
        QTest::newRow("en connection") << "en" << int(T::connection) << "Connection Settings"
                                       << "Connection";
        QTest::newRow("en adminUsers") << "en" << int(T::adminUsers) << "User Management"
                                       << "Users";
        QTest::newRow("ru adminOnline") << "ru" << int(T::adminOnline) << "Онлайн" << "Онлайн";
        QTest::newRow("uk adminOnline") << "uk" << int(T::adminOnline) << "Онлайн" << "Онлайн";
        QTest::newRow("ru adminServer") << "ru" << int(T::adminServer) << "Сервер" << "Сервер";
        QTest::newRow("uk adminServer") << "uk" << int(T::adminServer) << "Сервер" << "Сервер";
        QTest::newRow("uk connection") << "uk" << int(T::connection) << "Параметри з'єднання"
                                       << "З'єднання";
        QTest::newRow("ru history") << "ru" << int(T::history) << "История чатов"
                                    << "История чатов";
    }

    void titles()
    {
        QFETCH(QString, lang);
        QFETCH(int, tab);
        QFETCH(QString, title);
        QFETCH(QString, label);
        const AppLocalizations &t = lookupAppLocalizations(lang);
        QCOMPARE(settingsPaneTitle(UlvoSettingsTab(tab), t), title);
        QCOMPARE(settingsTabLabel(UlvoSettingsTab(tab), t), label);
    }

    // The text form is the enum's name, a dot and the value's name, and does not depend on the
    // language.
    void tabText()
    {
        QCOMPARE(settingsTabText(UlvoSettingsTab::general), QString("UlvoSettingsTab.general"));
        QCOMPARE(settingsTabText(UlvoSettingsTab::adminHost), QString("UlvoSettingsTab.adminHost"));
    }

    void labelFor_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("label");
        QTest::newRow("known") << "b" << "Bee";
        QTest::newRow("first of two") << "a" << "Ay";
        QTest::newRow("unknown") << "zz" << "zz";
        QTest::newRow("empty") << "" << "";
    }

    // The first option with the value wins, so "a" gives "Ay" and not "Second". A value without an
    // option is shown as it is, which is how "zz" and the empty text come back unchanged.
    void labelFor()
    {
        QFETCH(QString, value);
        QFETCH(QString, label);
        const QList<SettingsOption> options {{"a", "Ay"}, {"b", "Bee"}, {"a", "Second"}};
        QCOMPARE(settingsLabelFor(value, options), label);
    }

    // The server fields follow the manual mode alone. The credentials need both manual mode and
    // proxy authentication, so "auto with auth" enables nothing.
    void connectionStates_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("auth");
        QTest::addColumn<bool>("server");
        QTest::addColumn<bool>("credentials");
        QTest::newRow("defaults") << "auto" << false << false << false;
        QTest::newRow("auto with auth") << "auto" << true << false << false;
        QTest::newRow("manual") << "manual" << false << true << false;
        QTest::newRow("manual with auth") << "manual" << true << true << true;
    }

    void connectionStates()
    {
        QFETCH(QString, mode);
        QFETCH(bool, auth);
        QFETCH(bool, server);
        QFETCH(bool, credentials);
        UlvoSettingsValues v;
        v.connectionMode = mode;
        v.proxyAuth = auth;
        // The server flag is expected in the first two members, which switch together. The outer
        // parentheses keep the commas in the braces from splitting the macro's arguments.
        QCOMPARE(connectionEnabledStates(v), (ConnectionEnabledStates {server, server, credentials}));
    }

    // The entry is hidden when the whole local part is "feedback" in any of the spellings listed;
    // "feedbacks" shows that a mere prefix does not count.
    void feedbackEntry_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<bool>("shown");
        QTest::newRow("bob") << "bob" << true;
        QTest::newRow("feedback") << "feedback" << false;
        QTest::newRow("Feedback") << "Feedback" << false;
        QTest::newRow("FEEDBACK") << "FEEDBACK" << false;
        QTest::newRow("feedbacks") << "feedbacks" << true;
    }

    void feedbackEntry()
    {
        QFETCH(QString, local);
        QFETCH(bool, shown);
        QCOMPARE(showFeedbackEntry(local), shown);
    }

    void untranslatedWords_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("cancel");
        QTest::newRow("en") << "en" << "Cancel";
        QTest::newRow("ru") << "ru" << "Отмена";
        QTest::newRow("uk") << "uk" << "Скасувати";
    }

    // "OK" and "Options" stay English in the three languages, while Cancel is translated; the
    // fixed words guard against someone translating them later.
    void untranslatedWords()
    {
        QFETCH(QString, lang);
        QFETCH(QString, cancel);
        const AppLocalizations &t = lookupAppLocalizations(lang);
        QCOMPARE(t.settingsOk(), QString("OK"));
        QCOMPARE(t.settingsOptions(), QString("Options"));
        QCOMPARE(t.settingsCancel(), cancel);
        // U+2011 is the non-breaking hyphen, which keeps the word from being split at the end of a
        // line. An ordinary hyphen looks much the same but fails here.
        QVERIFY(t.settingsWifiOnly().contains(QChar(0x2011)));
        // "Forever" and "Always" may share a word; the values stay apart.
        if (lang != "en")
            QCOMPARE(t.settingsForever(), t.settingsAlways());
    }
};

// No widget is created, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TstSettingsModel)
#include "tst_settings_model.moc"
