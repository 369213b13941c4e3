#pragma once

// The two highlights of a message row: the edit flash and the search spotlight.

#include "presentation/theme/ulvo_colors.h"

#include <QColor>

namespace morvex {

// The edit flash: rises over the first quarter of its 420 ms and fades over the rest.
struct UlvoEditFlash {
    static constexpr int durationMs = 420;
    // t: the eased time 0..1.
    static qreal intensity(qreal t);
    // Eased time after elapsedMs of the run.
    static qreal timeAt(qreal elapsedMs);
    static QColor fill(const UlvoColors &c, qreal intensity);
};

// The search spotlight: holds for 72 % of its 2 s and fades over the rest.
struct UlvoSearchSpotlight {
    static constexpr int durationMs = 2000;
    static qreal intensity(qreal t);
    static qreal timeAt(qreal elapsedMs);
    static QColor fill(const UlvoColors &c, qreal intensity);
};

} // namespace morvex
