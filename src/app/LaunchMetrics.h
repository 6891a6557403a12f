#pragma once

#include <QString>

namespace quenrow {

// The instant the process entered main, for the cold-launch figure.
class LaunchMetrics
{
public:
    // Seconds on the monotonic clock; written once, first thing in main.
    static inline double startTime = 0;

    static double now();
    static void markStart() { startTime = now(); }
    // Whole milliseconds since startTime, truncated.
    static qint64 elapsedMilliseconds();
    static QString coldLaunchLine(qint64 milliseconds);
};

} // namespace quenrow
