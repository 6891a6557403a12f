#pragma once

#include "platform/tray/StatusItem.h"

#include <QDBusConnection>

#include <functional>
#include <memory>

class QDBusServiceWatcher;

namespace quenrow {

class DesktopNotifications;
class QtStatusItem;
class SniStatusItem;

// The status item the desktop can show: a StatusNotifierItem when the session
// has a tray watcher, now or later, otherwise the Qt tray icon, which covers
// XEmbed trays. A watcher that appears later takes over from the Qt icon with
// the same state. With neither, the user is told once that Quenrow runs
// without a tray icon. Main thread only.
class StatusItemSelector : public StatusItem
{
    Q_OBJECT

public:
    static const QString noTrayLogLine;
    static const QString noTrayTitle;
    static const QString noTrayBody;

    // `onOpenSettings` runs when the user clicks the no-tray notification.
    StatusItemSelector(const QDBusConnection &bus, std::function<void()> onOpenSettings,
                       QObject *parent = nullptr);
    ~StatusItemSelector() override;

    // On the session bus.
    static std::unique_ptr<StatusItemSelector> forSession(std::function<void()> onOpenSettings);

    void setIcon(const QString &name) override;
    void setTitle(const QString &title) override;
    void setToolTip(const QStringList &lines) override;
    void setMenu(const StatusMenu &menu) override;
    void showMessage(const QString &title, const QString &body) override;

    // The item serving now.
    StatusItem *current() const { return m_current; }
    QtStatusItem *qtItem() const { return m_qt.get(); }
    SniStatusItem *sniItem() const { return m_sni.get(); }

private:
    void useSni();
    void useQt();
    void use(StatusItem &item);
    void tellNoTray();

    QDBusConnection m_bus;
    std::function<void()> m_onOpenSettings;
    QDBusServiceWatcher *m_watcherWatcher = nullptr;
    std::unique_ptr<DesktopNotifications> m_notifications;
    std::unique_ptr<QtStatusItem> m_qt;
    std::unique_ptr<SniStatusItem> m_sni;
    StatusItem *m_current = nullptr;

    QString m_icon;
    QString m_title;
    QStringList m_toolTip;
    StatusMenu m_menu;
};

} // namespace quenrow
