#include "presentation/shell/ulvo_tablet_wrappers.h"

#include "presentation/theme/ulvo_paint.h"

#include <QPainter>

#include <cmath>

namespace morvex {

std::array<qreal, 20> saturationMatrix(qreal s)
{
    const qreal a = 1 - s;
    const qreal r = 0.2126 * a, g = 0.7152 * a, b = 0.0722 * a;
    return {
        r + s, g,     b,     0, 0, //
        r,     g + s, b,     0, 0, //
        r,     g,     b + s, 0, 0, //
        0,     0,     0,     1, 0, //
    };
}

QRgb applyColorMatrix(const std::array<qreal, 20> &m, QRgb p)
{
    const qreal r = qRed(p), g = qGreen(p), b = qBlue(p), a = qAlpha(p);
    auto ch = [&](int row) {
        const qreal v = m[row * 5] * r + m[row * 5 + 1] * g + m[row * 5 + 2] * b +
            m[row * 5 + 3] * a + m[row * 5 + 4];
        return std::clamp(int(std::lround(v)), 0, 255);
    };
    return qRgba(ch(0), ch(1), ch(2), ch(3));
}

UlvoTabletRosterDim::UlvoTabletRosterDim(QObject *parent) : QGraphicsEffect(parent)
{
    setEnabled(false);
}

void UlvoTabletRosterDim::setProgress(qreal t)
{
    t = std::clamp<qreal>(t, 0, 1);
    if (qFuzzyCompare(t + 1, t_ + 1))
        return;
    t_ = t;
    // Nothing to filter at rest: the column is drawn as it is.
    setEnabled(t_ > 0);
    update();
}

void UlvoTabletRosterDim::sourceChanged(ChangeFlags)
{
    cached_ = QImage();
    source_ = QImage();
}

void UlvoTabletRosterDim::draw(QPainter *painter)
{
    if (t_ <= 0) {
        drawSource(painter);
        return;
    }
    // A widget's effect hears nothing when something inside the column repaints: the column is
    // drawn afresh every time, and filtered again only when it looks different (a new row, a
    // status, the theme) or the dim moved on.
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::DeviceCoordinates, &offset);
    QImage source = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (cached_.isNull() || !qFuzzyCompare(cachedT_, t_) || offset != cachedOffset_ ||
        source != source_) {
        QImage img = source;
        const auto m = saturationMatrix(1 - 0.08 * t_);
        for (int y = 0; y < img.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x)
                line[x] = applyColorMatrix(m, line[x]);
        }
        img.setDevicePixelRatio(pixmap.devicePixelRatio());
        source_ = std::move(source);
        cached_ = img;
        cachedT_ = t_;
        cachedOffset_ = offset;
    }
    painter->save();
    painter->setWorldTransform(QTransform());
    painter->setOpacity(1 - 0.12 * t_);
    painter->drawImage(cachedOffset_, cached_);
    painter->restore();
}

UlvoTabletChatElevation::UlvoTabletChatElevation(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void UlvoTabletChatElevation::setProgress(qreal t)
{
    if (qFuzzyCompare(t + 1, t_ + 1))
        return;
    t_ = t;
    setVisible(t_ > 0);
    update();
}

void UlvoTabletChatElevation::setPaneRect(const QRect &pane)
{
    pane_ = pane;
    // Only the band left of the pane: the pane itself covers the rest of the shadow.
    setGeometry(pane.left() - kReach, pane.top(), kReach, pane.height());
    update();
}

void UlvoTabletChatElevation::paintEvent(QPaintEvent *)
{
    if (t_ <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    UlvoShadow s;
    s.color = QColor(0, 30, 20, qRound(255 * 0.12 * t_));
    s.offset = QPointF(-8, 0);
    s.blurRadius = 24;
    const QRectF pane(kReach, 0, pane_.width(), height());
    p.setClipRect(QRectF(0, 0, kReach, height()));
    UlvoPaint::paintShadow(p, pane, 0, s);
}

} // namespace morvex
