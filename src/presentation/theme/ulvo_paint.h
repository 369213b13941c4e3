#pragma once

#include "presentation/theme/ulvo_colors.h"

#include <QBrush>
#include <QList>
#include <QMargins>
#include <QRectF>

class QPainter;

namespace morvex {

// One rounded box: fill, border and shadows, drawn the way the look's decorations are.
struct UlvoBoxDecoration {
    QBrush fill; // a gradient brush is laid out for the box when painted
    QColor borderColor;
    qreal borderWidth = 0;
    qreal radius = 0;
    QList<UlvoShadow> shadows;
};

class UlvoPaint {
public:
    // Shadows, then fill, then a border drawn inside the box edge.
    static void paintBox(QPainter &p, const QRectF &box, const UlvoBoxDecoration &d);
    // One outer box shadow; blurred shadows are rendered once and cached.
    static void paintShadow(QPainter &p, const QRectF &box, qreal radius, const UlvoShadow &s);
    // Tests: false blurs the whole box each time, as the reference for the stretched shadow.
    static void setShadowStretching(bool on);
    // Gaussian sigma of a blur radius, as box shadows convert it.
    static qreal blurSigma(qreal blurRadius)
    {
        return blurRadius > 0 ? blurRadius * 0.57735 + 0.5 : 0;
    }
    // How far a shadow reaches beyond its box on each side (left, top, right, bottom).
    static QMarginsF shadowReach(const QList<UlvoShadow> &shadows);
    // The shadows of a card raised to elevation 8 (umbra, penumbra and ambient light).
    static QList<UlvoShadow> elevation8Shadows();
    // The room those shadows need around their card, in whole pixels.
    static QMargins elevation8Room();
    // The soft dark line along the top inner edge of an inset box.
    static void paintInsetTopShadow(QPainter &p, const QRectF &area, qreal innerRadius,
                                    const QColor &color);
    static QColor insetShadowColor(bool dark);
};

} // namespace morvex
