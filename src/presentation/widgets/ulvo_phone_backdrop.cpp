#include "presentation/widgets/ulvo_phone_backdrop.h"

#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_paint.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace morvex {

UlvoPhoneBackdrop::UlvoPhoneBackdrop(std::function<qreal()> value, std::function<QWidget *()> page,
                                     std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), value_(std::move(value)), page_(std::move(page)), onTap_(std::move(onTap))
{
    setAttribute(Qt::WA_NoSystemBackground);
}

qreal UlvoPhoneBackdrop::opacityFor(qreal value)
{
    return 0.18 * Motion::easeOut().valueForProgress(std::clamp(value, 0.0, 1.0));
}

void UlvoPhoneBackdrop::paintEvent(QPaintEvent *)
{
    const qreal v = value_();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(0, 20, 14, int(std::lround(255 * opacityFor(v)))));
    if (QWidget *page = page_(); page && v > 0)
        UlvoPaint::paintShadow(p, page->geometry(), 0,
                               UlvoShadow {QColor(0, 30, 20, 46), QPointF(-12, 0), 32, 0});
}

void UlvoPhoneBackdrop::mousePressEvent(QMouseEvent *e)
{
    e->accept();
}

void UlvoPhoneBackdrop::mouseReleaseEvent(QMouseEvent *e)
{
    e->accept();
    if (e->button() == Qt::LeftButton && onTap_)
        onTap_();
}

int phoneSlideMs(qreal value, qreal target, int forwardMs, int reverseMs, bool reduced)
{
    if (reduced)
        return 0;
    const bool forward = target > value;
    return int(std::lround(std::clamp(std::abs(target - value), 0.0, 1.0) *
                           (forward ? forwardMs : reverseMs)));
}

} // namespace morvex
