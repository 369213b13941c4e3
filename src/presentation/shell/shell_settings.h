#pragma once

// The shell's options window: the pane in the main area, the navigation in the contact-list
// column and, on phones, the stack that slides the pane over the column. It acts on nothing
// itself: edits, the tab, save, cancel and the page's close go to the shell's operations.

#include "presentation/settings/settings_admin_pages.h"
#include "presentation/settings/ulvo_settings_model.h"

#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>

class QWidget;

namespace morvex {

struct ShellModel;
class UlvoPhoneSettingsStack;
class UlvoRosterPanel;
class UlvoSettingsNav;
class UlvoSettingsPane;
class XmppAdminService;

class ShellSettings {
public:
    struct Actions {
        std::function<void(UlvoSettingsTab tab)> selectTab;
        std::function<void(const UlvoSettingsValues &values)> edit;
        std::function<void()> cancel;
        std::function<void()> save;
        std::function<void()> closePage; // phones: back from the open page
        std::function<void(bool on)> showDemoChrome;
        std::function<void()> feedback;
    };
    // What the pane shows of the account; asked only while the options are shown.
    struct Account {
        XmppAdminService *adminService = nullptr; // only while the administrator check said yes
        QString ownJid;
        QSet<QString> onlineJids;
    };
    // The administration pages for the service; none: those tabs show a placeholder.
    using AdminPages = std::function<UlvoAdminPageFactories(XmppAdminService *service)>;

    // The pane is made at once, without a parent: the main pane's stack takes it.
    ShellSettings(Actions actions, AdminPages adminPages,
                  std::function<QWidget *(QWidget *pageArea)> toastHost, QString defaultHost);

    UlvoSettingsPane *pane() const { return pane_; }
    UlvoSettingsNav *nav() const { return nav_; }
    UlvoPhoneSettingsStack *phoneStack() const;

    // The navigation (made once the contact list has its slot) and, while the model's view is
    // the options, the pane.
    void refresh(const ShellModel &model, UlvoRosterPanel *rosterPanel, bool navAdmin, bool phone,
                 const std::function<Account()> &account);
    // Builds the phone stack when wanted (open when pageOpen) over the column and the main pane,
    // or takes it apart.
    void syncStack(bool wanted, bool pageOpen, QWidget *rosterColumn, QWidget *main, QWidget *body);
    // The column and the main pane go back to body.
    void dropStack(QWidget *rosterColumn, QWidget *main, QWidget *body);

private:
    Actions actions_;
    AdminPages makeAdminPages_;
    QString defaultHost_;
    UlvoSettingsPane *pane_;
    UlvoSettingsNav *nav_ = nullptr;
    QPointer<UlvoPhoneSettingsStack> stack_;
    UlvoAdminPageFactories adminPages_;
    XmppAdminService *adminPagesFor_ = nullptr;
};

} // namespace morvex
