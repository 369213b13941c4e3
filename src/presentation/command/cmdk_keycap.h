#pragma once

// The command palette's type and its key labels in small boxes, shared by the palette's parts and
// the contact list's opener.

#include "presentation/theme/ulvo_colors.h"
#include "presentation/theme/ulvo_type.h"

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

class QPainter;

namespace morvex::cmdk {

TextStyle paletteSans(qreal size, int weight = 400, std::optional<qreal> spacing = std::nullopt);

// A key label in a small box: its size, 16 tall when fixedHeight, and its painting.
QSizeF keycapSize(const QString &label, bool fixedHeight);
void paintKeycap(QPainter &p, const QRectF &box, const QString &label, const UlvoColors &c,
                 const QColor &border, const QColor &text);

} // namespace morvex::cmdk
