#pragma once

#include <QList>
#include <QLocale>
#include <QString>

#include <stdexcept>

class QWidget;

namespace morvex {

enum class TextId {
#define MORVEX_TEXT(key, en, ru, uk) key,
#define MORVEX_TEXT_EN(key, en) key,
#ifndef Q_MOC_RUN // moc cannot follow the nested text tables
#include "presentation/i18n/app_texts.inc"
#endif
#undef MORVEX_TEXT
#undef MORVEX_TEXT_EN
    Count
};

// The texts of the active language. English for every language but Russian and Ukrainian.
class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;

    // "en", "ru" or "uk".
    virtual QString localeName() const = 0;
    QString text(TextId id) const;

#define MORVEX_TEXT(key, en, ru, uk)                                                               \
    QString key() const                                                                            \
    {                                                                                              \
        return text(TextId::key);                                                                  \
    }
#define MORVEX_TEXT_EN(key, en)                                                                    \
    QString key() const                                                                            \
    {                                                                                              \
        return text(TextId::key);                                                                  \
    }
#ifndef Q_MOC_RUN // moc cannot follow the nested text tables
#include "presentation/i18n/app_texts.inc"
#endif
#undef MORVEX_TEXT
#undef MORVEX_TEXT_EN

    // The texts of the active language, for any view.
    static const AppLocalizations &of(const QWidget *widget = nullptr);
    static void setCurrent(const AppLocalizations &texts);

    static const QStringList &supportedLocales(); // "en", "ru", "uk" in this order

    // The table itself, for the completeness check and tools.
    struct Row {
        const char *key;
        QString en;
        QString ru;
        QString uk;
        bool englishOnly;
    };
    static const QList<Row> &rows();

protected:
    enum class Column { En, Ru, Uk };
    virtual Column column() const = 0;
};

class AppLocalizationsEn final : public AppLocalizations {
public:
    QString localeName() const override { return QStringLiteral("en"); }

protected:
    Column column() const override { return Column::En; }
};

class AppLocalizationsRu final : public AppLocalizations {
public:
    QString localeName() const override { return QStringLiteral("ru"); }

protected:
    Column column() const override { return Column::Ru; }
};

class AppLocalizationsUk final : public AppLocalizations {
public:
    QString localeName() const override { return QStringLiteral("uk"); }

protected:
    Column column() const override { return Column::Uk; }
};

class UnsupportedLocaleError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The lower-cased language code of a locale ("uk" for uk_UA).
QString canonicalLanguageCode(const QLocale &locale);

// The language class for a locale; throws UnsupportedLocaleError for any other language.
const AppLocalizations &lookupAppLocalizations(const QLocale &locale);
const AppLocalizations &lookupAppLocalizations(const QString &languageCode);

// How the root view finds the texts for a locale.
class AppLocalizationsDelegate {
public:
    bool isSupported(const QLocale &locale) const;
    const AppLocalizations &load(const QLocale &locale) const
    {
        return lookupAppLocalizations(locale);
    }
    bool shouldReload(const AppLocalizationsDelegate &) const { return false; }
};

// The words of standard and extended status ids in the language of texts. Ids are compared
// exactly; unknown standard ids read "online", unknown extended ids "X-status".
QString stdStatusLabel(const AppLocalizations &texts, const QString &id);
QString xStatusLabel(const AppLocalizations &texts, const QString &id);

} // namespace morvex
