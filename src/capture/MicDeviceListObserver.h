#pragma once

#include "base/Clock.h"

#include <atomic>
#include <functional>
#include <memory>

namespace quenrow {

class PulseSourceWatch;

// Watches the sound server's recording devices for one recording: `block` runs
// on the observer's own ".mic-device-list" queue whenever sources came or went
// or the default source may have changed, once per batch of such events.
// Destroying it unregisters nothing: only remove() does.
class MicDeviceListObserver
{
public:
    // What the capture service asks for one: `changed` is to be called from any
    // thread; empty when no watch could be set up. Tests hand in their own.
    using Installer =
        std::function<std::shared_ptr<MicDeviceListObserver>(std::function<void()> changed)>;

    // A watch on the sound server; empty when the server refuses it.
    static std::shared_ptr<MicDeviceListObserver> install(std::function<void()> changed,
                                                          Clock &clock = Clock::system());

    // An observer whose changes the owner reports by calling block() itself.
    explicit MicDeviceListObserver(std::function<void()> block,
                                   std::shared_ptr<PulseSourceWatch> watch = {});

    // Stops the reports; none runs after it returns. Not on the observer's queue.
    void remove();
    bool isRemoved() const { return m_removed; }

    const std::function<void()> &block() const { return m_block; }

private:
    std::function<void()> m_block;
    std::shared_ptr<PulseSourceWatch> m_watch;
    std::atomic<bool> m_removed = false;
};

} // namespace quenrow
