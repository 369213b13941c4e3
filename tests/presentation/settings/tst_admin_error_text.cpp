// What an administration page shows for a failed command, in each language.

#include "data/network/features/xmpp_admin_service.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/settings/admin_error_text.h"

#include <QtTest>

using namespace morvex;

// Runs adminErrorText over a table of error kinds and languages. Three kinds give a translated
// sentence, while Failed hands back the message the exception carries.
class TstAdminErrorText : public QObject {
    Q_OBJECT
private slots:
    void text_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("expected");
        // The kinds travel through the table as int, which spares declaring the enum as a
        // metatype; text() casts them back.
        const int password = int(AdminException::Kind::UnsendablePassword);
        const int address = int(AdminException::Kind::UnsendableAddress);
        const int text = int(AdminException::Kind::UnsendableText);
        const int failed = int(AdminException::Kind::Failed);
        QTest::newRow("password, en") << password << "en"
                                      << "The password contains characters that cannot be sent";
        QTest::newRow("password, ru") << password << "ru"
                                      << "Пароль содержит символы, которые нельзя отправить";
        QTest::newRow("address, uk") << address << "uk"
                                     << "Адреса містить символи, які не можна надіслати";
        QTest::newRow("text, ru") << text << "ru"
                                  << "Текст содержит символы, которые нельзя отправить";
        // Russian is chosen on purpose: the English message must come through untranslated.
        QTest::newRow("the server's words stay as they are") << failed << "ru"
                                                             << "server message";
    }

    void text()
    {
        QFETCH(int, kind);
        QFETCH(QString, lang);
        QFETCH(QString, expected);
        const AppLocalizationsEn en;
        const AppLocalizationsRu ru;
        const AppLocalizationsUk uk;
        // The casts give the branches one common type; without them the conditional would not
        // compile, as the three classes are siblings. Any code other than ru or uk falls to
        // English.
        const AppLocalizations &texts = lang == u"ru" ? static_cast<const AppLocalizations &>(ru)
            : lang == u"uk"                           ? static_cast<const AppLocalizations &>(uk)
                                                      : static_cast<const AppLocalizations &>(en);
        // Every row carries the same message, so the unsendable kinds also prove that their
        // sentence replaces it.
        const AdminException error(QStringLiteral("server message"), AdminException::Kind(kind));
        QCOMPARE(adminErrorText(error, texts), expected);
    }
};

QTEST_GUILESS_MAIN(TstAdminErrorText)
#include "tst_admin_error_text.moc"
