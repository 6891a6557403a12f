#pragma once

#include "platform/tray/SniTypes.h"
#include "platform/tray/StatusItem.h"

#include <QDBusConnection>
#include <QDBusObjectPath>

class QDBusServiceWatcher;

namespace quenrow {

class DBusMenuExporter;
class DesktopNotifications;

// The status item as a StatusNotifierItem on the session bus, with its menu
// exported over com.canonical.dbusmenu, so that the desktop's tray host draws
// it, the countdown beside the icon included (the Ayatana label). Registers
// with the tray's watcher, and again whenever the watcher is replaced.
// Main thread only.
class SniStatusItem : public StatusItem
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ dbusTitle)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(quenrow::SniIconPixmapList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ emptyName)
    Q_PROPERTY(quenrow::SniIconPixmapList OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ emptyName)
    Q_PROPERTY(quenrow::SniIconPixmapList AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ emptyName)
    Q_PROPERTY(quenrow::SniToolTip ToolTip READ dbusToolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menuPath)
    Q_PROPERTY(QString IconThemePath READ iconThemePath)
    Q_PROPERTY(QString XAyatanaLabel READ label)
    Q_PROPERTY(QString XAyatanaLabelGuide READ labelGuide)

public:
    static const QString watcherService;
    static const QString itemPath;
    static const QString menuObjectPath;

    SniStatusItem(const QDBusConnection &bus, QObject *parent = nullptr);
    ~SniStatusItem() override;

    // Takes the item's bus name, exports the item and its menu and registers
    // with the watcher; false when the objects could not be exported.
    bool start();
    QString serviceName() const { return m_serviceName; }

    void setIcon(const QString &name) override;
    void setTitle(const QString &title) override;
    void setToolTip(const QStringList &lines) override;
    void setMenu(const StatusMenu &menu) override;
    void showMessage(const QString &title, const QString &body) override;

    // The label beside the icon: the title without its leading space.
    static QString labelFor(const QString &title);
    // The label with every digit as "0": the widest the label gets while it
    // ticks, so the host keeps one width.
    static QString guideFor(const QString &label);

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QStringLiteral("org.quenrow.Quenrow"); }
    QString dbusTitle() const { return QStringLiteral("Quenrow"); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString iconName() const;
    SniIconPixmapList iconPixmap() const { return m_pixmaps; }
    QString emptyName() const { return {}; }
    SniIconPixmapList noPixmaps() const { return {}; }
    SniToolTip dbusToolTip() const;
    bool itemIsMenu() const { return true; }
    QDBusObjectPath menuPath() const { return QDBusObjectPath(menuObjectPath); }
    QString iconThemePath() const { return m_iconThemePath; }
    QString label() const { return m_label; }
    QString labelGuide() const { return guideFor(m_label); }

public Q_SLOTS:
    // Hosts open an ItemIsMenu item's menu themselves: nothing to do.
    Q_SCRIPTABLE void Activate(int x, int y);
    Q_SCRIPTABLE void SecondaryActivate(int x, int y);
    Q_SCRIPTABLE void ContextMenu(int x, int y);
    Q_SCRIPTABLE void Scroll(int delta, const QString &orientation);

    // Declared for introspection; sent through sendSignal, on the same path as
    // PropertiesChanged, so hosts get both in the order they were made.
Q_SIGNALS:
    Q_SCRIPTABLE void NewTitle();
    Q_SCRIPTABLE void NewIcon();
    Q_SCRIPTABLE void NewAttentionIcon();
    Q_SCRIPTABLE void NewOverlayIcon();
    Q_SCRIPTABLE void NewToolTip();
    Q_SCRIPTABLE void NewStatus(const QString &status);
    Q_SCRIPTABLE void XAyatanaNewLabel(const QString &label, const QString &guide);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void registerWithWatcher();
    void paintIcon();
    void sendSignal(const QString &name, const QVariantList &arguments = {});
    // org.freedesktop.DBus.Properties.PropertiesChanged: some hosts repaint
    // from it, others from the item's own signals.
    void propertiesChanged(const QVariantMap &changed);

    QDBusConnection m_bus;
    DBusMenuExporter *m_menu = nullptr;
    DesktopNotifications *m_notifications = nullptr;
    QDBusServiceWatcher *m_watcherWatcher = nullptr;
    QString m_serviceName;
    bool m_ownsName = false;
    bool m_exported = false;
    QString m_iconThemePath;
    QString m_iconName;
    SniIconPixmapList m_pixmaps;
    QString m_label;
    QStringList m_toolTipLines;
};

} // namespace quenrow
