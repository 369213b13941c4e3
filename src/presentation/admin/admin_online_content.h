#pragma once

#include "presentation/admin/admin_page.h"
#include "presentation/admin/admin_presenters.h"

namespace morvex {

// The online sessions page: when it was loaded, the sessions connected now, and a kick per
// session (none for the administrator's own).
class UlvoAdminOnlineContent : public UlvoAdminPage {
    Q_OBJECT
public:
    explicit UlvoAdminOnlineContent(XmppAdminService *service, QWidget *parent = nullptr);
    ~UlvoAdminOnlineContent() override;
    AdminOnlinePresenter *presenter() const { return presenter_; }

private:
    void rebuild() override;

    AdminOnlinePresenter *presenter_;
};

// The server page: the loaded modules in two columns, the configuration reload and the
// shutdown in its danger zone.
class UlvoAdminServerContent : public UlvoAdminPage {
    Q_OBJECT
public:
    explicit UlvoAdminServerContent(XmppAdminService *service, QWidget *parent = nullptr);
    ~UlvoAdminServerContent() override;
    AdminServerPresenter *presenter() const { return presenter_; }

private:
    void rebuild() override;

    AdminServerPresenter *presenter_;
};

} // namespace morvex
