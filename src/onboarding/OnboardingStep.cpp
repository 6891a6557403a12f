/*
 * Holds the order of the onboarding pages and decides where a launch enters it. Stepping back
 * relies on the enum values being consecutive.
 */
#include "onboarding/OnboardingStep.h"

namespace quenrow {

QList<OnboardingStep> OnboardingSteps::allCases()
{
    return {OnboardingStep::welcome, OnboardingStep::calendars, OnboardingStep::recording,
            OnboardingStep::customize, OnboardingStep::fyi};
}

std::optional<OnboardingStep> OnboardingSteps::fromRawValue(int raw)
{
    if (raw < rawValue(OnboardingStep::welcome) || raw > rawValue(OnboardingStep::fyi))
        return std::nullopt;
    return OnboardingStep(raw);
}

OnboardingStep OnboardingSteps::previous(OnboardingStep step)
{
    // For welcome, 0 - 1 = -1 is out of range, so the fallback applies; fyi (4) gives customize
    // (3).
    return fromRawValue(rawValue(step) - 1).value_or(OnboardingStep::welcome);
}

std::optional<OnboardingStep> OnboardingSteps::launchStep(bool didCompleteOnboarding,
                                                          bool didAskRecordingPermissions)
{
    // Tested first, so an unfinished onboarding restarts at welcome even if the permissions were
    // already asked.
    if (!didCompleteOnboarding)
        return OnboardingStep::welcome;
    if (!didAskRecordingPermissions)
        return OnboardingStep::recording;
    return std::nullopt;
}

} // namespace quenrow
