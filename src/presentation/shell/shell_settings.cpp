/*
 * Carries the shell model into the settings navigation, the settings pane and the phone stack, and
 * sends the user's input back through the stored actions. A refresh always updates an existing
 * navigation, but fills the pane only in the settings view. The phone stack borrows the roster
 * column and the main pane while it is wanted, and both return to the body when it is dropped.
 */
#include "presentation/shell/shell_settings.h"

#include "presentation/roster/ulvo_roster_panel.h"
#include "presentation/settings/ulvo_phone_settings_stack.h"
#include "presentation/settings/ulvo_settings_nav.h"
#include "presentation/settings/ulvo_settings_pane.h"
#include "presentation/shell/shell_model.h"

#include <QVBoxLayout>

namespace morvex {

namespace {

// Only the toast host is set at construction; values, callbacks and pages arrive with each refresh
// in the settings view.
UlvoSettingsPane *newShellSettingsPane(std::function<QWidget *(QWidget *)> toastHost)
{
    UlvoSettingsPaneInputs in;
    in.toastHost = std::move(toastHost);
    return new UlvoSettingsPane(std::move(in));
}

} // namespace

ShellSettings::ShellSettings(Actions actions, AdminPages adminPages,
                             std::function<QWidget *(QWidget *)> toastHost, QString defaultHost)
    : actions_(std::move(actions)), makeAdminPages_(std::move(adminPages)),
      defaultHost_(std::move(defaultHost)), pane_(newShellSettingsPane(std::move(toastHost)))
{ }

UlvoPhoneSettingsStack *ShellSettings::phoneStack() const
{
    return stack_.data();
}

void ShellSettings::refresh(const ShellModel &model, UlvoRosterPanel *rosterPanel, bool navAdmin,
                            bool phone, const std::function<Account()> &account)
{
    const bool settings = model.view == UlvoShellView::settings;
    // The navigation is built on the first refresh that brings a roster panel and lives in that
    // panel's slot; later refreshes only update it.
    if (rosterPanel && !nav_) {
        QWidget *slot = rosterPanel->settingsNavSlot();
        auto *col = new QVBoxLayout(slot);
        col->setContentsMargins(0, 0, 0, 0);
        nav_ = new UlvoSettingsNav(model.settingsTab, actions_.selectTab, navAdmin, slot);
        col->addWidget(nav_);
    }
    if (nav_)
        nav_->setInputs(model.settingsTab, model.isAdmin);
    if (!settings)
        return;

    // The account is asked for only past the view test, so refreshes in other views never call it.
    const Account who = account();
    XmppAdminService *service = who.adminService;
    // Pages are built once per service and reused until a different service appears. Without a
    // service the old ones are kept but not handed to the pane.
    if (service && makeAdminPages_ && adminPagesFor_ != service) {
        adminPages_ = makeAdminPages_(service);
        adminPagesFor_ = service;
    }
    const QString &own = who.ownJid;
    UlvoSettingsPaneInputs in;
    in.tab = model.settingsTab;
    in.values = model.shownSettings();
    in.onChanged = actions_.edit;
    in.onCancel = actions_.cancel;
    in.onSave = actions_.save;
    if (phone)
        in.onBack = actions_.closePage;
    in.compact = phone;
    in.adminService = service;
    // For "name@host" this gives "host", and the next line "name". Without an "@" the domain is
    // empty and the local part is the whole text.
    in.domain = own.section(QLatin1Char('@'), 1);
    in.ownLocalPart = own.section(QLatin1Char('@'), 0, 0);
    in.onlineJids = who.onlineJids;
    in.showDemoChrome = model.showDemoChrome;
    in.onShowDemoChrome = actions_.showDemoChrome;
    in.onFeedback = actions_.feedback;
    in.inviteRequests = model.inviteRequests;
    in.defaultHost = defaultHost_;
    if (service)
        in.adminPages = adminPages_;
    pane_->setInputs(std::move(in));
}

// Can be called repeatedly: an existing stack is left as it is, so pageOpen matters only when one
// is created.
void ShellSettings::syncStack(bool wanted, bool pageOpen, QWidget *rosterColumn, QWidget *main,
                              QWidget *body)
{
    if (!wanted) {
        dropStack(rosterColumn, main, body);
        return;
    }
    if (stack_)
        return;
    // Built open (the window narrowed over an open page): the page stands without motion.
    auto *stack =
        new UlvoPhoneSettingsStack(pageOpen, rosterColumn, main, actions_.closePage, body);
    rosterColumn->setVisible(true);
    main->setVisible(true);
    stack->setGeometry(body->rect());
    stack->show();
    stack_ = stack;
}

void ShellSettings::dropStack(QWidget *rosterColumn, QWidget *main, QWidget *body)
{
    UlvoPhoneSettingsStack *stack = stack_.data();
    if (!stack)
        return;
    // Cleared first, so phoneStack already returns null while the stack releases its widgets.
    stack_ = nullptr;
    stack->release();
    for (QWidget *w : {rosterColumn, main}) {
        // Qt deletes children with their parent, so widgets still inside the stack must move out
        // before it goes. Changing the parent hides a widget, hence the show.
        if (w->parentWidget() == stack) {
            w->setParent(body);
            w->show();
        }
    }
    stack->hide();
    stack->deleteLater();
}

} // namespace morvex
