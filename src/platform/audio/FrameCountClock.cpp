#include "platform/audio/FrameCountClock.h"

#include <algorithm>
#include <cmath>

namespace quenrow {

FrameCountClock::FrameCountClock(double sampleRate, double tolerance)
    : m_sampleRate(sampleRate)
    , m_tolerance(tolerance)
{ }

double FrameCountClock::stamp(qint64 frames, double now, double latency)
{
    frames = std::max<qint64>(frames, 0);
    if (!std::isfinite(latency) || latency < 0)
        latency = 0;
    const double capturedEnd = now - latency;
    if (m_anchored) {
        const double frameEnd = m_anchor + double(m_framesSinceAnchor + frames) / m_sampleRate;
        if (std::abs(frameEnd - capturedEnd) > m_tolerance) {
            m_anchored = false;
        } else {
            // Frames cannot have been captured after they were read: the anchor
            // came from a read that was handed over late (a busy machine, a
            // stalled server), so move it back to this read. The server's latency
            // figure jumps when it stalls; only the smallest one seen counts here.
            m_smallestLatency = std::min(m_smallestLatency, latency);
            const double ahead = frameEnd - (now - m_smallestLatency);
            if (ahead > correctionThreshold)
                m_anchor -= ahead;
        }
    }
    if (!m_anchored) {
        m_anchor = capturedEnd - double(frames) / m_sampleRate;
        m_framesSinceAnchor = 0;
        m_smallestLatency = latency;
        m_anchored = true;
    }
    double start = m_anchor + double(m_framesSinceAnchor) / m_sampleRate;
    if (start > now) {
        // Within the threshold above, a tiny buffer could still start after it
        // arrived.
        m_anchor -= start - now;
        start = now;
    }
    m_framesSinceAnchor += frames;
    return start;
}

void FrameCountClock::skip(qint64 frames)
{
    // Before the first data the anchor is yet to come from the clock.
    if (m_anchored && frames > 0)
        m_framesSinceAnchor += frames;
}

} // namespace quenrow
