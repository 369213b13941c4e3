#include "presentation/theme/ulvo_paint.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <unordered_map>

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

// The tinted shadow of a box of at most `inner` pixels, with the blur's reach as margin, and the
// corner extent: how far in from each side the blurred corner differs from a straight edge.
// Beyond the corner extent every row (column) of the shadow is the same, so a large box takes the
// shadow of a small one with its middle row and column stretched: the blur is done once per
// corner shape and colour, never per size.
bool g_stretchShadows = true;

struct TintedShadow {
    QImage image;
    int margin = 0;
    int corner = 0;
};

const TintedShadow &tintedShadow(const QSize &inner, qreal radius, qreal blur, const QColor &color)
{
    struct Key {
        int w, h, r, blur1000;
        QRgb color;
        bool operator==(const Key &) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key &k) const noexcept
        {
            return qHashMulti(0, k.w, k.h, k.r, k.blur1000, k.color);
        }
    };
    static std::unordered_map<Key, TintedShadow, KeyHash> cache;
    int margin = 0;
    // The rounding plus the blur's reach, with room for the box passes' rounding.
    const int corner = static_cast<int>(std::ceil(radius)) +
        2 * static_cast<int>(std::ceil(UlvoPaint::blurSigma(blur) * 3)) + 1;
    const int span = g_stretchShadows ? 2 * corner + 1 : std::max(inner.width(), inner.height());
    const QSize small(std::min(inner.width(), span), std::min(inner.height(), span));
    const Key key {small.width(), small.height(), static_cast<int>(std::lround(radius)),
                   static_cast<int>(std::lround(blur * 1000)), color.rgba()};
    if (auto it = cache.find(key); it != cache.end())
        return it->second;
    const QImage &mask = shadowMask(QSizeF(small), radius, blur, 0, margin);
    TintedShadow t;
    t.margin = margin;
    t.corner = corner;
    t.image = QImage(mask.size(), QImage::Format_ARGB32_Premultiplied);
    t.image.fill(Qt::transparent);
    {
        QPainter tp(&t.image);
        tp.drawImage(0, 0, mask);
        tp.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tp.fillRect(t.image.rect(), color);
    }
    if (cache.size() > 256)
        cache.clear();
    return cache.emplace(key, std::move(t)).first->second;
}

// Draws the shadow image over `target` (its full size, margins included), stretching the middle
// row and column where the target is larger than the image.
void drawStretchedShadow(QPainter &p, const QRect &target, const TintedShadow &t)
{
    const QImage &img = t.image;
    // Source and target cuts along one axis: [0, a) kept, [a, a + 1) stretched, rest kept.
    struct Cuts {
        int src[4];
        int dst[4];
    };
    const auto cuts = [&t](int srcLen, int dstLen, int dstStart) {
        Cuts c {};
        if (srcLen >= dstLen) {
            c.src[0] = 0;
            c.src[1] = c.src[2] = c.src[3] = srcLen;
            c.dst[0] = dstStart;
            c.dst[1] = c.dst[2] = c.dst[3] = dstStart + dstLen;
            return c;
        }
        const int a = t.margin + t.corner;
        c.src[0] = 0;
        c.src[1] = a;
        c.src[2] = a + 1;
        c.src[3] = srcLen;
        c.dst[0] = dstStart;
        c.dst[1] = dstStart + a;
        c.dst[2] = dstStart + dstLen - (srcLen - a - 1);
        c.dst[3] = dstStart + dstLen;
        return c;
    };
    const Cuts x = cuts(img.width(), target.width(), target.left());
    const Cuts y = cuts(img.height(), target.height(), target.top());
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
            const QRect src(x.src[i], y.src[j], x.src[i + 1] - x.src[i], y.src[j + 1] - y.src[j]);
            const QRect dst(x.dst[i], y.dst[j], x.dst[i + 1] - x.dst[i], y.dst[j + 1] - y.dst[j]);
            if (src.isEmpty() || dst.isEmpty())
                continue;
            p.drawImage(dst, img, src);
        }
    }
}

} // namespace

void UlvoPaint::setShadowStretching(bool on)
{
    g_stretchShadows = on;
}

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
        const QSize inner(static_cast<int>(std::ceil(r.width())),
                          static_cast<int>(std::ceil(r.height())));
        const TintedShadow &t = tintedShadow(inner, rr, s.blurRadius, s.color);
        const QPoint origin(static_cast<int>(std::lround(r.left())) - t.margin,
                            static_cast<int>(std::lround(r.top())) - t.margin);
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        drawStretchedShadow(
            p, QRect(origin, QSize(inner.width() + 2 * t.margin, inner.height() + 2 * t.margin)),
            t);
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
