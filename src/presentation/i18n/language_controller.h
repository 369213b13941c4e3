#pragma once

#include "async/task_scope.h"

#include <QCoroTask>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTranslator>

#include <functional>
#include <memory>

namespace morvex {

class UiPrefsStore;

// The stored interface language preference ("system", "en", "ru" or "uk") and the locale it
// resolves to.
class LanguageController : public QObject {
    Q_OBJECT
public:
    using SystemLocale = std::function<QLocale()>;

    // prefs must outlive the controller.
    explicit LanguageController(const UiPrefsStore *prefs, QObject *parent = nullptr);

    const UiPrefsStore *prefs() const { return prefs_; }
    QString languagePref() const { return languagePref_; }

    static bool isValidPref(const QString &value);

    // Reads the stored preference, then notifies, even when it did not change.
    QCoro::Task<void> load();
    // Sets and stores a new preference; an unsupported or equal value does nothing.
    QCoro::Task<void> setPref(QString value);
    // The locale to use now: the chosen language, or for "system" Ukrainian or Russian when the
    // platform's language is one of them, else English.
    QLocale resolve() const;

    // Where "system" reads the platform's locale; tests replace it.
    void setSystemLocaleProvider(SystemLocale provider) { systemLocale_ = std::move(provider); }

signals:
    void changed();

private:
    const UiPrefsStore *prefs_;
    QString languagePref_ = QStringLiteral("system");
    SystemLocale systemLocale_;
    TaskScope tasks_; // the guard of load(); closed by the destructor
};

// Puts a resolved language into effect for the whole application: our texts, the default locale
// and the toolkit's own translations of its standard controls (dialogs, menus, text editing).
class LanguageApplier : public QObject {
    Q_OBJECT
public:
    explicit LanguageApplier(QObject *parent = nullptr);
    ~LanguageApplier() override;

    // Returns whether the toolkit's translation for the language was found (English needs none).
    bool apply(const QLocale &locale);
    QString activeLanguage() const { return active_; }
    static QString translationsPath();

private:
    std::unique_ptr<QTranslator> translator_;
    QString active_;
};

} // namespace morvex
