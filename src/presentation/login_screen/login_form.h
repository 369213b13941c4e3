#pragma once

// What the login screen checks and hands over, without widgets.

#include <QString>

#include <optional>

namespace morvex {

class AppLocalizations;

struct LoginRequest {
    QString jid;
    QString password;
    QString host;
    std::optional<QString> recoveryCode;
    bool operator==(const LoginRequest &) const = default;
};

struct RegisterRequest {
    QString username;
    QString password;
    QString token;
    bool operator==(const RegisterRequest &) const = default;
};

// The typed values, as the fields hold them.
struct LoginFields {
    QString username;
    QString password;
    QString confirm;
    QString recoveryCode;
    bool useRecoveryCode = false;
};

enum class LoginProblem {
    None, // nothing to report (an empty sign-in does nothing, quietly)
    ForeignDomain,
    UsernameRule,
    PasswordTooShort,
    PasswordsDiffer,
};

struct SignInOutcome {
    std::optional<LoginRequest> request;
    LoginProblem problem = LoginProblem::None;
};

struct RegisterOutcome {
    std::optional<RegisterRequest> request;
    LoginProblem problem = LoginProblem::None;
};

class LoginForm {
public:
    // Sign-in: the username trimmed (the default domain appended when it names none), the
    // password as typed, the recovery code only when ticked and not blank. A login for another
    // domain is refused: its password would otherwise go to this deployment's server.
    static SignInOutcome signIn(const LoginFields &fields, const QString &defaultDomain);
    // Registration checks in order: the username pattern, the password length, the confirmation.
    static RegisterOutcome registration(const LoginFields &fields,
                                        const std::optional<QString> &token);
    // The domain of a JID (between the first "@" and a "/"), or empty.
    static QString jidDomain(const QString &jid);
    static QString problemText(LoginProblem problem, const AppLocalizations &texts,
                               const QString &defaultDomain);
};

} // namespace morvex
