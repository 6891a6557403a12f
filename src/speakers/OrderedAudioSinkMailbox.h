#pragma once

#include "capture/PcmBuffer.h"

#include <QMutex>

#include <functional>
#include <variant>
#include <vector>

namespace quenrow {

// Seconds of audio that were dropped rather than delivered.
struct ElapsedGap
{
    double seconds = 0.0;
};

using OrderedAudioSinkEvent = std::variant<PcmBuffer, ElapsedGap>;

// Takes microphone buffers from any thread and hands them to one consumer in arrival
// order. Until a consumer is installed it holds a bounded backlog; what does not fit is
// counted as a gap, so the consumer's timeline stays the track's. The consumer is never
// called under the lock.
class OrderedAudioSinkMailbox
{
public:
    using Consumer = std::function<void(const OrderedAudioSinkEvent &)>;

    // A capacity below 1 is a programming error and stops the process.
    explicit OrderedAudioSinkMailbox(int maxPendingAudioBuffers);

    void deliver(const PcmBuffer &buffer);
    // Hands over the backlog first, then later buffers in order; buffers that arrive
    // during the hand-over follow the backlog. Nothing detaches, dropping the backlog.
    void setEventConsumer(Consumer consumer);

    int maxPendingAudioBuffers() const { return m_maxPendingAudioBuffers; }

private:
    QMutex m_lock;
    Consumer m_consumer;
    std::vector<PcmBuffer> m_pending;
    double m_pendingElapsedGap = 0.0;
    const int m_maxPendingAudioBuffers;
};

} // namespace quenrow
