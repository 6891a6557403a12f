/*
 * Turns time-stamped buffers into appends to one track file. write() gets a plan from the
 * timeline, which counts all of it as placed at once, then appends silence and audio while
 * counting the frames that arrive, and lastly sets the timeline back to that count. The mutex is
 * held throughout, so one buffer is finished before the next is planned.
 */
#include "capture/CanonicalAudioTimelineWriter.h"

#include <algorithm>
#include <limits>

namespace quenrow {

CanonicalAudioTimelineWriter::CanonicalAudioTimelineWriter(std::shared_ptr<AudioFileWriter> writer,
                                                           const PcmFormat &format,
                                                           double captureEpoch)
    : m_writer(std::move(writer))
    , m_format(format)
    , m_timeline(captureEpoch, format.sampleRate)
{ }

qint64 CanonicalAudioTimelineWriter::scheduledFrames() const
{
    const std::lock_guard lock(m_timelineMutex);
    return m_timeline.scheduledFrames();
}

bool CanonicalAudioTimelineWriter::write(const PcmBuffer &buffer, double startingAt,
                                         const CommittedBufferCallback &onCommittedBuffer)
{
    const std::lock_guard lock(m_timelineMutex);
    // Kept for the correction at the end. With 48,000 frames placed, a 480-frame buffer due at
    // frame 48,100 plans 100 of silence and an end of 48,580; if only the silence is written, the
    // end goes back to 48,100.
    const qint64 start = m_timeline.scheduledFrames();
    const AudioTimelineFramePlan plan = m_timeline.planBuffer(startingAt, buffer.frameLength());
    qint64 written = 0;

    const auto writePlan = [&] {
        if (plan.silenceFrames > 0) {
            // A gap the file cannot hold together with the buffer is refused before
            // any of its silence is written.
            qint64 total = 0;
            if (__builtin_add_overflow(plan.silenceFrames, plan.framesToWrite, &total))
                total = std::numeric_limits<qint64>::max();
            if (!m_writer->ensureRoomFor(total))
                return false;
            if (!writeSilence(plan.silenceFrames, onCommittedBuffer, written))
                return false;
        }
        // A buffer lying wholly before the timeline's end has every frame dropped, so false here
        // does not mean a failed write.
        if (plan.framesToWrite < 1)
            return false;

        PcmBuffer trimmed;
        const PcmBuffer *audio = &buffer;
        if (plan.droppedLeadingFrames > 0) {
            // The cut is in samples, not frames: 100 dropped frames of two channels skip 200
            // samples.
            const auto cut = std::ptrdiff_t(plan.droppedLeadingFrames * buffer.format.channelCount);
            trimmed = {buffer.format, {buffer.samples.begin() + cut, buffer.samples.end()}};
            audio = &trimmed;
        }
        if (!m_writer->write(*audio))
            return false;
        written += plan.framesToWrite;
        m_acceptedAudioFrameCount += plan.framesToWrite;
        if (onCommittedBuffer)
            onCommittedBuffer(*audio);
        return true;
    };

    const bool wroteAudio = writePlan();
    // Runs whichever way the lambda returned. After a full success the sum equals the planned end
    // and nothing moves.
    m_timeline.takeBackTo(start + written);
    return wroteAudio;
}

bool CanonicalAudioTimelineWriter::writeSilence(qint64 frames,
                                                const CommittedBufferCallback &onCommittedBuffer,
                                                qint64 &written)
{
    // One second at most per buffer, so a long gap never needs one huge buffer.
    const qint64 chunk = std::max(qint64(1), qint64(m_format.sampleRate));
    // Relies on `written` being 0 on entry, as it is both the progress here and the caller's
    // total. At 48,000 Hz a gap of 100,000 frames goes out as 48,000, 48,000 and 4,000.
    while (written < frames) {
        const PcmBuffer silence = PcmBuffer::silence(m_format, std::min(chunk, frames - written));
        if (!m_writer->write(silence))
            return false;
        written += silence.frameLength();
        if (onCommittedBuffer)
            onCommittedBuffer(silence);
    }
    return true;
}

} // namespace quenrow
