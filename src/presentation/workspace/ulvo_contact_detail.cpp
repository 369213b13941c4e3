#include "presentation/workspace/ulvo_contact_detail.h"

#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/ulvo_controls.h"
#include "presentation/workspace/ulvo_workspace_row.h"
#include "presentation/workspace/workspace_text_block.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace morvex {

namespace {

// The 56 px initials tile.
class ContactTile : public QWidget {
public:
    explicit ContactTile(const QString &initial, QWidget *parent = nullptr)
        : QWidget(parent), initial_(initial)
    {
        setFixedSize(56, 56);
        connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
                qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        UlvoPaint::paintBox(p, QRectF(rect()), {c.panel, c.border, 1, 6, {}});
        const TextStyle st = UlvoType::sansStyle({.height = 1.0, .size = 18, .weight = 600});
        p.setFont(st.font());
        p.setPen(c.textSecondary);
        p.drawText(rect(), Qt::AlignCenter, initial_);
    }

private:
    QString initial_;
};

} // namespace

UlvoContactDetail::UlvoContactDetail(std::shared_ptr<const ContactItem> item,
                                     std::function<void()> onMessage, QWidget *parent)
    : QWidget(parent), item_(std::move(item))
{
    const AppLocalizations &t = AppLocalizations::of(this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(20, 16, 20, 32);
    row->setSpacing(14);
    row->addWidget(new ContactTile(initial(), this), 0, Qt::AlignTop);

    auto *col = new QVBoxLayout;
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    const QString name = item_ ? item_->name : QString();
    col->addWidget(new WorkspaceTextBlock(
        name, UlvoType::sansStyle({.height = 1.3, .size = 18, .weight = 700}),
        [](const UlvoColors &c) { return c.text; }, false, this));
    col->addSpacing(6);
    if (item_) {
        lines_ << item_->jid;
        if (!item_->role.isEmpty())
            lines_ << t.workspaceRolePrefix() + item_->role;
        if (item_->note)
            lines_ << *item_->note;
    }
    const TextStyle small = UlvoType::sansStyle({.height = 1.45, .size = 12});
    for (const QString &line : std::as_const(lines_))
        col->addWidget(new WorkspaceTextBlock(
            line, small, [](const UlvoColors &c) { return c.textMuted; }, false, this));
    col->addSpacing(12);
    message_ = new UlvoGlossyButton(t.workspaceMessage(), std::move(onMessage), 28, this);
    col->addWidget(message_, 0, Qt::AlignLeft);
    col->addStretch(1);
    row->addLayout(col, 1);
}

QString UlvoContactDetail::initial() const
{
    return workspaceInitial(item_ ? item_->name : QString());
}

} // namespace morvex
