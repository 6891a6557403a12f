#pragma once

#include <QEasingCurve>

#include <chrono>

namespace quenrow {

// Timing of the alert's own animations; none of them run when the desktop asks
// for reduced motion.
class AlertMotion
{
public:
    // Closing: every window's opacity to 0 on an ease-out curve.
    static constexpr std::chrono::milliseconds fadeDuration {180};
    static QEasingCurve fadeCurve();

    // Appearing: the view grows from 94 % and fades in on a lightly damped
    // spring (response 0.32 s, damping fraction 0.78), which has settled well
    // within the duration.
    static constexpr double appearStartScale = 0.94;
    static constexpr std::chrono::milliseconds appearDuration {600};
    static constexpr double springResponseSeconds = 0.32;
    static constexpr double springDampingFraction = 0.78;
    static QEasingCurve appearCurve();
    // The spring's position at `progress` (0 to 1) of appearDuration: 0 at the
    // start, 1 at the end, overshooting 1 a little on the way.
    static double springValue(double progress);

    AlertMotion() = delete;
};

} // namespace quenrow
