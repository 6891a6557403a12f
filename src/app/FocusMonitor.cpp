/*
 * Reads Do Not Disturb through a session service, but only after a probe has found it supported.
 */
#include "app/FocusMonitor.h"

#include "platform/focus/DoNotDisturbService.h"

namespace quenrow {

FocusMonitor::FocusMonitor(std::unique_ptr<DoNotDisturbService> service)
    : m_service(std::move(service))
{ }

// Defined here because destroying m_service needs the complete DoNotDisturbService type.
FocusMonitor::~FocusMonitor() = default;

FocusMonitor &FocusMonitor::shared()
{
    static auto *monitor = new FocusMonitor(DoNotDisturbService::createForSession());
    return *monitor;
}

QCoro::Task<> FocusMonitor::requestAuthorizationIfNeeded()
{
    m_authorized = co_await m_service->probe();
}

bool FocusMonitor::isInFocusMode() const
{
    if (!m_authorized)
        return false;
    return m_service->isOn().value_or(false);
}

} // namespace quenrow
