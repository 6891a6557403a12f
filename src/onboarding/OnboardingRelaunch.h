#pragma once

#include "onboarding/OnboardingRelaunchLaunchSpec.h"

#include <functional>

namespace quenrow {

// Restarts the application, so a permission granted to it takes effect.
class OnboardingRelaunch
{
public:
    // Starts the relauncher detached, then quits through `quit`. When it cannot
    // start, writes "Quenrow relaunch failed to start: " and the reason to the
    // console and the application keeps running. `pid`, when given, receives the
    // relauncher's.
    static bool run(const OnboardingRelaunchLaunchSpec &spec,
                    const std::function<void()> &quit = defaultQuit(), qint64 *pid = nullptr);
    // This program, once this process is gone.
    static bool relaunch();

    static std::function<void()> defaultQuit();

    OnboardingRelaunch() = delete;
};

} // namespace quenrow
