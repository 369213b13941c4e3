#include "presentation/chat/rows/ulvo_msg_avatar.h"

#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace morvex {

UlvoMsgAvatar::UlvoMsgAvatar(const QString &initial, bool gradient, bool savedMessages, bool group,
                             qreal size, QWidget *parent)
    : QWidget(parent), initial_(initial), gradient_(gradient), saved_(savedMessages), group_(group),
      size_(size)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
    connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
            [this] { update(); });
}

void UlvoMsgAvatar::setInitial(const QString &initial)
{
    if (initial_ == initial)
        return;
    initial_ = initial;
    update();
}

void UlvoMsgAvatar::setFlags(bool gradient, bool savedMessages, bool group)
{
    gradient_ = gradient;
    saved_ = savedMessages;
    group_ = group;
    update();
}

QSize UlvoMsgAvatar::sizeHint() const
{
    const int s = static_cast<int>(std::ceil(size_));
    return QSize(s, s);
}

void UlvoMsgAvatar::paint(QPainter &p, const QRectF &circle, const QString &initial, bool gradient,
                          bool savedMessages, bool group, const UlvoColors &c)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    if (gradient)
        p.setBrush(c.gradient(circle));
    else
        p.setBrush(c.surfaceHigh);
    p.drawEllipse(circle);
    const QPointF centre = circle.center();
    if (savedMessages) {
        UlvoIcons::paint(p, QRectF(centre.x() - 7, centre.y() - 7, 14, 14),
                         QStringLiteral("bookmark"), Qt::white, 1.75);
    } else if (group) {
        UlvoIcons::paint(p, QRectF(centre.x() - 8, centre.y() - 8, 16, 16), QStringLiteral("hash"),
                         c.textSecondary, 2);
    } else {
        const qreal size = circle.width() > 32 ? 13 : 12;
        const TextStyle style =
            UlvoType::sansStyle({.color = gradient ? c.surfaceLowest : c.textSecondary,
                                 .height = 1.0,
                                 .size = size,
                                 .weight = 600});
        UlvoText::paint(p, circle, initial, style, Qt::AlignCenter);
    }
    p.restore();
}

void UlvoMsgAvatar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRectF circle(0, 0, size_, size_);
    paint(p, circle, initial_, gradient_, saved_, group_, UlvoContext::ulvo(this));
}

} // namespace morvex
