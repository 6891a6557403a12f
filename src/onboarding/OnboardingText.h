#pragma once

#include "onboarding/OnboardingStep.h"

#include <QString>

namespace quenrow {

// The texts the onboarding window shows that depend on its state.
class OnboardingText
{
public:
    // "Welcome to Quenrow" for a first run, the what's-new title otherwise.
    static QString windowTitle(OnboardingStep initialStep);
    // The heading of each page.
    static QString pageTitle(OnboardingStep step);
    // The footer's primary button on `step`.
    static QString primaryButtonTitle(OnboardingStep step, OnboardingStep initialStep,
                                      bool accessGranted);

    static QString microphoneButtonTitle(bool granted);
    static QString systemAudioButtonTitle(bool hasAccess);

    OnboardingText() = delete;
};

} // namespace quenrow
