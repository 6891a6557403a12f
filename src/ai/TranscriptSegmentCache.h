#pragma once

#include "transcription/TranscriptSegment.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quenrow {

// What the live transcript knows of a recording's tracks: how far recognition got and
// the segments it produced. Byte positions count PCM data bytes, not file offsets.
class TranscriptSegmentCache
{
public:
    struct TrackState
    {
        std::optional<quint64> seedStartDataByte;
        quint64 processedDataBytes = 0;
        quint64 inspectedDataBytes = 0;
        std::optional<quint64> unresolvedASRStartDataByte;
        double lastMaxEnd = 0.0; // the largest end among the segments
        QList<TranscriptSegment> segments; // by start

        friend bool operator==(const TrackState &, const TrackState &) = default;

        static TrackState empty() { return {}; }
    };

    // Folds newly recognised segments (in track time) into a track's state. Audio from
    // `replacingAudioFrom` on was recognised again, so earlier segments there that the
    // new ones repeat are dropped: speech heard in two overlapping slices survives once,
    // in the later slice's wording. The byte positions are copied unchanged.
    static TrackState mergeDelta(const TrackState &into, QList<TranscriptSegment> adding,
                                 double replacingAudioFrom);

    // Same track, at most a second apart, word counts within a ratio of 0.75 and the
    // words of one a contiguous run of the other's.
    static bool isLikelyDuplicate(const TranscriptSegment &a, const TranscriptSegment &b);
    // Lower-cased runs of letters and numbers, by user-perceived character.
    static QStringList normalizedWords(const QString &text);
    static bool containsContiguousWords(const QStringList &needle, const QStringList &haystack);

    TranscriptSegmentCache() = delete;
};

} // namespace quenrow
