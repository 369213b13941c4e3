#pragma once

// The modal dialogs of the administration pages: add user, reset password, ban or unban, delete
// one or several accounts, the kick confirmation, the invite link and the shutdown confirmation.
// The command dialogs run their command themselves and close with true only when it succeeded.

#include "presentation/admin/admin_presenters.h"

#include <QCoroTask>

namespace morvex {

class UlvoAlertDialog;

// The dialog of a request, not yet shown. form, when given, receives the command dialog's form
// (null for the invite link and shutdown dialogs).
UlvoAlertDialog *makeAdminDialog(const AdminDialogRequest &request, XmppAdminService *service,
                                 AdminCommandForm **form = nullptr);

// Shows the dialog over the window of context; true only when its command succeeded (or, for
// the shutdown dialog, when it was confirmed).
QCoro::Task<bool> runAdminDialog(QWidget *context, XmppAdminService *service,
                                 AdminDialogRequest request);

// The confirmation that ends a user's live sessions (a full JID ends one session).
struct UlvoAdminKickDialog {
    static QCoro::Task<bool> run(QWidget *context, XmppAdminService *service, const QString &jid);
};

// A runner for a page's presenter: dialogs over context's window.
AdminDialogRunner adminDialogRunner(QWidget *context, XmppAdminService *service);

} // namespace morvex
