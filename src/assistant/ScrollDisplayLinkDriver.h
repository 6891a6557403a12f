#pragma once

#include "base/Clock.h"

#include <functional>
#include <memory>

namespace quenrow {

// Frames for the answer's scroll animation: a repeating timer at the screen's
// refresh rate, 60 per second when that is unknown. It exists only while a
// motion runs; destroying it stops the frames.
class ScrollDisplayLinkDriver
{
public:
    ScrollDisplayLinkDriver(Clock &clock, double refreshRate, std::function<void()> tick);
    virtual ~ScrollDisplayLinkDriver() = default;

    static std::chrono::milliseconds frameInterval(double refreshRate);

protected:
    // For drivers whose frames a test delivers by hand.
    ScrollDisplayLinkDriver() = default;

private:
    std::unique_ptr<Timer> m_timer;
};

} // namespace quenrow
