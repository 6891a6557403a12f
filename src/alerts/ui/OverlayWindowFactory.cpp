#include "alerts/ui/OverlayWindowFactory.h"

#include "alerts/ui/OverlayView.h"
#include "alerts/ui/OverlayWindow.h"
#include "platform/clipboard/ui/Clipboard.h"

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
        if (!m_window)
            return;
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
    const bool reduceMotion = m_options.reduceMotion && m_options.reduceMotion();

    // Each window's view has its own actions, so a question asked on one screen
    // stays there; all of them close the alert through the same presenter.
    AlertActions::Hooks hooks;
    hooks.openLink = m_options.openSiblingLink;
    hooks.onJoin = [onJoin = actions.onJoin] { return onJoin && onJoin(); };
    hooks.onSnooze = [onSnooze = actions.onSnooze](int minutes) {
        if (onSnooze)
            onSnooze(minutes);
    };
    hooks.onDismiss = [onDismiss = actions.onDismiss] {
        if (onDismiss)
            onDismiss();
    };
    hooks.copyText = m_options.copyText ? m_options.copyText : &Clipboard::writeText;
    hooks.requireQuiz = m_options.requireQuiz;
    hooks.drawQuiz = m_options.drawQuiz;

    auto *view = new OverlayView(
        event, style, {m_options.clock, m_options.showAttendees, reduceMotion, std::move(hooks)});
    window->setContentView(view);
    return std::make_unique<OverlayWindowHandle>(window);
}

} // namespace quenrow
