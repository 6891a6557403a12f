#pragma once

#include "alerts/AlertWindow.h"
#include "alerts/Quiz.h"
#include "base/Clock.h"

#include <QUrl>

#include <functional>

namespace quenrow {

// Builds the real alert windows: an OverlayWindow with its OverlayView per screen.
class OverlayWindowFactory : public AlertWindowFactory
{
public:
    struct Options
    {
        Clock &clock = Clock::system();
        std::function<bool()> showAttendees;
        std::function<bool()> reduceMotion;
        // The Join of a sibling row: opens the link and leaves the alert up;
        // returns whether a browser or handler was started.
        std::function<bool(const QUrl &)> openSiblingLink;
        // Read at every press of Snooze or Dismiss.
        std::function<bool()> requireQuiz;
        // Copy link; the desktop's clipboard when not set.
        std::function<void(const QString &)> copyText;
        // A new quiz question; a random one when not set.
        std::function<Quiz()> drawQuiz;
    };

    explicit OverlayWindowFactory(Options options);

    std::unique_ptr<AlertWindow> createWindow(const ScreenInfo &screen, const AlertEvent &event,
                                              AlertStyle style,
                                              AlertWindowActions actions) override;

private:
    Options m_options;
};

} // namespace quenrow
