#pragma once

#include "assistant/ResponseAssistantKeyPress.h"

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quenrow {

class ResponseAssistantSteering;
class StateBox;

// The floating answer panel on screen, one per showing: above other windows on
// every workspace, shown without taking the keyboard. It shows its state box
// and keeps it until its fade-out ends. Geometry is in global logical pixels,
// y down.
//
// Main thread only.
class ResponseAssistantPanel : public QObject
{
    Q_OBJECT

public:
    // What the panel's controls call; each does nothing once its target is gone.
    struct Actions
    {
        std::function<void()> toggleSteering;
        std::function<void()> submitSteering;
        std::function<void()> dismiss;
        std::function<void()> retry;
    };

    using QObject::QObject;

    virtual QRect frame() const = 0;
    // Moves and resizes at once; not reported through movedByUser().
    virtual void setFrame(const QRect &frame) = 0;
    // The available area of the screen the panel is on; none when it is on none.
    virtual std::optional<QRect> availableArea() const = 0;

    // Maps the panel at its frame, transparent, and fades it in.
    virtual void present() = 0;
    // Fades the panel out and deletes it when the fade ends.
    virtual void dismiss() = 0;

    // While steering is open the panel may take the keyboard; closed, it never does.
    virtual void setAcceptsFocus(bool accepts) = 0;
    // The native window, for handing the focus to it and back.
    virtual quintptr nativeWindow() const = 0;

    // Offers every key press in the panel's own window to `router` before the
    // focused control sees it; a press it returns true for is consumed. An
    // empty router ends the routing.
    using KeyRouter = std::function<bool(const ResponseAssistantKeyPress &)>;
    virtual void setKeyRouter(KeyRouter router) { Q_UNUSED(router) }

Q_SIGNALS:
    // The user or the window manager moved the panel to this top-left corner.
    void movedByUser(QPoint topLeft);
    // The mouse button that dragged the panel came up.
    void dragEnded();
};

using ResponseAssistantPanelFactory = std::function<ResponseAssistantPanel *(
    std::shared_ptr<StateBox> box, ResponseAssistantSteering &steering,
    ResponseAssistantPanel::Actions actions, QSize size)>;

} // namespace quenrow
