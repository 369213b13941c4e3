/*
 * Checks the typed login values and turns them into requests, keeping no state between calls.
 * Sign-in and registration stop at the first failed check, so an outcome carries a request, or a
 * problem, or neither, and neither tells the caller to do nothing. The problem's wording is looked
 * up separately, once a caller wants to show it.
 */
#include "presentation/login_screen/login_form.h"

#include "presentation/i18n/app_localizations.h"

#include <QRegularExpression>

namespace morvex {

QString LoginForm::jidDomain(const QString &jid)
{
    const qsizetype at = jid.indexOf(QLatin1Char('@'));
    if (at < 0)
        return {};
    // Cuts at the first slash after the "@", so "ann@chat/desk" gives "chat".
    return jid.mid(at + 1).section(QLatin1Char('/'), 0, 0);
}

SignInOutcome LoginForm::signIn(const LoginFields &fields, const QString &defaultDomain)
{
    const QString user = fields.username.trimmed();
    const QString &password = fields.password;
    if (user.isEmpty() || password.isEmpty())
        return {};
    // With the default domain "chat", a bare "ann" becomes "ann@chat" and passes the comparison
    // below.
    const QString jid =
        user.contains(QLatin1Char('@')) ? user : user + QLatin1Char('@') + defaultDomain;
    if (jidDomain(jid).compare(defaultDomain, Qt::CaseInsensitive) != 0)
        return {std::nullopt, LoginProblem::ForeignDomain};
    std::optional<QString> code;
    if (fields.useRecoveryCode) {
        const QString trimmed = fields.recoveryCode.trimmed();
        if (!trimmed.isEmpty())
            code = trimmed;
    }
    return {LoginRequest {jid, password, defaultDomain, code}, LoginProblem::None};
}

RegisterOutcome LoginForm::registration(const LoginFields &fields,
                                        const std::optional<QString> &token)
{
    if (!token)
        return {};
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
    const QString user = fields.username.trimmed();
    if (!pattern.match(user).hasMatch())
        return {std::nullopt, LoginProblem::UsernameRule};
    // The size counts UTF-16 units: seven are refused, eight pass.
    if (fields.password.size() < 8)
        return {std::nullopt, LoginProblem::PasswordTooShort};
    if (fields.password != fields.confirm)
        return {std::nullopt, LoginProblem::PasswordsDiffer};
    return {RegisterRequest {user, fields.password, *token}, LoginProblem::None};
}

QString LoginForm::problemText(LoginProblem problem, const AppLocalizations &texts,
                               const QString &defaultDomain)
{
    switch (problem) {
    case LoginProblem::None:
        return {};
    case LoginProblem::ForeignDomain:
        return texts.loginForeignDomain().arg(defaultDomain);
    case LoginProblem::UsernameRule:
        return texts.loginUsernameRule();
    case LoginProblem::PasswordTooShort:
        return texts.loginPasswordTooShort();
    case LoginProblem::PasswordsDiffer:
        return texts.loginPasswordsDiffer();
    }
    // Reached only by a value outside the enum; without a default label, compilers can warn about
    // an unhandled enumerator.
    return {};
}

} // namespace morvex
