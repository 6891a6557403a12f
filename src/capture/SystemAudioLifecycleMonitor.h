#pragma once

#include "base/Clock.h"
#include "capture/CaptureErrorSnapshot.h"
#include "capture/SystemAudioLivenessState.h"
#include "capture/SystemAudioSilentTopologyState.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace quenrow {

// Watches one system-audio stream generation: records its one runtime failure
// (the stream stopping, the third processing failure in a row, or the anchor
// lost during long silence) and its first usable buffer, and reports each once
// through the handler. Once armed, a watchdog looks every 5 s whether audio has
// been silent for 45 s and only then asks the topology whether the anchor is
// gone. Thread-safe; its three locks are never held together, and the handler
// and the provider run with no lock held.
class SystemAudioLifecycleMonitor : public std::enable_shared_from_this<SystemAudioLifecycleMonitor>
{
public:
    using Handler = std::function<void(const SystemAudioLifecycleEvent &event)>;
    using TopologyProvider = std::function<std::optional<SystemAudioAnchorTopologySnapshot>()>;

    static constexpr std::chrono::milliseconds watchdogInterval {5000};
    static constexpr std::chrono::milliseconds watchdogLeeway {1000};
    static constexpr std::chrono::nanoseconds silenceThreshold {std::chrono::seconds(45)};

    // Without a provider the anchor's topology is asked of SystemAudioDisplayTopology.
    // The handler is called from any thread.
    static std::shared_ptr<SystemAudioLifecycleMonitor>
    create(quint32 anchorDisplayID, bool anchorIsBuiltin, Handler handler,
           TopologyProvider topologyProvider = {}, Clock &clock = Clock::system());
    ~SystemAudioLifecycleMonitor();
    SystemAudioLifecycleMonitor(const SystemAudioLifecycleMonitor &) = delete;
    SystemAudioLifecycleMonitor &operator=(const SystemAudioLifecycleMonitor &) = delete;

    // Main thread, once the owner has installed the generation. A failure
    // recorded before is reported (again) instead of starting the watchdog.
    void armAfterStart();
    // Any thread, before the generation's outputs are removed: nothing more is
    // reported.
    void beginIntentionalStop();
    // Audio queue, after each committed buffer.
    void recordUsableBuffer(bool isRealAudio);
    // Audio queue, with the message of the third processing failure in a row.
    void recordProcessingFailure(const QString &message);
    // The stream stopped on its own, on the sound server's thread.
    void streamDidStop(const CaptureErrorSnapshot &error);

    bool isTerminal() const;
    bool canRemainActive() const;
    std::optional<SystemAudioRuntimeFailure> terminalFailure() const;

private:
    SystemAudioLifecycleMonitor(quint32 anchorDisplayID, bool anchorIsBuiltin, Handler handler,
                                TopologyProvider topologyProvider, Clock &clock);

    std::uint64_t nowNanos() const;
    void startWatchdog();
    void cancelWatchdog();
    void evaluateTopologyLiveness();
    // Ends the silence bookkeeping and the watchdog, then reports.
    void reportFailure(const std::optional<SystemAudioRuntimeFailure> &failure);
    void deliver(const SystemAudioLifecycleEvent &event) const;

    const Handler m_handler;
    const TopologyProvider m_topologyProvider;
    Clock &m_clock;

    mutable std::mutex m_stateMutex;
    SystemAudioLivenessState m_state;

    mutable std::mutex m_topologyMutex;
    SystemAudioSilentTopologyState m_topologyState;

    std::mutex m_timerMutex;
    std::unique_ptr<Timer> m_watchdogTimer;
};

} // namespace quenrow
