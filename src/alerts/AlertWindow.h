#pragma once

#include "alerts/AlertEvent.h"
#include "platform/screens/ScreenList.h"
#include "preferences/AlertStyle.h"

#include <chrono>
#include <functional>
#include <memory>

namespace quenrow {

// What an alert's view asks of the presenter. Each holds the presenter weakly.
struct AlertWindowActions
{
    std::function<void()> onDismiss;
    std::function<void(int minutes)> onSnooze;
    // Opens the alert's link and closes the alert; false when the link could
    // not be opened, and the alert stays.
    std::function<bool()> onJoin;
};

// One borderless window of a showing alert, covering one screen. Destroying it
// takes it off the screen.
class AlertWindow
{
public:
    virtual ~AlertWindow() = default;

    // Brings the window to the front on its screen's full frame, the key window
    // (the one that gets the keyboard) when asked.
    virtual void show(bool makeKey) = 0;
    // Fades the window out; `done` runs once it is fully transparent.
    virtual void fadeOut(std::chrono::milliseconds duration, std::function<void()> done) = 0;
    // Takes the window off the screen at once and drops its content.
    virtual void orderOut() = 0;
};

// Builds the window, with its view in the initial state, for one screen.
class AlertWindowFactory
{
public:
    virtual ~AlertWindowFactory() = default;
    virtual std::unique_ptr<AlertWindow> createWindow(const ScreenInfo &screen,
                                                      const AlertEvent &event, AlertStyle style,
                                                      AlertWindowActions actions) = 0;
};

} // namespace quenrow
