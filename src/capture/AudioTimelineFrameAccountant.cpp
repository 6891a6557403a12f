#include "capture/AudioTimelineFrameAccountant.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quenrow {

namespace {

constexpr qint64 largestFrame = std::numeric_limits<qint64>::max();

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? largestFrame : sum;
}

} // namespace

AudioTimelineFrameAccountant::AudioTimelineFrameAccountant(double captureEpoch, double sampleRate)
    : m_captureEpoch(captureEpoch)
    , m_sampleRate(sampleRate)
{ }

qint64 AudioTimelineFrameAccountant::targetFrame(double time) const
{
    if (!std::isfinite(m_captureEpoch) || !std::isfinite(time) || !std::isfinite(m_sampleRate)
        || !(m_sampleRate > 0))
        return m_scheduledFrames;
    const double elapsed = time - m_captureEpoch;
    if (elapsed < 0)
        return 0;
    const double frames = elapsed * m_sampleRate;
    if (!(frames < 0x1p63))
        return largestFrame;
    // Halves round away from zero; the constant is the largest double below 0.5, so
    // that values just under a half do not round up through the addition.
    return qint64(frames + 0.49999999999999994);
}

AudioTimelineFramePlan AudioTimelineFrameAccountant::planBuffer(double startTime, qint64 frameCount)
{
    const qint64 scheduled = m_scheduledFrames;
    const qint64 target = targetFrame(startTime);
    const qint64 frames = std::max(frameCount, qint64(0));

    AudioTimelineFramePlan plan;
    plan.silenceFrames = std::max(qint64(0), target - scheduled);
    plan.droppedLeadingFrames = std::min(frames, std::max(qint64(0), scheduled - target));
    plan.framesToWrite = frames - plan.droppedLeadingFrames;
    // A stamp far beyond any real recording saturates rather than wrapping around.
    m_scheduledFrames =
        saturatingAdd(saturatingAdd(scheduled, plan.silenceFrames), plan.framesToWrite);
    return plan;
}

void AudioTimelineFrameAccountant::takeBackTo(qint64 frames)
{
    m_scheduledFrames = std::min(m_scheduledFrames, std::max(frames, qint64(0)));
}

} // namespace quenrow
