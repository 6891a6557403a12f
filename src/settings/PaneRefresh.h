#pragma once

#include <QObject>

#include <functional>

namespace quenrow {

class UserDefaults;

// Runs a pane's refresh after the preferences change, at most once per pass of
// the event loop however many keys a change touched. It listens to the user
// defaults, whose signal comes after the value is stored, never to the
// preferences' own signals, which come before it is.
class PaneRefresh : public QObject
{
    Q_OBJECT

public:
    PaneRefresh(UserDefaults &defaults, std::function<void()> refresh, QObject *parent);

    // Asks for one refresh on the next pass of the event loop.
    void schedule();
    bool pending() const { return m_pending; }

private:
    void run();

    const std::function<void()> m_refresh;
    bool m_pending = false;
};

} // namespace quenrow
