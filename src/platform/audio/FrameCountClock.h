#pragma once

#include <QtGlobal>

namespace quenrow {

// Time stamps for a recorded stream by counting its frames. A stream's buffers
// arrive in bursts and late, so the clock reading at delivery says little about
// when each sample was captured; the frame count does. The clock anchors once,
// from the monotonic time of a read minus the stream's latency, and afterwards
// advances by frames only. A read is handed over late, never early, so the
// earliest reads are the truest: when a read shows frames ending after it was
// captured, the anchor moves back to it (tracks must not drift apart by how late
// each one's first read was). It anchors afresh on a discontinuity the caller
// reports, or when the frame clock and the monotonic clock disagree by more than
// the tolerance (a source that went quiet without saying so). Not thread-safe:
// one per stream, used on the thread that reads it.
class FrameCountClock
{
public:
    static constexpr double defaultTolerance = 0.2;
    // A frame clock ahead of a read by more than this moves its anchor back to it.
    // Below it, read jitter is left alone: every move back cuts that much audio
    // off the buffer where it overlaps what is already written.
    static constexpr double correctionThreshold = 0.002;

    explicit FrameCountClock(double sampleRate, double tolerance = defaultTolerance);

    // The capture time of the first of `frames` frames just read, given the
    // monotonic time of the read and the stream's latency after it (how long ago
    // the last of those frames was captured). The frames end no later than
    // `now - latency` (give or take correctionThreshold), and never start after `now`.
    double stamp(qint64 frames, double now, double latency);
    // A hole the server reported: frames that passed without data. The next
    // buffer starts that much later, so a timeline fills the hole with silence.
    void skip(qint64 frames);
    // The next stamp anchors afresh (stream start, lost data, suspend, move).
    void reanchor() { m_anchored = false; }

    bool isAnchored() const { return m_anchored; }

private:
    double m_sampleRate;
    double m_tolerance;
    bool m_anchored = false;
    double m_anchor = 0;
    double m_smallestLatency = 0;
    qint64 m_framesSinceAnchor = 0;
};

} // namespace quenrow
