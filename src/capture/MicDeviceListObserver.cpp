/*
 * Ties a change handler to a watch on the sound server's sources; the observer is built only after
 * the watch has started.
 */
#include "capture/MicDeviceListObserver.h"

#include "base/SerialQueue.h"
#include "platform/audio/PulseSourceWatch.h"

namespace quenrow {

std::shared_ptr<MicDeviceListObserver> MicDeviceListObserver::install(std::function<void()> changed,
                                                                      Clock &clock)
{
    // The lambda keeps its own copy of `changed`, because the original is moved into the observer
    // below.
    auto watch = PulseSourceWatch::start(
        SerialQueue::labelFor(QStringLiteral(".mic-device-list")), [changed] { changed(); }, clock);
    if (!watch)
        return nullptr;
    return std::make_shared<MicDeviceListObserver>(std::move(changed), std::move(watch).value());
}

MicDeviceListObserver::MicDeviceListObserver(std::function<void()> block,
                                             std::shared_ptr<PulseSourceWatch> watch)
    : m_block(std::move(block))
    , m_watch(std::move(watch))
{ }

void MicDeviceListObserver::remove()
{
    m_removed = true;
    // An observer built without a watch has nothing to stop and only gets the flag.
    if (m_watch)
        m_watch->stop();
}

} // namespace quenrow
