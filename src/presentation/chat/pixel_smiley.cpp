#include "presentation/chat/pixel_smiley.h"

#include <QPainter>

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
    const qreal cell = square.width() / 10.0;
    p.save();
    p.setPen(Qt::NoPen);
    for (int r = 0; r < sprite.rows.size(); ++r) {
        const QString &row = sprite.rows[r];
        for (int c = 0; c < row.size(); ++c) {
            const QChar ch = row[c];
            if (ch == u'.' || ch == u' ')
                continue;
            const QString hex = sprite.colorOf(ch);
            if (hex.size() != 7)
                continue;
            p.setBrush(QColor(hex));
            p.drawRect(
                QRectF(square.left() + c * cell, square.top() + r * cell, cell + 0.5, cell + 0.5));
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
