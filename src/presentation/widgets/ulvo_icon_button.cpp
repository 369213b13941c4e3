#include "presentation/widgets/ulvo_icon_button.h"

#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_theme.h"

#include <QMouseEvent>
#include <QPainter>

namespace morvex {

UlvoComposerIconButton::UlvoComposerIconButton(const QString &icon, const QString &tooltip,
                                               std::function<void()> onTap, int size, int iconSize,
                                               QWidget *parent)
    : QWidget(parent), icon_(icon), onTap_(std::move(onTap)), size_(size), iconSize_(iconSize)
{
    setFixedSize(size, size);
    setFocusPolicy(Qt::NoFocus); // a tap keeps the composer's keyboard focus
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    if (!tooltip.isEmpty())
        setToolTip(tooltip);
    setAccessibleName(tooltip);
}

void UlvoComposerIconButton::setActive(bool active)
{
    if (active_ != active) {
        active_ = active;
        update();
    }
}

void UlvoComposerIconButton::setColor(const std::optional<QColor> &color)
{
    color_ = color;
    update();
}

void UlvoComposerIconButton::setIcon(const QString &icon)
{
    icon_ = icon;
    update();
}

void UlvoComposerIconButton::click()
{
    if (onTap_)
        onTap_();
}

void UlvoComposerIconButton::enterEvent(QEnterEvent *)
{
    hovered_ = true;
    update();
}

void UlvoComposerIconButton::leaveEvent(QEvent *)
{
    hovered_ = false;
    pressed_ = false;
    update();
}

void UlvoComposerIconButton::mousePressEvent(QMouseEvent *e)
{
    pressed_ = e->button() == Qt::LeftButton;
}

void UlvoComposerIconButton::mouseReleaseEvent(QMouseEvent *e)
{
    const bool tap = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->pos());
    pressed_ = false;
    if (tap)
        click();
}

void UlvoComposerIconButton::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor bg = active_ ? c.hoverTint : hovered_ ? c.rowHover : QColor(Qt::transparent);
    if (bg.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(bg);
        p.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    const QColor fg = color_ ? *color_ : active_ ? c.accent : hovered_ ? c.text : c.textSecondary;
    const qreal off = (size_ - iconSize_) / 2.0;
    UlvoIcons::paint(p, QRectF(off, off, iconSize_, iconSize_), icon_, fg, 2);
}

} // namespace morvex
