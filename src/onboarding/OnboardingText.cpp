#include "onboarding/OnboardingText.h"

namespace quenrow {

QString OnboardingText::windowTitle(OnboardingStep initialStep)
{
    return initialStep == OnboardingStep::welcome ? QStringLiteral("Welcome to Quenrow")
                                                  : QStringLiteral("New in Quenrow v0.2");
}

QString OnboardingText::pageTitle(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::welcome:
        return QStringLiteral("Welcome to Quenrow");
    case OnboardingStep::calendars:
        return QStringLiteral("Pick your calendars");
    case OnboardingStep::recording:
        return QStringLiteral("On-device meeting recording");
    case OnboardingStep::customize:
        return QStringLiteral("Customize");
    case OnboardingStep::fyi:
        return QStringLiteral("A few things to know");
    }
    return {};
}

QString OnboardingText::primaryButtonTitle(OnboardingStep step, OnboardingStep initialStep,
                                           bool accessGranted)
{
    switch (step) {
    case OnboardingStep::welcome:
        return accessGranted ? QStringLiteral("Continue") : QStringLiteral("Grant Calendar Access");
    case OnboardingStep::recording:
        return initialStep == OnboardingStep::recording ? QStringLiteral("Done")
                                                        : QStringLiteral("Continue");
    case OnboardingStep::fyi:
        return QStringLiteral("Get Started");
    case OnboardingStep::calendars:
    case OnboardingStep::customize:
        break;
    }
    return QStringLiteral("Continue");
}

QString OnboardingText::microphoneButtonTitle(bool granted)
{
    return granted ? QStringLiteral("Granted") : QStringLiteral("Enable Microphone");
}

QString OnboardingText::systemAudioButtonTitle(bool hasAccess)
{
    return hasAccess ? QStringLiteral("Granted") : QStringLiteral("Enable System Audio");
}

} // namespace quenrow
