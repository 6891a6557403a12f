/*
 * Joins the clock's whole seconds and nanoseconds into one double.
 */
#include "base/MonotonicTime.h"

#include <time.h>

namespace quenrow {

double monotonicSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

} // namespace quenrow
