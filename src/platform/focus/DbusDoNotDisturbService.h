#pragma once

#include "platform/focus/DoNotDisturbService.h"

#include <QDBusConnection>
#include <QString>

namespace quenrow {

class GnomeNotificationSettings;

// KDE Plasma's notification server publishes Do Not Disturb as the "Inhibited"
// property of org.freedesktop.Notifications; GNOME keeps it as the setting
// org.gnome.desktop.notifications show-banners (off while Do Not Disturb is on).
class DbusDoNotDisturbService : public DoNotDisturbService
{
public:
    enum class Desktop { none, kde, gnome };

    // `currentDesktop` is $XDG_CURRENT_DESKTOP: GNOME is only trusted where it runs.
    DbusDoNotDisturbService(const QDBusConnection &sessionBus, const QString &currentDesktop);
    ~DbusDoNotDisturbService() override;

    QCoro::Task<bool> probe() override;
    std::optional<bool> isOn() override;

    Desktop desktop() const { return m_desktop; }

private:
    QCoro::Task<bool> hasInhibitedProperty();
    std::optional<bool> readInhibited(int timeoutMs);
    bool isGnomeSession() const;

    QDBusConnection m_bus;
    QString m_currentDesktop;
    Desktop m_desktop = Desktop::none;
    std::unique_ptr<GnomeNotificationSettings> m_gnome;
};

} // namespace quenrow
