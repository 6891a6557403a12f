#pragma once

#include <QCoro/QCoroTask>

#include <memory>

namespace quenrow {

class DoNotDisturbService;

// Whether the desktop's Do Not Disturb (Focus) may be read, and whether it is on.
// Authorised means a supported desktop was found: there is no permission to ask
// for on Linux, so an unknown desktop counts as not authorised and suppresses
// nothing. Main thread only.
class FocusMonitor
{
public:
    explicit FocusMonitor(std::unique_ptr<DoNotDisturbService> service);
    ~FocusMonitor();

    // The process-wide monitor over the user's desktop session; never destroyed.
    static FocusMonitor &shared();

    bool authorized() const { return m_authorized; }

    // Looks for a supported desktop again and sets `authorized` from the answer;
    // until then the previous value holds.
    QCoro::Task<> requestAuthorizationIfNeeded();

    // False without authorisation, without asking the desktop; otherwise the
    // desktop's Do Not Disturb state, where an unreadable state counts as off.
    bool isInFocusMode() const;

private:
    std::unique_ptr<DoNotDisturbService> m_service;
    bool m_authorized = false;
};

} // namespace quenrow
