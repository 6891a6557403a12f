/*
 * Builds the alert's easing curves: a Bézier segment for the fade, and a damped spring in closed
 * form that appearCurve wraps as a custom easing function.
 */
#include "platform/windows/AlertMotion.h"

#include <QPointF>

#include <cmath>
#include <numbers>

namespace quenrow {

QEasingCurve AlertMotion::fadeCurve()
{
    // The standard ease-out timing function, cubic Bézier (0, 0) (0.58, 1).
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

double AlertMotion::springValue(double progress)
{
    if (progress <= 0)
        return 0;
    // The formula only approaches 1; its envelope is down to about 0.0001 here, so the jump cannot
    // be seen.
    if (progress >= 1)
        return 1;
    const double t = progress * std::chrono::duration<double>(appearDuration).count();
    const double omega = 2 * std::numbers::pi / springResponseSeconds;
    const double zeta = springDampingFraction;
    // The damping fraction must stay below 1: at 1 this is 0 and the division below fails.
    const double damped = omega * std::sqrt(1 - zeta * zeta);
    const double envelope = std::exp(-zeta * omega * t);
    return 1 - envelope * (std::cos(damped * t) + zeta * omega / damped * std::sin(damped * t));
}

QEasingCurve AlertMotion::appearCurve()
{
    QEasingCurve curve;
    curve.setCustomType([](qreal progress) -> qreal { return springValue(progress); });
    return curve;
}

} // namespace quenrow
