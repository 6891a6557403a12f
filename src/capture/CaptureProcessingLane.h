#pragma once

#include "base/SerialQueue.h"
#include "capture/CaptureGenerationGate.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace quenrow {

// The serial queue on which a recording's microphone buffers are written. A
// block runs only while its generation is still current at the gate when its
// turn comes; stop and recovery advance the gate first and drain the lane
// second, so that no write is in flight when they dispose of the engine or
// close the file.
class CaptureProcessingLane
{
public:
    CaptureProcessingLane();

    // Returns at once. `gate` is kept until the block has run.
    void enqueue(std::shared_ptr<const CaptureGenerationGate> gate,
                 CaptureGenerationGate::Generation generation, std::function<void()> work);

    // Resumes the calling task once every block enqueued before the call has
    // finished, run or dropped. Later blocks are not refused; the gate does that.
    QCoro::Task<> drain();

    const QString &label() const { return m_queue.label(); }

private:
    SerialQueue m_queue;
};

} // namespace quenrow
