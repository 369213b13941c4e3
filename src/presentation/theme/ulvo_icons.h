#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

namespace morvex {

// Draws the line icons of the set (24-unit grid, round caps) at a size, colour and stroke
// width. The stroke width is in the icon's own units, as the set defines it. Rendered pixmaps
// are cached by name, size, colour, stroke and device pixel ratio.
class UlvoIcons {
public:
    static bool has(const QString &name);
    // The icon's SVG text with colour and stroke filled in; empty for an unknown name.
    static QByteArray svg(const QString &name, const QColor &color, qreal strokeWidth);
    static QPixmap pixmap(const QString &name, qreal size, const QColor &color,
                          qreal strokeWidth = 2, qreal devicePixelRatio = 1);
    // Paints the icon into rect (square); an unknown name paints nothing.
    static void paint(QPainter &p, const QRectF &rect, const QString &name, const QColor &color,
                      qreal strokeWidth = 2);
    static int cacheSize();
    static void clearCache();
};

} // namespace morvex
