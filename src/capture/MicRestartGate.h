#pragma once

#include <mutex>

namespace quenrow {

// Admits one microphone recovery at a time per recording, and none once the
// recording is stopping. Shared by reference; thread-safe.
class MicRestartGate
{
public:
    bool requestRestart();
    void restartFinished();
    void beginStopping();

private:
    std::mutex m_mutex;
    bool m_isStopping = false;
    bool m_restartInFlight = false;
};

} // namespace quenrow
