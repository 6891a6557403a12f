/*
 * Tests the transcription service from WAV files on disk to the written transcript, with a
 * scripted engine in place of real recognition. A fixture sets up a home, files that pass for an
 * installed model, and the service; a test then writes the tracks, scripts answers by chunk file
 * name and runs the service to its end. Checks cover what the engine was asked, the returned
 * segments, the log lines, transcript.json and the scratch folders. Answers and failures have to
 * be scripted before the run they are meant for.
 */
#include "IsolatedHome.h"
#include "LogCapture.h"
#include "ScriptedRecognitionEngine.h"
#include "TaskResult.h"
#include "TrackFiles.h"
#include "base/ManualClock.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/paths/DataFolders.h"
#include "platform/speech/CancelToken.h"
#include "platform/speech/HubSpeechEngine.h"
#include "transcription/ParakeetInstaller.h"
#include "transcription/PartySource.h"
#include "transcription/TranscriberService.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace quenrow;
using namespace quenrow::test;
using Segment = TranscriptSegment;
using Track = TranscriptSegment::Track;
using Label = TranscriptSegment::SpeakerLabel;
using Segments = QList<TranscriptSegment>;

namespace {

const QUuid meetingId = QUuid(QStringLiteral("{0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9}"));

// A speaker tracker's history, answered the way the tracker answers it: the party
// at a time is looked up in a list of (from, to, party) stretches.
class FakePartySource : public PartySource
{
public:
    bool enrolled = true;
    QList<std::tuple<double, double, Party>> stretches;

    bool hasActiveEnrollment() const override { return enrolled; }
    // The first stretch that holds the time wins, with from included and to left out. The
    // tolerance is ignored, so a time in a gap gets no answer however near the next stretch is.
    std::optional<PartyShare> partyAt(double time, double) const override
    {
        for (const auto &[from, to, party] : stretches) {
            if (time >= from && time < to)
                return PartyShare {party, 1.0f};
        }
        return std::nullopt;
    }
};

// Member order matters: defaults takes its path from home, hubEngine takes defaults and clock, and
// service uses engine and, through its lambda, this. service is declared after them and so
// destroyed before them. The captured this also means that a Fixture must stay where it was built.
struct Fixture
{
    IsolatedHome home;
    UserDefaults defaults {home.configHome() + QStringLiteral("/defaults.json")};
    ManualClock clock;
    HubSpeechEngine hubEngine {defaults, clock};
    ScriptedRecognitionEngine engine;
    std::unique_ptr<TranscriberService> service;
    QString folder;

    explicit Fixture(bool installed = true)
    {
        if (installed)
            installModel(QByteArray("weights"));
        // An empty operation leaves recognition to the scripted engine; labelsParties passes one
        // that answers for a whole track instead.
        rebuild({});
        folder = DataFolders::recordingsDirectory(meetingId);
    }

    void rebuild(TranscriberService::ChunkTranscriptionOperation operation)
    {
        // The installation check is handed over as a callable, so it looks at the disk when it is
        // called and not when the service is built.
        service = std::make_unique<TranscriberService>(
            engine, [this] { return ParakeetInstaller::hasCompleteInstallOnDisk(hubEngine); },
            std::move(operation));
    }

    // An installation counts as complete with the marker and a model file under the name hubEngine
    // gives. The bytes need not be real weights, since models are loaded through the scripted
    // engine.
    void installModel(const QByteArray &modelBytes)
    {
        QDir().mkpath(DataFolders::installedModelDirectory());
        TrackFiles::writeBytes(DataFolders::modelInstallMarkerFile(), "{}");
        TrackFiles::writeBytes(DataFolders::installedModelDirectory() + u'/'
                                   + hubEngine.speechModel().fileName,
                               modelBytes);
    }

    QString track(const QString &name) const { return folder + u'/' + name; }

    // Waits until the task has ended, so tracker need only live as long as this call. The meeting
    // times are fixed an hour apart and have no tie to the length of the audio.
    Result<MeetingTranscript, TranscriberError> transcribe(const PartySource *tracker = nullptr)
    {
        return waitForResult(service->transcribe(
            meetingId, QDateTime::fromSecsSinceEpoch(1741089600, Qt::UTC),
            QDateTime::fromSecsSinceEpoch(1741093200, Qt::UTC), std::nullopt, folder, tracker));
    }

    // An empty list after a run shows that the service removed its chunk files, on success as well
    // as on failure.
    QStringList batchFolders() const
    {
        return QDir(DataFolders::responseAssistantScratchDirectory())
            .entryList({QStringLiteral("batch-*")}, QDir::AllEntries | QDir::NoDotAndDotDot);
    }
};

QString texts(const Segments &segments)
{
    QStringList list;
    // The text goes in last, so a percent sign and digit inside it cannot be taken for a place
    // marker by a later arg call.
    for (const auto &segment : segments)
        list << QStringLiteral("%1 %2-%3 %4")
                    .arg(TranscriptSegment::rawValue(segment.track))
                    .arg(segment.start)
                    .arg(segment.end)
                    .arg(segment.text);
    return list.join(QStringLiteral(" | "));
}

// Takes its segments by value so that the coroutine frame owns them, whatever becomes of the
// caller's list before the task is awaited.
QCoro::Task<TranscriberService::Outcome<Segments>> answered(Segments segments)
{
    co_return segments;
}

QList<RecognizedToken> tokenList(const QList<std::tuple<QString, double, double, float>> &rows)
{
    QList<RecognizedToken> tokens;
    // The token id is the row's position, read before the append: 0 for the first row.
    for (const auto &[text, start, end, confidence] : rows)
        tokens.append({text, int(tokens.size()), start, end, confidence});
    return tokens;
}

// Reads error() on failure alone, so a message can be built for QVERIFY2 whatever the outcome.
QString describe(const Result<MeetingTranscript, TranscriberError> &result)
{
    return result ? QStringLiteral("succeeded") : result.error().description();
}

} // namespace

Q_DECLARE_METATYPE(QList<quenrow::RecognizedToken>)

class TranscriberServiceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // At 48 kHz, mono, 16 bit, a second takes 96,000 bytes, so 720 s are 69,120,000 bytes. The
    // service cuts them into chunks of at most 300 s that start 295 s apart, at 0, 295 and 590 s,
    // so neighbours share 5 s. The last one runs 130 s to the end of the track.
    void chunksALongTrackAndStitchesIt()
    {
        Fixture f;
        TrackFiles::writeTrack(f.track("mic.wav"), 720.0);
        // A header without data makes a track that is present but empty, so the engine calls come
        // from the mic track alone.
        TrackFiles::writeBytes(f.track("system.wav"), TrackFiles::header(48000, 1, 16, 0));
        using Engine = ScriptedRecognitionEngine;
        // Chunk 0 heard the words at the end of its overlap, chunk 1 again a bit later.
        f.engine.answer(
            "mic-c0.wav",
            Engine::tokens(
                {"Early@1-2", " words@2.2-2.5", "Same@297.9-298.6", " words@298.7-299.4"}, 300.0));
        // Times count from the start of the chunk. Chunk 1 begins at 295 s, so 3 to 4.5 becomes
        // 298 to 299.5, while chunk 0 has the same words at 297.9 to 299.4. One copy remains, the
        // one from chunk 1. "Late" at 10 s in chunk 2 becomes 600 s.
        f.engine.answer("mic-c1.wav", Engine::tokens({"same@3-3.6", " words.@3.7-4.5"}, 300.0));
        f.engine.answer("mic-c2.wav", Engine::words("Late", 10.0, 11.0));
        LogCapture logs;

        const auto result = f.transcribe();
        QVERIFY2(result.ok(), qPrintable(describe(result)));
        QCOMPARE(texts(result->segments),
                 QStringLiteral("mic 1-2.5 Early words | mic 298-299.5 same words. | "
                                "mic 600-601 Late"));

        // In bytes, 295 s are 28,320,000 and 590 s are 56,640,000. The last length is what
        // remains: 69,120,000 - 56,640,000 = 12,480,000.
        const quint64 starts[] = {0, 28320000, 56640000};
        const quint32 lengths[] = {28800000, 28800000, 12480000};
        QCOMPARE(f.engine.calls.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const auto &call = f.engine.calls[i];
            QCOMPARE(call.fileName, QStringLiteral("mic-c%1.wav").arg(i));
            QCOMPARE(call.dataSizeField, lengths[i]);
            QCOMPARE(call.fileSize, qint64(44 + lengths[i]));
            // Both ends of the chunk are compared with the pattern for their offset in the whole
            // track, which shows whether the cut was made in the right place.
            QCOMPARE(call.firstDataBytes, TrackFiles::countingData(starts[i], 16));
            QCOMPARE(call.lastDataBytes, TrackFiles::countingData(starts[i] + lengths[i] - 16, 16));
        }
        // One load serves all three chunks, while a decoder state with 2 layers is asked for once
        // per chunk.
        QCOMPARE(f.engine.loads, 1);
        QCOMPARE(f.engine.decoderLayersAsked, QList<int>({2, 2, 2}));
        QVERIFY(f.batchFolders().isEmpty());

        // The chunks add up to 70,080,000 bytes, but the shared seconds are not counted twice:
        // submitted equals the 69,120,000 physical bytes. The empty track reports full coverage as
        // well, with nothing submitted.
        const QStringList lines = logs.messages(QStringLiteral("Transcriber"));
        QVERIFY(lines.contains(
            QStringLiteral("Final WAV inspection: track=mic present=true durationMs=720000 "
                           "physicalDataBytes=69120000")));
        QVERIFY(lines.contains(QStringLiteral(
            "Final WAV input coverage: track=mic status=complete durationMs=720000 "
            "submittedDataBytes=69120000 physicalDataBytes=69120000 inputCoveragePermille=1000 "
            "segments=3")));
        QVERIFY(lines.contains(QStringLiteral(
            "Final WAV input coverage: track=system status=empty submittedDataBytes=0 "
            "physicalDataBytes=0 inputCoveragePermille=1000")));

        // Reading the file back must give a transcript equal to the returned one.
        QFile file(f.track("transcript.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(MeetingTranscript::decode(file.readAll()).value(), result.value());
    }

    void cutsTheNextChunkWhileOneIsRecognised()
    {
        Fixture f;
        TrackFiles::writeTrack(f.track("mic.wav"), 720.0);
        TrackFiles::writeBytes(f.track("system.wav"), TrackFiles::header(48000, 1, 16, 0));
        f.engine.answer("mic-c0.wav",
                        Failure {SpeechEngineError {SpeechEngineError::Kind::underlying,
                                                    QStringLiteral("engine broke")}});
        f.engine.answer("mic-c1.wav", ScriptedRecognitionEngine::words("Late", 1.0, 2.0));
        // Held chunks stay unfinished until released by name, so the test can look at the state in
        // between and choose the order in which they end.
        f.engine.held = {QStringLiteral("mic-c0.wav"), QStringLiteral("mic-c1.wav")};

        std::optional<Result<MeetingTranscript, TranscriberError>> result;
        // The coroutine lambda has no captures, because those would stay in the lambda object,
        // while parameters are copied into the coroutine frame. service and out are references and
        // must outlive the run.
        auto run =
            [](TranscriberService &service, QString folder,
               std::optional<Result<MeetingTranscript, TranscriberError>> &out) -> QCoro::Task<> {
            auto task = service.transcribe(meetingId, QDateTime::fromSecsSinceEpoch(1741089600),
                                           QDateTime::fromSecsSinceEpoch(1741093200), std::nullopt,
                                           folder, nullptr);
            out.emplace(co_await std::move(task));
        };
        auto running = run(*f.service, f.folder, result);

        // Chunk 1 reaches the engine while chunk 0 is still being recognised.
        QTRY_COMPARE(f.engine.calls.size(), 2);
        QCOMPARE(f.engine.calls[1].fileName, QStringLiteral("mic-c1.wav"));
        QCOMPARE(f.engine.calls[1].dataSizeField, quint32(28800000));

        // Chunk 0 fails: the transcription ends only once the engine is done with chunk 1,
        // whose file stays until then.
        f.engine.release(QStringLiteral("mic-c0.wav"));
        // The queued call runs after events that were posted earlier, so by the time marker is set
        // the service has had a chance to end too soon. Checking result right after the release
        // would prove nothing.
        bool marker = false;
        QMetaObject::invokeMethod(
            this, [&marker] { marker = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(marker);
        // This asks whether the optional is still empty, not whether the run failed.
        QVERIFY(!result);
        QCOMPARE(f.batchFolders().size(), 1);
        f.engine.release(QStringLiteral("mic-c1.wav"));
        QTRY_VERIFY(result.has_value());
        QVERIFY(!result->ok());
        QCOMPARE(result->error().description(),
                 QStringLiteral("Transcription of mic track failed: engine broke"));
        // Still two calls: the third chunk was not sent to the engine after the first one failed.
        QCOMPARE(f.engine.calls.size(), 2);
        QVERIFY(f.batchFolders().isEmpty());
    }
    // The minimum is 28,800 bytes, 0.3 s at 96,000 bytes a second. 0.2 s gives 19,200 and is not
    // submitted, while 0.3 s just reaches it. Coverage is rounded down, so 960,000 of 960,001
    // bytes are 999 permille and not 1000.
    void logsHowMuchOfATrackWasSubmitted_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("extraBytes");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("engineCalls");

        QTest::newRow("0.2 s is below the model minimum")
            << 0.2 << 0
            << "Final WAV input coverage: track=mic status=below-model-minimum "
               "submittedDataBytes=0 physicalDataBytes=19200 inputCoveragePermille=0 "
               "modelMinimumBytes=28800"
            << 0;
        QTest::newRow("0.3 s is enough")
            << 0.3 << 0
            << "Final WAV input coverage: track=mic status=complete durationMs=300 "
               "submittedDataBytes=28800 physicalDataBytes=28800 inputCoveragePermille=1000 "
               "segments=1"
            << 1;
        QTest::newRow("a trailing partial sample is not submitted")
            << 10.0 << 1
            << "Final WAV input coverage: track=mic status=complete durationMs=10000 "
               "submittedDataBytes=960000 physicalDataBytes=960001 inputCoveragePermille=999 "
               "segments=1"
            << 1;
    }

    void logsHowMuchOfATrackWasSubmitted()
    {
        QFETCH(double, seconds);
        QFETCH(int, extraBytes);
        QFETCH(QString, line);
        QFETCH(int, engineCalls);

        Fixture f;
        TrackFiles::writeTrack(f.track("mic.wav"), seconds, extraBytes);
        TrackFiles::writeBytes(f.track("system.wav"), TrackFiles::header(48000, 1, 16, 0));
        f.engine.answer("mic-c0.wav", ScriptedRecognitionEngine::words("Hi", 0.0, 0.2));
        LogCapture logs;
        const auto result = f.transcribe();
        QVERIFY2(result.ok(), qPrintable(describe(result)));
        QVERIFY2(logs.messages(QStringLiteral("Transcriber")).contains(line),
                 qPrintable(logs.messages(QStringLiteral("Transcriber")).join(u'\n')));
        QCOMPARE(f.engine.calls.size(), engineCalls);
        // extraBytes is left out of the sum because the odd byte is not sent. Adding 0.5 before
        // the cast rounds the product to the nearest byte.
        if (engineCalls)
            QCOMPARE(quint64(f.engine.calls[0].dataSizeField), quint64(seconds * 96000 + 0.5));
        // The scripted answer gives one segment per call, so one number serves both checks. A
        // track that is too short still ends in success, with no segments.
        QCOMPARE(result->segments.size(), engineCalls);
        QVERIFY(QFileInfo(f.track("transcript.json")).size() > 0);
    }

    // In the second row a second is 8,000 bytes, above the 0.3 s minimum of 2,400. Its chunk file
    // has 44 + 8,000 = 8,044 bytes, below the 9,644 that recognisesOnlyFilesLongEnough shows to be
    // needed. The log still counts those bytes as submitted.
    void smallTracksNeverReachTheEngine_data()
    {
        QTest::addColumn<QByteArray>("mic");
        QTest::addColumn<QString>("line");

        QTest::newRow("header only")
            << TrackFiles::header(48000, 1, 16, 0)
            << "Final WAV input coverage: track=mic status=empty submittedDataBytes=0 "
               "physicalDataBytes=0 inputCoveragePermille=1000";
        // Past the 0.3 s minimum, but its one chunk file is under the engine's byte gate.
        QTest::newRow("8 kHz 8-bit, one second")
            << TrackFiles::header(8000, 1, 8, 8000) + QByteArray(8000, char(0x80))
            << "Final WAV input coverage: track=mic status=complete durationMs=1000 "
               "submittedDataBytes=8000 physicalDataBytes=8000 inputCoveragePermille=1000 "
               "segments=0";
    }

    void smallTracksNeverReachTheEngine()
    {
        QFETCH(QByteArray, mic);
        QFETCH(QString, line);

        Fixture f;
        TrackFiles::writeBytes(f.track("mic.wav"), mic);
        TrackFiles::writeBytes(f.track("system.wav"), TrackFiles::header(48000, 1, 16, 0));
        LogCapture logs;
        const auto result = f.transcribe();
        QVERIFY2(result.ok(), qPrintable(describe(result)));
        QVERIFY2(logs.messages(QStringLiteral("Transcriber")).contains(line),
                 qPrintable(logs.messages(QStringLiteral("Transcriber")).join(u'\n')));
        QCOMPARE(f.engine.calls.size(), 0);
        // Having nothing to recognise is no error: the run succeeds, writes a transcript without
        // segments and leaves no scratch folder.
        QVERIFY(result->segments.isEmpty());
        QVERIFY(QFileInfo(f.track("transcript.json")).size() > 0);
        QVERIFY(f.batchFolders().isEmpty());
    }

    // setup is a key that the test compares as text, so a renamed key must be changed in both
    // places. An empty logged column means that no log line is checked.
    void failsWithTheTranscriberTexts_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");

        QTest::newRow("mic missing") << "no mic"
                                     << "Completed mic WAV is missing."
                                     << "Final WAV inspection: track=mic present=false";
        QTest::newRow("system missing") << "no system"
                                        << "Completed system WAV is missing."
                                        << "Final WAV inspection: track=system present=false";
        QTest::newRow("mic not a WAV")
            << "garbage mic"
            << "Could not inspect completed mic WAV."
            << "Final WAV inspection: track=mic present=true inspectable=false";
        QTest::newRow("no model on disk")
            << "not installed"
            << "The Parakeet transcription model isn't installed yet. Arm a recording from the "
               "tray menu to install it (one-time, ~2.5 GB)."
            << "Parakeet not installed on disk; ParakeetInstaller pre-flight was skipped";
        QTest::newRow("model does not load")
            << "load fails"
            << "Could not load Parakeet models: checkpoint unreadable"
            << "";
        QTest::newRow("decoder state refused") << "decoder fails"
                                               << "TDT decoder init failed: no decoder"
                                               << "";
        QTest::newRow("recognition fails")
            << "no answer"
            << "Transcription of mic track failed: no answer scripted for mic-c0.wav"
            << "";
        QTest::newRow("live refresh of another meeting still running")
            << "busy"
            << "The transcription engine is still finishing prior live work. New transcription "
               "is paused to protect the shared runtime; retry after it finishes or restart "
               "Quenrow. Completed recording audio remains preserved."
            << "";
    }

    // Starts from two good one-second tracks and then breaks what the row names, so the error text
    // can be traced to one cause.
    void failsWithTheTranscriberTexts()
    {
        QFETCH(QString, setup);
        QFETCH(QString, text);
        QFETCH(QString, logged);

        Fixture f(setup != QLatin1String("not installed"));
        TrackFiles::writeTrack(f.track("mic.wav"), 1.0);
        TrackFiles::writeTrack(f.track("system.wav"), 1.0);
        // Stands for the transcript of a previous run, which a failing run must leave byte for
        // byte as it was.
        TrackFiles::writeBytes(f.track("transcript.json"), "earlier run");
        f.engine.answer("system-c0.wav", ScriptedRecognitionEngine::words("Hi", 0.0, 0.2));
        if (setup != QLatin1String("no answer"))
            f.engine.answer("mic-c0.wav", ScriptedRecognitionEngine::words("Hi", 0.0, 0.2));
        if (setup == QLatin1String("no mic")) {
            QFile::remove(f.track("mic.wav"));
            // Reading it would fail differently: it must not be looked at.
            QFile::remove(f.track("system.wav"));
            // A link that points at itself leads nowhere, so it can be neither opened nor
            // inspected as a WAV. The log check further down confirms that the system track is not
            // even mentioned.
            QVERIFY(QFile::link(f.track("system.wav"), f.track("system.wav")));
        }
        if (setup == QLatin1String("no system"))
            QFile::remove(f.track("system.wav"));
        if (setup == QLatin1String("garbage mic"))
            TrackFiles::writeBytes(f.track("mic.wav"), QByteArray(100, 'x'));
        if (setup == QLatin1String("load fails"))
            f.engine.loadFailure = {SpeechEngineError::Kind::underlying, "checkpoint unreadable"};
        if (setup == QLatin1String("decoder fails"))
            f.engine.decoderFailure = {SpeechEngineError::Kind::underlying, "no decoder"};
        // The fresh id belongs to a different meeting than the one being transcribed.
        if (setup == QLatin1String("busy"))
            f.service->noteLiveRefreshDrainTimeout(QUuid::createUuid());

        LogCapture logs;
        const auto result = f.transcribe();
        QVERIFY(!result.ok());
        QCOMPARE(result.error().description(), text);
        if (!logged.isEmpty()) {
            const auto entries = logs.entries();
            // The message must match in full and have been logged as critical; the same text as a
            // warning would not count.
            QVERIFY(std::any_of(entries.begin(), entries.end(), [&](const LogCapture::Entry &e) {
                return e.message == logged && e.type == QtCriticalMsg;
            }));
        }
        if (setup == QLatin1String("no mic"))
            QVERIFY(!logs.messages(QStringLiteral("Transcriber")).join(u'\n').contains("system"));
        // Both cases have to be refused before the models are loaded.
        if (setup == QLatin1String("not installed") || setup == QLatin1String("busy"))
            QCOMPARE(f.engine.loads, 0);
        QVERIFY(f.batchFolders().isEmpty());
        QFile file(f.track("transcript.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("earlier run"));
    }

    // Puts one service through a failed load and a busy engine and then expects success, so
    // neither state may stick.
    void retriesWhatFailedBefore()
    {
        Fixture f;
        TrackFiles::writeTrack(f.track("mic.wav"), 1.0);
        TrackFiles::writeBytes(f.track("system.wav"), TrackFiles::header(48000, 1, 16, 0));
        f.engine.answer("mic-c0.wav", ScriptedRecognitionEngine::words("Hi", 0.0, 0.2));

        // A failed load leaves nothing behind: the next call loads again.
        f.engine.loadFailure = {SpeechEngineError::Kind::underlying, "busy disk"};
        QVERIFY(!f.transcribe().ok());
        f.engine.loadFailure.reset();

        const QUuid other = QUuid::createUuid();
        // The block applies to whole meetings and to single tracks alike, and ends when the same
        // id is reported as drained.
        f.service->noteLiveRefreshDrainTimeout(other);
        QCOMPARE(f.transcribe().error().code, TranscriberError::Code::sharedRuntimeBusy);
        const auto single =
            waitForResult(f.service->transcribeSingleTrack(f.track("mic.wav"), Track::mic));
        QCOMPARE(single.error().code, TranscriberError::Code::sharedRuntimeBusy);
        // Still 1 from the failed attempt, as neither refused call got as far as loading. The
        // successful run at the end makes it 2.
        QCOMPARE(f.engine.loads, 1);
        f.service->noteLiveRefreshDidDrain(other);

        const auto result = f.transcribe();
        QVERIFY2(result.ok(), qPrintable(describe(result)));
        QCOMPARE(result->segments.size(), 1);
        QCOMPARE(f.engine.loads, 2);
        QCOMPARE(f.engine.loadedFolder, DataFolders::installedModelDirectory());
    }

    void labelsParties_data()
    {
        QTest::addColumn<int>("tracker"); // 0 none, 1 not enrolled, 2 enrolled
        QTest::addColumn<QString>("expected");

        // Without labels the fuller or equal system segment wins over its echo.
        const QString unlabelled = "system 1.1-2.1 Can you hear me? - | mic 3-4 maybe - | "
                                   "system 5-6 thanks - | system 8-9 right -";
        // A tracker without an enrolled voice must act like no tracker. "can you hear me" ties at
        // four words each and "right" at one, and without labels the system side wins a tie.
        QTest::newRow("no tracker (a retry)") << 0 << unlabelled;
        QTest::newRow("tracker without an enrolled voice") << 1 << unlabelled;
        // The user's words on the mic survive their echo; the echo of the others' words
        // on the mic goes, and the mic segment no one can place is unknown.
        QTest::newRow("enrolled voice")
            << 2
            << "mic 1-2 can you hear me you | mic 3-4 maybe unknown | system 5-6 thanks other | "
               "system 8-9 right other";
    }

    void labelsParties()
    {
        QFETCH(int, tracker);
        QFETCH(QString, expected);

        Fixture f;
        const Segments mic {Segment {Track::mic, 1.0, 2.0, "can you hear me", 0.9f, {}},
                            Segment {Track::mic, 3.0, 4.0, "maybe", 0.9f, {}},
                            Segment {Track::mic, 8.0, 9.0, "right", 0.9f, {}}};
        const Segments system {Segment {Track::system, 1.1, 2.1, "Can you hear me?", 0.9f, {}},
                               Segment {Track::system, 5.0, 6.0, "thanks", 0.9f, {}},
                               Segment {Track::system, 8.0, 9.0, "right", 0.9f, {}}};
        // The lists are captured by copy because the service keeps this function. It answers by
        // track and ignores the file name.
        f.rebuild([mic, system](QString, Track track) {
            return answered(track == Track::mic ? mic : system);
        });
        // The service refuses a run whose WAV files are missing, so they are written although the
        // operation supplies the segments. Their one second has no bearing on the segment times.
        TrackFiles::writeTrack(f.track("mic.wav"), 1.0);
        TrackFiles::writeTrack(f.track("system.wav"), 1.0);

        FakePartySource source;
        source.enrolled = tracker == 2;
        // The middle of a segment decides. 1 to 2 gives 1.5, inside the first stretch, so you; 8
        // to 9 gives 8.5, so other; 3 to 4 gives 3.5, which no stretch holds, so unknown.
        source.stretches = {{0.0, 2.5, Party::you}, {7.0, 10.0, Party::other}};
        const auto result = f.transcribe(tracker ? &source : nullptr);
        QVERIFY2(result.ok(), qPrintable(describe(result)));
        QStringList lines;
        for (const auto &segment : result->segments) {
            lines << QStringLiteral("%1 %2-%3 %4 %5")
                         .arg(TranscriptSegment::rawValue(segment.track))
                         .arg(segment.start)
                         .arg(segment.end)
                         .arg(segment.text)
                         .arg(segment.speakerLabel
                                  ? TranscriptSegment::rawValue(*segment.speakerLabel)
                                  : QStringLiteral("-"));
        }
        QCOMPARE(lines.join(QStringLiteral(" | ")), expected);
        QFile file(f.track("transcript.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Without labels the key is missing from the JSON altogether, not written with a null
        // value.
        QCOMPARE(file.readAll().contains("speakerLabel"), tracker == 2);
    }

    // The limit applies to the file size: 9,644 bytes are the 44-byte header and 9,600 bytes of
    // sound, 0.1 s in this format. One byte less, or no file at all, gives a successful but empty
    // result without an engine call.
    void recognisesOnlyFilesLongEnough_data()
    {
        QTest::addColumn<int>("fileBytes");
        QTest::addColumn<int>("segments");
        QTest::newRow("9,643 bytes") << 9643 << 0;
        QTest::newRow("9,644 bytes") << 9644 << 1;
        QTest::newRow("missing") << -1 << 0;
    }

    void recognisesOnlyFilesLongEnough()
    {
        QFETCH(int, fileBytes);
        QFETCH(int, segments);
        Fixture f;
        const QString file = f.track("delta.wav");
        // At -1 no file is written. Otherwise the header states exactly the number of bytes that
        // follow it.
        if (fileBytes >= 0)
            TrackFiles::writeBytes(file,
                                   TrackFiles::header(48000, 1, 16, quint32(fileBytes - 44))
                                       + QByteArray(fileBytes - 44, '\0'));
        f.engine.answer("delta.wav", ScriptedRecognitionEngine::words("Hi", 0.0, 0.05));
        const auto result = waitForResult(f.service->transcribeSingleTrack(file, Track::system));
        QVERIFY(result.ok());
        QCOMPARE(result->size(), segments);
        QCOMPARE(f.engine.calls.size(), segments);
        if (segments)
            QCOMPARE(result->first().track, Track::system);
    }

    void answersWithoutTokensAsOneSegment_data()
    {
        QTest::addColumn<bool>("emptyList");
        QTest::newRow("no token timings") << false;
        QTest::newRow("empty token timings") << true;
    }

    // With no timings there is nothing to group, so the text becomes one segment from 0 to the 3.2
    // s of the answer. It takes the answer's own confidence and, unlike grouped text, keeps its
    // outer spaces.
    void answersWithoutTokensAsOneSegment()
    {
        QFETCH(bool, emptyList);
        Fixture f;
        TrackFiles::writeTrack(f.track("delta.wav"), 3.2);
        RecognitionResult answer {QStringLiteral(" raw text "), 0.6f, 3.2, std::nullopt};
        // A missing list and an empty one are different values of the optional, yet both must end
        // in the same segment.
        if (emptyList)
            answer.tokenTimings = QList<RecognizedToken>();
        f.engine.answer("delta.wav", answer);
        const auto result =
            waitForResult(f.service->transcribeSingleTrack(f.track("delta.wav"), Track::mic));
        QVERIFY(result.ok());
        QCOMPARE(*result, Segments({Segment {Track::mic, 0.0, 3.2, " raw text ", 0.6f, {}}}));
    }

    // A group ends where the pause before the next token is longer than 0.5 s: 0.4 to 0.45 joins,
    // 0.8 to 1.4 splits. Confidence is the mean over the group's tokens, so 0.9 and 0.7 give 0.8.
    void groupsTokensAtGaps_data()
    {
        QTest::addColumn<QList<RecognizedToken>>("tokens");
        QTest::addColumn<QString>("expected");

        QTest::newRow("two groups") << tokenList(
            {{"Hello", 0.0, 0.4, 0.9f}, {" world", 0.45, 0.8, 0.7f}, {" again", 1.4, 1.7, 0.8f}})
                                    << "Hello world 0-0.8 0.8 | again 1.4-1.7 0.8";
        // These times are exact in binary, so the pause of 1.0 - 0.5 meets the limit itself and
        // not a value beside it.
        QTest::newRow("a gap of exactly 0.5 s joins")
            << tokenList({{"a", 0.0, 0.5, 0.5f}, {" b", 1.0, 1.25, 1.0f}}) << "a b 0-1.25 0.75";
        QTest::newRow("spaces and tabs trimmed, line breaks kept")
            << tokenList({{"\t\u00a0x", 0.0, 0.1, 0.5f}, {"\n ", 0.1, 0.2, 0.5f}})
            << "x\n 0-0.2 0.5";
        // Trimming leaves an empty text, but the segment stays. Its line then begins with the
        // space before the times, hence two spaces after the bar.
        QTest::newRow("a group of spaces is still a segment")
            << tokenList({{"x", 0.0, 0.1, 0.5f}, {" ", 2.0, 2.1, 0.5f}})
            << "x 0-0.1 0.5 |  2-2.1 0.5";
        QTest::newRow("no tokens") << QList<RecognizedToken>() << "";
    }

    void groupsTokensAtGaps()
    {
        QFETCH(QList<RecognizedToken>, tokens);
        QFETCH(QString, expected);
        // The 0.1 passed here appears in no expected line, so a confidence taken from it instead
        // of from the tokens would show. Printing six digits hides the rounding of float means.
        const auto segments =
            TranscriberService::groupTokensIntoSegments(tokens, Track::mic, 0.1f, 0.5);
        QStringList lines;
        for (const auto &segment : segments) {
            QVERIFY(!segment.speakerLabel);
            lines << QStringLiteral("%1 %2-%3 %4")
                         .arg(segment.text)
                         .arg(segment.start)
                         .arg(segment.end)
                         .arg(double(segment.confidence), 0, 'g', 6);
        }
        QCOMPARE(lines.join(QStringLiteral(" | ")), expected);
    }

    // A token cancelled up front must stop the call before the models are loaded. In the second
    // pass the engine has been called and has an answer scripted, yet the outcome must still be
    // cancelled.
    void cancelsBeforeAndDuringRecognition()
    {
        Fixture f;
        TrackFiles::writeTrack(f.track("delta.wav"), 1.0);
        f.engine.answer("delta.wav", ScriptedRecognitionEngine::words("Hi", 0.0, 0.2));
        auto cancel = CancelToken::create();
        cancel->cancel();
        auto result = waitForResult(
            f.service->transcribeSingleTrack(f.track("delta.wav"), Track::mic, cancel));
        QCOMPARE(result.error().code, TranscriberError::Code::cancelled);
        QCOMPARE(f.engine.loads, 0);
        QVERIFY(f.engine.calls.isEmpty());

        // The first token is already cancelled, so the second pass needs a new one. The hook holds
        // its own copy and cancels from within the engine call.
        cancel = CancelToken::create();
        f.engine.duringTranscribe = [cancel] { cancel->cancel(); };
        result = waitForResult(
            f.service->transcribeSingleTrack(f.track("delta.wav"), Track::mic, cancel));
        QCOMPARE(result.error().code, TranscriberError::Code::cancelled);
        QCOMPARE(f.engine.calls.size(), 1);
    }
};

// Runs the slots under a QCoreApplication, which gives the tasks an event loop without needing a
// display.
QTEST_GUILESS_MAIN(TranscriberServiceTest)
#include "tst_TranscriberService.moc"
