/*
 * Holds the application's texts as one table with a column per language, and the pointer to the
 * language in use. A lookup goes from a TextId to its row, and the virtual column() of the
 * language object picks the field. The language objects are constants of this file, so references
 * from lookupAppLocalizations stay valid for the life of the process. setCurrent only changes what
 * of() returns from then on; a view that has already read a text must ask again.
 */
#include "presentation/i18n/app_localizations.h"

#include <QHash>

#include <atomic>

namespace morvex {

namespace {

const AppLocalizationsEn g_en;
const AppLocalizationsRu g_ru;
const AppLocalizationsUk g_uk;
// Starts at English, so of() has an object to return before the first setCurrent.
std::atomic<const AppLocalizations *> g_currentTexts {&g_en};

} // namespace

const QList<AppLocalizations::Row> &AppLocalizations::rows()
{
    // Built on the first call from the same list that generates TextId, so a row's index equals
    // its enum value. A MORVEX_TEXT_EN entry repeats the English text in all three columns.
    static const QList<Row> r = {
#define MORVEX_TEXT(key, en, ru, uk)                                                               \
    Row {#key, QString::fromUtf8(en), QString::fromUtf8(ru), QString::fromUtf8(uk), false},
#define MORVEX_TEXT_EN(key, en)                                                                    \
    Row {#key, QString::fromUtf8(en), QString::fromUtf8(en), QString::fromUtf8(en), true},
#include "presentation/i18n/app_texts.inc"
#undef MORVEX_TEXT
#undef MORVEX_TEXT_EN
    };
    return r;
}

QString AppLocalizations::text(TextId id) const
{
    // TextId::Count has no row and must not be passed.
    const Row &row = rows().at(static_cast<int>(id));
    switch (column()) {
    case Column::Ru:
        return row.ru;
    case Column::Uk:
        return row.uk;
    case Column::En:
        break;
    }
    return row.en;
}

const AppLocalizations &AppLocalizations::of(const QWidget *)
{
    return *g_currentTexts.load();
}

void AppLocalizations::setCurrent(const AppLocalizations &texts)
{
    // Keeps the address, not a copy, so texts must outlive its time as the current language.
    g_currentTexts.store(&texts);
}

const QStringList &AppLocalizations::supportedLocales()
{
    static const QStringList l = {"en", "ru", "uk"};
    return l;
}

QString canonicalLanguageCode(const QLocale &locale)
{
    return QLocale::languageToCode(locale.language()).toLower();
}

const AppLocalizations &lookupAppLocalizations(const QLocale &locale)
{
    return lookupAppLocalizations(canonicalLanguageCode(locale));
}

const AppLocalizations &lookupAppLocalizations(const QString &languageCode)
{
    if (languageCode == QLatin1String("en"))
        return g_en;
    if (languageCode == QLatin1String("ru"))
        return g_ru;
    if (languageCode == QLatin1String("uk"))
        return g_uk;
    // Codes are matched exactly: "UK" or "uk_UA" ends here, while the QLocale overload first
    // reduces uk_UA to "uk".
    throw UnsupportedLocaleError("AppLocalizations: unsupported locale \"" +
                                 languageCode.toStdString() + "\"");
}

bool AppLocalizationsDelegate::isSupported(const QLocale &locale) const
{
    return AppLocalizations::supportedLocales().contains(canonicalLanguageCode(locale));
}

QString stdStatusLabel(const AppLocalizations &texts, const QString &id)
{
    static const QHash<QString, TextId> table = {
        {"online", TextId::stdStatus_online},
        {"free", TextId::stdStatus_free},
        {"away", TextId::stdStatus_away},
        {"dnd", TextId::stdStatus_dnd},
        {"na", TextId::stdStatus_na},
        {"occupied", TextId::stdStatus_occupied},
        {"lunch", TextId::stdStatus_lunch},
        {"work", TextId::stdStatus_work},
        {"home", TextId::stdStatus_home},
        {"evil", TextId::stdStatus_evil},
        {"depression", TextId::stdStatus_depression},
    };
    return texts.text(table.value(id, TextId::stdStatus_online));
}

QString xStatusLabel(const AppLocalizations &texts, const QString &id)
{
    static const QHash<QString, TextId> table = [] {
        QHash<QString, TextId> t;
        const int first = static_cast<int>(TextId::xStatus_014);
        // status_014 maps to first + 0 and status_047 to first + 33, so these entries must stay
        // adjacent and in order in the text list.
        for (int n = 14; n <= 47; ++n)
            t.insert(QStringLiteral("status_%1").arg(n, 3, 10, QLatin1Char('0')),
                     static_cast<TextId>(first + n - 14));
        return t;
    }();
    return texts.text(table.value(id, TextId::xStatusFallback));
}

} // namespace morvex
