/*
 * Loads SVG text from the compiled-in resources, fills in colour and stroke width by text
 * replacement, and renders the result to pixmaps. Two process-wide caches sit on that path: one
 * for the raw text by name, one for the finished pixmaps. Painting goes through the pixmap cache,
 * so a repeated icon skips both the replacement and the SVG renderer.
 */
#include "presentation/theme/ulvo_icons.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

#include <cmath>

// Q_INIT_RESOURCE must not be expanded inside a namespace, hence this global function.
static void initIconResources()
{
    Q_INIT_RESOURCE(ulvo_icons);
}

namespace morvex {

namespace {

constexpr int kCacheLimit = 512;

QString iconResourcePath(const QString &name)
{
    // The static initialiser registers the resources once, before the first path is used.
    static const bool once = (initIconResources(), true);
    Q_UNUSED(once);
    return QStringLiteral(":/morvex/icons/%1.svg").arg(name);
}

const QByteArray &rawSvg(const QString &name)
{
    static QHash<QString, QByteArray> cache;
    auto it = cache.find(name);
    if (it != cache.end())
        return *it;
    QByteArray data;
    // Names come from our own code, but keep them to the set's alphabet anyway.
    static const QRegularExpression valid(QStringLiteral("^[a-z0-9]+(-[a-z0-9]+)*$"));
    if (valid.match(name).hasMatch()) {
        QFile f(iconResourcePath(name));
        if (f.open(QIODevice::ReadOnly))
            data = f.readAll();
    }
    // Failures are stored as empty data, so an unknown name is not looked up again. A later
    // insertion may move the entry, so use the reference before the next call.
    return *cache.insert(name, data);
}

struct Key {
    QString name;
    int sizePx;
    QRgb color;
    // Stroke width in thousandths, so that 1.75 becomes 1750 and compares as an integer.
    int stroke1000;
    bool operator==(const Key &) const = default;
};

size_t qHash(const Key &k, size_t seed = 0)
{
    return qHashMulti(seed, k.name, k.sizePx, k.color, k.stroke1000);
}

QHash<Key, QPixmap> &pixmapCache()
{
    static QHash<Key, QPixmap> c;
    return c;
}

} // namespace

bool UlvoIcons::has(const QString &name)
{
    return !rawSvg(name).isEmpty();
}

QByteArray UlvoIcons::svg(const QString &name, const QColor &color, qreal strokeWidth)
{
    QByteArray data = rawSvg(name);
    if (data.isEmpty())
        return data;
    // This form drops the alpha, which is added below as an opacity on the root element.
    const QByteArray colorText = color.name(QColor::HexRgb).toLatin1();
    data.replace("currentColor", colorText);
    // Matches the exact attribute text, so strokes written with another width keep it.
    data.replace("stroke-width=\"2\"",
                 "stroke-width=\"" + QByteArray::number(strokeWidth, 'g', 6) + "\"");
    if (color.alpha() < 255) {
        data.replace("<svg", "<svg opacity=\"" + QByteArray::number(color.alphaF(), 'f', 4) + "\"");
    }
    return data;
}

QPixmap UlvoIcons::pixmap(const QString &name, qreal size, const QColor &color, qreal strokeWidth,
                          qreal devicePixelRatio)
{
    // Rounds up to whole device pixels, with at least one: 16 at a ratio of 1.25 gives 20.
    const int px = std::max(1, static_cast<int>(std::ceil(size * devicePixelRatio)));
    const Key key {name, px, color.rgba(), static_cast<int>(std::lround(strokeWidth * 1000))};
    auto &cache = pixmapCache();
    auto it = cache.find(key);
    if (it != cache.end())
        return *it;
    QPixmap pm(px, px);
    pm.fill(Qt::transparent);
    const QByteArray data = svg(name, color, strokeWidth);
    if (!data.isEmpty()) {
        QSvgRenderer renderer(data);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(0, 0, px, px));
    }
    // Set after rendering, because the painter above works in raw pixels.
    pm.setDevicePixelRatio(devicePixelRatio);
    // Emptying the whole cache before the insertion keeps it at 512 entries or fewer.
    if (cache.size() >= kCacheLimit)
        cache.clear();
    cache.insert(key, pm);
    return pm;
}

void UlvoIcons::paint(QPainter &p, const QRectF &rect, const QString &name, const QColor &color,
                      qreal strokeWidth)
{
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QPixmap pm = pixmap(name, rect.width(), color, strokeWidth, dpr);
    p.drawPixmap(rect, pm, QRectF(0, 0, pm.width(), pm.height()));
}

int UlvoIcons::cacheSize()
{
    return pixmapCache().size();
}

void UlvoIcons::clearCache()
{
    pixmapCache().clear();
}

} // namespace morvex
