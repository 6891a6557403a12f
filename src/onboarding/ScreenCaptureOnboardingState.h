#pragma once

#include <QtGlobal>

namespace quenrow {

// What the recording page knows of the system-audio permission. A grant reported
// by a request while the check still said no takes effect only in a new process.
enum class ScreenCaptureOnboardingState { needsAccess, grantedNeedsRestart, granted };

class ScreenCaptureOnboardingStates
{
public:
    static bool hasAccess(ScreenCaptureOnboardingState state)
    {
        return state != ScreenCaptureOnboardingState::needsAccess;
    }
    static bool needsRestart(ScreenCaptureOnboardingState state)
    {
        return state == ScreenCaptureOnboardingState::grantedNeedsRestart;
    }

    static ScreenCaptureOnboardingState initial(bool preflightGranted)
    {
        return preflightGranted ? ScreenCaptureOnboardingState::granted
                                : ScreenCaptureOnboardingState::needsAccess;
    }
    // Asked only once the check reported no access, so only the request's answer counts.
    static ScreenCaptureOnboardingState afterRequest(bool preflightGranted, bool requestGranted)
    {
        Q_UNUSED(preflightGranted)
        return requestGranted ? ScreenCaptureOnboardingState::grantedNeedsRestart
                              : ScreenCaptureOnboardingState::needsAccess;
    }

    ScreenCaptureOnboardingStates() = delete;
};

} // namespace quenrow
