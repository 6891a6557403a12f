/*
 * Sends notifications to the desktop's service without waiting, and runs a callback when one is
 * clicked. The service chooses the notification's id, so a callback is stored under it only once
 * the reply has come. From then on it leaves the table in one of two ways: taken by the click, or
 * removed when the notification closes.
 */
#include "platform/tray/DesktopNotifications.h"

#include "base/Logging.h"
#include "platform/tray/StatusMenuTitle.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>

QUENROW_LOGGING_CATEGORY(lcNotifications, "Notifications")

namespace quenrow {

const QString DesktopNotifications::service = QStringLiteral("org.freedesktop.Notifications");
const QString DesktopNotifications::path = QStringLiteral("/org/freedesktop/Notifications");
const QString DesktopNotifications::interface = QStringLiteral("org.freedesktop.Notifications");

namespace {

const QString defaultActionKey = QStringLiteral("default");

} // namespace

DesktopNotifications::DesktopNotifications(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    // SLOT names the slots as text that is matched at run time: a changed parameter list there
    // must be changed here too, as the compiler does not check it.
    m_bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint)));
}

void DesktopNotifications::notify(const QString &summary, const QString &body,
                                  std::function<void()> onDefaultAction)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    QStringList actions;
    // Actions are a flat list of key and label pairs. Without a callback the list stays empty.
    if (onDefaultAction)
        actions << defaultActionKey << QStringLiteral("Open");
    const QVariantMap hints {
        {QStringLiteral("desktop-entry"), QStringLiteral("org.quenrow.Quenrow")}};
    // The order and the types must match the Notify method. A bare 0 would go out as a signed
    // integer; as an id to replace, 0 means a new notification.
    call << QStringLiteral("Quenrow") << uint(0) << QStringLiteral("org.quenrow.Quenrow")
         << StatusMenuTitle::wellFormed(summary) << StatusMenuTitle::wellFormed(body) << actions
         << hints << int(timeoutMs);
    // The watcher is a child of this object, so a reply that comes after its destruction runs
    // nothing.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, onDefaultAction = std::move(onDefaultAction)](QDBusPendingCallWatcher *done) {
                done->deleteLater();
                const QDBusPendingReply<uint> reply = *done;
                if (reply.isError()) {
                    qCDebug(lcNotifications) << "no notification shown:" << reply.error().message();
                    return;
                }
                if (onDefaultAction)
                    m_defaultActions.insert(reply.value(), onDefaultAction);
            });
}

void DesktopNotifications::onActionInvoked(uint id, const QString &actionKey)
{
    if (actionKey != defaultActionKey)
        return;
    // Taken out first: the action may show a window, and a second signal for
    // the same notification must not run it again.
    const std::function<void()> action = m_defaultActions.take(id);
    // Empty when no callback is stored for the id; calling an empty std::function would throw.
    if (action)
        action();
}

void DesktopNotifications::onNotificationClosed(uint id, uint reason)
{
    Q_UNUSED(reason);
    // Frees the callback of a notification that was not clicked. After a click the entry is
    // already gone and this does nothing.
    m_defaultActions.remove(id);
}

} // namespace quenrow
