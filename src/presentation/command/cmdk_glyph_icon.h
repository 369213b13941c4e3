#pragma once

#include "presentation/command/command_catalog.h"

#include <QColor>
#include <QWidget>

class QPainter;

namespace morvex {

// Draws a catalog glyph at size x size in a colour.
class CmdkGlyphIcon : public QWidget {
    Q_OBJECT
public:
    CmdkGlyphIcon(CmdkGlyph glyph, qreal size, QColor color, QWidget *parent = nullptr);
    void setColor(const QColor &color);
    QSize sizeHint() const override;

    static void paint(QPainter &p, const QRectF &rect, CmdkGlyph glyph, const QColor &color);
    // The set's icon a glyph is drawn with; empty for the four drawn from their own paths.
    static QString iconName(CmdkGlyph glyph);
    // The SVG of the four own drawings; empty for the others.
    static QByteArray ownSvg(CmdkGlyph glyph, const QColor &color);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    CmdkGlyph glyph_;
    qreal size_;
    QColor color_;
};

} // namespace morvex
