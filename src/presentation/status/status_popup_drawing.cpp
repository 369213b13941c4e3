#include "presentation/status/status_popup_drawing.h"

#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/status_pictures.h"

#include <QEnterEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace morvex {

namespace statusparts {

void paintElided(QPainter &p, const QRectF &rect, const QString &text, const TextStyle &style,
                 Qt::Alignment align)
{
    const QString shown =
        QFontMetricsF(style.font()).elidedText(text, Qt::ElideRight, std::max(0.0, rect.width()));
    UlvoText::paint(p, rect, shown, style, align);
}

bool paintPicture(QPainter &p, const QRectF &box, const QString &assetPath, qreal dpr, bool smooth)
{
    const QPixmap pm = statusPicture(assetPath, int(std::lround(box.width())), dpr,
                                     smooth ? Qt::SmoothTransformation : Qt::FastTransformation);
    if (pm.isNull())
        return false;
    const QSizeF s = pm.deviceIndependentSize();
    p.drawPixmap(QRectF(box.center().x() - s.width() / 2, box.center().y() - s.height() / 2,
                        s.width(), s.height()),
                 pm, QRectF(pm.rect()));
    return true;
}

// ---- Inked button ----

InkButton::InkButton(QWidget *parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    followTheme(this);
}

void InkButton::enterEvent(QEnterEvent *e)
{
    setHoveredState(true);
    QAbstractButton::enterEvent(e);
}

void InkButton::leaveEvent(QEvent *e)
{
    setHoveredState(false);
    QAbstractButton::leaveEvent(e);
}

void InkButton::setHoveredState(bool on)
{
    if (hovered_ == on)
        return;
    hovered_ = on;
    update();
}

} // namespace statusparts

} // namespace morvex
