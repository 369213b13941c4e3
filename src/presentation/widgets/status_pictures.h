#pragma once

// The status pictures ("assets/statuses/standard/..." and "assets/statuses/xstatuses/..."), drawn
// by the build at 16 and 32 px and kept in the program's resources.

#include <QPixmap>
#include <QString>

namespace morvex {

// The picture of an asset path at a logical size for a device pixel ratio (the 32 px drawing
// where the 16 px one would be scaled up); a null pixmap for a path without a picture. The
// pixel-look pictures scale with Qt::FastTransformation.
QPixmap statusPicture(const QString &assetPath, int logicalSize = 16, qreal devicePixelRatio = 1,
                      Qt::TransformationMode mode = Qt::SmoothTransformation);
bool hasStatusPicture(const QString &assetPath);

} // namespace morvex
