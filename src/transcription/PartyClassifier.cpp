/*
 * Decides a segment's speaker label by asking the caller's query about a window around the
 * segment's midpoint.
 */
#include "transcription/PartyClassifier.h"

#include <algorithm>

namespace quenrow {

std::optional<TranscriptSegment::SpeakerLabel>
PartyClassifier::classify(const TranscriptSegment &segment, bool hasEnrollment,
                          const PartyQuery &partyAt)
{
    using Label = TranscriptSegment::SpeakerLabel;
    if (!hasEnrollment)
        return std::nullopt;
    if (segment.track == TranscriptSegment::Track::system)
        return Label::other;
    const double midpoint = (segment.start + segment.end) / 2;
    // A segment from 10 to 14 asks about 12 ± 2, its whole length; one from 10 to 10.4 asks about
    // 10.2 ± 1.
    const double tolerance = std::max(minimumTolerance, (segment.end - segment.start) / 2);
    const auto answer = partyAt ? partyAt(midpoint, tolerance) : std::nullopt;
    // Written as a negated >= so that a NaN share also ends as unknown.
    if (!answer || !(answer->share >= shareThreshold))
        return Label::unknown;
    return answer->party == Party::you ? Label::you : Label::other;
}

} // namespace quenrow
