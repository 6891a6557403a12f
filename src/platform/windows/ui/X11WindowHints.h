#pragma once

class QWindow;

namespace quenrow {

// Window-manager hints that Qt has no flag for. Does nothing on other platforms.
class X11WindowHints
{
public:
    static bool isAvailable();
    // Asks the window manager to keep the window above all others, full-screen,
    // on every workspace and out of the task bar and pager (_NET_WM_STATE_ABOVE,
    // _FULLSCREEN, _STICKY, _SKIP_TASKBAR, _SKIP_PAGER and _NET_WM_DESKTOP
    // 0xFFFFFFFF). Before the window is mapped the hints are stored on it;
    // afterwards they are requested from the window manager.
    static void keepAboveOnAllWorkspaces(QWindow *window);
    // The same for a small floating panel: above, sticky, out of the task bar and pager,
    // but not full-screen.
    static void floatAboveOnAllWorkspaces(QWindow *window);
    // A compositing manager runs on the application's X screen (it owns the
    // selection _NET_WM_CM_S<n>), so translucent windows are drawn as such.
    static bool compositorRunning();

    X11WindowHints() = delete;

private:
    static void keepAbove(QWindow *window, bool fullScreen);
};

} // namespace quenrow
