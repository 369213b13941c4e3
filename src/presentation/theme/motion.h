#pragma once

#include <QEasingCurve>

#include <optional>

namespace morvex {

// The easing curves of the client's motion, and the one reduced-motion switch every animation
// consults. Qt has no platform query for reduced motion, so it is a setting plus the
// environment variable MORVEX_REDUCED_MOTION ("1", "true", "yes" or "on").
class Motion {
public:
    static QEasingCurve ease(); // cubic (0.25, 0.1) (0.25, 1)
    static QEasingCurve easeOut(); // cubic (0, 0) (0.58, 1)
    static QEasingCurve easeInOut(); // cubic (0.42, 0) (0.58, 1)
    static QEasingCurve standard(); // cubic (0.2, 0) (0, 1)
    static QEasingCurve easeOutCubic();
    static QEasingCurve linear();

    static bool reduced();
    // The user's setting; the environment variable wins when it asks for reduced motion.
    static void setReducedSetting(bool reduced);
    static bool reducedSetting();
    // Duration to use for an animation of ms milliseconds: 0 when motion is reduced.
    static int duration(int ms) { return reduced() ? 0 : ms; }

private:
    static QEasingCurve cubic(qreal x1, qreal y1, qreal x2, qreal y2);
};

} // namespace morvex
