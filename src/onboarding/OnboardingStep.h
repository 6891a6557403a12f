#pragma once

#include <QList>

#include <optional>

namespace quenrow {

// The pages of the first-run window, in the order of the flow and of its step dots.
enum class OnboardingStep { welcome = 0, calendars = 1, recording = 2, customize = 3, fyi = 4 };

class OnboardingSteps
{
public:
    static QList<OnboardingStep> allCases();
    static int rawValue(OnboardingStep step) { return int(step); }
    // None outside 0...4.
    static std::optional<OnboardingStep> fromRawValue(int raw);
    // The step before `step`; welcome stays welcome.
    static OnboardingStep previous(OnboardingStep step);

    // Which page a launch opens, if any: none once onboarding was finished and the
    // recording permissions were asked; the recording page alone for a user who
    // finished onboarding before recording existed; otherwise the whole flow.
    static std::optional<OnboardingStep> launchStep(bool didCompleteOnboarding,
                                                    bool didAskRecordingPermissions);

    OnboardingSteps() = delete;
};

} // namespace quenrow
