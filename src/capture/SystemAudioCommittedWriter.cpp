/*
 * Writes one buffer of system audio to the timeline and reports whether it was committed and
 * contained sound.
 */
#include "capture/SystemAudioCommittedWriter.h"

#include <algorithm>

namespace quenrow {

SystemAudioCommittedWriteEvidence
SystemAudioCommittedWriter::write(const PcmBuffer &buffer, double startingAt,
                                  CanonicalAudioTimelineWriter &timelineWriter)
{
    // The callback runs inside write(), on this thread.
    bool isRealAudio = false;
    const bool committed =
        timelineWriter.write(buffer, startingAt, [&isRealAudio](const PcmBuffer &piece) {
            // Once a piece has held a nonzero sample the flag stays set, and later pieces are not
            // scanned.
            isRealAudio = isRealAudio
                || std::any_of(piece.samples.cbegin(), piece.samples.cend(),
                               [](qint16 sample) { return sample != 0; });
        });
    return {committed, isRealAudio};
}

} // namespace quenrow
