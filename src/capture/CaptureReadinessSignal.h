#pragma once

#include <QMetaType>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <semaphore>

namespace quenrow {

struct CaptureReadinessOutcome
{
    enum class Kind { ready, timedOut, cancelled };

    Kind kind = Kind::timedOut;
    // The configuration generation stored by the first usable buffer; `ready` only.
    std::uint64_t configurationGeneration = 0;

    bool operator==(const CaptureReadinessOutcome &) const = default;
};

// Lets a microphone start block until the first usable buffer of a freshly
// started engine has been written, or give up. One per engine attempt; the
// first buffer wins for good. Waited on a worker thread, never the main thread.
class CaptureReadinessSignal
{
public:
    static constexpr std::chrono::milliseconds defaultPollInterval {50};

    explicit CaptureReadinessSignal(std::chrono::milliseconds pollInterval = defaultPollInterval);

    void markReady(std::uint64_t configurationGeneration);
    bool hasObservedBuffer() const;
    // Blocks for up to `timeoutSeconds`, asking `isCancelled` at least once per
    // poll interval; a stored generation wins over both the deadline and the
    // predicate, and a timeout that is not positive never blocks.
    CaptureReadinessOutcome wait(double timeoutSeconds, const std::function<bool()> &isCancelled);

private:
    std::optional<std::uint64_t> readyGeneration() const;

    const std::chrono::milliseconds m_pollInterval;
    mutable std::mutex m_mutex;
    std::optional<std::uint64_t> m_readyGeneration;
    std::counting_semaphore<> m_semaphore {0};
};

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::CaptureReadinessOutcome::Kind)
