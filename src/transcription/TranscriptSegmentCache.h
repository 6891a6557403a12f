#pragma once

#include "transcription/TranscriptSegment.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace quenrow {

// What the live transcript knows of a recording's tracks: how far recognition got and
// the segments it produced. Byte positions count PCM data bytes, not file offsets.
// Stored as transcript-cache.json in the meeting's folder.
class TranscriptSegmentCache
{
public:
    static constexpr int currentSchemaVersion = 3;
    static const QString fileName; // "transcript-cache.json"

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

        QJsonObject toJson() const;
        static Result<TrackState, QString> fromJson(const QJsonObject &object);
    };

    int schemaVersion = currentSchemaVersion;
    QUuid meetingId;
    TrackState mic;
    TrackState system;

    friend bool operator==(const TranscriptSegmentCache &,
                           const TranscriptSegmentCache &) = default;

    static TranscriptSegmentCache empty(const QUuid &meetingId);

    // The file in the meeting's folder, which is created when missing; throws
    // FileSystemError when it cannot be.
    static QString cacheURL(const QUuid &meetingId);
    // Never fails: a missing, unreadable, undecodable or foreign file gives the empty
    // cache, and the file is left as it was. Creates no folder.
    static TranscriptSegmentCache load(const QUuid &meetingId);
    // Writes compact JSON with sorted keys, replacing the file atomically. Throws
    // FileSystemError for the folder and std::runtime_error for the encoding or the
    // write, with a description. Any thread.
    void saveThrowing() const;

    // Compact JSON; fails on a number JSON cannot hold.
    Result<QByteArray, QString> encoded() const;
    // The same document as an object, for JsonWriter.
    QJsonObject toJson() const;
    // Strict: every key is required but the two optional positions and "speakerLabel";
    // for those, a missing key and null both read as none. Unknown keys are ignored.
    static Result<TranscriptSegmentCache, QString> decode(const QByteArray &json);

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
};

} // namespace quenrow
