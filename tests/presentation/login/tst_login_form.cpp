/*
 * Pins down the rules that turn the typed login fields into a sign-in or registration request,
 * without opening a window. Each test fills a LoginFields, calls a static LoginForm function and
 * inspects the outcome, which carries an optional request and a problem. The two are separate on
 * purpose: an outcome can hold neither, meaning that nothing is sent and no error is shown. The
 * table slots supply rows to the slots named like them without the _data suffix.
 */
#include "presentation/i18n/app_localizations.h"
#include "presentation/login_screen/login_form.h"

#include <QTest>

using namespace morvex;

Q_DECLARE_METATYPE(morvex::LoginProblem)

class TestLoginForm : public QObject {
    Q_OBJECT
private slots:
    void signIn_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("tick");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("jid");
        QTest::addColumn<QString>("sentPassword");
        QTest::addColumn<QString>("sentCode"); // empty: none
        QTest::addColumn<LoginProblem>("problem");
        const auto none = LoginProblem::None;
        QTest::newRow("name only") << "alice"
                                   << "pw" << false << "" << true << "alice@localhost"
                                   << "pw"
                                   << "" << none;
        // A full address goes out exactly as typed, capitals included; only the comparison with
        // the host ignores case.
        QTest::newRow("own domain unchanged") << "Alice@LocalHost"
                                              << "pw" << false << "" << true << "Alice@LocalHost"
                                              << "pw"
                                              << "" << none;
        // Blanks and tabs around the name go, but those around the password stay, since they may
        // be part of it.
        QTest::newRow("trimmed name, untouched password")
            << "  alice \t"
            << "  pw  " << false << "" << true << "alice@localhost"
            << "  pw  "
            << "" << none;
        QTest::newRow("another domain is refused") << "bob@elsewhere.example"
                                                   << "pw" << false << "" << false << ""
                                                   << ""
                                                   << "" << LoginProblem::ForeignDomain;
        // Having an at sign is enough to count as a full address, so "bob@" is not completed to
        // "bob@localhost".
        QTest::newRow("empty domain is refused") << "bob@"
                                                 << "pw" << false << "" << false << ""
                                                 << ""
                                                 << "" << LoginProblem::ForeignDomain;
        // Neither a request nor a problem: the name is blank once trimmed, and the form stays
        // silent about it.
        QTest::newRow("empty name does nothing") << "  "
                                                 << "pw" << false << "" << false << ""
                                                 << ""
                                                 << "" << none;
        QTest::newRow("empty password does nothing") << "alice"
                                                     << "" << false << "" << false << ""
                                                     << ""
                                                     << "" << none;
        // A ticked box with a blank code signs in by password alone instead of sending an empty
        // code.
        QTest::newRow("ticked and blank code") << "alice"
                                               << "pw" << true << "   " << true << "alice@localhost"
                                               << "pw"
                                               << "" << none;
        QTest::newRow("unticked code is never sent")
            << "alice"
            << "pw" << false << "ABCD" << true << "alice@localhost"
            << "pw"
            << "" << none;
        // Only the ends are trimmed here; the request must hold the code without its outer blanks.
        QTest::newRow("ticked code trimmed")
            << "alice"
            << "pw" << true << " ABCD2345 " << true << "alice@localhost"
            << "pw"
            << "ABCD2345" << none;
    }

    void signIn()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(bool, tick);
        QFETCH(QString, code);
        QFETCH(bool, sent);
        QFETCH(QString, jid);
        QFETCH(QString, sentPassword);
        QFETCH(QString, sentCode);
        QFETCH(LoginProblem, problem);
        LoginFields f;
        f.username = username;
        f.password = password;
        f.recoveryCode = code;
        f.useRecoveryCode = tick;
        const SignInOutcome out = LoginForm::signIn(f, QStringLiteral("localhost"));
        QCOMPARE(out.problem, problem);
        QCOMPARE(out.request.has_value(), sent);
        // Without a request there is nothing to compare, and dereferencing the empty optional
        // below would be undefined.
        if (!sent)
            return;
        QCOMPARE(out.request->jid, jid);
        QCOMPARE(out.request->password, sentPassword);
        QCOMPARE(out.request->host, QStringLiteral("localhost"));
        // Comparing through value_or gives a readable mismatch, but it cannot tell a missing code
        // from an empty one. The next check does: an empty expected code must mean no value at
        // all.
        QCOMPARE(out.request->recoveryCode.value_or(QString()), sentCode);
        QCOMPARE(out.request->recoveryCode.has_value(), !sentCode.isEmpty());
    }

    void registration_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<LoginProblem>("problem");
        QTest::addColumn<QString>("sentUser");
        // Exactly eight characters with the blank counted, so the good rows sit on the lower
        // limit; the seven-character row below falls just under it.
        const QString ok = QStringLiteral("eight ch");
        QTest::newRow("fine, name trimmed")
            << " neo.the_1-x " << ok << ok << LoginProblem::None << "neo.the_1-x";
        // The 64 and 65 character rows fix the upper limit of the name from both sides.
        QTest::newRow("64 characters")
            << QString(64, 'a') << ok << ok << LoginProblem::None << QString(64, 'a');
        QTest::newRow("65 characters")
            << QString(65, 'a') << ok << ok << LoginProblem::UsernameRule << "";
        QTest::newRow("blank inside") << "neo x" << ok << ok << LoginProblem::UsernameRule << "";
        QTest::newRow("at sign") << "neo@x" << ok << ok << LoginProblem::UsernameRule << "";
        QTest::newRow("non-ascii letter")
            << "jürgen" << ok << ok << LoginProblem::UsernameRule << "";
        QTest::newRow("empty") << "  " << ok << ok << LoginProblem::UsernameRule << "";
        // All three fields are wrong in this row: the name has a blank, the password has five
        // characters and the confirmation differs. Only the name may be reported, which fixes the
        // order of the checks.
        QTest::newRow("name checked before password")
            << "a b"
            << "short"
            << "other" << LoginProblem::UsernameRule << "";
        // Length is judged before a matching confirmation can let the form through.
        QTest::newRow("seven characters even when confirmed")
            << "neo"
            << "1234567"
            << "1234567" << LoginProblem::PasswordTooShort << "";
        // The confirmation has one extra trailing blank, so this row would fail if either password
        // were trimmed before comparing.
        QTest::newRow("confirmation differs")
            << "neo" << ok << ok + " " << LoginProblem::PasswordsDiffer << "";
    }

    void registration()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QString, confirm);
        QFETCH(LoginProblem, problem);
        QFETCH(QString, sentUser);
        LoginFields f;
        f.username = username;
        f.password = password;
        f.confirm = confirm;
        const RegisterOutcome out = LoginForm::registration(f, QStringLiteral("Tok3n_abcdef"));
        QCOMPARE(out.problem, problem);
        // With a token given, registration always ends in a request or a problem, unlike sign-in,
        // where blank fields give neither.
        QCOMPARE(out.request.has_value(), problem == LoginProblem::None);
        if (out.request) {
            QCOMPARE(out.request->username, sentUser);
            // The password is compared with the typed one, not with a trimmed copy.
            QCOMPARE(out.request->password, password);
            QCOMPARE(out.request->token, QStringLiteral("Tok3n_abcdef"));
        }
    }

    // The fields are valid, so the missing token alone is what holds the request back. No problem
    // is reported, as there is nothing the user could correct in the fields.
    void registrationNeedsAToken()
    {
        LoginFields f;
        f.username = QStringLiteral("neo");
        f.password = f.confirm = QStringLiteral("long enough");
        const RegisterOutcome out = LoginForm::registration(f, std::nullopt);
        QVERIFY(!out.request);
        QCOMPARE(out.problem, LoginProblem::None);
    }

    void problemTexts()
    {
        // Texts are looked up in the localizations passed in, so two languages can be checked
        // without changing the current one. The host appears in the ForeignDomain text, while the
        // PasswordsDiffer text comes out without the "x" given here.
        const AppLocalizations &ru = lookupAppLocalizations(QStringLiteral("ru"));
        QCOMPARE(LoginForm::problemText(LoginProblem::PasswordsDiffer, ru, "x"),
                 QStringLiteral("Пароли не совпадают."));
        QCOMPARE(LoginForm::problemText(LoginProblem::ForeignDomain,
                                        lookupAppLocalizations(QStringLiteral("en")),
                                        QStringLiteral("chat.example")),
                 QStringLiteral("Only accounts on chat.example can sign in here."));
    }
};

QTEST_GUILESS_MAIN(TestLoginForm)
#include "tst_login_form.moc"
