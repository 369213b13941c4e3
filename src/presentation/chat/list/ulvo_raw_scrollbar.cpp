#include "presentation/chat/list/ulvo_raw_scrollbar.h"

#include "presentation/chat/list/message_list_scroll_controller.h"
#include "presentation/theme/ulvo_theme.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace morvex {

UlvoRawScrollbar::UlvoRawScrollbar(MessageListScrollPort *port, Hooks hooks, QWidget *parent)
    : QWidget(parent)
    , port_(port)
    , hooks_(std::move(hooks))
{
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
}

double UlvoRawScrollbar::viewportExtent() const
{
    return height();
}

QRectF UlvoRawScrollbar::thumbRect() const
{
    if (!port_ || !port_->hasPosition())
        return {};
    const double max = port_->maxOffset();
    const double track = height();
    if (max <= 0 || track <= 0)
        return {};
    const double content = max + track;
    const double len = std::clamp(track * track / content, double(minThumb), track);
    const double frac = std::clamp(port_->offset() / max, 0.0, 1.0);
    const double bottom = track - frac * (track - len);
    return QRectF(width() - thickness, bottom - len, thickness, len);
}

void UlvoRawScrollbar::sync()
{
    const QRectF t = thumbRect();
    if (t == lastThumb_)
        return;
    update(lastThumb_.toAlignedRect().adjusted(-1, -1, 1, 1));
    update(t.toAlignedRect().adjusted(-1, -1, 1, 1));
    lastThumb_ = t;
}

void UlvoRawScrollbar::paintEvent(QPaintEvent *)
{
    const QRectF t = thumbRect();
    lastThumb_ = t;
    if (t.isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(UlvoContext::ulvo(this).scrollThumb);
    p.drawRoundedRect(t, 3, 3);
}

void UlvoRawScrollbar::mousePressEvent(QMouseEvent *event)
{
    const QRectF t = thumbRect();
    if (event->button() != Qt::LeftButton || t.isEmpty()
        || !t.adjusted(-4, 0, 4, 0).contains(event->position())) {
        event->ignore();
        return;
    }
    dragging_ = true;
    dragStartY_ = event->position().y();
    dragStartOffset_ = port_->offset();
    if (hooks_.dragStarted)
        hooks_.dragStarted();
}

void UlvoRawScrollbar::mouseMoveEvent(QMouseEvent *event)
{
    if (!dragging_)
        return;
    const QRectF t = thumbRect();
    const double free = height() - t.height();
    if (free <= 0)
        return;
    // Dragging down moves towards the newest messages.
    const double dy = event->position().y() - dragStartY_;
    const double offset = dragStartOffset_ - dy * port_->maxOffset() / free;
    if (hooks_.dragTo)
        hooks_.dragTo(std::clamp(offset, 0.0, port_->maxOffset()));
}

void UlvoRawScrollbar::mouseReleaseEvent(QMouseEvent *event)
{
    if (!dragging_ || event->button() != Qt::LeftButton)
        return;
    dragging_ = false;
    if (hooks_.dragEnded)
        hooks_.dragEnded();
}

} // namespace morvex
