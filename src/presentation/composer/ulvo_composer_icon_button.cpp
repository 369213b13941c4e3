/*
 * Paints a flat square icon button and runs a caller's callback when it is clicked. The setters
 * store state and repaint, most of them only on a real change. Painting then works out fill and
 * icon colour from the active flag, the hover flag and an optional fixed colour. Theme changes
 * only trigger a repaint, because colours are looked up at paint time and not cached.
 */
#include "presentation/composer/ulvo_composer_icon_button.h"

#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_theme.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace morvex {

UlvoComposerIconButton::UlvoComposerIconButton(const QString &icon, const QString &tooltip,
                                               std::function<void()> onTap, qreal size,
                                               qreal iconSize, std::optional<QColor> color,
                                               bool active, QWidget *parent)
    : QAbstractButton(parent), icon_(icon), onTap_(std::move(onTap)), size_(size),
      iconSize_(iconSize), color_(color), active_(active)
{
    setTooltipText(tooltip);
    setCursor(Qt::PointingHandCursor);
    // Without a focus policy, a click leaves keyboard focus where it was, for example in a text
    // field.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setFixedSize(sizeHint());
    // onTap_ is read at click time, so setOnTap needs no reconnect, and an empty callback makes
    // the click do nothing.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onTap_)
            onTap_();
    });
    connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
            [this] { update(); });
}

void UlvoComposerIconButton::setIconName(const QString &icon)
{
    if (icon_ != icon) {
        icon_ = icon;
        update();
    }
}

void UlvoComposerIconButton::setTooltipText(const QString &tooltip)
{
    setToolTip(tooltip);
    setAccessibleName(tooltip);
}

void UlvoComposerIconButton::setOnTap(std::function<void()> onTap)
{
    onTap_ = std::move(onTap);
}

void UlvoComposerIconButton::setSquare(qreal size, qreal iconSize)
{
    if (size_ == size && iconSize_ == iconSize)
        return;
    size_ = size;
    iconSize_ = iconSize;
    // The widget's size is fixed, so a new side length has to be applied here, after size_ is set,
    // since sizeHint reads it.
    setFixedSize(sizeHint());
    update();
}

void UlvoComposerIconButton::setColor(std::optional<QColor> color)
{
    if (color_ != color) {
        color_ = color;
        update();
    }
}

void UlvoComposerIconButton::setActive(bool active)
{
    if (active_ != active) {
        active_ = active;
        update();
    }
}

// A fixed colour wins over everything, then active wins over hover, so an active button does not
// change its icon colour under the pointer.
QColor UlvoComposerIconButton::currentIconColor() const
{
    if (color_)
        return *color_;
    const UlvoColors &c = UlvoContext::ulvo(this);
    if (active_)
        return c.accent;
    return hovered_ ? c.text : c.textSecondary;
}

QSize UlvoComposerIconButton::sizeHint() const
{
    const int side = int(std::lround(size_));
    return QSize(side, side);
}

void UlvoComposerIconButton::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(box, 6, 6);
    if (active_)
        p.fillPath(shape, c.hoverTint);
    else if (hovered_)
        p.fillPath(shape, c.rowHover);
    // Centres the icon: a 32 px square with a 16 px icon leaves 8 px on each side.
    const QRectF icon((box.width() - iconSize_) / 2, (box.height() - iconSize_) / 2, iconSize_,
                      iconSize_);
    UlvoIcons::paint(p, icon, icon_, currentIconColor(), 2);
}

void UlvoComposerIconButton::enterEvent(QEnterEvent *e)
{
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(e);
}

void UlvoComposerIconButton::leaveEvent(QEvent *e)
{
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(e);
}

} // namespace morvex
