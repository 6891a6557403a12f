/*
 * Turns logind's PrepareForSleep signal into willSleep and didWake. createSystemMonitor chooses
 * the monitor: the logind one when the system bus is connected, otherwise the plain base class,
 * which emits neither signal.
 */
#include "platform/power/LogindSleepMonitor.h"

#include "base/Logging.h"

#include <QDBusError>

QUENROW_LOGGING_CATEGORY(lcSleepMonitor, "SleepMonitor")

namespace quenrow {

namespace {
const QString logindService = QStringLiteral("org.freedesktop.login1");
const QString logindPath = QStringLiteral("/org/freedesktop/login1");
const QString logindManager = QStringLiteral("org.freedesktop.login1.Manager");
} // namespace

std::unique_ptr<SleepMonitor> SleepMonitor::createSystemMonitor(QObject *parent)
{
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        qCWarning(lcSleepMonitor) << "no system bus, wake from sleep goes unnoticed:"
                                  << bus.lastError().message();
        // Callers get a real object either way and need no null check.
        return std::make_unique<SleepMonitor>(parent);
    }
    // A connected bus is enough to get here; whether the subscription was accepted is a separate
    // matter, kept in m_connected.
    return std::make_unique<LogindSleepMonitor>(bus, parent);
}

LogindSleepMonitor::LogindSleepMonitor(const QDBusConnection &systemBus, QObject *parent)
    : SleepMonitor(parent)
    , m_bus(systemBus)
{
    // Naming the service makes the bus deliver only logind's own signal.
    m_connected =
        m_bus.connect(logindService, logindPath, logindManager, QStringLiteral("PrepareForSleep"),
                      this, SLOT(handlePrepareForSleep(bool)));
    // The object stays usable but silent after a failure; isConnected() tells the two cases apart.
    if (!m_connected)
        qCWarning(lcSleepMonitor) << "cannot follow logind's sleep signal:"
                                  << m_bus.lastError().message();
}

void LogindSleepMonitor::handlePrepareForSleep(bool start)
{
    if (start)
        Q_EMIT willSleep();
    else
        Q_EMIT didWake();
}

} // namespace quenrow
