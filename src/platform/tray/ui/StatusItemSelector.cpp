/*
 * Forwards the StatusItem calls to the item in m_current and keeps a copy of the icon, title,
 * tooltip and menu. The constructor picks the first item, and each path through it sets m_current,
 * which is why the setters use the pointer without a check. When useSni() later replaces the Qt
 * item, use() connects the new item's signals and replays the copies, so callers of this class
 * keep the same object throughout.
 */
#include "platform/tray/ui/StatusItemSelector.h"

#include "base/Logging.h"
#include "platform/tray/DesktopNotifications.h"
#include "platform/tray/ui/QtStatusItem.h"
#include "platform/tray/ui/SniStatusItem.h"

#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QSystemTrayIcon>

QUENROW_LOGGING_CATEGORY(lcTraySelector, "Tray")

namespace quenrow {

const QString StatusItemSelector::noTrayLogLine =
    QStringLiteral("No system tray found; Quenrow keeps running without a tray icon");
const QString StatusItemSelector::noTrayTitle =
    QStringLiteral("Quenrow is running without a tray icon");
const QString StatusItemSelector::noTrayBody = QStringLiteral(
    "This desktop shows no tray icons. On GNOME, turn on the AppIndicator extension to see "
    "Quenrow's menu. Click here to open Settings.");

StatusItemSelector::StatusItemSelector(const QDBusConnection &bus,
                                       std::function<void()> onOpenSettings, QObject *parent)
    : StatusItem(parent)
    , m_bus(bus)
    , m_onOpenSettings(std::move(onOpenSettings))
{
    bool hasWatcher = false;
    // interface() can be used only on a connected bus; without one the choice falls to the Qt
    // item.
    if (m_bus.isConnected()) {
        // Watched before asking, so a watcher starting in between is not missed.
        m_watcherWatcher = new QDBusServiceWatcher(SniStatusItem::watcherService, m_bus,
                                                   QDBusServiceWatcher::WatchForRegistration, this);
        connect(m_watcherWatcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
            // Once m_sni exists it registers itself with each new watcher, so only the first one
            // is handled here.
            if (!m_sni)
                useSni();
        });
        // A failed query yields false and so counts as no watcher.
        hasWatcher = m_bus.interface()->isServiceRegistered(SniStatusItem::watcherService).value();
    }
    if (hasWatcher) {
        useSni();
        return;
    }
    useQt();
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        tellNoTray();
}

StatusItemSelector::~StatusItemSelector() = default;

std::unique_ptr<StatusItemSelector>
StatusItemSelector::forSession(std::function<void()> onOpenSettings)
{
    return std::make_unique<StatusItemSelector>(QDBusConnection::sessionBus(),
                                                std::move(onOpenSettings));
}

// Starts the new item before touching the old one. If start() fails, the local object is dropped
// and a current item keeps serving; during construction there is none yet, so the Qt item takes
// its place.
void StatusItemSelector::useSni()
{
    auto sni = std::make_unique<SniStatusItem>(m_bus);
    if (!sni->start()) {
        if (!m_current)
            useQt();
        return;
    }
    // The Qt item lives on in m_qt, so its signals must be cut or both items would be relayed.
    if (m_current)
        disconnect(m_current, nullptr, this, nullptr);
    // The Qt icon would show a second item in an XEmbed tray beside the host's.
    if (m_qt)
        m_qt->trayIcon()->hide();
    m_sni = std::move(sni);
    use(*m_sni);
    qCInfo(lcTraySelector) << "the tray item is served to" << SniStatusItem::watcherService;
}

void StatusItemSelector::useQt()
{
    m_qt = std::make_unique<QtStatusItem>();
    use(*m_qt);
}

void StatusItemSelector::use(StatusItem &item)
{
    m_current = &item;
    connect(&item, &StatusItem::triggered, this, &StatusItem::triggered);
    connect(&item, &StatusItem::menuAboutToShow, this, &StatusItem::menuAboutToShow);
    connect(&item, &StatusItem::menuAboutToHide, this, &StatusItem::menuAboutToHide);
    item.setIcon(m_icon);
    item.setTitle(m_title);
    item.setToolTip(m_toolTip);
    item.setMenu(m_menu);
}

void StatusItemSelector::tellNoTray()
{
    qCWarning(lcTraySelector).noquote() << noTrayLogLine;
    if (!m_bus.isConnected())
        return;
    // The notification object is a member because the click comes after this function has
    // returned.
    m_notifications = std::make_unique<DesktopNotifications>(m_bus);
    m_notifications->notify(noTrayTitle, noTrayBody, [this] {
        if (m_onOpenSettings)
            m_onOpenSettings();
    });
}

void StatusItemSelector::setIcon(const QString &name)
{
    m_icon = name;
    m_current->setIcon(name);
}

void StatusItemSelector::setTitle(const QString &title)
{
    m_title = title;
    m_current->setTitle(title);
}

void StatusItemSelector::setToolTip(const QStringList &lines)
{
    m_toolTip = lines;
    m_current->setToolTip(lines);
}

void StatusItemSelector::setMenu(const StatusMenu &menu)
{
    m_menu = menu;
    m_current->setMenu(menu);
}

void StatusItemSelector::showMessage(const QString &title, const QString &body)
{
    // Not stored, so a message is not repeated when another item takes over.
    m_current->showMessage(title, body);
}

} // namespace quenrow
