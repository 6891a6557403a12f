#pragma once

#include <QString>

namespace quenrow {

class ShortcutRegistry;

// Gives the registry the backend that can serve this session: the desktop portal
// on Wayland when one offers global shortcuts, X11 key grabs when Qt runs on X11
// (XWayland included, where the compositor may pass keys on), else none, with a log
// line saying that global shortcuts are unavailable.
class ShortcutBackendSelector
{
public:
    enum class Choice { portal, x11, none };

    // `platformName` is Qt's ("xcb", "wayland", "offscreen").
    static Choice firstChoice(const QString &platformName, bool waylandSession);
    static Choice fallbackAfterPortal(const QString &platformName);

    static void install(ShortcutRegistry &registry);
};

} // namespace quenrow
