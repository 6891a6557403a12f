#pragma once

#include "capture/SystemAudioLifecycleMonitor.h"

#include <QList>
#include <QMutex>

namespace quenrow::test {

// The events a system-audio monitor reported, from whichever thread reported them.
class SystemAudioLifecycleEventLog
{
public:
    SystemAudioLifecycleMonitor::Handler handler()
    {
        return [this](const SystemAudioLifecycleEvent &event) {
            const QMutexLocker lock(&m_mutex);
            m_events.append(event);
        };
    }
    QList<SystemAudioLifecycleEvent> events() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_events;
    }

private:
    mutable QMutex m_mutex;
    QList<SystemAudioLifecycleEvent> m_events;
};

} // namespace quenrow::test
