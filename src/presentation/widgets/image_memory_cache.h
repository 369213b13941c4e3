#pragma once

// The decoded pictures the views keep in memory for the whole process, under two limits set at
// start-up: a number of pictures and a number of bytes. The least recently used go first.
// UI thread only.

#include <QPixmap>
#include <QString>

namespace morvex {

class ImageMemoryCache {
public:
    // Until start-up sets the program's own limits.
    static constexpr int kDefaultMaxEntries = 1000;
    static constexpr qint64 kDefaultMaxBytes = 104'857'600;

    // Also limits Qt's own pixmap cache to the same number of bytes.
    static void setLimits(int maxEntries, qint64 maxBytes);
    static int maxEntries();
    static qint64 maxBytes();

    static bool find(const QString &key, QPixmap *out);
    // A picture larger than the byte limit is not kept.
    static void insert(const QString &key, const QPixmap &pixmap);
    static void remove(const QString &key);
    static int count();
    static qint64 bytes();
    static void clear();

    // What a picture counts for against the byte limit.
    static qint64 costOf(const QPixmap &pixmap);
};

} // namespace morvex
