#pragma once

// The frame the three administration pages share: a scroll area that fills the page, the page
// built anew in a later turn after each change of its presenter (a change often comes from a
// press inside the page being replaced), the presenter started once the page first shows, and
// the pieces every page lays out alike.

#include "presentation/admin/admin_controls.h"
#include "presentation/admin/admin_dialogs.h"
#include "presentation/admin/admin_presenters.h"

#include <QTimer>
#include <QWidget>

#include <functional>

class QScrollArea;
class QVBoxLayout;

namespace morvex {

class XmppAdminService;

class UlvoAdminPage : public QWidget {
    Q_OBJECT
public:
    ~UlvoAdminPage() override;

protected:
    explicit UlvoAdminPage(QWidget *parent);

    // The presenter's dialogs open over this page and its toasts show on it; each change
    // rebuilds the page, and the presenter starts once the page first shows.
    template<typename Presenter> void attach(Presenter *presenter, XmppAdminService *service)
    {
        presenter->setDialogRunner(adminDialogRunner(this, service));
        presenter->setToast(toastOnThisPage());
        connect(presenter, &Presenter::changed, this, [this] { requestRebuild(); });
        start_ = [presenter] {
            QTimer::singleShot(0, presenter, [presenter] { presenter->start(); });
        };
    }

    void showEvent(QShowEvent *) override;
    virtual void rebuild() = 0;
    void requestRebuild();
    QScrollArea *scroll() const { return scroll_; }

    // A page of its own and its column; showPage puts it in place of the last one, at the same
    // scroll offset.
    static QVBoxLayout *newPage(QWidget *&page);
    void showPage(QWidget *page);
    // The failure's text and the button that tries again.
    void addFailure(QVBoxLayout *col, const QString &text, std::function<void()> retry);

private:
    AdminToast toastOnThisPage();

    QScrollArea *scroll_;
    std::function<void()> start_;
    bool started_ = false;
    bool rebuildQueued_ = false;
};

} // namespace morvex
