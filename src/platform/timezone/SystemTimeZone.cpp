/*
 * Reads the system time zone and emits a signal when it changes. Timedated's property signal and
 * direct calls both end in recheck, which compares a fresh reading with the last id seen, so a
 * change noticed by both routes is emitted once. Without a system bus only the direct calls
 * remain.
 */
#include "platform/timezone/SystemTimeZone.h"

#include "base/Logging.h"

#include <QDBusError>

#include <ctime>

QUENROW_LOGGING_CATEGORY(lcSystemTimeZone, "SystemTimeZone")

namespace quenrow {

namespace {
const QString timedatedService = QStringLiteral("org.freedesktop.timedate1");
const QString timedatedPath = QStringLiteral("/org/freedesktop/timedate1");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
} // namespace

// Starting from the current zone keeps the first recheck() silent unless the zone has changed
// since construction.
SystemTimeZone::SystemTimeZone(QObject *parent)
    : QObject(parent)
    , m_lastSeen(current().id())
{ }

SystemTimeZone::SystemTimeZone(const QDBusConnection &systemBus, QObject *parent)
    : SystemTimeZone(parent)
{
    // Naming the service makes the bus deliver only timedated's own signal.
    QDBusConnection bus(systemBus);
    // The slot is looked up by its signature text at run time, so a change to the handler's name
    // or parameters must be repeated here.
    m_followsTimedated = bus.connect(
        timedatedService, timedatedPath, propertiesInterface, QStringLiteral("PropertiesChanged"),
        this, SLOT(handlePropertiesChanged(QString, QVariantMap, QStringList)));
    if (!m_followsTimedated)
        qCInfo(lcSystemTimeZone) << "cannot follow timedated; time zone changes are noticed at"
                                    " the next refresh:"
                                 << bus.lastError().message();
}

std::unique_ptr<SystemTimeZone> SystemTimeZone::createSystemMonitor(QObject *parent)
{
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return std::make_unique<SystemTimeZone>(parent);
    return std::make_unique<SystemTimeZone>(bus, parent);
}

QTimeZone SystemTimeZone::current() const
{
    // The C library keeps the zone it read first; local-time conversions
    // elsewhere in the program must follow the change as well.
    tzset();
    return QTimeZone::systemTimeZone();
}

void SystemTimeZone::recheck()
{
    const QByteArray id = current().id();
    if (id == m_lastSeen)
        return;
    qCInfo(lcSystemTimeZone).noquote()
        << "time zone changed from" << m_lastSeen << "to" << QString::fromUtf8(id);
    // Stored before the signal goes out, so a slot that calls recheck() again finds no difference
    // and does not emit a second time.
    m_lastSeen = id;
    Q_EMIT changed();
}

void SystemTimeZone::handlePropertiesChanged(const QString &interface,
                                             const QVariantMap &changedProperties,
                                             const QStringList &invalidatedProperties)
{
    // The argument names the interface whose properties changed. Timedated's interface has the
    // same name as its service, so one constant serves for both.
    if (interface != timedatedService)
        return;
    const QString property = QStringLiteral("Timezone");
    // The signal may carry the new value or only say that the old one is invalid. Either will do,
    // as recheck() reads the zone itself.
    if (changedProperties.contains(property) || invalidatedProperties.contains(property))
        recheck();
}

} // namespace quenrow
