#pragma once

#include "onboarding/OnboardingStep.h"

#include <QObject>

#include <functional>
#include <memory>

namespace quenrow {

class AudioEngine;
class CapturePermissions;
class EventStore;
class OnboardingView;
class OnboardingWindow;
class UserPreferences;

// Owns the onboarding window for one run of the application. The window is built
// by the first show(); the close button hides it and the controller keeps it, so
// onboarding cannot come back in this run. Finishing hides the window, lets go of
// it and only then calls the completion. Main thread only.
class OnboardingWindowController : public QObject
{
    Q_OBJECT

public:
    OnboardingWindowController(EventStore &eventStore, AudioEngine &audio,
                               QObject *parent = nullptr);
    // With the preferences, the permissions to ask and the restart to run (tests
    // give their own).
    OnboardingWindowController(EventStore &eventStore, AudioEngine &audio,
                               UserPreferences &preferences, CapturePermissions &permissions,
                               std::function<void()> restart, QObject *parent = nullptr);
    ~OnboardingWindowController() override;

    // Opens the window at `initialStep`; `onComplete` runs once, after the window
    // is gone, when the user finishes. Does nothing while the controller holds a
    // window, shown or hidden, or once onboarding finished in this run.
    void show(OnboardingStep initialStep, std::function<void()> onComplete);

    OnboardingWindow *window() const { return m_window.get(); }
    OnboardingView *view() const { return m_view; }
    bool hasFinished() const { return m_finished; }

private:
    void close();

    EventStore &m_eventStore;
    AudioEngine &m_audio;
    UserPreferences &m_preferences;
    CapturePermissions &m_permissions;
    std::function<void()> m_restart;
    std::unique_ptr<OnboardingWindow> m_window;
    OnboardingView *m_view = nullptr;
    bool m_finished = false;
};

} // namespace quenrow
