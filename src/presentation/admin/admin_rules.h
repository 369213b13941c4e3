#pragma once

// The decisions of the administration pages as plain functions: texts that depend on counts,
// the form of the accounts table, what each row allows, the dialogs' checks, the module columns
// and the badge. Kept free of widgets so that they are tested without a window.

#include "data/network/features/xmpp_admin_service.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTime>

#include <optional>

namespace morvex {

class AppLocalizations;

// domain + " · " + n + " account(s)", the same in every language.
QString adminCountText(const QString &domain, int rows);

enum class AdminUsersTableForm { Cards, Table };
// Cards below 620 given or in a window narrower than 768; else a head over a scrolling list.
AdminUsersTableForm adminUsersTableForm(int givenWidth, int windowWidth);
// Below this the pages use their phone layout (stacked header, larger icon buttons).
inline constexpr int kAdminWideWindow = 768;

// What the buttons of one account row do.
struct AdminRowActions {
    bool isSelf = false;
    bool selectable = false;
    bool ban = false; // ban or unban
    bool kick = false;
    bool reset = false;
    bool remove = false;
    QString banIcon; // "ban" or "user-check"
    bool operator==(const AdminRowActions &) const = default;
};
AdminRowActions adminRowActions(const AdminUserRow &row, const QString &ownLocalPart);

// The live hint under the username of the add user dialog; empty for none.
QString adminAddUserHint(const QString &username, const QSet<QString> &takenNames,
                         const QString &domain);
// The first failing check of the add user dialog, or none. The password is taken as typed.
std::optional<QString> adminAddUserError(const QString &username, const QString &password,
                                         const QString &confirm, const QSet<QString> &takenNames,
                                         const AppLocalizations &texts);
// The password checks shared by the add and reset dialogs.
std::optional<QString> adminPasswordError(const QString &password, const QString &confirm,
                                          const AppLocalizations &texts);

// The delete dialog's confirmation: the username (exact) for one row, the language's word
// (trimmed, any case) for several; always when typing is skipped.
bool adminCanDelete(const QList<AdminUserRow> &rows, const QString &typed, bool skipTyping,
                    const AppLocalizations &texts);
// The first eight usernames, then " +" and the rest's count.
QString adminDeleteNamesLine(const QList<AdminUserRow> &rows);

// The module names in two columns, the left one taking the odd name.
QPair<QStringList, QStringList> adminSplitColumns(const QStringList &modules);

enum class AdminBadgeState { Banned, Online, Offline };
AdminBadgeState adminBadgeState(bool online, bool disabled);

// "HH:MM" of a local time.
QString adminFormatTime(const QTime &time);

// The sessions of this user name are the administrator's own.
QString adminOwnLocalPart(const QString &bareJid);

} // namespace morvex
