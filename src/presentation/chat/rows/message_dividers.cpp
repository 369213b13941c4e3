#include "presentation/chat/rows/message_dividers.h"

#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace morvex {

QList<QLineF> dottedRuleDashes(qreal width)
{
    QList<QLineF> dashes;
    for (qreal x = 0; x < width; x += 5)
        dashes.append(QLineF(x, 0, std::min(x + 2, width), 0));
    return dashes;
}

void paintDottedRule(QPainter &p, const QRectF &rect, const QColor &color)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (const QLineF &d : dottedRuleDashes(rect.width()))
        p.drawRect(QRectF(rect.left() + d.x1(), rect.top(), d.x2() - d.x1(), 1));
    p.restore();
}

// --- Day divider -------------------------------------------------------------------------------

namespace {

TextStyle dividerLabelStyle(const QColor &color)
{
    return UlvoType::sansStyle({.color = color, .size = 11});
}

} // namespace

QRectF UlvoDayDivider::labelRect(const QRectF &rect, const QString &label)
{
    const qreal textWidth = UlvoText::lineWidth(label, dividerLabelStyle(Qt::black));
    const qreal w = std::min(rect.width(), std::ceil(textWidth) + 16);
    return QRectF(rect.left() + (rect.width() - w) / 2, rect.top() + bandTop, w, bandHeight);
}

void UlvoDayDivider::paint(QPainter &p, const QRectF &rect, const QString &label,
                           const UlvoColors &c)
{
    const QRectF band(rect.left(), rect.top() + bandTop, rect.width(), bandHeight);
    paintDottedRule(p, QRectF(band.left(), band.top() + ruleOffset, band.width(), 1),
                    c.borderStrong);
    const QRectF box = labelRect(rect, label);
    p.fillRect(box, c.surface);
    UlvoText::paint(p, box.adjusted(8, 0, -8, 0), label, dividerLabelStyle(c.textMuted),
                    Qt::AlignCenter);
}

// --- New-messages divider ----------------------------------------------------------------------

void UlvoNewMessagesDivider::paint(QPainter &p, const QRectF &rect, const QString &text,
                                   const UlvoColors &c)
{
    const QRectF inner = rect.adjusted(16, 8, -16, -8);
    const TextStyle style = UlvoType::sansStyle({.color = c.teal, .size = 11});
    const qreal textWidth = std::min(inner.width(), std::ceil(UlvoText::lineWidth(text, style)));
    const qreal ruleWidth = std::max<qreal>(0, (inner.width() - textWidth - 16) / 2);
    const qreal ruleY = inner.top() + std::floor(inner.height() / 2);
    paintDottedRule(p, QRectF(inner.left(), ruleY, ruleWidth, 1), c.borderStrong);
    paintDottedRule(p, QRectF(inner.right() - ruleWidth, ruleY, ruleWidth, 1), c.borderStrong);
    UlvoText::paint(p, QRectF(inner.left() + ruleWidth + 8, inner.top(), textWidth, inner.height()),
                    text, style, Qt::AlignCenter);
}

} // namespace morvex
