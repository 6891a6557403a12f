#pragma once

#include <functional>
#include <mutex>

namespace quenrow {

// The registration of one microphone attempt's route-change handler on its
// stream: the stream's events reach the handler only while it stays attached.
// A new object per attempt. Thread-safe.
class MicObserverHandle
{
public:
    explicit MicObserverHandle(std::function<void()> routeChanged);
    MicObserverHandle(const MicObserverHandle &) = delete;
    MicObserverHandle &operator=(const MicObserverHandle &) = delete;

    // From the stream's loop thread: runs the handler unless removed.
    void notify();
    // Detaches the handler; later events reach nothing.
    void remove();
    bool isAttached() const;

private:
    mutable std::mutex m_mutex;
    std::function<void()> m_routeChanged;
};

} // namespace quenrow
