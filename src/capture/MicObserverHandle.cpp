/*
 * Holds one route-change handler until it is detached.
 */
#include "capture/MicObserverHandle.h"

namespace quenrow {

MicObserverHandle::MicObserverHandle(std::function<void()> routeChanged)
    : m_routeChanged(std::move(routeChanged))
{ }

void MicObserverHandle::notify()
{
    std::function<void()> handler;
    {
        const std::lock_guard lock(m_mutex);
        // Copied so that the handler runs unlocked: calling remove() or isAttached() from inside
        // it would otherwise deadlock on this mutex.
        handler = m_routeChanged;
    }
    if (handler)
        handler();
}

void MicObserverHandle::remove()
{
    const std::lock_guard lock(m_mutex);
    m_routeChanged = nullptr;
}

bool MicObserverHandle::isAttached() const
{
    const std::lock_guard lock(m_mutex);
    return bool(m_routeChanged);
}

} // namespace quenrow
