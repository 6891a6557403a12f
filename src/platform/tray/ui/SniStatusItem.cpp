/*
 * Keeps the tray item's state and publishes it on D-Bus. The icon, title and tooltip setters
 * ignore an unchanged value, store a new one and only then announce it, once as the item's own
 * signal and once as PropertiesChanged; hosts read the same members back through the property
 * getters. Nothing is sent until start() has exported the object, so setters may run earlier and
 * merely store. The menu and messages bypass this path and go straight to the menu exporter and
 * the notification object.
 */
#include "platform/tray/ui/SniStatusItem.h"

#include "base/Logging.h"
#include "platform/tray/DBusMenuExporter.h"
#include "platform/tray/DesktopNotifications.h"
#include "platform/tray/StatusMenuTitle.h"
#include "platform/tray/TrayIconTheme.h"
#include "platform/tray/ui/TrayIconArtwork.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QEvent>
#include <QtEndian>

QUENROW_LOGGING_CATEGORY(lcSniItem, "Tray")

namespace quenrow {

const QString SniStatusItem::watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString SniStatusItem::itemPath = QStringLiteral("/StatusNotifierItem");
const QString SniStatusItem::menuObjectPath = QStringLiteral("/MenuBar");

namespace {

const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");

// Packs the image as rows of four-byte pixels in the order A, R, G, B, the network byte order the
// tray protocol asks for. Format_ARGB32 holds each pixel as a native 32-bit number, so a plain
// copy would come out reversed on little-endian machines: 0xffff8a3d has to leave as ff ff 8a 3d.
// A 22 by 22 image gives 22 * 22 * 4 = 1936 bytes.
SniIconPixmap pixmapOf(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    SniIconPixmap pixmap {argb.width(), argb.height(), {}};
    pixmap.bytes.resize(qsizetype(argb.width()) * argb.height() * 4);
    auto *out = reinterpret_cast<uchar *>(pixmap.bytes.data());
    for (int y = 0; y < argb.height(); ++y) {
        const auto *line = reinterpret_cast<const quint32 *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x, out += 4)
            qToBigEndian(line[x], out);
    }
    return pixmap;
}

} // namespace

SniStatusItem::SniStatusItem(const QDBusConnection &bus, QObject *parent)
    : StatusItem(parent)
    , m_bus(bus)
    , m_menu(new DBusMenuExporter(bus, menuObjectPath, this))
    , m_notifications(new DesktopNotifications(bus, this))
    , m_iconThemePath(TrayIconTheme::folder(QCoreApplication::applicationFilePath()))
{
    registerSniTypes();
    connect(m_menu, &DBusMenuExporter::triggered, this, &StatusItem::triggered);
    connect(m_menu, &DBusMenuExporter::menuAboutToShow, this, &StatusItem::menuAboutToShow);
    connect(m_menu, &DBusMenuExporter::menuAboutToHide, this, &StatusItem::menuAboutToHide);
    // A switch between light and dark themes repaints the images in the new ink.
    qApp->installEventFilter(this);
}

// Gives back only what start() obtained. After a fall back to the connection's own name m_ownsName
// is false, and that name is left alone.
SniStatusItem::~SniStatusItem()
{
    if (m_exported)
        m_bus.unregisterObject(itemPath);
    if (m_ownsName)
        m_bus.unregisterService(m_serviceName);
}

bool SniStatusItem::start()
{
    // The name hosts expect; our connection's own name when it is taken, which
    // watchers accept as well.
    m_serviceName =
        QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid());
    m_ownsName = m_bus.registerService(m_serviceName);
    if (!m_ownsName)
        m_serviceName = m_bus.baseService();
    m_exported = m_bus.registerObject(itemPath, this,
                                      QDBusConnection::ExportScriptableContents
                                          | QDBusConnection::ExportAllProperties);
    // When the item's own export fails, the menu is not registered at all. When only the menu
    // fails, m_exported stays true, so the destructor still removes the item from the bus.
    if (!m_exported || !m_menu->registerObject()) {
        qCWarning(lcSniItem) << "could not export the tray item on the session bus";
        return false;
    }
    // A host that restarts takes the watcher's name again and forgets every item.
    m_watcherWatcher = new QDBusServiceWatcher(watcherService, m_bus,
                                               QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcherWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                if (!newOwner.isEmpty())
                    registerWithWatcher();
            });
    // Comes last, so a host that queries the item as soon as it hears of it finds both objects
    // exported.
    registerWithWatcher();
    return true;
}

// Sends the call without waiting, so start() returns true before the watcher has answered. A
// refusal is only logged; the next attempt comes when the watcher's name gets a new owner.
void SniStatusItem::registerWithWatcher()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        watcherService, QStringLiteral("/StatusNotifierWatcher"), watcherService,
        QStringLiteral("RegisterStatusNotifierItem"));
    call << m_serviceName;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        if (done->isError())
            qCInfo(lcSniItem) << "the tray watcher did not take the item:"
                              << done->error().message();
    });
}

void SniStatusItem::setIcon(const QString &name)
{
    if (name == m_iconName)
        return;
    m_iconName = name;
    paintIcon();
}

void SniStatusItem::paintIcon()
{
    SniIconPixmapList pixmaps;
    if (m_iconName == menuBarIcon) {
        const QColor ink = TrayIconArtwork::paletteInk();
        for (const int size : {16, 22, 32, 48})
            pixmaps.append(pixmapOf(TrayIconArtwork::image(size, ink)));
    }
    // Stored before the signals go out, since a host answers NewIcon by reading IconPixmap. For a
    // name other than menuBarIcon the list is empty, which clears the earlier images.
    m_pixmaps = pixmaps;
    sendSignal(QStringLiteral("NewIcon"));
    propertiesChanged({{QStringLiteral("IconName"), iconName()},
                       {QStringLiteral("IconPixmap"), QVariant::fromValue(m_pixmaps)}});
}

QString SniStatusItem::iconName() const
{
    return m_iconName == menuBarIcon ? TrayIconTheme::iconName : QString();
}

QString SniStatusItem::labelFor(const QString &title)
{
    const QString label = title.startsWith(u' ') ? title.mid(1) : title;
    return StatusMenuTitle::wellFormed(StatusMenuTitle::singleLine(label));
}

QString SniStatusItem::guideFor(const QString &label)
{
    // Turns "12:05" into "00:00" and keeps the length, so the guide changes only when the label's
    // shape does. isDigit() also accepts decimal digits of other scripts, and they too become an
    // ASCII 0.
    QString guide = label;
    for (QChar &c : guide) {
        if (c.isDigit())
            c = u'0';
    }
    return guide;
}

void SniStatusItem::setTitle(const QString &title)
{
    const QString label = labelFor(title);
    if (label == m_label)
        return;
    m_label = label;
    sendSignal(QStringLiteral("XAyatanaNewLabel"), {m_label, labelGuide()});
    // Hosts that draw no label (KDE's) show the countdown in the tooltip.
    sendSignal(QStringLiteral("NewToolTip"));
    propertiesChanged({{QStringLiteral("XAyatanaLabel"), m_label},
                       {QStringLiteral("XAyatanaLabelGuide"), labelGuide()},
                       {QStringLiteral("ToolTip"), QVariant::fromValue(dbusToolTip())}});
}

void SniStatusItem::setToolTip(const QStringList &lines)
{
    if (lines == m_toolTipLines)
        return;
    m_toolTipLines = lines;
    sendSignal(QStringLiteral("NewToolTip"));
    propertiesChanged({{QStringLiteral("ToolTip"), QVariant::fromValue(dbusToolTip())}});
}

SniToolTip SniStatusItem::dbusToolTip() const
{
    // The label comes first and the tooltip lines below it, so "12:05" with "Standup" and "Room 2"
    // gives three lines. Each line is cleaned before the join, because the newline separates them
    // here.
    QStringList lines;
    if (!m_label.isEmpty())
        lines << m_label;
    for (const QString &line : m_toolTipLines)
        lines << StatusMenuTitle::wellFormed(StatusMenuTitle::singleLine(line));
    return {QString(), {}, dbusTitle(), lines.join(u'\n')};
}

void SniStatusItem::setMenu(const StatusMenu &menu)
{
    m_menu->setMenu(menu);
}

void SniStatusItem::showMessage(const QString &title, const QString &body)
{
    m_notifications->notify(title, body);
}

void SniStatusItem::sendSignal(const QString &name, const QVariantList &arguments)
{
    if (!m_exported)
        return;
    QDBusMessage signal = QDBusMessage::createSignal(itemPath, itemInterface, name);
    signal.setArguments(arguments);
    m_bus.send(signal);
}

void SniStatusItem::propertiesChanged(const QVariantMap &changed)
{
    if (!m_exported)
        return;
    QDBusMessage signal =
        QDBusMessage::createSignal(itemPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    signal << itemInterface << changed << QStringList();
    m_bus.send(signal);
}

bool SniStatusItem::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on qApp sees the events of every object in the main thread, hence the check on
    // watched. Before the first setIcon() there is nothing to repaint.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange
        && !m_iconName.isEmpty())
        paintIcon();
    return StatusItem::eventFilter(watched, event);
}

// The empty slots still have to exist: a host that calls one gets a normal reply instead of an
// unknown-method error.
void SniStatusItem::Activate(int, int) { }

void SniStatusItem::SecondaryActivate(int, int) { }

void SniStatusItem::ContextMenu(int, int) { }

void SniStatusItem::Scroll(int, const QString &) { }

} // namespace quenrow
