/*
 * Paints a rounded square button with one icon and calls a function when it is clicked. The
 * active, colour and hover state are plain members; each change asks for a repaint, and paintEvent
 * derives the background and the icon colour from them and the current theme.
 */
#include "presentation/chat/chat_chrome_button.h"

#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace morvex {

ChatChromeButton::ChatChromeButton(const QString &icon, const QString &tooltip,
                                   std::function<void()> onTap, int size, int iconSize,
                                   QWidget *parent)
    : QWidget(parent), icon_(icon), onTap_(std::move(onTap)), size_(size), iconSize_(iconSize)
{
    setToolTip(tooltip);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFixedSize(size, size);
    // The theme's colours are looked up at paint time, so a theme change needs only a repaint.
    connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
            [this] { update(); });
}

void ChatChromeButton::setActive(bool active)
{
    if (active_ != active) {
        active_ = active;
        update();
    }
}

void ChatChromeButton::setColor(const std::optional<QColor> &color)
{
    if (color_ != color) {
        color_ = color;
        update();
    }
}

void ChatChromeButton::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    // Active wins over hover, so moving the pointer over an active button does not change its
    // background.
    if (active_)
        p.fillPath(shape, c.hoverTint);
    else if (hovered_)
        p.fillPath(shape, c.rowHover);
    // An explicit colour overrides every state; otherwise the order is active, hovered, idle.
    const QColor color = color_ ? *color_
        : active_               ? c.accent
        : hovered_              ? c.text
                                : c.textSecondary;
    // Centres the icon: a size of 32 with an icon of 18 leaves 7 on each side.
    const QRectF box((width() - iconSize_) / 2.0, (height() - iconSize_) / 2.0, iconSize_,
                     iconSize_);
    UlvoIcons::paint(p, box, icon_, color, 2);
}

void ChatChromeButton::enterEvent(QEnterEvent *)
{
    hovered_ = true;
    update();
}

void ChatChromeButton::leaveEvent(QEvent *)
{
    hovered_ = false;
    update();
}

void ChatChromeButton::mouseReleaseEvent(QMouseEvent *e)
{
    // The position is checked on release, so letting go outside the button cancels the click. An
    // empty onTap_ makes the button do nothing.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap_)
        onTap_();
}

} // namespace morvex
