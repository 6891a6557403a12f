/*
 * Picks a source of global shortcuts from Qt's platform name and two session variables, then hands
 * it to the registry. X11 grabs are tried at once, while the portal is started and may report
 * later that it cannot serve. That report leads to X11 grabs if Qt itself runs on xcb, and
 * otherwise just to a log line.
 */
#include "platform/shortcuts/ui/ShortcutBackendSelector.h"

#include "base/Logging.h"
#include "platform/shortcuts/PortalShortcutBackend.h"
#include "platform/shortcuts/ShortcutRegistry.h"
#include "platform/shortcuts/ui/X11ShortcutBackend.h"

#include <QGuiApplication>
#include <QPointer>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcShortcutSelector, "GlobalShortcuts")

namespace {

void logUnavailable(const QString &reason)
{
    qCWarning(lcShortcutSelector).noquote()
        << QStringLiteral("Global shortcuts are unavailable: %1").arg(reason);
}

// Checks the connection before handing the backend over. On failure the null backend also
// displaces a portal that was installed earlier.
void installX11(ShortcutRegistry &registry)
{
    auto backend = std::make_unique<X11ShortcutBackend>();
    if (!backend->isConnected()) {
        logUnavailable(QStringLiteral("cannot connect to the X display"));
        registry.setBackend(nullptr);
        return;
    }
    // Connected before the move below, which leaves `backend` empty.
    QObject::connect(backend.get(), &ShortcutBackend::unavailable, &registry, logUnavailable);
    registry.setBackend(std::move(backend));
}

} // namespace

// The session outranks the platform: "xcb" in a Wayland session (XWayland) gives portal, "xcb"
// alone gives x11, "offscreen" alone gives none.
ShortcutBackendSelector::Choice ShortcutBackendSelector::firstChoice(const QString &platformName,
                                                                     bool waylandSession)
{
    if (waylandSession || platformName == u"wayland")
        return Choice::portal;
    return platformName == u"xcb" ? Choice::x11 : Choice::none;
}

ShortcutBackendSelector::Choice
ShortcutBackendSelector::fallbackAfterPortal(const QString &platformName)
{
    return platformName == u"xcb" ? Choice::x11 : Choice::none;
}

void ShortcutBackendSelector::install(ShortcutRegistry &registry)
{
    const QString platform = QGuiApplication::platformName();
    const bool waylandSession = qEnvironmentVariableIsSet("WAYLAND_DISPLAY")
        || qEnvironmentVariable("XDG_SESSION_TYPE") == u"wayland";
    switch (firstChoice(platform, waylandSession)) {
    case Choice::x11:
        installX11(registry);
        return;
    case Choice::none:
        logUnavailable(QStringLiteral("the %1 platform has no global keyboard").arg(platform));
        return;
    case Choice::portal:
        break;
    }
    auto portal = std::make_unique<PortalShortcutBackend>();
    // Kept because `portal` is empty once moved into the registry, yet start() must still be
    // called.
    PortalShortcutBackend *started = portal.get();
    // Queued, so the handler runs from the event loop and not inside the signal of the very
    // backend that installX11 replaces. `platform` is copied because install() has returned by
    // then.
    QObject::connect(
        started, &ShortcutBackend::unavailable, &registry,
        [&registry, platform](const QString &reason) {
            if (fallbackAfterPortal(platform) == Choice::x11) {
                qCInfo(lcShortcutSelector).noquote()
                    << QStringLiteral("No portal for global shortcuts (%1); using X11 key "
                                      "grabs, which some compositors serve only "
                                      "while an X11 window has the focus")
                           .arg(reason);
                installX11(registry);
            } else {
                logUnavailable(reason);
            }
        },
        Qt::QueuedConnection);
    registry.setBackend(std::move(portal));
    started->start();
}

} // namespace quenrow
