/*
 * Builds the onboarding window on demand, puts the view inside it and takes both down once the
 * view reports completion. show() wraps the caller's callback in a lambda that runs close() first,
 * so the caller already finds hasFinished() true and window() null. The window owns the view, and
 * m_view only points at it.
 */
#include "onboarding/ui/OnboardingWindowController.h"

#include "onboarding/OnboardingRelaunch.h"
#include "onboarding/OnboardingText.h"
#include "onboarding/ui/OnboardingView.h"
#include "onboarding/ui/OnboardingWindow.h"
#include "platform/audio/CapturePermissions.h"
#include "preferences/UserPreferences.h"

#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace quenrow {

OnboardingWindowController::OnboardingWindowController(EventStore &eventStore, AudioEngine &audio,
                                                       QObject *parent)
    : OnboardingWindowController(
        eventStore, audio, UserPreferences::shared(), CapturePermissions::system(),
        [] { OnboardingRelaunch::relaunch(); }, parent)
{ }

OnboardingWindowController::OnboardingWindowController(EventStore &eventStore, AudioEngine &audio,
                                                       UserPreferences &preferences,
                                                       CapturePermissions &permissions,
                                                       std::function<void()> restart,
                                                       QObject *parent)
    : QObject(parent)
    , m_eventStore(eventStore)
    , m_audio(audio)
    , m_preferences(preferences)
    , m_permissions(permissions)
    , m_restart(std::move(restart))
{ }

// Defined here, where OnboardingWindow is a complete type, because the unique_ptr member needs
// that to delete the window.
OnboardingWindowController::~OnboardingWindowController() = default;

void OnboardingWindowController::show(OnboardingStep initialStep, std::function<void()> onComplete)
{
    if (m_window || m_finished)
        return;
    // The guarded pointer turns null if the controller is destroyed first; the completion then
    // skips close() but still runs the caller's callback.
    QPointer<OnboardingWindowController> self = this;
    auto completion = [self, onComplete = std::move(onComplete)] {
        if (self)
            self->close();
        if (onComplete)
            onComplete();
    };

    m_window = std::make_unique<OnboardingWindow>(OnboardingText::windowTitle(initialStep));
    auto *layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new OnboardingView(
        OnboardingView::Services {m_eventStore, m_audio, m_preferences, m_permissions, m_restart},
        initialStep, std::move(completion), m_window.get());
    layout->addWidget(m_view);
    // Without a screen the window keeps its default place. For example, 1920 × 1040 available from
    // the origin and a 600 × 560 frame put the top-left corner at 660, 240.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame = m_window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        m_window->move(frame.topLeft());
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    m_view->primaryButton()->setFocus();
}

void OnboardingWindowController::close()
{
    // Set before the window check, so that show() refuses from here on whether or not a window
    // exists.
    m_finished = true;
    if (!m_window)
        return;
    m_window->hide();
    // The completion runs inside the view's own button handler: the window goes
    // once that has returned.
    m_window.release()->deleteLater();
    // The view dies with its window, so view() must stop handing it out now.
    m_view = nullptr;
}

} // namespace quenrow
