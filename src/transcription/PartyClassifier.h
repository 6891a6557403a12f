#pragma once

#include "transcription/PartySource.h"
#include "transcription/TranscriptSegment.h"

#include <functional>
#include <optional>

namespace quenrow {

// Labels a segment with the party that spoke it, from the speaker tracker's history.
// The final transcription and the live transcript window use the same rule.
class PartyClassifier
{
public:
    using PartyQuery = std::function<std::optional<PartyShare>(double time, double tolerance)>;

    static constexpr float shareThreshold = 0.55f;
    static constexpr double minimumTolerance = 1.0;

    // No enrolled voice: no label. System track: other. Microphone: the party the
    // history names with a share of at least 0.55 around the segment's midpoint, else
    // unknown.
    static std::optional<TranscriptSegment::SpeakerLabel>
    classify(const TranscriptSegment &segment, bool hasEnrollment, const PartyQuery &partyAt);

    PartyClassifier() = delete;
};

} // namespace quenrow
