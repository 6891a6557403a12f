#pragma once

#include <QObject>

#include <memory>

namespace quenrow {

// Tells when the computer is about to sleep and when it has woken up.
class SleepMonitor : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The system's monitor: logind on the system bus. When that bus cannot be
    // reached, a monitor that never reports anything.
    static std::unique_ptr<SleepMonitor> createSystemMonitor(QObject *parent = nullptr);

Q_SIGNALS:
    void willSleep();
    void didWake();
};

} // namespace quenrow
