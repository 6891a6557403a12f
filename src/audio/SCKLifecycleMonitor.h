#pragma once

#include "audio/CaptureErrorSnapshot.h"
#include "audio/SCKLivenessState.h"
#include "audio/SCKSilentTopologyState.h"
#include "base/Clock.h"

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
class SCKLifecycleMonitor : public std::enable_shared_from_this<SCKLifecycleMonitor>
{
public:
    using Handler = std::function<void(const SCKLifecycleEvent &event)>;
    using TopologyProvider = std::function<std::optional<SCKAnchorTopologySnapshot>()>;

    static constexpr std::chrono::milliseconds watchdogInterval {5000};
    static constexpr std::chrono::milliseconds watchdogLeeway {1000};
    static constexpr std::chrono::nanoseconds silenceThreshold {std::chrono::seconds(45)};

    // Without a provider the anchor's topology is asked of SCKDisplayTopology.
    // The handler is called from any thread.
    static std::shared_ptr<SCKLifecycleMonitor> create(quint32 anchorDisplayID,
                                                       bool anchorIsBuiltin, Handler handler,
                                                       TopologyProvider topologyProvider = {},
                                                       Clock &clock = Clock::system());
    ~SCKLifecycleMonitor();
    SCKLifecycleMonitor(const SCKLifecycleMonitor &) = delete;
    SCKLifecycleMonitor &operator=(const SCKLifecycleMonitor &) = delete;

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
    std::optional<SCKRuntimeFailure> terminalFailure() const;

private:
    SCKLifecycleMonitor(quint32 anchorDisplayID, bool anchorIsBuiltin, Handler handler,
                        TopologyProvider topologyProvider, Clock &clock);

    std::uint64_t nowNanos() const;
    void startWatchdog();
    void cancelWatchdog();
    void evaluateTopologyLiveness();
    // Ends the silence bookkeeping and the watchdog, then reports.
    void reportFailure(const std::optional<SCKRuntimeFailure> &failure);
    void deliver(const SCKLifecycleEvent &event) const;

    const Handler m_handler;
    const TopologyProvider m_topologyProvider;
    Clock &m_clock;

    mutable std::mutex m_stateMutex;
    SCKLivenessState m_state;

    mutable std::mutex m_topologyMutex;
    SCKSilentTopologyState m_topologyState;

    std::mutex m_timerMutex;
    std::unique_ptr<Timer> m_watchdogTimer;
};

} // namespace quenrow
