/*
 * Buffers are held up to a limit until a consumer is set, and setEventConsumer() empties that
 * backlog before deliver() may call the consumer directly.
 */
#include "speakers/OrderedAudioSinkMailbox.h"

#include <QtGlobal>

namespace quenrow {

OrderedAudioSinkMailbox::OrderedAudioSinkMailbox(int maxPendingAudioBuffers)
    : m_maxPendingAudioBuffers(maxPendingAudioBuffers)
{
    if (maxPendingAudioBuffers <= 0)
        qFatal("OrderedAudioSinkMailbox needs a capacity of at least one buffer");
    m_pending.reserve(size_t(maxPendingAudioBuffers));
}

void OrderedAudioSinkMailbox::deliver(const PcmBuffer &buffer)
{
    QMutexLocker locker(&m_lock);
    if (m_consumer) {
        // The copy stays callable after the unlock even if the consumer is detached meanwhile.
        const Consumer consumer = m_consumer;
        locker.unlock();
        consumer(buffer);
        return;
    }
    if (m_pending.size() < size_t(m_maxPendingAudioBuffers)) {
        m_pending.push_back(buffer);
        return;
    }
    // 4800 frames at 48000 Hz add 0.1 s.
    if (buffer.format.sampleRate > 0)
        m_pendingElapsedGap += double(buffer.frameLength()) / buffer.format.sampleRate;
}

void OrderedAudioSinkMailbox::setEventConsumer(Consumer consumer)
{
    QMutexLocker locker(&m_lock);
    m_consumer = nullptr;
    if (!consumer) {
        m_pending.clear();
        m_pendingElapsedGap = 0.0;
        return;
    }
    // Buffers that arrive while the lock is released go to the backlog, so this repeats until
    // nothing is left. The gap follows the buffers because drops start once the backlog is full.
    for (;;) {
        std::vector<PcmBuffer> taken;
        taken.swap(m_pending);
        m_pending.reserve(taken.capacity());
        const double gap = m_pendingElapsedGap;
        m_pendingElapsedGap = 0.0;
        locker.unlock();

        for (const PcmBuffer &buffer : taken)
            consumer(buffer);
        if (gap > 0)
            consumer(ElapsedGap {gap});

        locker.relock();
        if (m_pending.empty() && m_pendingElapsedGap == 0.0) {
            m_consumer = std::move(consumer);
            return;
        }
    }
}

} // namespace quenrow
