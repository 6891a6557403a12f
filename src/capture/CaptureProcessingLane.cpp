/*
 * Wraps each block in a check of its generation gate and runs the wrappers one after another on a
 * serial queue.
 */
#include "capture/CaptureProcessingLane.h"

namespace quenrow {

CaptureProcessingLane::CaptureProcessingLane()
    : m_queue(SerialQueue::labelFor(QStringLiteral(".mic-processing")))
{ }

void CaptureProcessingLane::enqueue(std::shared_ptr<const CaptureGenerationGate> gate,
                                    CaptureGenerationGate::Generation generation,
                                    std::function<void()> work)
{
    m_queue.async([gate = std::move(gate), generation, work = std::move(work)] {
        // A null gate drops the block too; there is no way to enqueue unconditional work.
        if (gate && gate->isCurrent(generation))
            work();
    });
}

QCoro::Task<> CaptureProcessingLane::drain()
{
    co_await m_queue.drain();
}

} // namespace quenrow
