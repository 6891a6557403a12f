#pragma once

#include <atomic>
#include <cstdint>

namespace quenrow {

// Counts the route changes one microphone attempt has seen since it began, so a
// first buffer proves readiness only for the route it was captured on.
class MicConfigurationGeneration
{
public:
    void advance() { m_value.fetch_add(1, std::memory_order_acq_rel); }
    std::uint64_t current() const { return m_value.load(std::memory_order_acquire); }

private:
    std::atomic<std::uint64_t> m_value {0};
};

} // namespace quenrow
