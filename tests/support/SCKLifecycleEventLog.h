#pragma once

#include "audio/SCKLifecycleMonitor.h"

#include <QList>
#include <QMutex>

namespace quenrow::test {

// The events a system-audio monitor reported, from whichever thread reported them.
class SCKLifecycleEventLog
{
public:
    SCKLifecycleMonitor::Handler handler()
    {
        return [this](const SCKLifecycleEvent &event) {
            const QMutexLocker lock(&m_mutex);
            m_events.append(event);
        };
    }
    QList<SCKLifecycleEvent> events() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_events;
    }

private:
    mutable QMutex m_mutex;
    QList<SCKLifecycleEvent> m_events;
};

} // namespace quenrow::test
