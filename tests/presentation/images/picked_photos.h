#pragma once

// Photos a test picks to send together: each file names its place in the pick, and each
// picture differs from the others so that the server and the caches keep them apart.

#include "presentation/chat/attach/ulvo_attach.h"
#include "temp_dir.h"

#include <QImage>
#include <QRegularExpression>
#include <QSize>
#include <QString>

#include <optional>

namespace morvex::test {

// A patterned PNG "pick<n>.png" of the given size in dir; none when it cannot be saved.
inline std::optional<FileHandle> savePickedPhoto(const TempDir &dir, int n, QSize size)
{
    QImage photo(size, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y,
                           qRgb((x * 7 + n * 40) % 256, (y * 13 + x) % 256, (x * y + n) % 256));
    const QString path = dir.filePath(QStringLiteral("pick%1.png").arg(n));
    if (!photo.save(path))
        return std::nullopt;
    return FileHandle {path, QStringLiteral("image/png"), std::nullopt};
}

// The place in the pick that a URL or file path names; -1 for none.
inline int pickOf(const QString &url)
{
    static const QRegularExpression pattern(QStringLiteral("pick(\\d+)\\.png$"));
    const QRegularExpressionMatch m = pattern.match(url);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

} // namespace morvex::test
