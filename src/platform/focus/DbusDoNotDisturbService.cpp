/*
 * Tells whether Do Not Disturb is on, from one of two sources that probe() picks and stores in
 * m_desktop. probe() awaits a read of the notification server's property, and turns to the GNOME
 * setting only when that yields no bool. isOn() reads the chosen source afresh on each call and
 * has no answer until a probe has found one. Both property reads share one message and one reply
 * check; the probe suspends while waiting, isOn() blocks.
 */
#include "platform/focus/DbusDoNotDisturbService.h"

#include "base/Logging.h"
#include "platform/focus/GnomeNotificationSettings.h"

#include <QCoro/QCoroSignal>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusVariant>

#include <algorithm>

QUENROW_LOGGING_CATEGORY(lcDoNotDisturb, "DoNotDisturb")

namespace quenrow {

namespace {

const QString notificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString inhibitedProperty = QStringLiteral("Inhibited");
// The probe may wait for a server that is just starting; an alert must not.
constexpr int probeTimeoutMs = 5000;
// Also the longest that isOn() can hold up its caller's thread on this call.
constexpr int readTimeoutMs = 500;

QDBusMessage inhibitedGetCall()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        notificationsService, notificationsPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    // Get takes the interface and then the property; the interface has the same name as the
    // service.
    call << notificationsService << inhibitedProperty;
    return call;
}

std::optional<bool> inhibitedFrom(const QDBusMessage &reply)
{
    // Error replies, which is also how a timeout shows up, end here.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return std::nullopt;
    // Get returns its value wrapped in a D-Bus variant, so it has to be unwrapped before its type
    // can be checked.
    const QVariant value = reply.arguments().first().value<QDBusVariant>().variant();
    // toBool() would also convert numbers and strings, so a property of another type counts as
    // absent.
    if (value.metaType() != QMetaType::fromType<bool>())
        return std::nullopt;
    return value.toBool();
}

} // namespace

std::unique_ptr<DoNotDisturbService> DoNotDisturbService::createForSession()
{
    return std::make_unique<DbusDoNotDisturbService>(QDBusConnection::sessionBus(),
                                                     qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
}

DbusDoNotDisturbService::DbusDoNotDisturbService(const QDBusConnection &sessionBus,
                                                 const QString &currentDesktop)
    : m_bus(sessionBus)
    , m_currentDesktop(currentDesktop)
{ }

// Defined here because destroying m_gnome needs the complete type, which the header only
// forward-declares.
DbusDoNotDisturbService::~DbusDoNotDisturbService() = default;

QCoro::Task<bool> DbusDoNotDisturbService::probe()
{
    // Kept local until the search is over: an isOn() call while the probe is suspended still uses
    // the previous result.
    Desktop found = Desktop::none;
    if (co_await hasInhibitedProperty()) {
        found = Desktop::kde;
    } else if (isGnomeSession()) {
        // Kept across probes, and it looks for its schema only when constructed, so later probes
        // get the same answer from it.
        if (!m_gnome)
            m_gnome = std::make_unique<GnomeNotificationSettings>();
        if (m_gnome->isAvailable())
            found = Desktop::gnome;
    }
    m_desktop = found;
    if (found == Desktop::none)
        qCInfo(lcDoNotDisturb) << "no Do Not Disturb state found on this desktop";
    co_return found != Desktop::none;
}

std::optional<bool> DbusDoNotDisturbService::isOn()
{
    switch (m_desktop) {
    case Desktop::none:
        return std::nullopt;
    case Desktop::kde:
        return readInhibited(readTimeoutMs);
    case Desktop::gnome: {
        // m_gnome is set here: probe() creates it before it can store Desktop::gnome, and nothing
        // resets it.
        const std::optional<bool> banners = m_gnome->showBanners();
        if (!banners)
            return std::nullopt;
        return !*banners;
    }
    }
    return std::nullopt;
}

QCoro::Task<bool> DbusDoNotDisturbService::hasInhibitedProperty()
{
    if (!m_bus.isConnected())
        co_return false;
    QDBusPendingCallWatcher watcher(m_bus.asyncCall(inhibitedGetCall(), probeTimeoutMs));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    co_return inhibitedFrom(watcher.reply()).has_value();
}

std::optional<bool> DbusDoNotDisturbService::readInhibited(int timeoutMs)
{
    if (!m_bus.isConnected())
        return std::nullopt;
    const QDBusMessage reply = m_bus.call(inhibitedGetCall(), QDBus::Block, timeoutMs);
    const std::optional<bool> inhibited = inhibitedFrom(reply);
    if (!inhibited)
        qCWarning(lcDoNotDisturb) << "cannot read the notification server's Inhibited state:"
                                  << reply.errorMessage();
    return inhibited;
}

bool DbusDoNotDisturbService::isGnomeSession() const
{
    // The variable is a colon-separated list: "ubuntu:GNOME" gives two entries and the second
    // matches. Entries are compared whole, so "GNOME-Flashback" alone does not.
    const QStringList desktops = m_currentDesktop.split(u':', Qt::SkipEmptyParts);
    return std::any_of(desktops.cbegin(), desktops.cend(), [](const QString &desktop) {
        return desktop.compare(u"GNOME", Qt::CaseInsensitive) == 0;
    });
}

} // namespace quenrow
