#pragma once

#include "base/Result.h"
#include "platform/speech/SpeechRecognitionEngine.h"
#include "transcription/MeetingTranscript.h"
#include "transcription/TranscriberError.h"
#include "transcription/TranscriptSegment.h"
#include "transcription/TranscriptSegmentCache.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace quenrow {

class CancelToken;
class PartySource;

// Turns a finished recording into its transcript.json, and recognises single files for
// the live transcript. Owns the loaded speech model and the recogniser both share, and
// refuses all work while a live refresh that outlived its drain may still use them.
// Main thread only: the engine works on its own threads and the caller resumes here.
class TranscriberService : public QObject
{
    Q_OBJECT

public:
    using Track = TranscriptSegment::Track;
    using Segments = QList<TranscriptSegment>;
    template<typename T>
    using Outcome = Result<T, TranscriberError>;
    // Recognises one chunk file in place of transcribeSingleTrack (tests script it).
    using ChunkTranscriptionOperation =
        std::function<QCoro::Task<Outcome<Segments>>(QString chunkFile, Track track)>;

    // How much of a track went to recognition; for the log lines only.
    struct FinalTrackInputCoverage
    {
        quint64 durationMs = 0;
        quint64 physicalDataBytes = 0;
        quint64 submittedDataBytes = 0;
        quint64 inputCoveragePermille = 0;
    };

    static constexpr quint64 chunkSeconds = 300;
    static constexpr quint64 overlapSeconds = 5;
    static constexpr qint64 minimumFileBytes = 9644; // header included
    static constexpr double gapThreshold = 0.5;
    static constexpr int decoderLayers = 2;
    static constexpr quint64 emptyTrackFileBytes = 44; // the recorder's header alone

    // `modelInstalledOnDisk` is the speech-model installer's on-disk test.
    TranscriberService(SpeechRecognitionEngine &engine, std::function<bool()> modelInstalledOnDisk,
                       ChunkTranscriptionOperation chunkTranscriptionOperation = {},
                       QObject *parent = nullptr);

    // Recognises mic.wav, then system.wav, of the meeting folder, removes echo, labels
    // the segments from the tracker (which must outlive the call; none on a retry) and
    // writes transcript.json. On failure nothing is written.
    QCoro::Task<Outcome<MeetingTranscript>>
    transcribe(QUuid meetingId, QDateTime startedAt, QDateTime endedAt,
               std::optional<QString> calendarEventId, QString directory,
               const PartySource *speakerTracker, std::shared_ptr<CancelToken> cancel = {});

    // Segments of one WAV file, timed from the start of its audio.
    QCoro::Task<Outcome<Segments>> transcribeSingleTrack(QString url, Track track,
                                                         std::shared_ptr<CancelToken> cancel = {});

    void noteLiveRefreshDrainTimeout(const QUuid &meetingId);
    void noteLiveRefreshDidDrain(const QUuid &meetingId);

    bool isLoaded() const { return m_manager != nullptr; }

    // A new segment wherever more than `gapThreshold` seconds pass between two tokens.
    static Segments groupTokensIntoSegments(const QList<RecognizedToken> &tokens, Track track,
                                            float fallbackConfidence, double gapThreshold);
    static FinalTrackInputCoverage finalTrackInputCoverage(quint64 dataBytesAvailable,
                                                           quint32 byteRate,
                                                           quint64 submittedDataBytes);

private:
    using Recognizer = SpeechRecognitionEngine::Recognizer;
    using TrackState = TranscriptSegmentCache::TrackState;

    Outcome<void> requireSharedRuntimeReady() const;
    Outcome<void> requireFinalizationReady(const QUuid &meetingId) const;
    QCoro::Task<Outcome<void>> ensureLoaded();
    QCoro::Task<Outcome<Segments>> transcribeTrack(QString url, Track track,
                                                   std::shared_ptr<Recognizer> manager,
                                                   std::shared_ptr<CancelToken> cancel);
    QCoro::Task<Outcome<Segments>> batchTranscribeTrack(QString url, Track track,
                                                        std::shared_ptr<CancelToken> cancel);
    QCoro::Task<Outcome<TrackState>>
    chunkedTranscribeRange(QString url, Track track, quint64 fromDataByte, quint64 toDataByte,
                           quint32 byteRate, QString tmpDir, std::shared_ptr<CancelToken> cancel);
    QCoro::Task<Outcome<Segments>> transcribeChunk(QString chunkFile, Track track,
                                                   std::shared_ptr<CancelToken> cancel);

    SpeechRecognitionEngine &m_engine;
    std::function<bool()> m_modelInstalledOnDisk;
    ChunkTranscriptionOperation m_chunkTranscriptionOperation;
    std::shared_ptr<SpeechRecognitionEngine::Models> m_models;
    std::shared_ptr<Recognizer> m_manager;
    QSet<QUuid> m_timedOutLiveRefreshes;
};

} // namespace quenrow
