#include "presentation/theme/ulvo_paint.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace morvex {

namespace {

// Three box blurs approximate a Gaussian; done on the alpha channel only.
void boxBlurAlpha(QImage &img, int radius)
{
    if (radius <= 0)
        return;
    const int w = img.width(), h = img.height();
    std::vector<int> a(static_cast<size_t>(w * h)), tmp(a.size());
    for (int y = 0; y < h; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < w; ++x)
            a[static_cast<size_t>(y * w + x)] = qAlpha(line[x]);
    }
    auto pass = [&](std::vector<int> &src, std::vector<int> &dst, bool horizontal) {
        const int n = horizontal ? w : h, m = horizontal ? h : w;
        const int div = 2 * radius + 1;
        for (int j = 0; j < m; ++j) {
            auto at = [&](int i) -> int {
                if (i < 0 || i >= n)
                    return 0;
                return horizontal ? src[static_cast<size_t>(j * w + i)]
                                  : src[static_cast<size_t>(i * w + j)];
            };
            int sum = 0;
            for (int i = -radius; i <= radius; ++i)
                sum += at(i);
            for (int i = 0; i < n; ++i) {
                const size_t idx =
                    horizontal ? static_cast<size_t>(j * w + i) : static_cast<size_t>(i * w + j);
                dst[idx] = sum / div;
                sum += at(i + radius + 1) - at(i - radius);
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(a, tmp, true);
        pass(tmp, a, false);
    }
    for (int y = 0; y < h; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = qRgba(0, 0, 0, a[static_cast<size_t>(y * w + x)]);
    }
}

struct ShadowKey {
    int w, h, r, blur1000, spread1000;
    bool operator==(const ShadowKey &) const = default;
};

size_t qHash(const ShadowKey &k, size_t seed = 0)
{
    return qHashMulti(seed, k.w, k.h, k.r, k.blur1000, k.spread1000);
}

// An alpha mask of the blurred box, with the blur's reach as margin.
const QImage &shadowMask(const QSizeF &size, qreal radius, qreal blur, qreal spread, int &margin)
{
    static QHash<ShadowKey, QImage> cache;
    const qreal sigma = UlvoPaint::blurSigma(blur);
    margin = static_cast<int>(std::ceil(sigma * 3));
    const ShadowKey key {
        static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())),
        static_cast<int>(std::lround(radius)), static_cast<int>(std::lround(blur * 1000)),
        static_cast<int>(std::lround(spread * 1000))};
    auto it = cache.find(key);
    if (it != cache.end())
        return *it;
    QImage img(key.w + 2 * margin, key.h + 2 * margin, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawRoundedRect(QRectF(margin, margin, key.w, key.h), radius, radius);
    }
    // Three box passes of radius r give a variance of about r*(r+1); match sigma.
    const int r =
        std::max(0, static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    boxBlurAlpha(img, r);
    if (cache.size() > 256)
        cache.clear();
    return *cache.insert(key, img);
}

} // namespace

void UlvoPaint::paintShadow(QPainter &p, const QRectF &box, qreal radius, const UlvoShadow &s)
{
    if (s.color.alpha() == 0)
        return;
    const QRectF r = box.adjusted(-s.spread, -s.spread, s.spread, s.spread).translated(s.offset);
    const qreal rr = radius > 0 ? radius + s.spread : 0;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The box itself covers the shadow under it; keep translucent fills clean.
    QPainterPath outside;
    outside.addRect(r.adjusted(-200, -200, 200, 200));
    QPainterPath self;
    self.addRoundedRect(box, radius, radius);
    p.setClipPath(outside.subtracted(self), Qt::IntersectClip);
    if (s.blurRadius <= 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(s.color);
        p.drawRoundedRect(r, rr, rr);
    } else {
        int margin = 0;
        const QImage &mask = shadowMask(r.size(), rr, s.blurRadius, 0, margin);
        QImage tinted(mask.size(), QImage::Format_ARGB32_Premultiplied);
        tinted.fill(Qt::transparent);
        {
            QPainter tp(&tinted);
            tp.drawImage(0, 0, mask);
            tp.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tp.fillRect(tinted.rect(), s.color);
        }
        p.drawImage(QPointF(r.left() - margin, r.top() - margin), tinted);
    }
    p.restore();
}

void UlvoPaint::paintBox(QPainter &p, const QRectF &box, const UlvoBoxDecoration &d)
{
    for (const UlvoShadow &s : d.shadows)
        paintShadow(p, box, d.radius, s);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(d.fill);
    p.drawRoundedRect(box, d.radius, d.radius);
    if (d.borderWidth > 0 && d.borderColor.alpha() > 0) {
        const qreal half = d.borderWidth / 2.0;
        QPen pen(d.borderColor, d.borderWidth);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const qreal r = std::max<qreal>(0, d.radius - half);
        p.drawRoundedRect(box.adjusted(half, half, -half, -half), r, r);
    }
    p.restore();
}

QMarginsF UlvoPaint::shadowReach(const QList<UlvoShadow> &shadows)
{
    QMarginsF m;
    for (const UlvoShadow &s : shadows) {
        const qreal reach = std::ceil(blurSigma(s.blurRadius) * 3) + s.spread;
        m.setLeft(std::max(m.left(), reach - s.offset.x()));
        m.setRight(std::max(m.right(), reach + s.offset.x()));
        m.setTop(std::max(m.top(), reach - s.offset.y()));
        m.setBottom(std::max(m.bottom(), reach + s.offset.y()));
    }
    return m;
}

QList<UlvoShadow> UlvoPaint::elevation8Shadows()
{
    return {UlvoShadow {withAlpha(Qt::black, 0.20), QPointF(0, 5), 5, -3},
            UlvoShadow {withAlpha(Qt::black, 0.14), QPointF(0, 8), 10, 1},
            UlvoShadow {withAlpha(Qt::black, 0.12), QPointF(0, 3), 14, 2}};
}

QMargins UlvoPaint::elevation8Room()
{
    const QMarginsF m = shadowReach(elevation8Shadows());
    return QMargins(int(std::ceil(m.left())), int(std::ceil(m.top())), int(std::ceil(m.right())),
                    int(std::ceil(m.bottom())));
}

QColor UlvoPaint::insetShadowColor(bool dark)
{
    return dark ? withAlpha(Qt::black, 0.35) : withAlpha(QColor(0, 50, 40), 0.07);
}

void UlvoPaint::paintInsetTopShadow(QPainter &p, const QRectF &area, qreal innerRadius,
                                    const QColor &color)
{
    // A 3 px band from y = -1 under a Gaussian blur of sigma 1: its vertical profile, row by row.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(area, innerRadius, innerRadius);
    p.setClipPath(clip, Qt::IntersectClip);
    const qreal sigma = 1.0;
    auto cdf = [&](qreal x) { return 0.5 * (1 + std::erf(x / (sigma * std::sqrt(2.0)))); };
    for (int row = 0; row < 6; ++row) {
        const qreal y = row + 0.5;
        const qreal cover = cdf(2.0 - y) - cdf(-1.0 - y);
        if (cover <= 0.002)
            break;
        QColor c = color;
        c.setAlphaF(color.alphaF() * cover);
        p.fillRect(QRectF(area.left() - 8, area.top() + row, area.width() + 16, 1), c);
    }
    p.restore();
}

} // namespace morvex
