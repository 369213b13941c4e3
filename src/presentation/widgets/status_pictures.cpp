#include "presentation/widgets/status_pictures.h"

#include "presentation/widgets/image_memory_cache.h"

#include <QFile>
#include <QHash>

#include <cmath>

namespace morvex {

namespace {

QString pictureResourcePath(const QString &assetPath, bool large)
{
    QString path = QStringLiteral(":/") + assetPath;
    if (large && path.endsWith(QLatin1String(".png")))
        path.insert(path.size() - 4, QStringLiteral("@2x"));
    return path;
}

} // namespace

bool hasStatusPicture(const QString &assetPath)
{
    return !assetPath.isEmpty() && QFile::exists(pictureResourcePath(assetPath, false));
}

QPixmap statusPicture(const QString &assetPath, int logicalSize, qreal devicePixelRatio,
                      Qt::TransformationMode mode)
{
    if (assetPath.isEmpty() || assetPath.contains(QLatin1String("..")))
        return {};
    const int device = std::max(1, int(std::lround(logicalSize * devicePixelRatio)));
    const QString key = QStringLiteral("status:%1:%2:%3").arg(assetPath).arg(device).arg(int(mode));
    QPixmap pm;
    if (ImageMemoryCache::find(key, &pm))
        return pm;
    const bool large = device > 16;
    QPixmap source(pictureResourcePath(assetPath, large));
    if (source.isNull() && large)
        source = QPixmap(pictureResourcePath(assetPath, false));
    if (source.isNull())
        return {};
    pm = source.width() == device ? source
                                  : source.scaled(device, device, Qt::KeepAspectRatio, mode);
    pm.setDevicePixelRatio(devicePixelRatio);
    ImageMemoryCache::insert(key, pm);
    return pm;
}

} // namespace morvex
