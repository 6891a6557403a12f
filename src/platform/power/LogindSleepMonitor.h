#pragma once

#include "platform/power/SleepMonitor.h"

#include <QDBusConnection>

namespace quenrow {

// Follows logind's PrepareForSleep signal: true before a suspend or hibernation,
// false after the resume.
class LogindSleepMonitor : public SleepMonitor
{
    Q_OBJECT

public:
    explicit LogindSleepMonitor(const QDBusConnection &systemBus, QObject *parent = nullptr);

    // Whether the subscription to the signal was accepted.
    bool isConnected() const { return m_connected; }

private Q_SLOTS:
    void handlePrepareForSleep(bool start);

private:
    QDBusConnection m_bus;
    bool m_connected = false;
};

} // namespace quenrow
