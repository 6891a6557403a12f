/*
 * Builds an alert window for a screen and ties it to the callbacks of its caller. An OverlayView
 * goes into an OverlayWindow, its dismiss, snooze and join signals are forwarded to the given
 * actions, and the caller receives a handle whose destruction takes the window away. Actions left
 * empty are skipped.
 */
#include "overlay/ui/OverlayWindowFactory.h"

#include "overlay/ui/OverlayView.h"
#include "overlay/ui/OverlayWindow.h"

#include <QPointer>

namespace quenrow {

namespace {

// The presenter's handle on one OverlayWindow. The window may be in the middle
// of delivering an event when the presenter lets go of it, so it is deleted
// from the event loop.
class OverlayWindowHandle : public AlertWindow
{
public:
    explicit OverlayWindowHandle(OverlayWindow *window)
        : m_window(window)
    { }

    ~OverlayWindowHandle() override
    {
        // Cut first, so that a fade still running cannot call back into a presenter that has let
        // go. The window is then hidden at once, as its deletion waits for the event loop.
        QObject::disconnect(m_fadeDone);
        if (m_window) {
            m_window->orderOut();
            m_window->deleteLater();
        }
    }

    void show(bool makeKey) override
    {
        if (m_window)
            m_window->orderFront(makeKey);
    }

    void fadeOut(std::chrono::milliseconds duration, std::function<void()> done) override
    {
        // With the window gone, done is never called.
        if (!m_window)
            return;
        // Drops the callback of an earlier fade; otherwise both would run when this one ends.
        QObject::disconnect(m_fadeDone);
        m_fadeDone = QObject::connect(m_window, &OverlayWindow::fadedOut, m_window,
                                      [done = std::move(done)] { done(); });
        m_window->fadeOut(duration);
    }

    void orderOut() override
    {
        if (m_window)
            m_window->orderOut();
    }

private:
    // Turns null if the window is destroyed elsewhere, which is why each method tests it before
    // use.
    QPointer<OverlayWindow> m_window;
    QMetaObject::Connection m_fadeDone;
};

} // namespace

OverlayWindowFactory::OverlayWindowFactory(Options options)
    : m_options(std::move(options))
{ }

std::unique_ptr<AlertWindow> OverlayWindowFactory::createWindow(const ScreenInfo &screen,
                                                                const AlertEvent &event,
                                                                AlertStyle style,
                                                                AlertWindowActions actions)
{
    auto *window = new OverlayWindow(screen);
    // Read once per window, whereas showAttendees is handed on as a function and asked again at
    // each refresh.
    const bool reduceMotion = m_options.reduceMotion && m_options.reduceMotion();
    auto *view =
        new OverlayView(event, style, {m_options.clock, m_options.showAttendees, reduceMotion});
    window->setContentView(view);

    // The lambda holds its own copy of the actions, and using the view as context ends the
    // connection when the view is destroyed.
    QObject::connect(view, &OverlayView::dismissRequested, view, [actions] {
        if (actions.onDismiss)
            actions.onDismiss();
    });
    QObject::connect(view, &OverlayView::snoozeRequested, view, [actions](int minutes) {
        if (actions.onSnooze)
            actions.onSnooze(minutes);
    });
    QObject::connect(view, &OverlayView::joinRequested, view, [actions] {
        if (actions.onJoin)
            actions.onJoin();
    });
    QObject::connect(view, &OverlayView::siblingJoinRequested, view,
                     [open = m_options.openSiblingLink](const QUrl &url) {
                         if (open)
                             open(url);
                     });
    return std::make_unique<OverlayWindowHandle>(window);
}

} // namespace quenrow
