/*
 * Folds a burst of change signals into one queued callback, with m_pending marking that a run is
 * already waiting.
 */
#include "settings/PaneRefresh.h"

#include "platform/defaults/UserDefaults.h"

#include <utility>

namespace quenrow {

PaneRefresh::PaneRefresh(UserDefaults &defaults, std::function<void()> refresh, QObject *parent)
    : QObject(parent)
    , m_refresh(std::move(refresh))
{
    // A write from another thread arrives queued on ours.
    connect(&defaults, &UserDefaults::changed, this, &PaneRefresh::schedule);
}

void PaneRefresh::schedule()
{
    if (m_pending)
        return;
    m_pending = true;
    QMetaObject::invokeMethod(this, &PaneRefresh::run, Qt::QueuedConnection);
}

void PaneRefresh::run()
{
    // Cleared before the callback, so a change made during the refresh queues another run.
    m_pending = false;
    m_refresh();
}

} // namespace quenrow
