/*
 * Builds the palette's text style and uses one setting of it, size 11 and weight 600, both to
 * measure a key label and to draw it, so the two must change together. The painting takes a
 * finished box and does not measure again.
 */
#include "presentation/command/cmdk_keycap.h"

#include "presentation/theme/ulvo_theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace morvex::cmdk {

TextStyle paletteSans(qreal size, int weight, std::optional<qreal> spacing)
{
    SansArgs a;
    a.size = size;
    a.weight = weight;
    a.letterSpacing = spacing;
    a.height = 1.3;
    return UlvoType::sansStyle(a);
}

// A key label in a small box.
QSizeF keycapSize(const QString &label, bool fixedHeight)
{
    const QFontMetricsF fm(paletteSans(11, 600).font());
    const qreal w = fm.horizontalAdvance(label) + 10;
    const qreal h = fixedHeight ? 16 : std::ceil(fm.height()) + 4;
    // The width never falls below the height, so a single narrow letter still gets a square box.
    return QSizeF(std::max(w, h), h);
}

void paintKeycap(QPainter &p, const QRectF &box, const QString &label, const UlvoColors &c,
                 const QColor &border, const QColor &text)
{
    p.setPen(QPen(border, 1));
    p.setBrush(c.surfaceLow);
    // The half pixel inset keeps the whole 1 px border inside the box.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.setFont(paletteSans(11, 600).font());
    p.setPen(text);
    p.drawText(box, Qt::AlignCenter, label);
}

} // namespace morvex::cmdk
