#include "data/local/ui_prefs_store.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/i18n/language_controller.h"
#include "temp_dir.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

using namespace morvex;

namespace {

void runSync(QCoro::Task<void> task)
{
    QCoro::waitFor(std::move(task));
}

QJsonObject readPrefs(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

} // namespace

class TstLanguageController : public QObject {
    Q_OBJECT
private slots:
    void startsAsSystem()
    {
        test::TempDir dir;
        UiPrefsStore store(dir.path());
        LanguageController lc(&store);
        QCOMPARE(lc.languagePref(), QStringLiteral("system"));
    }

    void setPref_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("de") << "de" << false;
        QTest::newRow("EN") << "EN" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blank") << " en" << false;
        QTest::newRow("same") << "system" << false;
        QTest::newRow("en") << "en" << true;
        QTest::newRow("ru") << "ru" << true;
        QTest::newRow("uk") << "uk" << true;
    }

    void setPref()
    {
        QFETCH(QString, value);
        QFETCH(bool, accepted);
        test::TempDir dir;
        UiPrefsStore store(dir.path());
        LanguageController lc(&store);
        QSignalSpy changed(&lc, &LanguageController::changed);
        runSync(lc.setPref(value));
        QCOMPARE(changed.count(), accepted ? 1 : 0);
        QCOMPARE(lc.languagePref(), accepted ? value : QStringLiteral("system"));
        const QJsonObject stored = readPrefs(store.filePath());
        if (accepted)
            QCOMPARE(stored.value("languagePref").toString(), value);
        else
            QVERIFY(!stored.contains("languagePref"));
    }

    void setSameValueAgain()
    {
        test::TempDir dir;
        UiPrefsStore store(dir.path());
        LanguageController lc(&store);
        runSync(lc.setPref("ru"));
        QFile::remove(store.filePath());
        QSignalSpy changed(&lc, &LanguageController::changed);
        runSync(lc.setPref("ru"));
        QCOMPARE(changed.count(), 0);
        QVERIFY(!QFile::exists(store.filePath()));
    }

    void loadNotifiesEvenUnchanged()
    {
        test::TempDir dir;
        UiPrefsStore store(dir.path());
        {
            LanguageController lc(&store);
            QSignalSpy changed(&lc, &LanguageController::changed);
            runSync(lc.load());
            QCOMPARE(changed.count(), 1);
            QCOMPARE(lc.languagePref(), QStringLiteral("system"));
            runSync(lc.setPref("uk"));
        }
        LanguageController again(&store);
        QSignalSpy changed(&again, &LanguageController::changed);
        runSync(again.load());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(again.languagePref(), QStringLiteral("uk"));
        QCOMPARE(canonicalLanguageCode(again.resolve()), QStringLiteral("uk"));
    }

    void resolveSystem_data()
    {
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("language");
        QTest::newRow("uk_UA") << "uk_UA"
                               << "uk";
        QTest::newRow("ru_RU") << "ru_RU"
                               << "ru";
        QTest::newRow("ru_UA") << "ru_UA"
                               << "ru";
        QTest::newRow("be_BY") << "be_BY"
                               << "en";
        QTest::newRow("de_DE") << "de_DE"
                               << "en";
        QTest::newRow("en_US") << "en_US"
                               << "en";
        QTest::newRow("C") << "C"
                           << "en";
    }

    void resolveSystem()
    {
        QFETCH(QString, system);
        QFETCH(QString, language);
        test::TempDir dir;
        UiPrefsStore store(dir.path());
        LanguageController lc(&store);
        lc.setSystemLocaleProvider([system] { return QLocale(system); });
        QCOMPARE(canonicalLanguageCode(lc.resolve()), language);
        // A chosen language wins over the platform's.
        runSync(lc.setPref("ru"));
        QCOMPARE(canonicalLanguageCode(lc.resolve()), QStringLiteral("ru"));
        runSync(lc.setPref("en"));
        QCOMPARE(canonicalLanguageCode(lc.resolve()), QStringLiteral("en"));
    }

    // The toolkit's own texts follow the language.
    void toolkitTranslations()
    {
        LanguageApplier applier;
        QVERIFY(applier.apply(QLocale(QLocale::Russian)));
        QCOMPARE(AppLocalizations::of().localeName(), QStringLiteral("ru"));
        QCOMPARE(QLocale().language(), QLocale::Russian);
        const QString cancelRu = QCoreApplication::translate("QPlatformTheme", "Cancel");
        QVERIFY2(cancelRu != QStringLiteral("Cancel"), qPrintable(cancelRu));
        QVERIFY(applier.apply(QLocale(QLocale::Ukrainian)));
        const QString cancelUk = QCoreApplication::translate("QPlatformTheme", "Cancel");
        QVERIFY(cancelUk != QStringLiteral("Cancel") && cancelUk != cancelRu);
        QVERIFY(applier.apply(QLocale(QLocale::English)));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
        QCOMPARE(AppLocalizations::of().localeName(), QStringLiteral("en"));
    }
};

QTEST_GUILESS_MAIN(TstLanguageController)
#include "tst_language_controller.moc"
