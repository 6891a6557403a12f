#pragma once

#include "onboarding/OnboardingStep.h"
#include "onboarding/ScreenCaptureOnboardingState.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>

class QPushButton;
class QStackedWidget;

namespace quenrow {

class AudioEngine;
class CalendarsStep;
class CapturePermissions;
class CustomizeStep;
class EventStore;
class FYIStep;
class RecordingPermissionsStep;
class StepDots;
class UserPreferences;
class WelcomeStep;

// The onboarding window's content: the page of the current step, and a footer
// with the step dots, Back and the step's primary button. Return and Enter press
// the primary button, Escape presses Back where it shows. The state lasts for one
// onboarding run; the pages keep no copy of a preference.
class OnboardingView : public QWidget
{
    Q_OBJECT

public:
    struct Services
    {
        EventStore &eventStore;
        // For the things-to-know page's sound preview.
        AudioEngine &audio;
        UserPreferences &preferences;
        CapturePermissions &permissions;
        // Starts a new instance and quits this one.
        std::function<void()> restart;
    };

    OnboardingView(const Services &services, OnboardingStep initialStep,
                   std::function<void()> onComplete, QWidget *parent = nullptr);

    OnboardingStep initialStep() const { return m_initialStep; }
    OnboardingStep step() const { return m_step; }
    bool accessGranted() const { return m_accessGranted; }
    bool requestingAccess() const { return m_requestingAccess; }
    // The last access request found no readable calendar.
    bool accessRefused() const { return m_accessRefused; }
    bool micGranted() const { return m_micGranted; }
    bool requestingMic() const { return m_requestingMic; }
    ScreenCaptureOnboardingState screenCaptureState() const { return m_screenCaptureState; }

    QStackedWidget *pages() const { return m_pages; }
    StepDots *stepDots() const { return m_dots; }
    QPushButton *backButton() const { return m_back; }
    QPushButton *primaryButton() const { return m_primary; }
    WelcomeStep *welcomePage() const { return m_welcomePage; }
    CalendarsStep *calendarsPage() const { return m_calendarsPage; }
    RecordingPermissionsStep *recordingPage() const { return m_recordingPage; }
    CustomizeStep *customizePage() const { return m_customizePage; }
    FYIStep *fyiPage() const { return m_fyiPage; }

    // The permission actions: calendar access on the welcome page, the microphone,
    // system audio and the restart on the recording page.
    void handleWelcome();
    void grantMic();
    void grantScreen();
    void restartApp();

Q_SIGNALS:
    // After every change of the view state, once the controls show it.
    void stateChanged();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildPage(OnboardingStep step);
    void pressPrimary();
    void back();
    void finish();
    void setStep(OnboardingStep step);
    void render();
    QCoro::Task<> requestCalendarAccess();
    QCoro::Task<> requestMicrophone();
    QCoro::Task<> requestScreenCapture();

    Services m_services;
    const OnboardingStep m_initialStep;
    std::function<void()> m_onComplete;

    OnboardingStep m_step;
    bool m_accessGranted = false;
    bool m_requestingAccess = false;
    bool m_accessRefused = false;
    bool m_micGranted = false;
    ScreenCaptureOnboardingState m_screenCaptureState = ScreenCaptureOnboardingState::needsAccess;
    bool m_requestingMic = false;
    bool m_shownOnce = false;
    bool m_finished = false;

    QStackedWidget *m_pages = nullptr;
    WelcomeStep *m_welcomePage = nullptr;
    CalendarsStep *m_calendarsPage = nullptr;
    RecordingPermissionsStep *m_recordingPage = nullptr;
    CustomizeStep *m_customizePage = nullptr;
    FYIStep *m_fyiPage = nullptr;
    StepDots *m_dots = nullptr;
    QPushButton *m_back = nullptr;
    QPushButton *m_primary = nullptr;
};

} // namespace quenrow
