#pragma once

#include "presentation/admin/admin_rules.h"
#include "presentation/admin/admin_page.h"
#include "presentation/admin/admin_presenters.h"

#include <QPointer>

class QScrollArea;

namespace morvex {

class UlvoAdminFeed;

// The accounts page: the count and the create buttons, the delete option, the selection line,
// the accounts as a table or as cards, and the help lines. Every action goes to the server at
// once.
class UlvoAdminUsersContent : public UlvoAdminPage {
    Q_OBJECT
public:
    UlvoAdminUsersContent(XmppAdminService *service, const QString &domain,
                          const QString &ownLocalPart, UlvoAdminFeed *feed,
                          QWidget *parent = nullptr);
    ~UlvoAdminUsersContent() override;

    AdminUsersPresenter *presenter() const { return presenter_; }
    // The table's form as last built.
    AdminUsersTableForm tableForm() const { return form_; }

protected:
    void showEvent(QShowEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild() override;
    bool layoutOutdated() const;
    QWidget *buildHeader(bool wide);
    QWidget *buildDeleteOption();
    QWidget *buildSelectionLine();
    QWidget *buildTable(int givenWidth, int windowWidth, int windowHeight);
    QWidget *buildRow(const AdminUserRow &row, bool stack, bool wide);
    int windowWidth() const;

    AdminUsersPresenter *presenter_;
    QPointer<QWidget> page_;
    QPointer<QScrollArea> list_;
    AdminUsersTableForm form_ = AdminUsersTableForm::Cards;
    bool wide_ = true;
    int builtWindowHeight_ = 0;
    bool shown_ = false;
};

} // namespace morvex
