/*
 * Decides what the administration pages offer and say, from plain values alone: nothing here is
 * kept between calls except one compiled pattern. The checks return at the first condition that
 * applies, so their order decides which text the user reads. Usernames and typed confirmations are
 * trimmed before they are judged, passwords are not. The add user check ends in the password
 * check, so a wrong name is reported before a wrong password.
 */
#include "presentation/admin/admin_rules.h"

#include "presentation/i18n/app_localizations.h"
#include "presentation/settings/admin_error_text.h"
#include "xmpp/xml_element.h"

#include <QRegularExpression>

namespace morvex {

namespace {

bool validUsername(const QString &name)
{
    // Static, so the pattern is compiled once. The "+" also refuses an empty name, and only ASCII
    // letters and digits pass.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    return pattern.match(name).hasMatch();
}

} // namespace

QString adminCountText(const QString &domain, int rows)
{
    return domain + QStringLiteral(" · ") + QString::number(rows) + QStringLiteral(" account") +
        (rows == 1 ? QString() : QStringLiteral("s"));
}

AdminUsersTableForm adminUsersTableForm(int givenWidth, int windowWidth)
{
    // Both widths must suffice: 620 given in a window of 768 makes a table, 619 or a window of 767
    // makes cards.
    if (givenWidth < 620 || windowWidth < kAdminWideWindow)
        return AdminUsersTableForm::Cards;
    return AdminUsersTableForm::Table;
}

AdminRowActions adminRowActions(const AdminUserRow &row, const QString &ownLocalPart)
{
    AdminRowActions a;
    a.isSelf = row.username == ownLocalPart;
    a.selectable = !a.isSelf;
    a.ban = !a.isSelf;
    // Only an account with a session can be kicked; the other actions do not depend on the online
    // flag.
    a.kick = !a.isSelf && row.online;
    a.reset = !a.isSelf;
    a.remove = !a.isSelf;
    a.banIcon = row.disabled ? QStringLiteral("user-check") : QStringLiteral("ban");
    return a;
}

QString adminAddUserHint(const QString &username, const QSet<QString> &takenNames,
                         const QString &domain)
{
    const QString name = username.trimmed();
    if (name.isEmpty())
        return {};
    if (!validUsername(name))
        return QStringLiteral("Invalid username");
    if (takenNames.contains(name))
        return QStringLiteral("Name already taken");
    return name + QLatin1Char('@') + domain + QStringLiteral(" — available");
}

std::optional<QString> adminPasswordError(const QString &password, const QString &confirm,
                                          const AppLocalizations &texts)
{
    // size() counts UTF-16 units, so a character outside the basic plane counts as two.
    if (password.size() < 6)
        return QStringLiteral("Password must be at least 6 characters");
    if (password != confirm)
        return QStringLiteral("Passwords do not match");
    // A character XML cannot carry would close the stream; the client refuses it with its text.
    if (xmpp::stripInvalidXmlChars(password) != password)
        return adminErrorText(AdminException({}, AdminException::Kind::UnsendablePassword), texts);
    return std::nullopt;
}

std::optional<QString> adminAddUserError(const QString &username, const QString &password,
                                         const QString &confirm, const QSet<QString> &takenNames,
                                         const AppLocalizations &texts)
{
    const QString name = username.trimmed();
    if (name.isEmpty())
        return QStringLiteral("Enter a username");
    if (!validUsername(name))
        return QStringLiteral("Invalid username (letters, digits, _ . - only)");
    if (takenNames.contains(name))
        return QStringLiteral("Name already taken");
    return adminPasswordError(password, confirm, texts);
}

bool adminCanDelete(const QList<AdminUserRow> &rows, const QString &typed, bool skipTyping,
                    const AppLocalizations &texts)
{
    // Comes before the test for an empty list, so with typing skipped the rows are not looked at.
    if (skipTyping)
        return true;
    if (rows.isEmpty())
        return false;
    if (rows.size() == 1)
        return typed.trimmed() == rows.first().username;
    return typed.trimmed().toUpper() == texts.adminDeleteWord().toUpper();
}

QString adminDeleteNamesLine(const QList<AdminUserRow> &rows)
{
    QStringList names;
    for (int i = 0; i < rows.size() && i < 8; ++i)
        names << rows[i].username;
    // Ten rows give eight names followed by " +2"; eight rows give no suffix.
    QString line = names.join(QStringLiteral(", "));
    if (rows.size() > 8)
        line += QStringLiteral(" +") + QString::number(rows.size() - 8);
    return line;
}

QPair<QStringList, QStringList> adminSplitColumns(const QStringList &modules)
{
    // Rounds up: five modules split into three and two, four into two and two, none into two empty
    // lists.
    const qsizetype left = (modules.size() + 1) / 2;
    return {modules.mid(0, left), modules.mid(left)};
}

AdminBadgeState adminBadgeState(bool online, bool disabled)
{
    // A ban hides the online state, so a disabled account that still has a session shows as
    // banned.
    if (disabled)
        return AdminBadgeState::Banned;
    if (online)
        return AdminBadgeState::Online;
    return AdminBadgeState::Offline;
}

QString adminFormatTime(const QTime &time)
{
    return QStringLiteral("%1:%2")
        .arg(time.hour(), 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'));
}

QString adminOwnLocalPart(const QString &bareJid)
{
    const qsizetype at = bareJid.indexOf(QLatin1Char('@'));
    // Without an "@" the whole text counts as the local part.
    return at < 0 ? bareJid : bareJid.left(at);
}

} // namespace morvex
