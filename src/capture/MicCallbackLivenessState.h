#pragma once

#include <cstdint>
#include <optional>

namespace quenrow {

// The microphone watchdog's memory, as a plain value. Times are uptime
// nanoseconds. Once terminal (a stall reported, or the engine going away) it
// ignores buffers and cannot be armed again.
struct MicCallbackLivenessState
{
    std::optional<std::uint64_t> armedAtNanos;
    std::optional<std::uint64_t> lastUsableBufferAtNanos;
    bool terminal = false;

    // False when terminal or already armed.
    bool arm(std::uint64_t nowNanos);
    // Buffers recorded before arming count.
    void recordUsableBuffer(std::uint64_t nowNanos);
    // True at most once: a stall turns the state terminal.
    bool hasStalled(std::uint64_t nowNanos, std::uint64_t timeoutNanos);
    void beginStopping() { terminal = true; }

    bool operator==(const MicCallbackLivenessState &) const = default;
};

} // namespace quenrow
