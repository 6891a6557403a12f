/*
 * Steers Qt to X11 in Wayland sessions through QT_QPA_PLATFORM and tests the X display by opening
 * a real connection. preferX11OnWayland() has to run before the application object is created, and
 * before probe(), which reads the same variable.
 */
#include "platform/display/ui/DisplayPlatform.h"

#include <xcb/xcb.h>

namespace quenrow {

struct DisplayPlatform::Probe::Connection
{
    // xcb_connect() returns an object even when it fails, and that one must be released through
    // xcb_disconnect() too.
    xcb_connection_t *connection = nullptr;
    ~Connection() { xcb_disconnect(connection); }
};

// Defined here because destroying the unique_ptr needs the complete Connection type, which the
// header only declares.
DisplayPlatform::Probe::Probe() = default;
DisplayPlatform::Probe::Probe(Probe &&) noexcept = default;
DisplayPlatform::Probe &DisplayPlatform::Probe::operator=(Probe &&) noexcept = default;
DisplayPlatform::Probe::~Probe() = default;

void DisplayPlatform::preferX11OnWayland()
{
    // A variable that is set but empty also counts as the user's choice.
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return;
    const bool wayland = qEnvironmentVariableIsSet("WAYLAND_DISPLAY")
        || qEnvironmentVariable("XDG_SESSION_TYPE") == u"wayland";
    if (wayland)
        qputenv("QT_QPA_PLATFORM", "xcb");
}

DisplayPlatform::Probe DisplayPlatform::probe()
{
    Probe result;
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    // Other platforms (offscreen, wayland chosen by the user) report for themselves.
    if (!platform.isEmpty() && !platform.startsWith(u"xcb"))
        return result;
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) {
        result.unavailableReason = QStringLiteral(
            "no display found (DISPLAY is not set); start Quenrow in a desktop session");
        return result;
    }
    result.m_connection = std::make_unique<Probe::Connection>();
    result.m_connection->connection = xcb_connect(display.constData(), nullptr);
    if (xcb_connection_has_error(result.m_connection->connection) != 0)
        result.unavailableReason = QStringLiteral("cannot connect to the display \"%1\"")
                                       .arg(QString::fromLocal8Bit(display));
    return result;
}

} // namespace quenrow
