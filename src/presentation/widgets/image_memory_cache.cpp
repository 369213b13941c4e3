#include "presentation/widgets/image_memory_cache.h"

#include <QHash>
#include <QPixmapCache>

#include <algorithm>
#include <climits>
#include <list>

namespace morvex {

namespace {

struct CachedImage {
    QString key;
    QPixmap pixmap;
    qint64 cost = 0;
};

struct Cache {
    int maxEntries = ImageMemoryCache::kDefaultMaxEntries;
    qint64 maxBytes = ImageMemoryCache::kDefaultMaxBytes;
    std::list<CachedImage> entries; // most recently used first
    QHash<QString, std::list<CachedImage>::iterator> index;
    qint64 bytes = 0;

    void drop(std::list<CachedImage>::iterator it)
    {
        bytes -= it->cost;
        index.remove(it->key);
        entries.erase(it);
    }
    void trim()
    {
        while (!entries.empty() && (int(entries.size()) > maxEntries || bytes > maxBytes))
            drop(std::prev(entries.end()));
    }
};

Cache &cache()
{
    static Cache c;
    return c;
}

} // namespace

void ImageMemoryCache::setLimits(int maxEntries, qint64 maxBytes)
{
    Cache &c = cache();
    c.maxEntries = std::max(0, maxEntries);
    c.maxBytes = std::max<qint64>(0, maxBytes);
    QPixmapCache::setCacheLimit(int(std::min<qint64>(c.maxBytes / 1024, INT_MAX)));
    c.trim();
}

int ImageMemoryCache::maxEntries()
{
    return cache().maxEntries;
}

qint64 ImageMemoryCache::maxBytes()
{
    return cache().maxBytes;
}

qint64 ImageMemoryCache::costOf(const QPixmap &pixmap)
{
    return qint64(pixmap.width()) * pixmap.height() * std::max(1, pixmap.depth()) / 8;
}

bool ImageMemoryCache::find(const QString &key, QPixmap *out)
{
    Cache &c = cache();
    const auto it = c.index.find(key);
    if (it == c.index.end())
        return false;
    c.entries.splice(c.entries.begin(), c.entries, *it);
    if (out)
        *out = (*it)->pixmap;
    return true;
}

void ImageMemoryCache::insert(const QString &key, const QPixmap &pixmap)
{
    Cache &c = cache();
    remove(key);
    const qint64 cost = costOf(pixmap);
    if (pixmap.isNull() || cost > c.maxBytes || c.maxEntries == 0)
        return;
    c.entries.push_front(CachedImage {key, pixmap, cost});
    c.index.insert(key, c.entries.begin());
    c.bytes += cost;
    c.trim();
}

void ImageMemoryCache::remove(const QString &key)
{
    Cache &c = cache();
    const auto it = c.index.find(key);
    if (it != c.index.end())
        c.drop(*it);
}

int ImageMemoryCache::count()
{
    return int(cache().entries.size());
}

qint64 ImageMemoryCache::bytes()
{
    return cache().bytes;
}

void ImageMemoryCache::clear()
{
    Cache &c = cache();
    c.entries.clear();
    c.index.clear();
    c.bytes = 0;
}

} // namespace morvex
