#include "presentation/smileys/pixel_smiley.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace morvex {

PixelSpriteView::PixelSpriteView(const PixelSprite &sprite, qreal size, QWidget *parent)
    : QWidget(parent), sprite_(sprite), size_(size)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
}

QSize PixelSpriteView::sizeHint() const
{
    const int s = static_cast<int>(std::ceil(size_));
    return QSize(s, s);
}

void PixelSpriteView::paint(QPainter &p, const QRectF &square, const PixelSprite &sprite)
{
    constexpr int kGrid = 10;
    // Whole device pixels per cell keep the cells crisp and even; the sprite is centred in its
    // square. Below two pixels a cell the picture is scaled smoothly instead.
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const qreal edge = std::min(square.width(), square.height());
    const qreal wholeCell = std::floor(edge * dpr / kGrid) / dpr;
    const bool crisp = wholeCell * dpr >= 2;
    const qreal cell = crisp ? wholeCell : edge / kGrid;
    const qreal side = cell * kGrid;
    QPointF origin(square.left() + (square.width() - side) / 2,
                   square.top() + (square.height() - side) / 2);
    p.save();
    if (crisp) {
        // Snap to the device grid under the painter's translation.
        const QPointF device = p.transform().map(origin);
        const QPointF snapped(std::round(device.x() * dpr) / dpr,
                              std::round(device.y() * dpr) / dpr);
        origin += snapped - device;
        p.setRenderHint(QPainter::Antialiasing, false);
    }
    p.setPen(Qt::NoPen);
    for (int r = 0; r < std::min<int>(kGrid, sprite.rows.size()); ++r) {
        const QString &row = sprite.rows[r];
        for (int c = 0; c < std::min<int>(kGrid, row.size()); ++c) {
            const QChar ch = row[c];
            if (ch == u'.' || ch == u' ')
                continue;
            const QString hex = sprite.colorOf(ch);
            if (hex.size() != 7)
                continue;
            p.setBrush(QColor(hex));
            // Without whole cells, neighbours overlap by a hair so that no seams show.
            const qreal grow = crisp ? 0 : 0.5;
            p.drawRect(
                QRectF(origin.x() + c * cell, origin.y() + r * cell, cell + grow, cell + grow));
        }
    }
    p.restore();
}

void PixelSpriteView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paint(p, QRectF(0, 0, size_, size_), sprite_);
}

} // namespace morvex
