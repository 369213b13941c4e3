/*
 * Feeds the settings pane and its navigation from the ShellModel and routes their callbacks back
 * into the shell. refreshSettings() does the feeding: it updates the navigation whenever that
 * exists, but the pane only while the settings view is shown. syncSettingsStack() and
 * dropSettingsStack() put the contact-list column and the main area into the phone stack and take
 * them out again, so both widgets outlive each stack.
 */
#include "presentation/shell/adaptive_chat_shell.h"

// The shell's options window: the pane in the main area, the navigation in the contact-list
// column and, on phones, the stack that slides the pane over the column.

#include "data/network/features/xmpp_admin_service.h"
#include "presentation/admin/admin_pages.h"
#include "presentation/chat_bloc/chat_bloc.h"
#include "presentation/roster/ulvo_roster_panel.h"
#include "presentation/settings/ulvo_phone_settings_stack.h"
#include "presentation/settings/ulvo_settings_nav.h"
#include "presentation/settings/ulvo_settings_pane.h"

#include <QVBoxLayout>

namespace morvex {

// The inputs come from the shell, which also refreshes the feed's online set, but the service
// passed by the caller replaces the one found there.
std::function<UlvoAdminPageFactories(AdaptiveChatShell *, XmppAdminService *)> standardAdminPages()
{
    // Each page brings its own toast host.
    return [](AdaptiveChatShell *shell, XmppAdminService *service) {
        UlvoAdminPageInputs in = shell->adminPageInputs();
        in.service = service;
        return makeUlvoAdminPageFactories(in);
    };
}

// The pane starts with a toast host only; its tab, values and callbacks arrive with
// refreshSettings().
UlvoSettingsPane *AdaptiveChatShell::newSettingsPane()
{
    UlvoSettingsPaneInputs in;
    in.toastHost = adminToastHost_;
    return new UlvoSettingsPane(std::move(in));
}

// The cast is unchecked, so settingsSlot_ must hold nothing but an UlvoSettingsPane.
UlvoSettingsPane *AdaptiveChatShell::settingsPane() const
{
    return static_cast<UlvoSettingsPane *>(settingsSlot_);
}

UlvoPhoneSettingsStack *AdaptiveChatShell::phoneSettingsStack() const
{
    return settingsStack_.data();
}

XmppAdminService *AdaptiveChatShell::adminService() const
{
    return model_.isAdmin ? adminService_.get() : nullptr;
}

QSet<QString> AdaptiveChatShell::onlineJids() const
{
    const QString own = ownBareJid();
    const QString domain = own.section(QLatin1Char('@'), 1);
    QSet<QString> out;
    for (const SessionPtr &s : bloc_->state().sessions) {
        if (!s || !s->isOnline)
            continue;
        out.insert(s->remoteJid.contains(QLatin1Char('@'))
                       ? s->remoteJid
                       : s->remoteJid + QLatin1Char('@') + domain);
    }
    return out;
}

void AdaptiveChatShell::refreshSettings()
{
    const bool settings = model_.view == UlvoShellView::settings;
    // Built once, as soon as a roster panel offers its slot. The administrator flag given here is
    // only a start value, since setInputs() below replaces it in the same call.
    if (rosterPanel_ && !settingsNav_) {
        QWidget *slot = rosterPanel_->settingsNavSlot();
        auto *col = new QVBoxLayout(slot);
        col->setContentsMargins(0, 0, 0, 0);
        settingsNav_ = new UlvoSettingsNav(model_.settingsTab,
                                           [this](UlvoSettingsTab tab) { selectSettingsTab(tab); },
                                           layout_.roster.isAdmin, slot);
        col->addWidget(settingsNav_);
    }
    if (settingsNav_)
        settingsNav_->setInputs(model_.settingsTab, model_.isAdmin);
    if (!settings)
        return;

    XmppAdminService *service = adminService();
    // The factories are cached per service, so a plain refresh reuses them and only a different
    // service pointer builds new ones.
    if (service && makeAdminPages_ && adminPagesFor_ != service) {
        adminPages_ = makeAdminPages_(this, service);
        adminPagesFor_ = service;
    }
    const QString own = ownBareJid();
    UlvoSettingsPaneInputs in;
    in.tab = model_.settingsTab;
    in.values = model_.shownSettings();
    in.onChanged = [this](const UlvoSettingsValues &v) { editSettings(v); };
    in.onCancel = [this] { cancelSettings(); };
    in.onSave = [this] { saveSettings(); };
    const bool phone = isPhone();
    // Only a phone has a page to go back from; elsewhere onBack stays unset.
    if (phone)
        in.onBack = [this] { change([](ShellModel &m) { m.settingsPageOpen = false; }); };
    in.compact = phone;
    in.adminService = service;
    in.domain = own.section(QLatin1Char('@'), 1);
    in.ownLocalPart = own.section(QLatin1Char('@'), 0, 0);
    in.onlineJids = onlineJids();
    in.showDemoChrome = model_.showDemoChrome;
    in.onShowDemoChrome = [this](bool on) { setShowDemoChrome(on); };
    in.onFeedback = [this] { openFeedbackChat(); };
    in.inviteRequests = model_.inviteRequests;
    in.defaultHost = defaultHost_;
    // adminPages_ can still hold factories from earlier, so they are handed on only while the
    // administrator service is available.
    if (service)
        in.adminPages = adminPages_;
    settingsPane()->setInputs(std::move(in));
}

void AdaptiveChatShell::syncSettingsStack()
{
    const bool wanted = layout_.composition == ShellComposition::Phone &&
        layout_.phone == PhoneContent::SettingsStack;
    if (!wanted) {
        dropSettingsStack();
        return;
    }
    // An existing stack is left as it is, so repeated calls neither rebuild it nor move the
    // widgets again.
    if (settingsStack_)
        return;
    // Built open (the window narrowed over an open page): the page stands without motion.
    auto *stack = new UlvoPhoneSettingsStack(
        model_.settingsPageOpen, rosterColumn_, main_,
        [this] { change([](ShellModel &m) { m.settingsPageOpen = false; }); }, bodyWidget());
    // Qt hides a widget when its parent changes, so both are shown explicitly once the stack has
    // been given them.
    rosterColumn_->setVisible(true);
    main_->setVisible(true);
    stack->setGeometry(bodyWidget()->rect());
    stack->show();
    settingsStack_ = stack;
}

void AdaptiveChatShell::dropSettingsStack()
{
    UlvoPhoneSettingsStack *stack = settingsStack_.data();
    if (!stack)
        return;
    // Forgotten first, so phoneSettingsStack() already returns null while the widgets are being
    // moved back.
    settingsStack_ = nullptr;
    stack->release();
    for (QWidget *w : {rosterColumn_, main_}) {
        // A widget left inside the stack would be destroyed with it, as Qt deletes children with
        // their parent. One that already sits elsewhere is not touched, and show() undoes the
        // hiding done by setParent().
        if (w->parentWidget() == stack) {
            w->setParent(bodyWidget());
            w->show();
        }
    }
    stack->hide();
    stack->deleteLater();
}

} // namespace morvex
