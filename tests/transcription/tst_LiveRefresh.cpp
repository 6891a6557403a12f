/*
 * Runs LiveTranscriptSource against real WAV files in an isolated home, with a scripted engine in
 * place of recognition and a hand-moved clock. A test writes both tracks, scripts an answer per
 * delta file, refreshes, and compares the returned cache with the one in memory and the one on
 * disk. Rewriting the tracks longer stands for a recording that goes on, and the next refresh
 * continues from the byte cursors in the cache. Later tests add pauses, cancels and drains to see
 * which cache survives. Cursor values count bytes of audio data, without the 44-byte WAV header.
 */
#include "IsolatedHome.h"
#include "LogCapture.h"
#include "ScriptedRecognitionEngine.h"
#include "TaskResult.h"
#include "TrackFiles.h"
#include "VirtualTime.h"
#include "base/ManualClock.h"
#include "meetings/MeetingStore.h"
#include "platform/paths/DataFolders.h"
#include "transcription/LiveTranscriptSource.h"
#include "transcription/TranscriberService.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace quenrow;
using namespace std::chrono_literals;
using quenrow::test::IsolatedHome;
using quenrow::test::LogCapture;
using quenrow::test::ScriptedRecognitionEngine;
using quenrow::test::settle;
using quenrow::test::startTask;
using quenrow::test::TrackFiles;
using quenrow::test::virtualSleep;
using Cache = TranscriptSegmentCache;
using Phase = LiveTranscriptSource::RecordingView::Phase;

namespace {

const QUuid meetingId = QUuid::fromString(QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427"));
const QUuid otherMeeting =
    QUuid::fromString(QStringLiteral("6fa459ea-ee8a-3ca4-894e-db77e160355e"));
// Bytes in one second of audio: 48000 samples of one channel at 2 bytes each. Multiplying by it
// turns seconds into a data byte cursor.
constexpr quint64 second = 96000;

// The engine's answers are scripted under these file names, and its recorded calls are compared
// with them. A refresh takes the system track before the mic track, so call 0 is system and call 1
// is mic.
const QString systemDelta = QStringLiteral("system-delta.wav");
const QString micDelta = QStringLiteral("mic-delta.wav");

ScriptedRecognitionEngine::Answer failure()
{
    return Failure {SpeechEngineError {SpeechEngineError::Kind::underlying, "engine fault"}};
}

// A track of `audible` seconds of counting data followed by `silent` seconds of zeros.
void writeTrack(const QString &path, double audible, double silent = 0)
{
    // Half a second gives 48000 bytes. Pick durations that come to an even byte count, or the
    // track ends in the middle of a 16-bit sample.
    const auto audibleBytes = qsizetype(audible * second);
    const auto silentBytes = qsizetype(silent * second);
    TrackFiles::writeBytes(path,
                           TrackFiles::header(48000, 1, 16, quint32(audibleBytes + silentBytes))
                               + TrackFiles::countingData(0, audibleBytes)
                               + QByteArray(silentBytes, '\0'));
}

// Gives one string per segment, such as "system one 1-175", so that a comparison covers text and
// both times at once.
QStringList texts(const QList<TranscriptSegment> &segments)
{
    QStringList list;
    for (const auto &segment : segments)
        list << QStringLiteral("%1 %2-%3").arg(segment.text).arg(segment.start).arg(segment.end);
    return list;
}

// Member order matters: the source is built from the recording, transcriber, store and clock above
// it, and the folder path is worked out after the isolated home exists. Destruction runs the other
// way, so the source goes before what it was given.
struct Fixture
{
    IsolatedHome home;
    ManualClock clock;
    ScriptedRecognitionEngine engine;
    TranscriberService transcriber {engine, [] { return true; }};
    MeetingStore store {{}};
    LiveTranscriptSource::RecordingView recording {Phase::recording, meetingId, nullptr};
    // The lambda returns the recording as it is at the time of the call, not as it was when the
    // source was built.
    LiveTranscriptSource source {[this] { return recording; }, transcriber, store, clock};
    QString folder = DataFolders::recordingsDirectory(meetingId);

    // Both tracks get the same content and are replaced whole. The counting data starts at 0 each
    // time, so a longer track repeats the earlier audio bytes and looks like one that has grown.
    void writeTracks(double audible, double silent = 0)
    {
        writeTrack(folder + QStringLiteral("/system.wav"), audible, silent);
        writeTrack(folder + QStringLiteral("/mic.wav"), audible, silent);
    }

    QString cacheFile() const { return folder + QStringLiteral("/transcript-cache.json"); }

    // A scratch directory that does not exist gives an empty list too, so "empty" means that
    // nothing was left behind, not that the directory is there.
    QStringList scratchEntries() const
    {
        return QDir(DataFolders::responseAssistantScratchDirectory())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }

    QStringList callNames() const
    {
        QStringList names;
        for (const auto &call : engine.calls)
            names << call.fileName;
        return names;
    }

    void advance(std::chrono::milliseconds by)
    {
        clock.advance(by);
        settle();
    }
};

// Runs one refresh to its end (the cache write runs on a thread of its own).
#define REFRESH(f, into)                                                           \
    do {                                                                           \
        const auto refreshed = startTask((f).source.refreshOrJoin(meetingId, 10)); \
        QTRY_VERIFY(refreshed->has_value());                                       \
        into = (*refreshed)->value;                                                \
    } while (false)

} // namespace

class LiveRefreshTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The expected cursor is sliceStart + lastEnd * byteRate, held to sliceEnd, and it never falls
    // below `previous`. The rows take one bound at a time.
    void confirmsTheCursor_data()
    {
        QTest::addColumn<quint64>("previous");
        QTest::addColumn<quint64>("sliceStart");
        QTest::addColumn<quint64>("sliceEnd");
        QTest::addColumn<quint32>("byteRate");
        QTest::addColumn<double>("lastEnd"); // of a valid segment; NaN: none
        QTest::addColumn<quint64>("confirmed");

        const quint64 top = std::numeric_limits<quint64>::max();
        const double none = std::nan("");
        // 175 s * 96000 = 16800000, below the slice end of 17280000, so no bound applies.
        QTest::newRow("175 s into the slice") << quint64(0) << quint64(0) << quint64(17280000)
                                              << quint32(96000) << 175.0 << quint64(16800000);
        // 16320000 + 60 s * 96000 = 22080000: segment times count from the start of the slice, not
        // of the track.
        QTest::newRow("from a slice start")
            << quint64(16800000) << quint64(16320000) << quint64(23040000) << quint32(96000) << 60.0
            << quint64(22080000);
        QTest::newRow("no valid segment")
            << quint64(5) << quint64(0) << quint64(100) << quint32(96000) << none << quint64(5);
        QTest::newRow("never moves back") << quint64(20000000) << quint64(0) << quint64(30000000)
                                          << quint32(96000) << 1.0 << quint64(20000000);
        QTest::newRow("held to the slice end") << quint64(0) << quint64(0) << quint64(1000000)
                                               << quint32(96000) << 100.0 << quint64(1000000);
        // The cap must not pull back a cursor that is already beyond the slice: the capped value
        // is 1000000, but `previous` wins with 2000000.
        QTest::newRow("already past the slice end")
            << quint64(2000000) << quint64(0) << quint64(1000000) << quint32(96000) << 100.0
            << quint64(2000000);
        // Without a byte rate seconds cannot become bytes, so the cursor stays where it was.
        QTest::newRow("zero byte rate")
            << quint64(7) << quint64(0) << quint64(100) << quint32(0) << 1.0 << quint64(7);
        QTest::newRow("an end beyond 64 bits saturates")
            << quint64(0) << quint64(0) << top << quint32(96000) << 1e300 << top;
        // Plain 64-bit addition would wrap round to 95989 and confirm almost nothing; the sum has
        // to stop at the top instead.
        QTest::newRow("a sum beyond 64 bits saturates")
            << quint64(0) << top - 10 << top << quint32(96000) << 1.0 << top;
    }

    void confirmsTheCursor()
    {
        QFETCH(quint64, previous);
        QFETCH(quint64, sliceStart);
        QFETCH(quint64, sliceEnd);
        QFETCH(quint32, byteRate);
        QFETCH(double, lastEnd);
        QFETCH(quint64, confirmed);

        // The second segment has blank text and the third a negative start, so neither counts as
        // valid. Their huge ends would drive the cursor to the slice end if they did. "early" ends
        // at 0.5 s, before any `lastEnd` in the table, so it must not decide the result.
        QList<TranscriptSegment> segments {
            {TranscriptSegment::Track::mic, 0.0, 0.5, QStringLiteral("early"), 0.9f, {}},
            {TranscriptSegment::Track::mic, 0.0, 1e301, QStringLiteral("  \n "), 0.9f, {}},
            {TranscriptSegment::Track::mic, -1.0, 1e302, QStringLiteral("before"), 0.9f, {}}};
        if (!std::isnan(lastEnd))
            segments.append(
                {TranscriptSegment::Track::mic, 0.0, lastEnd, QStringLiteral("x"), 0.9f, {}});
        else
            segments.removeFirst();
        QCOMPARE(LiveTranscriptSource::confirmedProcessedDataBytes(previous, sliceStart, sliceEnd,
                                                                   byteRate, segments),
                 confirmed);
    }

    void blankRecognitionCountsAsAFailure()
    {
        // The state has confirmed 100 s and inspected 120 s; the slice runs from 95 s to 200 s.
        Cache::TrackState state;
        state.processedDataBytes = 100 * second;
        state.inspectedDataBytes = 120 * second;
        state.segments = {
            {TranscriptSegment::Track::mic, 90, 100, QStringLiteral("kept"), 0.9f, {}}};
        state.lastMaxEnd = 100;
        const DeltaExtractResult extract {95 * second, 200 * second, quint32(second), 100 * second};
        const auto blank = LiveTranscriptSource::applyingLiveTranscriptionOutcome(
            state, extract,
            LiveTranscriptSource::LiveTranscriptionOutcome::recognized(
                {{TranscriptSegment::Track::mic, 1, 2, QStringLiteral(" \t\n"), 0.9f, {}}}));
        const auto failed = LiveTranscriptSource::applyingLiveTranscriptionOutcome(
            state, extract,
            LiveTranscriptSource::LiveTranscriptionOutcome::of(
                LiveTranscriptSource::LiveTranscriptionOutcome::Kind::failed));
        QCOMPARE(blank, failed);
        // A failure keeps the newest 30 s for another try: 200 s - 30 s = 170 s. Audio before that
        // is given up, though it was not recognised.
        QCOMPARE(blank.unresolvedASRStartDataByte, std::optional<quint64>(170 * second));
        QCOMPARE(blank.segments, state.segments);
        QCOMPARE(blank.processedDataBytes, state.processedDataBytes);
        // The inspected cursor moves on even after a failure, while the confirmed one and the
        // segments stay.
        QCOMPARE(blank.inspectedDataBytes, 200 * second);

        // Short tails keep the earliest unresolved start.
        state.unresolvedASRStartDataByte = 98 * second;
        const auto shortTail = LiveTranscriptSource::applyingLiveTranscriptionOutcome(
            state, extract,
            LiveTranscriptSource::LiveTranscriptionOutcome::of(
                LiveTranscriptSource::LiveTranscriptionOutcome::Kind::tooShort));
        // The earlier start at 98 s is neither moved back to the slice start at 95 s nor forward
        // to 170 s as after a failure.
        QCOMPARE(shortTail.unresolvedASRStartDataByte, std::optional<quint64>(98 * second));
    }

    void walksTheCursorsAcrossTwoRefreshes()
    {
        Fixture f;
        f.writeTracks(180);
        f.engine.answer(systemDelta, ScriptedRecognitionEngine::words("system one", 1.0, 175.0));
        f.engine.answer(micDelta, ScriptedRecognitionEngine::words("mic one", 2.0, 175.0));
        QStringList scratchDuringRecognition;
        f.engine.duringTranscribe = [&] { scratchDuringRecognition << f.scratchEntries(); };
        Cache cache;
        // REFRESH is a macro because QTRY_VERIFY returns from the function it stands in: a refresh
        // that does not finish then ends the test itself, before an empty result is read.
        REFRESH(f, cache);

        QCOMPARE(f.callNames(), (QStringList {systemDelta, micDelta}));
        QCOMPARE(scratchDuringRecognition.size(), 2); // one scratch folder each time
        QVERIFY(f.scratchEntries().isEmpty());
        for (const auto *track : {&cache.mic, &cache.system}) {
            // Both last segments end at 175 s, so 175 * 96000 = 16800000 bytes are confirmed. The
            // last 5 s of the 180 s were inspected (17280000) but have no words yet, and stay
            // unresolved from the confirmed cursor on.
            QCOMPARE(track->processedDataBytes, quint64(16800000));
            QCOMPARE(track->seedStartDataByte, std::optional<quint64>(0));
            QCOMPARE(track->unresolvedASRStartDataByte, std::optional<quint64>(16800000));
            QCOMPARE(track->inspectedDataBytes, quint64(17280000));
        }
        QCOMPARE(f.source.liveCaches().value(meetingId), cache);
        QTRY_COMPARE(Cache::load(meetingId), cache);

        // At 4:00 the system delta starts 5 s before the confirmed 175 s: 70 s of audio.
        f.writeTracks(240);
        // Recorded calls pile up across refreshes; clearing them makes index 0 the first call of
        // the next one.
        f.engine.calls.clear();
        f.engine.answer(systemDelta, ScriptedRecognitionEngine::words("system two", 2.0, 60.0));
        f.engine.answer(micDelta, failure());
        REFRESH(f, cache);
        QCOMPARE(f.engine.calls[0].fileSize, qint64(44 + 70 * second));
        // The counting data depends on its offset, so these 16 bytes prove where the delta was
        // cut. The size alone would also fit a wrong place of equal length.
        QCOMPARE(f.engine.calls[0].firstDataBytes, TrackFiles::countingData(170 * second, 16));
        // The engine answered 2-60 s within the delta. Adding the delta's start at 170 s gives
        // 172-230 s in the recording.
        QCOMPARE(texts(cache.system.segments),
                 (QStringList {"system one 1-175", "system two 172-230"}));
        QCOMPARE(cache.system.processedDataBytes, 230 * second);
        QCOMPARE(cache.system.seedStartDataByte, std::optional<quint64>(0));
        // Had recognition failed: the newest 30 s are retried.
        QCOMPARE(cache.mic.unresolvedASRStartDataByte, std::optional<quint64>(20160000));
        QCOMPARE(cache.mic.processedDataBytes, quint64(16800000));
        QCOMPARE(texts(cache.mic.segments), QStringList {"mic one 2-175"});
        QCOMPARE(cache.mic.inspectedDataBytes, quint64(23040000));
        QTRY_COMPARE(Cache::load(meetingId), cache);
        QVERIFY(f.scratchEntries().isEmpty());
    }

    void aFirstRefreshLateInARecordingSeedsTenMinutesBack()
    {
        Fixture f;
        // 25 minutes are 144000000 bytes per track, which is why these tracks are written sparse.
        for (const QString &name : {QStringLiteral("/system.wav"), QStringLiteral("/mic.wav")})
            TrackFiles::writeSparseTrack(f.folder + name, 25 * 60 * second, "speech");
        f.engine.answer(systemDelta, ScriptedRecognitionEngine::words("late", 600.0, 605.0));
        f.engine.answer(micDelta, ScriptedRecognitionEngine::words("late", 600.0, 605.0));
        Cache cache;
        REFRESH(f, cache);
        // Ten minutes before the end is 900 s, or 86400000 bytes. The cut lies another 5 s
        // earlier, at 895 s or 85920000 bytes, which leaves 605 s of audio for the engine.
        QCOMPARE(f.engine.calls[0].fileSize, qint64(44 + 144000000 - 85920000));
        QCOMPARE(cache.mic.seedStartDataByte, std::optional<quint64>(86400000));
        // 895 s + 605 s = 1500 s, the end of the track. The seed start stays at 900 s and does not
        // include the 5 s lead.
        QCOMPARE(cache.mic.processedDataBytes, quint64(85920000 + 605 * second));
        QCOMPARE(texts(cache.mic.segments), QStringList {"late 1495-1500"});
    }

    void digitalSilenceNeverReachesTheRecogniser()
    {
        Fixture f;
        // The silence begins at 170 s on purpose. The next delta starts 5 s before the confirmed
        // 180 s, at 175 s, and so holds nothing but zeros.
        f.writeTracks(170, 10);
        f.engine.answer(systemDelta, ScriptedRecognitionEngine::words("words", 1.0, 180.0));
        f.engine.answer(micDelta, ScriptedRecognitionEngine::words("words", 1.0, 180.0));
        Cache first;
        REFRESH(f, first);
        // The last segment ends where the delta does: nothing is left unresolved.
        QVERIFY(!first.mic.unresolvedASRStartDataByte);

        f.writeTracks(170, 70);
        f.engine.calls.clear();
        Cache cache;
        REFRESH(f, cache);
        QVERIFY(f.engine.calls.isEmpty());
        // Silence counts as inspected, so the same stretch is not read again as new audio; the
        // confirmed cursor and the segments do not move.
        QCOMPARE(cache.mic.inspectedDataBytes, 240 * second);
        QVERIFY(!cache.mic.unresolvedASRStartDataByte);
        QCOMPARE(cache.mic.processedDataBytes, first.mic.processedDataBytes);
        QCOMPARE(cache.mic.segments, first.mic.segments);
    }

    void refreshWithoutItsFoldersKeepsTheCache_data()
    {
        QTest::addColumn<QString>("blocked"); // below the data root
        QTest::addColumn<QString>("line"); // the log line begins so

        QTest::newRow("recording folder unavailable")
            << "recordings"
            << "Background transcript catch-up could not open recording: ";
        QTest::newRow("scratch folder not creatable")
            << "response-assistant"
            << "Background transcript catch-up could not create scratch space: ";
    }

    // A disk that refuses a folder costs this refresh only: the cache is kept, the
    // engine is not asked, and the log says why.
    void refreshWithoutItsFoldersKeepsTheCache()
    {
        QFETCH(QString, blocked);
        QFETCH(QString, line);

        Fixture f;
        // The tracks are written before the folder is blocked. In the scratch row they stay
        // readable, so that refresh fails on the scratch folder alone.
        f.writeTracks(60);
        // A file where the folder goes.
        const QString path = DataFolders::supportDirectory() + u'/' + blocked;
        // The folder must be gone before a file can take its name.
        QVERIFY(QDir(path).removeRecursively());
        TrackFiles::writeBytes(path, "not a folder");
        LogCapture logs;
        Cache cache;
        REFRESH(f, cache);
        // Nothing was inspected either: the cursors stay at their start, so a later refresh can
        // still take up the whole audio.
        QCOMPARE(cache, Cache::empty(meetingId));
        QVERIFY(f.engine.calls.isEmpty());
        const QStringList lines = logs.messages(QStringLiteral("LiveTranscriptSource"));
        QVERIFY2(std::any_of(lines.cbegin(), lines.cend(),
                             [&](const QString &logged) {
                                 // Something must follow the fixed beginning, so a line that
                                 // breaks off after the colon does not pass.
                                 return logged.startsWith(line) && logged.size() > line.size();
                             }),
                 qPrintable(lines.join(u'\n')));
    }

    void shortTailsWaitAndNothingNewRecognisesNothing()
    {
        Fixture f;
        // Half a second is too short to recognise. It counts as inspected (48000 bytes), but its
        // start is kept as unresolved.
        f.writeTracks(0.5);
        Cache cache;
        REFRESH(f, cache);
        QVERIFY(f.engine.calls.isEmpty());
        QCOMPARE(cache.mic.unresolvedASRStartDataByte, std::optional<quint64>(0));
        QCOMPARE(cache.mic.inspectedDataBytes, second / 2);

        // Long enough now: recognised from the same cursor; it fails.
        f.writeTracks(3);
        f.engine.answer(systemDelta, failure());
        f.engine.answer(micDelta, failure());
        REFRESH(f, cache);
        QCOMPARE(f.callNames(), (QStringList {systemDelta, micDelta}));
        QCOMPARE(f.engine.calls[1].fileSize, qint64(44 + 3 * second));
        QCOMPARE(f.engine.calls[1].firstDataBytes, TrackFiles::countingData(0, 16));
        // The 30 s retry window is longer than the 3 s track, so the start stops at 0 and does not
        // go below it.
        QCOMPARE(cache.mic.unresolvedASRStartDataByte, std::optional<quint64>(0));

        // No new audio: the unresolved tail waits.
        f.engine.calls.clear();
        Cache again;
        REFRESH(f, again);
        // An unresolved start alone does not call the engine again; the track must have grown past
        // what was inspected.
        QVERIFY(f.engine.calls.isEmpty());
        QCOMPARE(again, cache);
        QVERIFY(f.scratchEntries().isEmpty());
    }

    void repeatedFailuresRetryOnlyTheNewestThirtySeconds()
    {
        Fixture f;
        f.engine.answer(systemDelta, failure());
        f.engine.answer(micDelta, failure());
        Cache cache;
        for (const int seconds : {40, 75, 130}) {
            f.writeTracks(seconds);
            f.engine.calls.clear();
            // Has to be read before REFRESH overwrites the cache, because it tells where the
            // coming delta starts.
            const quint64 before = LiveTranscriptSource::nextLiveExtractionDataByte(cache.mic);
            REFRESH(f, cache);
            // The first round starts at 0, where no 5 s lead is possible and the unsigned
            // subtraction would wrap. At 75 s, with the next start at 40 - 30 = 10 s, the delta is
            // cut at 5 s and holds 70 s of audio.
            const qint64 expectedStart = before == 0 ? 0 : qint64(before - 5 * second);
            QCOMPARE(f.engine.calls[1].fileSize, qint64(44 + seconds * second) - expectedStart);
            QCOMPARE(cache.mic.unresolvedASRStartDataByte,
                     std::optional<quint64>((seconds - 30) * second));
            QVERIFY(cache.mic.segments.isEmpty());
        }
    }

    void concurrentRequestsShareOneRefresh()
    {
        Fixture f;
        f.writeTracks(10);
        f.engine.answer(systemDelta, ScriptedRecognitionEngine::words("hello", 1.0, 2.0));
        f.engine.answer(micDelta, ScriptedRecognitionEngine::words("hi", 1.0, 2.0));
        // The pause applies to each engine call, so the refresh is still in flight when the other
        // two requests arrive.
        f.engine.pause = [&f] { return virtualSleep(f.clock, 10s); };
        const auto first = startTask(f.source.refreshOrJoin(meetingId, 10));
        // This local hides the byte constant `second` for the rest of the test. catchUp gives no
        // value, so its result is a plain flag for "finished".
        const auto second = startTask(f.source.catchUp(meetingId, 10));
        const auto third = startTask(f.source.refreshOrJoin(meetingId, 10));
        f.advance(10s);
        // The mic track's pause begins after the system track's has ended, hence two steps of 10
        // s.
        f.advance(10s);
        QTRY_VERIFY(first->has_value() && third->has_value() && *second);
        QVERIFY(!(*first)->joinedExisting);
        QVERIFY((*third)->joinedExisting);
        QCOMPARE((*third)->value, (*first)->value);
        // Two calls for three requests: one per track, from a single refresh.
        QCOMPARE(f.engine.calls.size(), 2);
        QVERIFY(f.source.refreshGate().pendingCounts().isEmpty());
    }

    void aCancelledRefreshIsHandedOutButNotKept()
    {
        Fixture f;
        f.writeTracks(10);
        f.engine.answer(systemDelta, ScriptedRecognitionEngine::words("hello", 1.0, 2.0));
        f.engine.answer(micDelta, ScriptedRecognitionEngine::words("hi", 1.0, 2.0));
        Cache stored;
        REFRESH(f, stored);
        QTRY_COMPARE(Cache::load(meetingId), stored);

        f.writeTracks(20);
        f.engine.calls.clear();
        // Cancels from within the system track's recognition, so that track still completes and
        // the mic track is not begun.
        f.engine.duringTranscribe = [&f] { f.source.refreshGate().cancelActiveFlight(meetingId); };
        Cache partial;
        REFRESH(f, partial);
        QCOMPARE(f.callNames(), QStringList {systemDelta}); // cancelled after the system track
        // The caller gets the half-done state: system inspected to 20 s, mic as before. Memory and
        // disk keep the last complete cache, so the two tracks do not drift apart there.
        QCOMPARE(partial.system.inspectedDataBytes, 20 * second);
        QCOMPARE(partial.mic, stored.mic);
        QCOMPARE(f.source.liveCaches().value(meetingId), stored);
        QCOMPARE(Cache::load(meetingId), stored);
        QVERIFY(f.scratchEntries().isEmpty());
    }

    void aDrainingMeetingGetsItsCacheWithoutRecognition()
    {
        Fixture f;
        f.writeTracks(10);
        f.engine.answer(systemDelta, ScriptedRecognitionEngine::words("hello", 1.0, 2.0));
        f.engine.answer(micDelta, ScriptedRecognitionEngine::words("hi", 1.0, 2.0));
        Cache stored;
        REFRESH(f, stored);
        f.writeTracks(20);
        f.engine.calls.clear();
        f.source.beginDrain(meetingId);
        Cache cache;
        // Written out instead of using REFRESH because the test also looks at `joinedExisting`:
        // this answer comes from the stored cache, not from a flight that was joined.
        const auto live = startTask(f.source.refreshOrJoin(meetingId, 10));
        QTRY_VERIFY(live->has_value());
        QVERIFY(!(*live)->joinedExisting);
        QCOMPARE((*live)->value, stored);

        const auto drained = startTask(f.source.drain(meetingId));
        QTRY_VERIFY(*drained);
        QVERIFY(f.source.liveCaches().isEmpty());
        const auto saved = startTask(f.source.refreshOrJoin(meetingId, 10));
        QTRY_VERIFY(saved->has_value());
        QCOMPARE((*saved)->value, stored); // from the file now
        QVERIFY(f.engine.calls.isEmpty());
    }

    void aMeetingNeverRefreshedDrainsAtOnce()
    {
        Fixture f;
        const auto drained = startTask(f.source.drain(meetingId));
        settle();
        QVERIFY(*drained);
        QVERIFY(!QFileInfo::exists(f.cacheFile()));
        // The meeting stays marked as draining after the drain has finished, which keeps later
        // requests from starting recognition.
        QVERIFY(f.source.lifecycle().isDraining(meetingId));
    }

    void aDrainWaitsForTheCancelledRefreshThenSavesTheLastStoredCache()
    {
        Fixture f;
        f.writeTracks(10);
        f.engine.answer(systemDelta, ScriptedRecognitionEngine::words("hello", 1.0, 2.0));
        f.engine.answer(micDelta, ScriptedRecognitionEngine::words("hi", 1.0, 2.0));
        Cache stored;
        REFRESH(f, stored);
        // With the file gone, a cache found at the end can only have been written by the drain.
        QVERIFY(QFile::remove(f.cacheFile())); // written before the refresh returned

        f.writeTracks(20);
        f.engine.calls.clear();
        f.engine.pause = [&f] { return virtualSleep(f.clock, 5s); };
        const auto refresh = startTask(f.source.refreshOrJoin(meetingId, 10));
        // Lets the refresh get as far as the engine's pause, so the drain meets a flight that is
        // under way.
        settle();
        f.source.beginDrain(meetingId);
        const auto drained = startTask(f.source.drain(meetingId));
        f.advance(5s);
        QTRY_VERIFY(*drained);
        QVERIFY(refresh->has_value());
        QCOMPARE(f.callNames(), QStringList {systemDelta}); // cancelled, so no mic track
        // The cancelled refresh had already read the system track to 20 s, but what is saved is
        // the last cache that was kept, from 10 s.
        QCOMPARE(Cache::load(meetingId), stored);
        QVERIFY(f.source.liveCaches().isEmpty());
    }

    void aDrainThatTimesOutHoldsOffTranscriptionUntilTheRefreshEnds()
    {
        Fixture f;
        f.writeTracks(10);
        f.engine.answer(systemDelta, ScriptedRecognitionEngine::words("hello", 1.0, 2.0));
        f.engine.answer(micDelta, ScriptedRecognitionEngine::words("hi", 1.0, 2.0));
        Cache stored;
        REFRESH(f, stored);
        f.writeTracks(20);
        // 20 s outlasts the drain's limit of 15 s, so the drain gives up with 5 s of recognition
        // still to come.
        f.engine.pause = [&f] { return virtualSleep(f.clock, 20s); };
        const auto refresh = startTask(f.source.refreshOrJoin(meetingId, 10));
        settle();

        LogCapture logs;
        const auto drained = startTask(f.source.drain(meetingId));
        f.advance(14999ms);
        QVERIFY(!*drained);
        f.advance(1ms);
        QVERIFY(*drained);
        // The same id as `meetingId`, in the form the log uses: upper case and without braces.
        const QString uuid = QStringLiteral("1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
        QCOMPARE(logs.messages(QStringLiteral("LiveTranscriptSource")),
                 QStringList {"Live transcript drain timed out after 15s for meeting " + uuid
                              + "; closing WAVs and refusing overlapping final ASR"});
        QCOMPARE(f.source.liveCaches().value(meetingId), stored); // kept, not written again

        const QString tiny = f.folder + QStringLiteral("/tiny.wav");
        // One 16-bit sample. The same file is refused now and accepted later, so the refusal comes
        // from the engine being busy and not from the file.
        TrackFiles::writeBytes(tiny, TrackFiles::header(48000, 1, 16, 2) + "ab");
        const auto refused = test::waitForResult(
            f.transcriber.transcribeSingleTrack(tiny, TranscriptSegment::Track::mic));
        QVERIFY(!refused);
        QCOMPARE(refused.error().code, TranscriberError::Code::sharedRuntimeBusy);

        logs.clear();
        // 15 s + 5 s = 20 s, the end of the engine's pause. The transcriber takes work again once
        // the refresh has really ended, not when the drain stopped waiting.
        f.advance(5s);
        QTRY_VERIFY(refresh->has_value());
        // The cancelled recognition logs its failure first.
        QTRY_VERIFY(
            logs.contains(QStringLiteral("LiveTranscriptSource"),
                          "Timed-out live transcript refresh eventually drained for meeting " + uuid
                              + "; final transcription retry is eligible"));
        const auto accepted = test::waitForResult(
            f.transcriber.transcribeSingleTrack(tiny, TranscriptSegment::Track::mic));
        QVERIFY(accepted);
    }

    void aFailedSaveAtTheDrainStillDropsTheCache()
    {
        Fixture f;
        f.writeTracks(10);
        f.engine.answer(systemDelta, ScriptedRecognitionEngine::words("hello", 1.0, 2.0));
        f.engine.answer(micDelta, ScriptedRecognitionEngine::words("hi", 1.0, 2.0));
        Cache stored;
        REFRESH(f, stored);
        QVERIFY(QFile::remove(f.cacheFile())); // written before the refresh returned
        // A directory under the cache file's name makes the save fail, since a file cannot take
        // its place.
        QVERIFY(QDir().mkpath(f.cacheFile()));

        LogCapture logs;
        const auto drained = startTask(f.source.drain(meetingId));
        QTRY_VERIFY(*drained);
        const QStringList lines = logs.messages(QStringLiteral("LiveTranscriptSource"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(QStringLiteral("Cache save failed: ")), qPrintable(lines[0]));
        QVERIFY(lines[0].endsWith(QStringLiteral("; retaining newest state in memory")));
        // The cache leaves memory whether or not the save worked, so a failed drain does not hold
        // on to it.
        QVERIFY(f.source.liveCaches().isEmpty());
    }

    void aRecordingStartKeepsOnlyItsOwnCache()
    {
        Fixture f;
        f.writeTracks(10);
        f.engine.answer(systemDelta, ScriptedRecognitionEngine::words("hello", 1.0, 2.0));
        f.engine.answer(micDelta, ScriptedRecognitionEngine::words("hi", 1.0, 2.0));
        Cache stored;
        REFRESH(f, stored);

        QVERIFY(f.source.recordingDidStart(meetingId));
        // A second start of the same meeting changes nothing and succeeds again.
        QVERIFY(f.source.recordingDidStart(meetingId));
        QCOMPARE(f.source.liveCaches().keys(), QList<QUuid> {meetingId});

        f.source.beginDrain(meetingId);
        // A start during the meeting's own drain is turned down, and its cache is left alone.
        QVERIFY(!f.source.recordingDidStart(meetingId)); // still draining
        QVERIFY(f.source.liveCaches().contains(meetingId));

        // Another meeting's start is accepted although the first is still draining. It drops the
        // first one's cache and ends its draining mark.
        QVERIFY(f.source.recordingDidStart(otherMeeting));
        QVERIFY(f.source.liveCaches().isEmpty());
        QVERIFY(f.source.lifecycle().drainingMeetings().isEmpty());
    }
};

QTEST_GUILESS_MAIN(LiveRefreshTest)
#include "tst_LiveRefresh.moc"
