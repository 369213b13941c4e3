// Which deployment a typed address belongs to is decided on the address as the server will
// prepare it, not on the letters typed.

#include "presentation/login_screen/login_form.h"

#include <QTest>

using namespace morvex;

// Checks how the login form takes the domain out of a typed address, and how sign-in uses that
// domain to accept or refuse the account. Qt Test runs each test slot once per row of the slot
// with the same name plus _data, and QFETCH reads the columns by name, so names and types must
// agree in both places. The metatype declaration lets LoginProblem be a column type.
Q_DECLARE_METATYPE(morvex::LoginProblem)

class TestLoginDomain : public QObject {
    Q_OBJECT
private slots:
    void jidDomain_data()
    {
        QTest::addColumn<QString>("jid");
        QTest::addColumn<QString>("domain");
        QTest::newRow("plain") << "alice@localhost"
                               << "localhost";
        QTest::newRow("letter case") << "Alice@LocalHost"
                                     << "localhost";
        QTest::newRow("resource") << "alice@localhost/phone"
                                  << "localhost";
        QTest::newRow("trailing dot") << "alice@localhost."
                                      << "localhost";
        QTest::newRow("full-width letters")
            << QString::fromUtf8("alice@ｌｏｃａｌｈｏｓｔ") << "localhost";
        QTest::newRow("other server") << "bob@Elsewhere.Example"
                                      << "elsewhere.example";
        // A bare name yields an empty domain, not an error or a default host. The malformed
        // addresses below give the same empty result.
        QTest::newRow("no local part") << "localhost"
                                       << "";
        QTest::newRow("empty local part") << "@localhost"
                                          << "";
        QTest::newRow("empty domain") << "bob@"
                                      << "";
        QTest::newRow("space in the name") << "a b@localhost"
                                           << "";
        QTest::newRow("second at sign") << "a@b@localhost"
                                        << "";
    }

    void jidDomain()
    {
        QFETCH(QString, jid);
        QFETCH(QString, domain);
        QCOMPARE(LoginForm::jidDomain(jid), domain);
    }

    void signInOnPreparedDomain_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<LoginProblem>("problem");
        QTest::newRow("trailing dot") << "alice@localhost." << LoginProblem::None;
        QTest::newRow("full-width letters")
            << QString::fromUtf8("alice@ｌｏｃａｌｈｏｓｔ") << LoginProblem::None;
        // The whole domain has to match: this one begins with the host's name and is still
        // foreign.
        QTest::newRow("look-alike domain")
            << "alice@localhost.example" << LoginProblem::ForeignDomain;
        // An address that cannot be prepared has an empty domain, which differs from the host, so
        // it is expected to be reported as ForeignDomain.
        QTest::newRow("no valid address") << "a b@localhost" << LoginProblem::ForeignDomain;
    }

    void signInOnPreparedDomain()
    {
        QFETCH(QString, username);
        QFETCH(LoginProblem, problem);
        LoginFields f;
        f.username = username;
        f.password = QStringLiteral("pw");
        const SignInOutcome out = LoginForm::signIn(f, QStringLiteral("localhost"));
        QCOMPARE(out.problem, problem);
        // A request and a problem exclude each other here, because no row leaves the name or
        // password blank.
        QCOMPARE(out.request.has_value(), problem == LoginProblem::None);
        // The address goes on as typed; the client prepares it.
        if (out.request)
            QCOMPARE(out.request->jid, username);
    }
};

QTEST_GUILESS_MAIN(TestLoginDomain)
#include "tst_login_domain.moc"
