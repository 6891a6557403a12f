#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>

#include <functional>

namespace quenrow {

// Notifications through the desktop's org.freedesktop.Notifications service.
// Without a service a notification is dropped (logged at debug level). Main
// thread only.
class DesktopNotifications : public QObject
{
    Q_OBJECT

public:
    explicit DesktopNotifications(const QDBusConnection &bus, QObject *parent = nullptr);

    static const QString service;
    static const QString path;
    static const QString interface;
    // How long a notification stays on screen.
    static constexpr int timeoutMs = 10000;

    // Shows a notification from "Quenrow" with its icon. `onDefaultAction`, when
    // given, runs once if the user clicks the notification itself.
    void notify(const QString &summary, const QString &body,
                std::function<void()> onDefaultAction = {});

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    QHash<uint, std::function<void()>> m_defaultActions;
};

} // namespace quenrow
