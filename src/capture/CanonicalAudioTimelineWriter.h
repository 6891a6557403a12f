#pragma once

#include "capture/AudioFileWriter.h"
#include "capture/AudioTimelineFrameAccountant.h"
#include "capture/PcmBuffer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace quenrow {

// Writes the buffers of one track at the frames their time stamps give on the timeline
// both tracks share: silence fills a gap, an overlap is cut off the buffer's front.
// Frame k of the file is the sample taken k / 48,000 s after the capture epoch.
// Thread-safe; buffers of one track never interleave.
class CanonicalAudioTimelineWriter
{
public:
    // Called for every buffer appended to the file, silence chunks first, with the
    // timeline locked: it must return quickly and must not write to this writer.
    using CommittedBufferCallback = std::function<void(const PcmBuffer &buffer)>;

    CanonicalAudioTimelineWriter(std::shared_ptr<AudioFileWriter> writer, const PcmFormat &format,
                                 double captureEpoch);

    // `startingAt` is the monotonic time of the buffer's first frame. True only when at
    // least one frame of `buffer` itself reached the file. Frames that could not be
    // written are taken back off the timeline, so a failure never shifts later audio.
    bool write(const PcmBuffer &buffer, double startingAt,
               const CommittedBufferCallback &onCommittedBuffer = {});

    // Frames placed on the timeline, silence and audio.
    qint64 scheduledFrames() const;
    // Frames of captured audio in the file, silence not counted.
    qint64 acceptedAudioFrames() const { return m_acceptedAudioFrameCount.load(); }

    const std::shared_ptr<AudioFileWriter> &writer() const { return m_writer; }

private:
    bool writeSilence(qint64 frames, const CommittedBufferCallback &onCommittedBuffer,
                      qint64 &written);

    const std::shared_ptr<AudioFileWriter> m_writer;
    const PcmFormat m_format;
    mutable std::mutex m_timelineMutex;
    AudioTimelineFrameAccountant m_timeline;
    std::atomic<qint64> m_acceptedAudioFrameCount = 0;
};

} // namespace quenrow
