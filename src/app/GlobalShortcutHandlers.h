#pragma once

#include "assistant/ResponseAssistantScrollDirection.h"

#include <QObject>

#include <functional>

namespace quenrow {

class ShortcutRegistry;

// What the thirteen global shortcuts do. The services they act on are created on
// first use (the alert presenter, the settings window, the response-assistant
// controller), so the delegate plugs each action in as a slot that reaches its
// service through the delegate's getter: the first press creates the service. A
// shortcut whose slot is still empty logs that it has nothing to act on.
class GlobalShortcutHandlers : public QObject
{
    Q_OBJECT

public:
    explicit GlobalShortcutHandlers(QObject *parent = nullptr);

    // Alert presenter: show the test alert; close the alert (sound, auto-close
    // timer and windows), arming no snooze. Both alert-closing shortcuts use it.
    std::function<void()> presentTestAlert;
    std::function<void()> dismissAlert;
    // Settings window: open it and bring it to the front.
    std::function<void()> showSettings;
    // Response-assistant controller.
    std::function<void(int actionSlot)> triggerResponseAssistant;
    std::function<void()> toggleSteering;
    std::function<void()> showPreviousGeneration;
    std::function<void()> showNextGeneration;
    std::function<void()> scrollResponseUp;
    std::function<void()> scrollResponseDown;
    std::function<void(ResponseAssistantScrollDirection)> endResponseScroll;
    std::function<void()> dismissResponseAssistant;

    // Registers the key-down and key-up handlers on `registry`, for as long as this
    // object lives. The shortcuts must have been declared (Shortcuts::declare).
    void registerOn(ShortcutRegistry &registry);
};

} // namespace quenrow
