#pragma once

#include "capture/CanonicalAudioTimelineWriter.h"
#include "capture/PcmBuffer.h"

namespace quenrow {

// What one timeline write of system audio achieved.
struct SystemAudioCommittedWriteEvidence
{
    // At least one frame of the buffer itself reached the track.
    bool committed = false;
    // Some committed piece held a nonzero sample: digital silence keeps a
    // stream usable but is not sound.
    bool isRealAudio = false;

    bool operator==(const SystemAudioCommittedWriteEvidence &) const = default;
};

namespace SystemAudioCommittedWriter {
SystemAudioCommittedWriteEvidence write(const PcmBuffer &buffer, double startingAt,
                                        CanonicalAudioTimelineWriter &timelineWriter);
}

} // namespace quenrow
