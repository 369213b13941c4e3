/*
 * Checks the translation table and the lookups built on it, without a running application. The
 * first test goes through the rows themselves and then confirms that each language object reads
 * its own column. The data-driven tests pair a _data slot, which fills the rows, with a slot of
 * the same name that QtTest runs once per row; they cover locale choice and the status labels with
 * their fallbacks. The last test changes the process-wide current language and has to put it back.
 */
#include "presentation/i18n/app_localizations.h"

#include <QSet>
#include <QtTest>

using namespace morvex;

namespace {

// Words that read the same in every language although they are translated rows.
const QSet<QString> kSameInEveryLanguage = {"ULVO", "Google", "ZZZ"};

} // namespace

class TstAppLocalizations : public QObject {
    Q_OBJECT
private slots:
    // Every text has its three forms; English-only texts are the same in all three.
    void completeness()
    {
        // Collects the keys seen so far, so a key used twice is caught at its second row.
        QSet<QString> keys;
        for (const auto &row : AppLocalizations::rows()) {
            const QString key = QString::fromLatin1(row.key);
            QVERIFY2(!keys.contains(key), qPrintable("duplicate key " + key));
            keys.insert(key);
            // Trimmed first, so a text of nothing but spaces counts as missing.
            QVERIFY2(!row.en.trimmed().isEmpty(), qPrintable(key + ": English missing"));
            QVERIFY2(!row.ru.trimmed().isEmpty(), qPrintable(key + ": Russian missing"));
            QVERIFY2(!row.uk.trimmed().isEmpty(), qPrintable(key + ": Ukrainian missing"));
            if (row.englishOnly) {
                QCOMPARE(row.ru, row.en);
                QCOMPARE(row.uk, row.en);
                // Skips the check below, which demands the opposite: that the translations differ
                // from the English text.
                continue;
            }
            // A translated row that still reads English was most likely forgotten.
            if (!kSameInEveryLanguage.contains(row.en)) {
                // A word that is rightly the same in all languages has to be listed in
                // kSameInEveryLanguage, or its row fails here.
                QVERIFY2(row.ru != row.en, qPrintable(key + ": Russian form is the English one"));
                QVERIFY2(row.uk != row.en, qPrintable(key + ": Ukrainian form is the English one"));
            }
        }
        // Every language class reads its own column.
        const auto &en = lookupAppLocalizations(QStringLiteral("en"));
        const auto &ru = lookupAppLocalizations(QStringLiteral("ru"));
        const auto &uk = lookupAppLocalizations(QStringLiteral("uk"));
        // The index serves as TextId and as row number at once, so the enum and the table must
        // have the same order. An entry inserted in just one of them shifts all that follow and
        // fails here.
        for (int i = 0; i < static_cast<int>(TextId::Count); ++i) {
            const auto &row = AppLocalizations::rows().at(i);
            QCOMPARE(en.text(TextId(i)), row.en);
            QCOMPARE(ru.text(TextId(i)), row.ru);
            QCOMPARE(uk.text(TextId(i)), row.uk);
        }
    }

    // An empty name marks a locale that must be refused. The region doesn't matter, as en_US and
    // en_GB both give en. Belarusian is refused like German and does not fall back to Russian.
    void lookup_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("name");
        QTest::newRow("en_US") << QLocale("en_US") << "en";
        QTest::newRow("en_GB") << QLocale("en_GB") << "en";
        QTest::newRow("ru_RU") << QLocale("ru_RU") << "ru";
        QTest::newRow("uk_UA") << QLocale("uk_UA") << "uk";
        QTest::newRow("de_DE") << QLocale("de_DE") << "";
        QTest::newRow("be_BY") << QLocale("be_BY") << "";
    }

    void lookup()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, name);
        AppLocalizationsDelegate delegate;
        // The delegate must agree with the lookup: it supports exactly the rows that carry a name.
        QCOMPARE(delegate.isSupported(locale), !name.isEmpty());
        QVERIFY(!delegate.shouldReload(delegate));
        if (name.isEmpty()) {
            try {
                lookupAppLocalizations(locale);
                // Reached only when the lookup did not throw. QFAIL records the failure and leaves
                // the function, so a missing exception can't pass unnoticed.
                QFAIL("no error for an unsupported locale");
            } catch (const UnsupportedLocaleError &e) {
                // The message has to name the refused language, so the error can be understood
                // from a log.
                QVERIFY(QString::fromUtf8(e.what()).contains(canonicalLanguageCode(locale)));
            }
            // The checks below need a supported locale; load() and the lookup are compared only
            // for those.
            return;
        }
        QCOMPARE(lookupAppLocalizations(locale).localeName(), name);
        QCOMPARE(delegate.load(locale).localeName(), name);
        // The order counts as well, since the lists are compared element by element.
        QCOMPARE(AppLocalizations::supportedLocales(), QStringList({"en", "ru", "uk"}));
    }

    void stdLabels_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("en");
        QTest::addColumn<QString>("ru");
        QTest::addColumn<QString>("uk");
        QTest::newRow("online") << "online"
                                << "Online"
                                << "В сети"
                                << "В мережі";
        QTest::newRow("free") << "free"
                              << "Available"
                              << "Свободен"
                              << "Вільний";
        QTest::newRow("dnd") << "dnd"
                             << "Do not disturb"
                             << "Не беспокоить"
                             << "Не турбувати";
        QTest::newRow("lunch") << "lunch"
                               << "Out to lunch"
                               << "Обедаю"
                               << "Обід";
        QTest::newRow("depression") << "depression"
                                    << "Depressed"
                                    << "Депрессия"
                                    << "Депресія";
        // From here on the ids have no label of their own and must read as online, even "offline"
        // and a null string.
        QTest::newRow("chat") << "chat"
                              << "Online"
                              << "В сети"
                              << "В мережі";
        QTest::newRow("offline") << "offline"
                                 << "Online"
                                 << "В сети"
                                 << "В мережі";
        QTest::newRow("none") << QString() << "Online"
                              << "В сети"
                              << "В мережі";
        // The match is exact. "Away" with a capital and " away" with a leading blank both miss the
        // known id "away" and fall back to the online label.
        QTest::newRow("capitals") << "Away"
                                  << "Online"
                                  << "В сети"
                                  << "В мережі";
        QTest::newRow("blank") << " away"
                               << "Online"
                               << "В сети"
                               << "В мережі";
    }

    // Asks each language object directly, so the result does not depend on the current language
    // that currentTexts() changes.
    void stdLabels()
    {
        QFETCH(QString, id);
        QFETCH(QString, en);
        QFETCH(QString, ru);
        QFETCH(QString, uk);
        QCOMPARE(stdStatusLabel(lookupAppLocalizations(QStringLiteral("en")), id), en);
        QCOMPARE(stdStatusLabel(lookupAppLocalizations(QStringLiteral("ru")), id), ru);
        QCOMPARE(stdStatusLabel(lookupAppLocalizations(QStringLiteral("uk")), id), uk);
    }

    void xLabels_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("en");
        QTest::addColumn<QString>("ru");
        QTest::addColumn<QString>("uk");
        // status_014 and status_047 are the two ends of the known range; the rows "below" and
        // "above" test the ids just outside it, 013 and 048, which get the general label.
        QTest::newRow("first") << "status_014"
                               << "Sleeping"
                               << "Сплю"
                               << "Сплю";
        QTest::newRow("017") << "status_017"
                             << "Typing"
                             << "Печатаю"
                             << "Друкую";
        // This row and the next read the same in all three languages, matching the words exempted
        // in completeness().
        QTest::newRow("036") << "status_036"
                             << "Google"
                             << "Google"
                             << "Google";
        QTest::newRow("041") << "status_041"
                             << "ZZZ"
                             << "ZZZ"
                             << "ZZZ";
        QTest::newRow("046") << "status_046"
                             << "Construction"
                             << "Стройка"
                             << "Будівництво";
        QTest::newRow("last") << "status_047"
                              << "BRB"
                              << "Отошёл"
                              << "Зараз повернусь";
        QTest::newRow("below") << "status_013"
                               << "X-status"
                               << "X-статус"
                               << "X-статус";
        QTest::newRow("above") << "status_048"
                               << "X-status"
                               << "X-статус"
                               << "X-статус";
        QTest::newRow("capitals") << "STATUS_020"
                                  << "X-status"
                                  << "X-статус"
                                  << "X-статус";
        // The id is compared as text, not as a number: status_20 is not taken for status_020.
        QTest::newRow("no padding") << "status_20"
                                    << "X-status"
                                    << "X-статус"
                                    << "X-статус";
        QTest::newRow("empty") << QString() << "X-status"
                               << "X-статус"
                               << "X-статус";
    }

    // Works as stdLabels() does, but an unknown id here gives the general X-status label in the
    // language asked for, not an error or an empty string.
    void xLabels()
    {
        QFETCH(QString, id);
        QFETCH(QString, en);
        QFETCH(QString, ru);
        QFETCH(QString, uk);
        QCOMPARE(xStatusLabel(lookupAppLocalizations(QStringLiteral("en")), id), en);
        QCOMPARE(xStatusLabel(lookupAppLocalizations(QStringLiteral("ru")), id), ru);
        QCOMPARE(xStatusLabel(lookupAppLocalizations(QStringLiteral("uk")), id), uk);
    }

    void currentTexts()
    {
        // Relies on English being the default before anything calls setCurrent(). The other tests
        // only use lookups and leave the current language alone.
        QCOMPARE(AppLocalizations::of().localeName(), QStringLiteral("en"));
        AppLocalizations::setCurrent(lookupAppLocalizations(QStringLiteral("uk")));
        QCOMPARE(AppLocalizations::of().versionBadgeTooltip(),
                 QStringLiteral("Перевірити оновлення"));
        // The current language is shared by the whole process, so it is set back to the English it
        // started with.
        AppLocalizations::setCurrent(lookupAppLocalizations(QStringLiteral("en")));
    }
};

// No application object is created. That is enough here because the tests need no event loop and
// no widgets; a test that did would need another main macro.
QTEST_APPLESS_MAIN(TstAppLocalizations)
#include "tst_app_localizations.moc"
