#pragma once

#include "domain/smiley_catalog.h"

#include <QRectF>
#include <QWidget>

class QPainter;

namespace morvex {

// A pixel smiley: the sprite's cells as filled squares of whole device pixels, centred in the
// square it is given.
class PixelSpriteView : public QWidget {
    Q_OBJECT
public:
    PixelSpriteView(const PixelSprite &sprite, qreal size, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    static void paint(QPainter &p, const QRectF &square, const PixelSprite &sprite);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    PixelSprite sprite_;
    qreal size_;
};

} // namespace morvex
