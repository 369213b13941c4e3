#include "presentation/admin/admin_page.h"

#include "presentation/i18n/app_localizations.h"
#include "presentation/widgets/ulvo_alert_dialog.h"
#include "presentation/widgets/ulvo_controls.h"

#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace morvex {

UlvoAdminPage::UlvoAdminPage(QWidget *parent) : QWidget(parent)
{
    auto *fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    scroll_ = ulvoClearScrollArea(this, {.bars = UlvoScrollBehavior {}});
    fill->addWidget(scroll_);
}

UlvoAdminPage::~UlvoAdminPage() = default;

AdminToast UlvoAdminPage::toastOnThisPage()
{
    QPointer<UlvoAdminPage> self(this);
    return [self](const QString &message, bool error) {
        if (self)
            showUlvoAdminToast(self, message, error);
    };
}

void UlvoAdminPage::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    if (started_)
        return;
    started_ = true;
    // Loads once the first frame is up.
    if (start_)
        start_();
}

void UlvoAdminPage::requestRebuild()
{
    if (rebuildQueued_)
        return;
    rebuildQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            rebuildQueued_ = false;
            rebuild();
        },
        Qt::QueuedConnection);
}

QVBoxLayout *UlvoAdminPage::newPage(QWidget *&page)
{
    page = new QWidget;
    page->setAutoFillBackground(false);
    auto *col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 8, 12);
    col->setSpacing(0);
    return col;
}

void UlvoAdminPage::showPage(QWidget *page)
{
    const int offset = scroll_->verticalScrollBar()->value();
    scroll_->setWidget(page); // deletes the previous page
    // The scroll area fills its widget's ground; the page lies on the pane's own.
    page->setAutoFillBackground(false);
    scroll_->verticalScrollBar()->setValue(offset);
}

void UlvoAdminPage::addFailure(QVBoxLayout *col, const QString &text, std::function<void()> retry)
{
    auto *error = new AdminText(text, 12, 400, adminDangerRole);
    error->setObjectName(QStringLiteral("adminError"));
    error->setWordWrap(true);
    col->addWidget(error);
    col->addSpacing(6);
    auto *button = new UlvoDialogButton(AppLocalizations::of(this).adminRetry(), false);
    connect(button, &QAbstractButton::clicked, this, std::move(retry));
    button->setObjectName(QStringLiteral("adminRetry"));
    col->addWidget(button, 0, Qt::AlignLeft);
    col->addSpacing(8);
}

} // namespace morvex
