#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace quenrow {

// Tells every audio callback, queued work item and engine attempt of one track
// whether it still belongs to the live capture configuration. Each recording
// holds one gate per track, shared by reference. Thread-safe; every operation
// is one short critical section.
class CaptureGenerationGate
{
public:
    using Generation = std::uint64_t;

    // Empty while stopping; otherwise advances and returns the new generation,
    // which tags everything the instance being built does.
    std::optional<Generation> beginGeneration();
    bool isCurrent(Generation generation) const;
    // Advances unconditionally, also while stopping.
    void invalidateCurrentGeneration();
    // Advances only when `generation` is still current; answers whether it did.
    bool invalidateIfCurrent(Generation generation);
    // Final for the recording: nothing is current any more and no generation begins.
    void beginStopping();

    Generation generation() const;
    bool isStopping() const;

private:
    mutable std::mutex m_mutex;
    Generation m_generation = 0;
    bool m_isStopping = false;
};

} // namespace quenrow
