/*
 * Turns the two WAV files of a meeting into one labelled transcript, and recognises single files
 * on request. A batch run takes one track after the other: the WAV layout is inspected, the audio
 * is cut into overlapping chunks in a scratch folder, each chunk goes through the single-file path
 * to the engine, and the results are shifted to track time and merged. Both routes load the models
 * on first use and share one recogniser, and both are refused while any meeting is noted as having
 * a timed-out live refresh. Failures travel as result values; exceptions from the file helpers are
 * converted where they are caught.
 */
#include "transcription/TranscriberService.h"

#include "base/FileSystemError.h"
#include "base/Logging.h"
#include "base/Uuid.h"
#include "platform/paths/DataFolders.h"
#include "platform/speech/CancelToken.h"
#include "transcription/LiveTranscriptSource.h"
#include "transcription/PartyClassifier.h"
#include "transcription/PartySource.h"
#include "transcription/SegmentMerger.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <filesystem>
#include <system_error>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcTranscriber, "Transcriber")

namespace {

using Code = TranscriberError::Code;

// String literals, so the pointer stays valid across the waits of the coroutine that logs it.
const char *trackName(TranscriptSegment::Track track)
{
    return track == TranscriptSegment::Track::mic ? "mic" : "system";
}

// A null token means the caller offers no way to cancel, and counts as not cancelled.
bool isCancelled(const std::shared_ptr<CancelToken> &cancel)
{
    return cancel && cancel->isCancelled();
}

// The per-track scratch folder goes on every way out of the track, returns, failures
// and a caller that abandons the work alike. A failure to remove it is of no use to
// anyone.
class ScratchFolder
{
public:
    explicit ScratchFolder(QString path)
        : m_path(std::move(path))
    { }
    // The chunk files go with the folder, so nobody deletes them one by one. The object sits in a
    // coroutine's frame, so destroying that coroutine while it is suspended runs this too.
    ~ScratchFolder() { QDir(m_path).removeRecursively(); }
    // A copy would remove the folder while the other object still relies on it.
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
    const QString &path() const { return m_path; }

private:
    QString m_path;
};

// The tab is a control character and not in the space category, so it is named separately. Line
// feeds are in neither test and are therefore kept.
bool isTrimmedSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// Spaces and tabs go; line breaks stay.
QString trimmedSpaces(const QString &text)
{
    // The kept text is the half-open range from..to. For a text of spaces alone both meet and the
    // result is empty.
    qsizetype from = 0, to = text.size();
    while (from < to && isTrimmedSpace(text[from]))
        ++from;
    while (to > from && isTrimmedSpace(text[to - 1]))
        --to;
    return text.mid(from, to - from);
}

// a × 1000 / b without overflow, to the nearest integer (halves up) or truncated.
quint64 perMille(quint64 a, quint64 b, bool rounded)
{
    // Splitting off the whole part first keeps a × 1000 from wrapping for a large a. With a =
    // 48000 and b = 32000, whole is 1 and rest 16000, giving 1000 + 500 = 1500. b must not be
    // zero; both callers test that first.
    const quint64 whole = a / b, rest = a % b;
    const quint64 restScaled = rest * 1000; // rest < b < 2^32 when b is a byte rate
    quint64 result = whole * 1000 + restScaled / b;
    // Doubling the remainder compares it with half of b without fractions. 48016 bytes at 32000 a
    // second are 1500.5 ms: the remainder is 16000, twice that equals b, and the result becomes
    // 1501.
    if (rounded && 2 * (restScaled % b) >= b)
        ++result;
    return result;
}

} // namespace

// Nothing is loaded here. The engine is kept by reference and must outlive the service.
TranscriberService::TranscriberService(SpeechRecognitionEngine &engine,
                                       std::function<bool()> modelInstalledOnDisk,
                                       ChunkTranscriptionOperation chunkTranscriptionOperation,
                                       QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_modelInstalledOnDisk(std::move(modelInstalledOnDisk))
    , m_chunkTranscriptionOperation(std::move(chunkTranscriptionOperation))
{ }

// A meeting is held once however often it is noted, so a single drain note clears it.
void TranscriberService::noteLiveRefreshDrainTimeout(const QUuid &meetingId)
{
    m_timedOutLiveRefreshes.insert(meetingId);
}

void TranscriberService::noteLiveRefreshDidDrain(const QUuid &meetingId)
{
    m_timedOutLiveRefreshes.remove(meetingId);
}

TranscriberService::Outcome<void> TranscriberService::requireSharedRuntimeReady() const
{
    // Any meeting's late refresh may still be inside the shared recogniser.
    if (!m_timedOutLiveRefreshes.isEmpty())
        return Failure {TranscriberError::of(Code::sharedRuntimeBusy)};
    return Success {};
}

// The meeting id plays no part: the recogniser is shared, so a late refresh of another meeting
// blocks this one as well.
TranscriberService::Outcome<void> TranscriberService::requireFinalizationReady(const QUuid &) const
{
    return requireSharedRuntimeReady();
}

// Returns at once when a recogniser exists. Every failure leaves m_manager null, so the next call
// tries the whole load again.
QCoro::Task<TranscriberService::Outcome<void>> TranscriberService::ensureLoaded()
{
    if (m_manager)
        co_return Success {};
    // A service built without the on-disk test counts as having no model.
    if (!m_modelInstalledOnDisk || !m_modelInstalledOnDisk()) {
        qCCritical(lcTranscriber,
                   "Parakeet not installed on disk; ParakeetInstaller pre-flight "
                   "was skipped");
        co_return Failure {TranscriberError::of(Code::modelsMissing)};
    }
    QString folder;
    try {
        folder = DataFolders::installedModelDirectory();
    } catch (const FileSystemError &error) {
        co_return Failure {
            TranscriberError::withUnderlying(Code::modelLoadFailed, error.description())};
    }

    QElapsedTimer elapsed;
    elapsed.start();
    auto loading = m_engine.loadModels(folder);
    // Other work can run on this thread during the wait, and a second caller that still finds
    // m_manager null starts a load of its own.
    auto models = co_await std::move(loading);
    if (!models) {
        co_return Failure {
            TranscriberError::withUnderlying(Code::modelLoadFailed, models.error().description)};
    }
    qCInfo(lcTranscriber, "Parakeet TDT v3 compiled + loaded in %.2fs from disk",
           double(elapsed.nsecsElapsed()) / 1e9);
    if (m_manager) // another caller loaded meanwhile; keep the one already in use
        co_return Success {};
    // Models and recogniser are set with no wait between them, so no other caller on this thread
    // can see the new models without their recogniser.
    m_models = models.value();
    m_manager = m_engine.makeRecognizer(m_models);
    co_return Success {};
}

QCoro::Task<TranscriberService::Outcome<TranscriberService::Segments>>
TranscriberService::transcribeSingleTrack(QString url, Track track,
                                          std::shared_ptr<CancelToken> cancel)
{
    if (isCancelled(cancel))
        co_return Failure {TranscriberError::of(Code::cancelled)};
    // Tested before loading, so a busy runtime is refused without touching the engine.
    if (auto ready = requireSharedRuntimeReady(); !ready)
        co_return Failure {ready.error()};
    auto loading = ensureLoaded();
    if (auto loaded = co_await std::move(loading); !loaded)
        co_return Failure {loaded.error()};
    // loadModels is given no token, so a cancel that arrives during the load is noticed only here.
    if (isCancelled(cancel))
        co_return Failure {TranscriberError::of(Code::cancelled)};
    // ensureLoaded succeeds whatever makeRecognizer returned; a null recogniser would be caught
    // here.
    if (!m_manager)
        co_return Failure {TranscriberError::of(Code::notInitialized)};
    // The recogniser is passed as a shared pointer, which keeps it alive for the whole
    // recognition.
    auto recognising = transcribeTrack(url, track, m_manager, cancel);
    co_return co_await std::move(recognising);
}

QCoro::Task<TranscriberService::Outcome<TranscriberService::Segments>>
TranscriberService::transcribeTrack(QString url, Track track, std::shared_ptr<Recognizer> manager,
                                    std::shared_ptr<CancelToken> cancel)
{
    // A missing or very short file gives no segments and no error; batchTranscribeTrack reports a
    // missing track itself before it gets this far. The limit of 9644 bytes leaves 9600 after a
    // 44-byte header, which is 0.3 s at 32000 bytes a second.
    const QFileInfo info(url);
    if (!info.exists() || info.size() < minimumFileBytes)
        co_return Segments {};

    // The decoder state is requested anew for each file, while the recogniser is shared between
    // them.
    auto state = m_engine.makeDecoderState(*manager, decoderLayers);
    if (!state) {
        co_return Failure {
            TranscriberError::withUnderlying(Code::decoderInitFailed, state.error().description)};
    }
    if (isCancelled(cancel))
        co_return Failure {TranscriberError::of(Code::cancelled)};

    auto recognising = m_engine.transcribe(manager, url, state.value(), cancel);
    const auto result = co_await std::move(recognising);
    if (!result) {
        // A cancel seen by the engine gets the same code as one seen by the checks here; otherwise
        // the user would read it as a failed track.
        if (result.error().kind == SpeechEngineError::Kind::cancelled)
            co_return Failure {TranscriberError::of(Code::cancelled)};
        co_return Failure {
            TranscriberError::forTrack(Code::transcribeFailed, track, result.error().description)};
    }
    if (result->tokenTimings && !result->tokenTimings->isEmpty())
        co_return groupTokensIntoSegments(*result->tokenTimings, track, result->confidence,
                                          gapThreshold);
    // Without token timings there are no gaps to split at, so the whole text becomes one segment
    // from 0 to the reported duration.
    co_return Segments {
        TranscriptSegment {track, 0.0, result->duration, result->text, result->confidence, {}}};
}

TranscriberService::Segments
TranscriberService::groupTokensIntoSegments(const QList<RecognizedToken> &tokens, Track track,
                                            float fallbackConfidence, double gapThreshold)
{
    Segments segments;
    qsizetype first = 0;
    // Emits the tokens from first up to, but not including, end, then starts the next segment at
    // end. The range must not be empty, since its first and last tokens supply the times; both
    // calls below ensure that.
    const auto close = [&](qsizetype end) {
        QString text;
        float sum = 0.0f;
        for (qsizetype i = first; i < end; ++i) {
            // Texts are joined without a separator, so spaces between words have to come with the
            // tokens. The confidence is a plain mean, each token counting the same whatever its
            // length.
            text += tokens[i].text;
            sum += tokens[i].confidence;
        }
        const qsizetype count = end - first;
        segments.append({track,
                         tokens[first].start,
                         tokens[end - 1].end,
                         trimmedSpaces(text),
                         count > 0 ? sum / float(count) : fallbackConfidence,
                         {}});
        first = end;
    };
    for (qsizetype i = 1; i < tokens.size(); ++i) {
        if (tokens[i].start - tokens[i - 1].end > gapThreshold)
            close(i);
    }
    // The loop closes a segment only when it meets a gap, so the last one is still open here.
    if (!tokens.isEmpty())
        close(tokens.size());
    return segments;
}

TranscriberService::FinalTrackInputCoverage
TranscriberService::finalTrackInputCoverage(quint64 dataBytesAvailable, quint32 byteRate,
                                            quint64 submittedDataBytes)
{
    FinalTrackInputCoverage coverage;
    coverage.physicalDataBytes = dataBytesAvailable;
    // The submitted count is capped at what the file holds, so the coverage cannot exceed 1000.
    coverage.submittedDataBytes = std::min(submittedDataBytes, dataBytesAvailable);
    // The duration is rounded to the nearest millisecond; a zero byte rate gives 0 and avoids the
    // division.
    coverage.durationMs = byteRate ? perMille(dataBytesAvailable, byteRate, true) : 0;
    // Truncated, so that an incomplete track cannot show as complete: 96000 of 96001 bytes gives
    // 999. A track with no audio has nothing left out and counts as 1000.
    coverage.inputCoveragePermille = dataBytesAvailable
        ? perMille(coverage.submittedDataBytes, dataBytesAvailable, false)
        : 1000;
    return coverage;
}

// The tracks run one after the other, and the first failure ends the call. The transcript is
// written only at the very end, after both tracks have succeeded.
QCoro::Task<TranscriberService::Outcome<MeetingTranscript>> TranscriberService::transcribe(
    QUuid meetingId, QDateTime startedAt, QDateTime endedAt, std::optional<QString> calendarEventId,
    QString directory, const PartySource *speakerTracker, std::shared_ptr<CancelToken> cancel)
{
    if (auto ready = requireFinalizationReady(meetingId); !ready)
        co_return Failure {ready.error()};
    auto loading = ensureLoaded();
    if (auto loaded = co_await std::move(loading); !loaded)
        co_return Failure {loaded.error()};
    if (!m_manager)
        co_return Failure {TranscriberError::of(Code::notInitialized)};

    auto micTask = batchTranscribeTrack(directory + QStringLiteral("/mic.wav"), Track::mic, cancel);
    auto mic = co_await std::move(micTask);
    if (!mic)
        co_return Failure {mic.error()};
    auto systemTask =
        batchTranscribeTrack(directory + QStringLiteral("/system.wav"), Track::system, cancel);
    auto system = co_await std::move(systemTask);
    if (!system)
        co_return Failure {system.error()};

    // A tracker without an active enrollment still supplies partyAt for the labels below, but the
    // merge then gets no label function.
    const bool enrolled = speakerTracker && speakerTracker->hasActiveEnrollment();
    PartyClassifier::PartyQuery partyAt;
    if (speakerTracker) {
        partyAt = [speakerTracker](double time, double tolerance) {
            return speakerTracker->partyAt(time, tolerance);
        };
    }
    SegmentMerger::LabelFunction micLabelFor;
    if (enrolled) {
        // partyAt is captured by reference and lives in this coroutine's frame, so the function
        // may be used only while this call runs.
        micLabelFor = [&partyAt](const TranscriptSegment &segment) {
            return PartyClassifier::classify(segment, true, partyAt);
        };
    }
    Segments segments = SegmentMerger::merge(mic.value(), system.value(), micLabelFor);
    // Labels are assigned after the merge, to the segments of both tracks that came out of it,
    // replacing any they carried.
    for (auto &segment : segments)
        segment.speakerLabel = PartyClassifier::classify(segment, enrolled, partyAt);

    MeetingTranscript transcript;
    transcript.formatVersion = MeetingTranscript::currentFormatVersion;
    transcript.meetingId = meetingId;
    transcript.startedAt = startedAt;
    transcript.endedAt = endedAt;
    transcript.calendarEventId = calendarEventId;
    transcript.segments = segments;
    transcript.engine = MeetingTranscript::engineName;

    const QString path = directory + QStringLiteral("/transcript.json");
    // A failed write fails the whole call, so a caller that receives a transcript knows the write
    // succeeded.
    if (auto written = transcript.write(path); !written)
        co_return Failure {TranscriberError::platformError(written.error())};
    qCInfo(lcTranscriber, "Transcript persisted: %s, segments=%ld", qUtf8Printable(path),
           long(segments.size()));
    co_return transcript;
}

QCoro::Task<TranscriberService::Outcome<TranscriberService::Segments>>
TranscriberService::batchTranscribeTrack(QString url, Track track,
                                         std::shared_ptr<CancelToken> cancel)
{
    const char *name = trackName(track);
    const QFileInfo info(url);
    // A missing track is an error here, unlike in transcribeTrack: returning no segments would
    // pass a lost recording off as a silent one.
    if (!info.exists()) {
        qCCritical(lcTranscriber, "Final WAV inspection: track=%s present=false", name);
        co_return Failure {TranscriberError::forTrack(Code::finalTrackMissing, track)};
    }

    std::optional<WavDataLayout> layout;
    // A file of zero bytes takes this branch too, and the WAV reader is not asked about either.
    if (quint64(info.size()) <= emptyTrackFileBytes) {
        // The recorder's header and nothing after it: a track that never received audio
        // is empty, not broken, or its recording could never be transcribed.
        layout = WavDataLayout {};
    } else {
        try {
            // The two ways to fail stay apart: a system error passes its text on, while an empty
            // result has none and becomes an inspection failure.
            layout = LiveTranscriptSource::inspectWAV(url);
        } catch (const std::system_error &error) {
            co_return Failure {TranscriberError::forTrack(Code::finalTrackReadFailed, track,
                                                          QString::fromLocal8Bit(error.what()))};
        }
        if (!layout) {
            qCCritical(lcTranscriber,
                       "Final WAV inspection: track=%s present=true inspectable=false", name);
            co_return Failure {TranscriberError::forTrack(Code::finalTrackInspectionFailed, track)};
        }
    }

    const quint64 available = layout->dataBytesAvailable;
    const quint32 byteRate = layout->byteRate;
    const quint64 blockAlign = layout->blockAlign;
    // Nothing has been submitted yet, hence the 0; only the duration and physical size are used
    // from this result.
    const auto inspected = finalTrackInputCoverage(available, byteRate, 0);
    qCInfo(lcTranscriber,
           "Final WAV inspection: track=%s present=true durationMs=%llu physicalDataBytes=%llu",
           name, inspected.durationMs, inspected.physicalDataBytes);
    // Leaving here also keeps an empty track away from the divisions by blockAlign below.
    if (available == 0) {
        qCInfo(lcTranscriber,
               "Final WAV input coverage: track=%s status=empty submittedDataBytes=0 "
               "physicalDataBytes=0 inputCoveragePermille=1000",
               name);
        co_return Segments {};
    }

    // 0.3 s of audio, in whole bytes and then whole blocks.
    const quint64 minimumBytes =
        blockAlign * (((3 * quint64(byteRate) + 9) / 10 + blockAlign - 1) / blockAlign);
    // At 22050 bytes a second in 2-byte blocks, 0.3 s comes to 6615 bytes and is rounded up to
    // 6616. A shorter track ends with no segments and no error.
    if (available < minimumBytes) {
        qCInfo(lcTranscriber,
               "Final WAV input coverage: track=%s status=below-model-minimum "
               "submittedDataBytes=0 physicalDataBytes=%llu inputCoveragePermille=0 "
               "modelMinimumBytes=%llu",
               name, available, minimumBytes);
        co_return Segments {};
    }

    QString scratchPath;
    try {
        // A new id for each call keeps the folders of different runs and tracks apart.
        scratchPath = DataFolders::responseAssistantScratchDirectory() + QStringLiteral("/batch-")
            + Uuid::toString(Uuid::create());
    } catch (const FileSystemError &error) {
        co_return Failure {TranscriberError::platformError(error.description())};
    }
    std::error_code created;
    // This overload reports through the error code instead of throwing, so the failure can become
    // an ordinary result.
    std::filesystem::create_directories(QFile::encodeName(scratchPath).toStdString(), created);
    if (created)
        co_return Failure {
            TranscriberError::platformError(FileSystemError(scratchPath, created).description())};
    // Declared before the chunks are cut and alive until this coroutine ends, so the files last as
    // long as the recognition that reads them.
    const ScratchFolder scratch(scratchPath);

    // A crash can leave a partial sample at the end; it is present but never submitted,
    // so the rest of the recording can still be transcribed.
    const quint64 wholeBlocks = available - available % blockAlign;
    auto loop =
        chunkedTranscribeRange(url, track, 0, wholeBlocks, byteRate, scratch.path(), cancel);
    auto state = co_await std::move(loop);
    if (!state)
        co_return Failure {state.error()};

    // Shows the unsubmitted tail: 96001 bytes in 2-byte blocks submit 96000, and the log reads
    // 999.
    const auto coverage = finalTrackInputCoverage(available, byteRate, wholeBlocks);
    qCInfo(lcTranscriber,
           "Final WAV input coverage: track=%s status=complete durationMs=%llu "
           "submittedDataBytes=%llu physicalDataBytes=%llu inputCoveragePermille=%llu "
           "segments=%ld",
           name, coverage.durationMs, coverage.submittedDataBytes, coverage.physicalDataBytes,
           coverage.inputCoveragePermille, long(state->segments.size()));
    co_return state->segments;
}

// Recognises the half-open range fromDataByte..toDataByte in chunks and returns the merged
// segments in track time. Up to two chunks are under way at once, but their results are awaited
// and merged strictly in order.
QCoro::Task<TranscriberService::Outcome<TranscriptSegmentCache::TrackState>>
TranscriberService::chunkedTranscribeRange(QString url, Track track, quint64 fromDataByte,
                                           quint64 toDataByte, quint32 byteRate, QString tmpDir,
                                           std::shared_ptr<CancelToken> cancel)
{
    // At 32000 bytes a second a chunk is 9600000 bytes and the overlap 160000. Both are whole
    // seconds of byteRate, so cuts fall on block boundaries whenever byteRate is a multiple of the
    // block size.
    const quint64 chunkBytes = chunkSeconds * byteRate;
    const quint64 overlapBytes = overlapSeconds * byteRate;
    struct Chunk
    {
        QString file;
        quint64 start;
        quint64 end;
    };
    QList<Chunk> chunks;
    // With those sizes, 20000000 bytes give the chunks 0–9600000, 9440000–19040000 and
    // 18880000–20000000. Each later chunk starts 5 s before the previous end, so speech at a cut
    // is heard in both.
    for (quint64 start = fromDataByte;;) {
        const quint64 plannedEnd = start + chunkBytes;
        const quint64 end = std::min(toDataByte, plannedEnd);
        chunks.append({tmpDir + u'/' + TranscriptSegment::rawValue(track) + QStringLiteral("-c")
                           + QString::number(chunks.size()) + QStringLiteral(".wav"),
                       start, end});
        // Equality stops too, so a range that ends exactly on a chunk's end gets no extra chunk
        // made of overlap alone.
        if (plannedEnd >= toDataByte)
            break;
        start = end - overlapBytes;
    }
    const auto extract = [&](const Chunk &chunk) -> std::optional<TranscriberError> {
        std::optional<WavByteRangeResult> slice;
        try {
            slice = LiveTranscriptSource::extractWAVByteRange(url, chunk.file, chunk.start,
                                                              chunk.end, &lcTranscriber());
        } catch (const std::system_error &error) {
            return TranscriberError::chunkExtraction(track, chunk.start, chunk.end,
                                                     QString::fromLocal8Bit(error.what()));
        }
        // The slice must match the request exactly. A moved start would make the time offset below
        // wrong, and a short slice would drop audio unnoticed.
        if (!slice || slice->sliceStartByte != chunk.start
            || slice->actualLenBytes != chunk.end - chunk.start)
            return TranscriberError::chunkExtraction(track, chunk.start, chunk.end);
        return std::nullopt;
    };

    // The next chunk is cut and handed to the engine while the engine still works on
    // this one, so its preparation overlaps recognition; a chunk ended early stops it.
    auto chunkCancel = CancelToken::create();
    // Cancelling goes one way: the caller's token stops the chunks, but stopping the chunks leaves
    // the caller's token as it was. The -1 stands for no registration and is not used, since the
    // guard below tests the token again.
    const int forwarding = cancel ? cancel->onCancel([chunkCancel] { chunkCancel->cancel(); }) : -1;
    // Without this the caller's token would keep the callback, and the chunk token it holds, after
    // the call has ended.
    const auto stopForwarding = qScopeGuard([&] {
        if (cancel)
            cancel->removeCallback(forwarding);
    });
    using ChunkTask = QCoro::Task<Outcome<Segments>>;
    std::optional<ChunkTask> running;
    std::optional<ChunkTask> next;
    // Cancels the chunk started ahead and then waits for it. Returning straight after the cancel
    // would let the scratch folder go while that task might still need its file.
    const auto abandonNext = [&]() -> QCoro::Task<> {
        if (!next)
            co_return;
        chunkCancel->cancel();
        auto pending = std::move(*next);
        next.reset();
        co_await std::move(pending);
    };

    // The loop above appends before it can stop, so there is always a first chunk. Nothing is
    // running yet, so a failure needs no clean-up.
    if (const auto failed = extract(chunks.first()))
        co_return Failure {*failed};
    // A QCoro task starts when it is created, so recognition is already under way before anything
    // awaits it.
    running.emplace(transcribeChunk(chunks.first().file, track, chunkCancel));
    TrackState state = TrackState::empty();
    for (qsizetype index = 0; index < chunks.size(); ++index) {
        if (index + 1 < chunks.size()) {
            // The current chunk is still being recognised when the next cannot be cut, so it is
            // cancelled and awaited first. Its result is dropped and the extraction error
            // returned.
            if (const auto failed = extract(chunks.at(index + 1))) {
                chunkCancel->cancel();
                auto current = std::move(*running);
                co_await std::move(current);
                co_return Failure {*failed};
            }
            next.emplace(transcribeChunk(chunks.at(index + 1).file, track, chunkCancel));
        }
        auto current = std::move(*running);
        running.reset();
        auto segments = co_await std::move(current);
        if (!segments) {
            // The error returned is that of the current chunk; whatever the next one ends with is
            // ignored.
            auto abandoning = abandonNext();
            co_await std::move(abandoning);
            co_return Failure {segments.error()};
        }
        // Times within a chunk count from its own start. The second chunk of the example starts at
        // 9440000 / 32000 = 295 s, so a segment at 12 s moves to 307 s.
        const double offset = double(chunks.at(index).start) / double(byteRate);
        for (auto &segment : segments.value()) {
            segment.start += offset;
            segment.end += offset;
        }
        // The new segments can cover the 5 s already heard in the previous chunk, so they are
        // merged into the state and not simply appended.
        state = TranscriptSegmentCache::mergeDelta(state, segments.value(), offset);
        // The chunk started ahead becomes the one to await. After the last chunk there is none,
        // and the loop ends.
        if (next) {
            running.emplace(std::move(*next));
            next.reset();
        }
    }
    co_return state;
}

QCoro::Task<TranscriberService::Outcome<TranscriberService::Segments>>
TranscriberService::transcribeChunk(QString chunkFile, Track track,
                                    std::shared_ptr<CancelToken> cancel)
{
    // The replacement skips model loading and the readiness checks. It is given no token, so a
    // cancel does not reach it and its result is still awaited.
    if (m_chunkTranscriptionOperation) {
        auto operation = m_chunkTranscriptionOperation(chunkFile, track);
        co_return co_await std::move(operation);
    }
    // The runtime and cancel checks are thus repeated for each chunk: a live refresh that times
    // out midway keeps the next chunk from starting.
    auto recognising = transcribeSingleTrack(chunkFile, track, cancel);
    co_return co_await std::move(recognising);
}

} // namespace quenrow
