#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace quenrow::test {

class PrivateSessionBus;

// The desktop's notification server on a private bus: keeps every Notify call
// and lets the test click a notification.
class FakeNotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notification
    {
        uint id = 0;
        QString appName;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
    };

    explicit FakeNotificationService(PrivateSessionBus &bus, QObject *parent = nullptr);
    ~FakeNotificationService() override;

    bool start();
    // The user clicks the notification's action (`default`: the notification itself).
    void invokeAction(uint id, const QString &actionKey);

    QList<Notification> notifications;

public Q_SLOTS:
    Q_SCRIPTABLE uint Notify(const QString &appName, uint replacesId, const QString &appIcon,
                             const QString &summary, const QString &body,
                             const QStringList &actions, const QVariantMap &hints, int timeout);
    Q_SCRIPTABLE QStringList GetCapabilities();
    Q_SCRIPTABLE void CloseNotification(uint id);

Q_SIGNALS:
    Q_SCRIPTABLE void ActionInvoked(uint id, const QString &actionKey);
    Q_SCRIPTABLE void NotificationClosed(uint id, uint reason);

    // Test side: a notification arrived.
    void notified();

private:
    QDBusConnection m_connection;
    bool m_started = false;
    uint m_lastId = 0;
};

} // namespace quenrow::test
