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
        if (std::abs(frameEnd - capturedEnd) > m_tolerance)
            m_anchored = false;
    }
    if (!m_anchored) {
        m_anchor = capturedEnd - double(frames) / m_sampleRate;
        m_framesSinceAnchor = 0;
        m_anchored = true;
    }
    double start = m_anchor + double(m_framesSinceAnchor) / m_sampleRate;
    if (start > now) {
        // The anchor came from a read that was handed over late. A buffer cannot
        // start after it arrived: move the anchor back so this buffer starts now
        // and the ones after it stay continuous with it.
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
