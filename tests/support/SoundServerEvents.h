#pragma once

#include <QString>

#include <functional>

struct pa_context;
struct pa_mainloop;

namespace quenrow::test {

// A client of a test sound server that wakes on every change of its sinks,
// sources, source outputs, modules and defaults: the barrier for waiting on the
// server's state without sleeping. Subscribed before the first check, so no
// change between a check and the wait is missed. Blocks the calling thread only;
// no event loop runs while it waits.
class SoundServerEvents
{
public:
    // Connects to the server listening at `socketPath`, waiting for it to accept.
    SoundServerEvents(const QString &socketPath, int timeoutMs);
    ~SoundServerEvents();
    SoundServerEvents(const SoundServerEvents &) = delete;
    SoundServerEvents &operator=(const SoundServerEvents &) = delete;

    bool isSubscribed() const { return m_subscribed; }
    // Checks `holds` now and after each change until it is true (true) or the
    // time is up (false).
    bool waitUntil(const std::function<bool()> &holds, int timeoutMs);

private:
    // Runs the loop until `done` or the deadline; false at the deadline or when
    // the connection fails.
    bool iterateUntil(const std::function<bool()> &done, qint64 deadlineMs);

    pa_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    bool m_subscribed = false;
    bool m_changed = false;
};

// Waits for a file to appear (inotify on its folder, no sleeping); false when the
// time is up first.
bool waitForFile(const QString &path, int timeoutMs);

} // namespace quenrow::test
