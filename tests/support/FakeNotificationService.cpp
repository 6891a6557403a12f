/*
 * Stands in for the notification server on a connection of its own to the private bus. Nothing is
 * exported until start() succeeds; from then on Notify calls pile up in a list, and the test
 * answers them by emitting the protocol's signals.
 */
#include "FakeNotificationService.h"

#include "PrivateSessionBus.h"

namespace quenrow::test {

FakeNotificationService::FakeNotificationService(PrivateSessionBus &bus, QObject *parent)
    : QObject(parent)
    , m_connection(bus.connect())
{ }

FakeNotificationService::~FakeNotificationService()
{
    if (m_started)
        m_connection.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
}

bool FakeNotificationService::start()
{
    // Exports scriptable members only, which keeps the test-side notified() signal off the bus.
    m_started = m_connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                            QDBusConnection::ExportScriptableContents)
        && m_connection.registerService(QStringLiteral("org.freedesktop.Notifications"));
    return m_started;
}

void FakeNotificationService::invokeAction(uint id, const QString &actionKey)
{
    Q_EMIT ActionInvoked(id, actionKey);
}

uint FakeNotificationService::Notify(const QString &appName, uint replacesId,
                                     const QString &appIcon, const QString &summary,
                                     const QString &body, const QStringList &actions,
                                     const QVariantMap &hints, int timeout)
{
    // A first call with replacesId 0 gets id 1, a call replacing 1 gets 1 again, and the next new
    // one gets 2. A replacement is appended as a further entry, so the list is a history of calls.
    const uint id = replacesId != 0 ? replacesId : ++m_lastId;
    notifications.append({id, appName, appIcon, summary, body, actions, hints, timeout});
    Q_EMIT notified();
    return id;
}

QStringList FakeNotificationService::GetCapabilities()
{
    return {QStringLiteral("actions"), QStringLiteral("body")};
}

void FakeNotificationService::CloseNotification(uint id)
{
    // Emitted for whatever id is passed; the stored entry stays in the list.
    Q_EMIT NotificationClosed(id, 3);
}

} // namespace quenrow::test
