#pragma once

#include "base/Clock.h"
#include "overlay/AlertWindow.h"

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
        // The Join of a sibling row: opens the link and leaves the alert up.
        std::function<void(const QUrl &)> openSiblingLink;
    };

    explicit OverlayWindowFactory(Options options);

    std::unique_ptr<AlertWindow> createWindow(const ScreenInfo &screen, const AlertEvent &event,
                                              AlertStyle style,
                                              AlertWindowActions actions) override;

private:
    Options m_options;
};

} // namespace quenrow
