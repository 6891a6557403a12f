#include "platform/display/ui/DisplayPlatform.h"

#include <xcb/xcb.h>

namespace quenrow {

void DisplayPlatform::preferX11OnWayland()
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return;
    const bool wayland = qEnvironmentVariableIsSet("WAYLAND_DISPLAY")
        || qEnvironmentVariable("XDG_SESSION_TYPE") == u"wayland";
    if (wayland)
        qputenv("QT_QPA_PLATFORM", "xcb");
}

QString DisplayPlatform::unavailableReason()
{
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    // Other platforms (offscreen, wayland chosen by the user) report for themselves.
    if (!platform.isEmpty() && !platform.startsWith(u"xcb"))
        return {};
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return QStringLiteral("no display found (DISPLAY is not set); start Quenrow in a "
                              "desktop session");
    xcb_connection_t *connection = xcb_connect(display.constData(), nullptr);
    const bool failed = xcb_connection_has_error(connection) != 0;
    xcb_disconnect(connection);
    if (failed)
        return QStringLiteral("cannot connect to the display \"%1\"")
            .arg(QString::fromLocal8Bit(display));
    return {};
}

} // namespace quenrow
