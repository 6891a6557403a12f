#pragma once

#include "transcription/CoalescingTaskGate.h"
#include "transcription/LiveTranscript.h"
#include "transcription/LiveTranscriptSnapshot.h"
#include "transcription/MeetingRefreshLifecycle.h"
#include "transcription/TranscriptSegmentCache.h"

#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace quenrow {

// Where a track's PCM data lies. Data bytes run from dataStartOffset to the current end
// of the file, whatever the header's size fields say: the recorder may still write.
struct WavDataLayout
{
    quint64 dataStartOffset = 0;
    quint64 dataBytesAvailable = 0; // not cut to whole blocks
    quint32 byteRate = 0;
    quint16 blockAlign = 0;
};

struct WavByteRangeResult
{
    quint64 sliceStartByte = 0; // after alignment
    quint64 actualLenBytes = 0;
    quint32 byteRate = 0;
};

// Where one delta of a growing track lies; positions are data bytes.
struct DeltaExtractResult
{
    quint64 sliceStartByte = 0; // cursor less the overlap, block aligned
    // Just past the last byte written; the data available when nothing was.
    quint64 newInspectedDataBytes = 0;
    quint32 byteRate = 0;
    quint64 seededStartByte = 0; // the cursor used: the one given, or the first-run seed

    double sliceStartSec() const { return byteRate ? double(sliceStartByte) / byteRate : 0.0; }
    friend bool operator==(const DeltaExtractResult &, const DeltaExtractResult &) = default;
};

class Clock;
class MeetingStore;
class PartySource;
class TranscriberService;

// The live transcript of the meeting being recorded: recognises the growing track files
// piece by piece into one segment cache per meeting, keeps those caches in memory, and
// at a stop waits for the meeting's refreshes and saves its cache before final
// transcription begins. Main thread only.
//
// The static WAV operations read track files, possibly while capture appends to them,
// and cut pieces of their data into standalone WAV files for the recogniser. They are
// synchronous and run on any thread. File errors are thrown as std::system_error naming
// the file; a file that is not a usable WAV answers nothing.
class LiveTranscriptSource : public QObject, public LiveTranscript
{
    Q_OBJECT

public:
    using Cache = TranscriptSegmentCache;
    using TrackState = TranscriptSegmentCache::TrackState;
    using Track = TranscriptSegment::Track;
    using RefreshGate = CoalescingTaskGate<QUuid, TranscriptSegmentCache>;
    using RefreshResult = LiveTranscript::RefreshResult;

    // What the window needs of the recording coordinator, read once per call.
    struct RecordingView
    {
        enum class Phase { idle, armed, recording, transcribing, finished, transcriptionFailed };
        Phase phase = Phase::idle;
        // The meeting of recording, transcribing and finished, and of a failure's context.
        QUuid meetingId;
        // The coordinator's live speaker tracker, if one runs.
        const PartySource *liveSpeakerTracker = nullptr;
    };
    using RecordingQuery = std::function<RecordingView()>;

    // What happened to one delta.
    struct LiveTranscriptionOutcome
    {
        enum class Kind { recognized, tooShort, silent, failed };
        Kind kind = Kind::failed;
        QList<TranscriptSegment> segments; // recognized: times from the delta's start

        static LiveTranscriptionOutcome recognized(QList<TranscriptSegment> segments)
        {
            return {Kind::recognized, std::move(segments)};
        }
        static LiveTranscriptionOutcome of(Kind kind) { return {kind, {}}; }
    };

    struct EnrollmentContext
    {
        bool isActive = false;
        bool bindFailed = false;
    };

    static constexpr std::chrono::milliseconds drainLimit {15000};
    static constexpr double overlapSeconds = 5.0;
    static constexpr double retryTailSeconds = 30.0;
    static constexpr int shortestWindowMinutes = 1;
    static constexpr int longestWindowMinutes = 75;

    // `transcriber` and `store` must outlive the source.
    LiveTranscriptSource(RecordingQuery recording, TranscriberService &transcriber,
                         const MeetingStore &store, Clock &clock, QObject *parent = nullptr);
    ~LiveTranscriptSource() override;

    // A recording of the meeting started. False, changing nothing, while the meeting is
    // still draining; otherwise every other meeting's cache and every draining mark go.
    bool recordingDidStart(const QUuid &meetingId) override;
    // A stop was requested: the meeting's running refresh is asked to cancel and later
    // refreshes of it recognise nothing. Call before capture closes the tracks.
    void beginDrain(const QUuid &meetingId) override;
    // Capture has closed the tracks: waits up to 15 s for the meeting's refreshes, then
    // saves its cache and drops it from memory. On a time-out the transcriber refuses
    // new work until the late refreshes end, and the cache stays in memory.
    QCoro::Task<> drain(QUuid meetingId) override;

    // Recognises what both tracks of the meeting gained since the last refresh, or joins
    // the refresh already running for it. A draining meeting gets its cache, once its
    // refreshes ended, without recognition. Never fails.
    QCoro::Task<RefreshResult> refreshOrJoin(QUuid meetingId, int minutes) override;
    // The assistant's periodic catch-up: a refresh whose result is not needed.
    QCoro::Task<> catchUp(QUuid meetingId, int minutes) override;

    // The last `minutes` (held to 1...75) of the recording in progress, of the required
    // meeting or of the newest meeting with a transcript, as the recording state decides.
    QCoro::Task<LiveTranscriptSnapshot>
    lastMinutes(int minutes, std::optional<QUuid> requiredMeetingID = {}) override;
    // The window of the meeting being recorded from its in-memory cache, without a
    // refresh; none unless that meeting records, is not draining and has a cache.
    std::optional<LiveTranscriptSnapshot> cachedSnapshot(const QUuid &meetingID,
                                                         int minutes) const override;

    const QHash<QUuid, TranscriptSegmentCache> &liveCaches() const { return m_liveCaches; }
    const MeetingRefreshLifecycle &lifecycle() const { return m_lifecycle; }
    RefreshGate &refreshGate() { return m_refreshGate; }

    // Reads at most the first 4,096 bytes. Nothing for a missing file, one of 44 bytes or
    // less, a missing "data" or "fmt " tag, a cut-off format chunk or a zero rate or block.
    static std::optional<WavDataLayout> inspectWAV(const QString &source,
                                                   const QLoggingCategory *log = nullptr);

    // Writes data bytes [fromDataByte, toDataByte) of the source, both ends moved down to
    // whole blocks and the end held to the data present, as a WAV file with the source's
    // header and both size fields set. Nothing, and no file, when the source cannot be
    // inspected or the range is empty. Logs why at error level when a log is given.
    static std::optional<WavByteRangeResult>
    extractWAVByteRange(const QString &source, const QString &into, quint64 fromDataByte,
                        quint64 toDataByte, const QLoggingCategory *log = nullptr);

    // Writes the data from `overlapSeconds` before the cursor to the end (or `toDataByte`)
    // as a WAV file. A cursor of 0 starts min(window, 10) minutes before the end; a
    // negative window counts as 0. A missing or header-only source leaves an empty file
    // and answers nothing; an unusable header answers nothing and leaves `into` alone,
    // as does a delta too large for one WAV file; no data past the slice start leaves an
    // empty file and answers the positions.
    static std::optional<DeltaExtractResult>
    extractDeltaWAV(const QString &source, const QString &into, quint64 processedDataBytes,
                    double overlapSeconds, int windowMinutes,
                    std::optional<quint64> toDataByte = std::nullopt,
                    const QLoggingCategory *log = nullptr);

    // Every PCM byte is zero. False when that cannot be established (no usable header,
    // a file cut short while scanning).
    static bool hasDeterministicallySilentPCM(const QString &file);

    // How one delta's outcome moves a track's cursors and segments.
    static TrackState applyingLiveTranscriptionOutcome(const TrackState &state,
                                                       const DeltaExtractResult &extract,
                                                       const LiveTranscriptionOutcome &outcome);
    // The end of the last valid segment as a data byte, never before `previous` and never
    // past the slice end unless `previous` already was; saturating.
    static quint64 confirmedProcessedDataBytes(quint64 previous, quint64 sliceStartByte,
                                               quint64 sliceEndByte, quint32 byteRate,
                                               const QList<TranscriptSegment> &relativeSegments);
    // At most the newest 30 s of a delta, never before it, is recognised again.
    static quint64 boundedRetryStart(const DeltaExtractResult &extract);
    static quint64 nextLiveExtractionDataByte(const TrackState &state);
    static bool isValidTranscriptionSegment(const TranscriptSegment &segment);

    // Lines "[Tag] -age text" of the segments ending within `minutes` of the newest.
    static LiveTranscriptSnapshot formatSnapshot(const QList<TranscriptSegment> &segments,
                                                 int minutes, EnrollmentContext enrollment);
    static QString formatAge(double seconds);
    static int clampedMinutes(int minutes);

private:
    static QCoro::Task<TranscriptSegmentCache>
    refreshOperation(QPointer<LiveTranscriptSource> source, QUuid meetingId, int minutes,
                     std::shared_ptr<CancelToken> cancel);
    TranscriptSegmentCache liveOrLoadedCache(const QUuid &meetingId) const;
    QCoro::Task<TranscriptSegmentCache> performLiveRefresh(QUuid meetingId, int minutes,
                                                           std::shared_ptr<CancelToken> cancel);
    QCoro::Task<TrackState> updateTrack(QString source, TrackState state, Track track,
                                        QString deltaDest, int windowMinutes,
                                        std::shared_ptr<CancelToken> cancel);

    LiveTranscriptSnapshot snapshotForRequiredMeeting(const QUuid &meetingId, int minutes) const;
    QCoro::Task<LiveTranscriptSnapshot> lastMinutesFromLiveRecording(QUuid meetingId, int minutes);
    // Nothing when transcript.json cannot be read or decoded; the empty snapshot when
    // there is none.
    static std::optional<LiveTranscriptSnapshot> lastMinutesFromDisk(const QUuid &meetingId,
                                                                     int minutes);
    LiveTranscriptSnapshot snapshotFromLiveCache(const TranscriptSegmentCache &cache, int minutes,
                                                 const PartySource *tracker) const;

    QCoro::Task<> persist(TranscriptSegmentCache cache);
    static QCoro::Task<> awaitLateDrain(QPointer<LiveTranscriptSource> source, QUuid meetingId);

    RecordingQuery m_recording;
    TranscriberService &m_transcriber;
    const MeetingStore &m_store;
    Clock &m_clock;
    RefreshGate m_refreshGate;
    QHash<QUuid, TranscriptSegmentCache> m_liveCaches;
    MeetingRefreshLifecycle m_lifecycle;
    QThreadPool m_saveThreads; // one low-priority thread, so saves never overlap
};

} // namespace quenrow
