#include "presentation/chat/rows/message_highlights.h"

#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_theme.h"

#include <QEasingCurve>

#include <algorithm>
#include <cmath>

namespace morvex {

qreal UlvoEditFlash::intensity(qreal t)
{
    const qreal v = t < 0.25 ? t / 0.25 : (1 - t) / 0.75;
    return std::clamp(v, 0.0, 1.0);
}

qreal UlvoEditFlash::timeAt(qreal elapsedMs)
{
    const qreal linear = std::clamp(elapsedMs / durationMs, 0.0, 1.0);
    return Motion::easeOut().valueForProgress(linear);
}

QColor UlvoEditFlash::fill(const UlvoColors &c, qreal intensity)
{
    return withAlpha(c.accent, 0.22 * intensity);
}

qreal UlvoSearchSpotlight::intensity(qreal t)
{
    const qreal v = t < 0.72 ? 1.0 : (1 - t) / 0.28;
    return std::clamp(v, 0.0, 1.0);
}

qreal UlvoSearchSpotlight::timeAt(qreal elapsedMs)
{
    return std::clamp(elapsedMs / durationMs, 0.0, 1.0);
}

QColor UlvoSearchSpotlight::fill(const UlvoColors &c, qreal intensity)
{
    return withAlpha(c.accent, 0.32 * intensity);
}

} // namespace morvex
