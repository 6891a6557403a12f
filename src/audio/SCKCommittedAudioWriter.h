#pragma once

#include "audio/CanonicalAudioTimelineWriter.h"
#include "audio/PcmBuffer.h"

namespace quenrow {

// What one timeline write of system audio achieved.
struct SCKCommittedAudioWriteEvidence
{
    // At least one frame of the buffer itself reached the track.
    bool committed = false;
    // Some committed piece held a nonzero sample: digital silence keeps a
    // stream usable but is not sound.
    bool isRealAudio = false;

    bool operator==(const SCKCommittedAudioWriteEvidence &) const = default;
};

namespace SCKCommittedAudioWriter {
SCKCommittedAudioWriteEvidence write(const PcmBuffer &buffer, double startingAt,
                                     CanonicalAudioTimelineWriter &timelineWriter);
}

} // namespace quenrow
