#pragma once

#include <QtGlobal>

namespace quenrow {

// What one buffer does to a track's timeline; counts are never negative.
struct AudioTimelineFramePlan
{
    qint64 silenceFrames = 0;
    qint64 droppedLeadingFrames = 0;
    qint64 framesToWrite = 0;

    bool operator==(const AudioTimelineFramePlan &) const = default;
};

// Places buffers on the frame timeline of one track: frame k is the sample taken
// k / sampleRate seconds after the capture epoch. A plain value; its owner locks it.
class AudioTimelineFrameAccountant
{
public:
    AudioTimelineFrameAccountant(double captureEpoch, double sampleRate);

    // Plans a buffer of `frameCount` frames whose first frame was taken at `startTime`
    // and counts the plan as placed. Silence fills the gap up to the buffer's own frame;
    // frames overlapping what is already placed are cut off its front.
    AudioTimelineFramePlan planBuffer(double startTime, qint64 frameCount);

    // Puts the end of the timeline back to `frames` after frames of a plan could not be
    // written, so that the next buffer still lands at its own frame. Never moves it forward.
    void takeBackTo(qint64 frames);

    qint64 scheduledFrames() const { return m_scheduledFrames; }
    double captureEpoch() const { return m_captureEpoch; }
    double sampleRate() const { return m_sampleRate; }

private:
    qint64 targetFrame(double time) const;

    double m_captureEpoch;
    double m_sampleRate;
    qint64 m_scheduledFrames = 0;
};

} // namespace quenrow
