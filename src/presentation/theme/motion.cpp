/*
 * Builds easing curves from Bezier control points and combines a stored setting with an
 * environment variable to decide whether motion is reduced.
 */
#include "presentation/theme/motion.h"

#include <QByteArray>
#include <QPointF>
#include <QtGlobal>

#include <atomic>

namespace morvex {

namespace {

// Atomic, so the setting can be read on one thread while another stores it.
std::atomic<bool> g_reducedSetting {false};

bool envAsksReduced()
{
    const QByteArray v = qgetenv("MORVEX_REDUCED_MOTION").trimmed().toLower();
    return v == "1" || v == "true" || v == "yes" || v == "on";
}

} // namespace

QEasingCurve Motion::cubic(qreal x1, qreal y1, qreal x2, qreal y2)
{
    QEasingCurve c(QEasingCurve::BezierSpline);
    // The segment starts at the implicit (0, 0) and must end at (1, 1) for the spline to be a
    // complete easing curve.
    c.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return c;
}

QEasingCurve Motion::ease()
{
    return cubic(0.25, 0.1, 0.25, 1.0);
}

QEasingCurve Motion::easeOut()
{
    return cubic(0.0, 0.0, 0.58, 1.0);
}

QEasingCurve Motion::easeInOut()
{
    return cubic(0.42, 0.0, 0.58, 1.0);
}

QEasingCurve Motion::standard()
{
    return cubic(0.2, 0.0, 0.0, 1.0);
}

QEasingCurve Motion::easeOutCubic()
{
    return QEasingCurve(QEasingCurve::OutCubic);
}

QEasingCurve Motion::linear()
{
    return QEasingCurve(QEasingCurve::Linear);
}

bool Motion::reduced()
{
    // The environment is read again on each call where the setting is off.
    return g_reducedSetting.load() || envAsksReduced();
}

void Motion::setReducedSetting(bool reduced)
{
    g_reducedSetting.store(reduced);
}

bool Motion::reducedSetting()
{
    return g_reducedSetting.load();
}

} // namespace morvex
