#include "assistant/ScrollDisplayLinkDriver.h"

#include <algorithm>
#include <cmath>

namespace quenrow {

ScrollDisplayLinkDriver::ScrollDisplayLinkDriver(Clock &clock, double refreshRate,
                                                 std::function<void()> tick)
    : m_timer(clock.createTimer())
{
    m_timer->setCallback(std::move(tick));
    m_timer->setRepeating(true);
    // No lowest rate to ask for, unlike a display link: a timer fires at the
    // rate it is given, and a busy main thread delays it whatever we ask.
    m_timer->start(frameInterval(refreshRate));
}

std::chrono::milliseconds ScrollDisplayLinkDriver::frameInterval(double refreshRate)
{
    const double rate = std::isfinite(refreshRate) && refreshRate > 0 ? refreshRate : 60.0;
    return std::chrono::milliseconds(std::max<long>(1, std::lround(1000.0 / rate)));
}

} // namespace quenrow
