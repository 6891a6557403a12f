#pragma once

#include "onboarding/OnboardingStep.h"

#include <QList>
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

    // A line of a page: a symbol, a title and, on the things-to-know page, a detail.
    struct Row
    {
        QString icon;
        QString title;
        QString detail;
        bool operator==(const Row &) const = default;
    };

    static QString welcomeSubtitle();
    static QList<Row> welcomeBullets();
    // Under the welcome page's bullets once calendar access was refused.
    static QString noCalendarFound();
    static QString addCalendarSource();

    static QString calendarsSubtitle();
    static QString calendarsHint();

    static QString customizeSubtitle();
    static QString leadTimeCaption();

    static QString fyiSubtitle();
    static QList<Row> fyiRows();
    static QString fyiFooter();

    OnboardingText() = delete;
};

} // namespace quenrow
