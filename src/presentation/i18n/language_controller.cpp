/*
 * Keeps the language preference, turns it into a locale, and puts a locale into effect for the
 * process. LanguageController loads and saves the preference and announces it through changed(),
 * while resolve() works out the locale afresh on each call. LanguageApplier switches the
 * application texts, the default QLocale and the installed Qt translator. The two classes do not
 * know each other: the result of resolve() has to be handed to apply().
 */
#include "presentation/i18n/language_controller.h"

#include "data/local/ui_prefs_store.h"
#include "presentation/i18n/app_localizations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace morvex {

LanguageController::LanguageController(const UiPrefsStore *prefs, QObject *parent)
    : QObject(parent), prefs_(prefs), systemLocale_([] { return QLocale::system(); })
{ }

bool LanguageController::isValidPref(const QString &value)
{
    return value == QLatin1String("system") || value == QLatin1String("en") ||
        value == QLatin1String("ru") || value == QLatin1String("uk");
}

QCoro::Task<void> LanguageController::load()
{
    QString stored = co_await guarded(tasks_, prefs_->loadLanguagePref());
    languagePref_ = isValidPref(stored) ? stored : QStringLiteral("system");
    emit changed();
}

QCoro::Task<void> LanguageController::setPref(QString value)
{
    if (!isValidPref(value) || value == languagePref_)
        co_return;
    // Changed before the save, so listeners of changed() already read the new value.
    languagePref_ = value;
    // Taken before the signal: a listener may delete this controller.
    const UiPrefsStore *prefs = prefs_;
    const TaskGuard guard = tasks_.guard();
    emit changed();
    // Only locals are used from here on, because this object may be gone.
    co_await guarded(guard, prefs->saveLanguagePref(value));
}

QLocale LanguageController::resolve() const
{
    if (languagePref_ == QLatin1String("en"))
        return QLocale(QLocale::English);
    if (languagePref_ == QLatin1String("ru"))
        return QLocale(QLocale::Russian);
    if (languagePref_ == QLatin1String("uk"))
        return QLocale(QLocale::Ukrainian);
    const QString code = canonicalLanguageCode(systemLocale_());
    if (code.startsWith(QLatin1String("uk")))
        return QLocale(QLocale::Ukrainian);
    if (code.startsWith(QLatin1String("ru")))
        return QLocale(QLocale::Russian);
    return QLocale(QLocale::English);
}

LanguageApplier::LanguageApplier(QObject *parent) : QObject(parent) { }

LanguageApplier::~LanguageApplier()
{
    if (translator_)
        QCoreApplication::removeTranslator(translator_.get());
}

QString LanguageApplier::translationsPath()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

bool LanguageApplier::apply(const QLocale &locale)
{
    // Throws for an unsupported language before anything has been changed.
    const AppLocalizations &texts = lookupAppLocalizations(locale);
    AppLocalizations::setCurrent(texts);
    QLocale::setDefault(locale);
    const QString lang = texts.localeName();
    // After a failed load active_ may be "ru" with no translator, so the same call tries again
    // instead of returning early.
    if (lang == active_ && (translator_ || lang == QLatin1String("en")))
        return true;
    active_ = lang;
    // Removing and installing translators posts LanguageChange to every widget.
    if (translator_) {
        QCoreApplication::removeTranslator(translator_.get());
        translator_.reset();
    }
    if (lang == QLatin1String("en"))
        return true;
    auto tr = std::make_unique<QTranslator>();
    // On failure the texts and default locale have already switched, and the old translator is
    // gone.
    if (!tr->load(QStringLiteral("qtbase_") + lang, translationsPath()))
        return false;
    QCoreApplication::installTranslator(tr.get());
    // installTranslator does not take ownership; the move keeps the object's address, so the
    // installed pointer stays valid.
    translator_ = std::move(tr);
    return true;
}

} // namespace morvex
