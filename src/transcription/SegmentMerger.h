#pragma once

#include "transcription/TranscriptSegment.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace quenrow {

// Removes speech that both tracks picked up (the far side played through speakers into
// the microphone, or the user's voice echoed back) and orders what is left into one
// list. The final transcription and the live transcript window share this rule.
class SegmentMerger
{
public:
    using LabelFunction =
        std::function<std::optional<TranscriptSegment::SpeakerLabel>(const TranscriptSegment &)>;

    static constexpr double overlapWidening = 0.5;
    static constexpr double containmentThreshold = 0.75;

    // Survivors of both tracks, by start; microphone first on equal starts.
    static QList<TranscriptSegment> merge(const QList<TranscriptSegment> &mic,
                                          const QList<TranscriptSegment> &system,
                                          const LabelFunction &micLabelFor = {});

    // Lower-cased words: every scalar that is not a letter, mark or number separates.
    static QSet<QString> tokenize(const QString &text);
    // Shared tokens over the size of the smaller set; both sets must be non-empty.
    static double containment(const QSet<QString> &a, const QSet<QString> &b);
    // Widened by half a second at both ends, the two overlap (a gap under one second).
    static bool temporallyOverlap(const TranscriptSegment &a, const TranscriptSegment &b);

    SegmentMerger() = delete;

private:
    struct Survivors
    {
        QList<TranscriptSegment> mic;
        QList<TranscriptSegment> system;
    };
    static Survivors markDuplicates(const QList<TranscriptSegment> &mic,
                                    const QList<TranscriptSegment> &system,
                                    const LabelFunction &micLabelFor);
};

} // namespace quenrow
