#pragma once

#include "presentation/admin/admin_presenters.h"

#include <QWidget>

class QScrollArea;

namespace morvex {

// The online sessions page: when it was loaded, the sessions connected now, and a kick per
// session (none for the administrator's own).
class UlvoAdminOnlineContent : public QWidget {
    Q_OBJECT
public:
    explicit UlvoAdminOnlineContent(XmppAdminService *service, QWidget *parent = nullptr);
    ~UlvoAdminOnlineContent() override;
    AdminOnlinePresenter *presenter() const { return presenter_; }

protected:
    void showEvent(QShowEvent *) override;

private:
    void rebuild();
    void requestRebuild();

    AdminOnlinePresenter *presenter_;
    QScrollArea *scroll_;
    bool started_ = false;
    bool rebuildQueued_ = false;
};

// The server page: the loaded modules in two columns, the configuration reload and the
// shutdown in its danger zone.
class UlvoAdminServerContent : public QWidget {
    Q_OBJECT
public:
    explicit UlvoAdminServerContent(XmppAdminService *service, QWidget *parent = nullptr);
    ~UlvoAdminServerContent() override;
    AdminServerPresenter *presenter() const { return presenter_; }

protected:
    void showEvent(QShowEvent *) override;

private:
    void rebuild();
    void requestRebuild();

    AdminServerPresenter *presenter_;
    QScrollArea *scroll_;
    bool started_ = false;
    bool rebuildQueued_ = false;
};

} // namespace morvex
