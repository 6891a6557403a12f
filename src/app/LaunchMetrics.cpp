/*
 * Computes the launch time from a monotonic clock, so changes to the system time don't distort it.
 */
#include "app/LaunchMetrics.h"

#include <chrono>
#include <cmath>

namespace quenrow {

double LaunchMetrics::now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

qint64 LaunchMetrics::elapsedMilliseconds()
{
    // Truncates toward zero: 0.1239 s gives 123, not 124.
    return qint64(std::trunc((now() - startTime) * 1000.0));
}

QString LaunchMetrics::coldLaunchLine(qint64 milliseconds)
{
    return QStringLiteral("Quenrow cold launch: ") + QString::number(milliseconds)
        + QStringLiteral("ms (target <100ms, ceiling 200ms)");
}

} // namespace quenrow
