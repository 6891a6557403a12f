/*
 * Tests what a recording goes through from the stop request to its final state, with a coordinator
 * that runs on fakes and a virtual clock. A typical test builds the rig, starts a recording,
 * writes two track files of a chosen size into its folder, stops, then compares the coordinator's
 * state with the record on disk, the store's list and what the fakes were asked to do. Fakes have
 * to be set up before the stop, because the helper that stops returns only when the whole road has
 * been run. One test leaves the coordinator out and runs the close-then-drain step alone, and the
 * last enters the road through recordings recovered at launch.
 */
#include "CoordinatorRig.h"
#include "LogCapture.h"
#include "MeetingRecords.h"
#include "base/Uuid.h"
#include "meetings/Meeting.h"
#include "platform/paths/DataFolders.h"
#include "recording/RecordingCoordinator.h"
#include "recording/RecordingStopSequencer.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace quenrow;
using namespace quenrow::test;
using namespace std::chrono_literals;

namespace {

using Rig = CoordinatorRig;

// Fills the file with zero bytes, since these tests vary only the size of a track. A negative size
// leaves the file out, while 0 makes a file that exists but is empty. A QVERIFY that fails in here
// marks the test as failed but returns from this helper only, so the caller runs on.
void writeTrack(const QString &directory, const QString &name, qint64 bytes)
{
    if (bytes < 0)
        return; // missing
    QFile file(directory + QLatin1Char('/') + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(QByteArray(bytes, '\0')) == bytes);
}

// Both tracks well over the empty-recording limit.
void writeFullTracks(const QString &directory)
{
    // emptyRecordingsAreDeleted shows one track of 10,000 bytes to be enough to keep a recording,
    // so 96,044 in each stays clear of the deletion.
    writeTrack(directory, QStringLiteral("mic.wav"), 96044);
    writeTrack(directory, QStringLiteral("system.wav"), 96044);
}

// Blocks until the stop task is done, so callers can check the final state on the next line. A
// test that sets holdStop cannot use this, as it would never get to the line that releases
// capture.
void stop(RecordingCoordinator &coordinator)
{
    QCoro::waitFor(coordinator.stopRecording());
}

// Gives null for every state but TranscriptionFailed, so callers check the pointer first. The
// result points into the state passed in and is good only as long as that state lives.
const TranscriptionFailureContext *failureOf(const RecordingState &state)
{
    const auto *failed = state.as<RecordingState::TranscriptionFailed>();
    return failed ? &failed->context : nullptr;
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot of the same name, which then runs once for each row.
class tst_RecordingStop : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stopRunsInOrderAndStampsTheRecord();
    void stopOutsideRecordingDoesNothing();
    void missingRecordIsMadeAgain();
    void acceptedWebhooksAreRecorded_data();
    void acceptedWebhooksAreRecorded();
    void serverThatCannotBindSkipsWebhooks();
    void emptyRecordingsAreDeleted_data();
    void emptyRecordingsAreDeleted();
    void transcriptionFailuresAreRetryable_data();
    void transcriptionFailuresAreRetryable();
    void captureThatCannotCloseKeepsItsAudio_data();
    void captureThatCannotCloseKeepsItsAudio();
    void finishedResultsClearAfterFiveMinutes();
    void closeThenDrainRunsTheDrainOnce_data();
    void closeThenDrainRunsTheDrainOnce();
    void recoveredRecordingsFollowTheStopRoad_data();
    void recoveredRecordingsFollowTheStopRoad();
};

// Hooks, fakes and state changes all append to one list, which is what lets the test compare their
// order across objects. Separate counters would show that each step ran, but not which came first.
void tst_RecordingStop::stopRunsInOrderAndStampsTheRecord()
{
    Rig rig;
    QStringList calls;
    rig.fakeCapture.calls = &calls;
    rig.fakeTranscriber.calls = &calls;
    rig.fakeApiServer.calls = &calls;
    rig.fakeWebhooks.calls = &calls;
    // Keeps the capture's stop pending until releaseStop(), which opens a window to look at the
    // coordinator halfway through.
    rig.fakeCapture.holdStop = true;
    ExposedRecordingCoordinator &coordinator = rig.make();
    coordinator.onRecordingStopRequested = [&calls](const QUuid &) {
        calls << QStringLiteral("hook.stopRequested");
    };
    // The drain takes five seconds of virtual time.
    coordinator.onRecordingCaptureStopped = [&calls, &rig](QUuid) -> QCoro::Task<> {
        calls << QStringLiteral("hook.captureStopped");
        // Moving the clock inside the drain sets the moment capture closed and the moment the
        // drain ended five seconds apart, so the checks below can tell which of them becomes the
        // end time.
        rig.clock.advance(5s);
        co_return;
    };
    connect(&coordinator, &RecordingCoordinator::stateChanged, this,
            [&calls](const RecordingState &state) {
                // Cuts the description at its first bracket, so the entry holds the state's name
                // without the details that follow it.
                calls << QStringLiteral("state ")
                        + state.describe().section(QLatin1Char('('), 0, 0);
            });
    // The clock moves only when a test advances it, so this reading is exactly the start time the
    // recording gets.
    const QDateTime startedAt = rig.clock.now();
    const QUuid meetingId = rig.startRecording(QStringLiteral("event-7"));
    writeFullTracks(*rig.fakeCapture.directory);
    rig.clock.advance(60s);
    // Drops what starting the recording logged, so that the list holds the steps of the stop
    // alone.
    calls.clear();

    // A QCoro task runs at once up to its first real wait. By the next line the stop request hook
    // and the call to capture have therefore already happened.
    auto stopping = coordinator.stopRecording();
    QVERIFY(coordinator.isStopping());
    // The state still says recording while capture closes; only isStopping() tells that a stop is
    // under way.
    QCOMPARE(coordinator.state(), RecordingState::recording(startedAt, meetingId));
    // A second stop while the first waits for capture does nothing at all.
    auto second = coordinator.stopRecording();
    // Ready at once means that the second call returned without waiting for the first one.
    QVERIFY(second.isReady());
    QCOMPARE(calls,
             (QStringList {QStringLiteral("hook.stopRequested"), QStringLiteral("capture.stop")}));

    const QDateTime closedAt = rig.clock.now();
    rig.fakeCapture.releaseStop();
    QCoro::waitFor(stopping);
    QCOMPARE(
        calls,
        (QStringList {QStringLiteral("hook.stopRequested"), QStringLiteral("capture.stop"),
                      QStringLiteral("hook.captureStopped"), QStringLiteral("state transcribing"),
                      QStringLiteral("transcriber.transcribe"), QStringLiteral("api.start"),
                      QStringLiteral("webhooks.notify"), QStringLiteral("state finished")}));
    QVERIFY(!coordinator.isStopping());
    // The recording ends when the drain is done, not when capture closed: 60 s of recording plus 5
    // s of drain puts the end 65 s after the start. The transcriber, the record and the finished
    // state all have to carry this same moment.
    const QDateTime drainedAt = closedAt.addSecs(5);
    QCOMPARE(rig.clock.now(), drainedAt);
    QCOMPARE(coordinator.state(), RecordingState::finished(meetingId, drainedAt));
    QCOMPARE(rig.fakeTranscriber.lastEndedAt, drainedAt);
    QCOMPARE(rig.fakeTranscriber.lastStartedAt, startedAt);
    QCOMPARE(rig.fakeTranscriber.lastCalendarEventId,
             std::optional<QString>(QStringLiteral("event-7")));

    const std::optional<Meeting> record = test::storedMeetingRecord(meetingId);
    QVERIFY(record);
    // A record made anew would be called Untitled meeting, as missingRecordIsMadeAgain shows, so
    // this title proves that the existing record was updated and not replaced.
    QCOMPARE(record->title, QStringLiteral("Standup"));
    QCOMPARE(record->endedAt, std::optional<QDateTime>(drainedAt));
    QCOMPARE(record->transcribedAt, std::optional<QDateTime>(drainedAt));
    QCOMPARE(record->transcriptEngine,
             std::optional<QString>(QStringLiteral("parakeet-tdt-0.6b-v3")));
    QCOMPARE(record->calendarEventId, std::optional<QString>(QStringLiteral("event-7")));
    // The webhooks were notified, but no accepting consumer was set on the fake, so there is no
    // delivery to note.
    QVERIFY(record->deliveredTo.isEmpty());
}

void tst_RecordingStop::stopOutsideRecordingDoesNothing()
{
    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    int hooks = 0;
    coordinator.onRecordingStopRequested = [&hooks](const QUuid &) { ++hooks; };
    const QUuid meetingId = QUuid::createUuid();
    // Each state here must come out of a stop unchanged, including the two that carry a meeting id
    // and an end to the work, finished and failed.
    const QList<RecordingState> states {
        RecordingState::idle(), RecordingState::armed(),
        RecordingState::transcribing(meetingId, rig.clock.now()),
        RecordingState::finished(meetingId, rig.clock.now()),
        RecordingState::transcriptionFailed({meetingId,
                                             QStringLiteral("/tmp"),
                                             rig.clock.now(),
                                             rig.clock.now(),
                                             {},
                                             QStringLiteral("x"),
                                             RecordingFailureKind::transcriptionRetryable})};
    for (const RecordingState &state : states) {
        coordinator.setState(state);
        // Made after setState(), so the change that sets up the round is not counted.
        QSignalSpy spy(&coordinator, &RecordingCoordinator::stateChanged);
        stop(coordinator);
        QCOMPARE(spy.size(), 0);
        QCOMPARE(coordinator.state(), state);
    }
    // Both counters run over all the rounds, so zero here covers every state in the list.
    QCOMPARE(hooks, 0);
    QCOMPARE(rig.fakeCapture.stopCalls, 0);
}

// The stop must not depend on the record being there: when it is gone, a new one is written from
// what the coordinator still knows.
void tst_RecordingStop::missingRecordIsMadeAgain()
{
    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    const QDateTime startedAt = rig.clock.now();
    const QUuid meetingId = rig.startRecording(QStringLiteral("event-1"));
    const QString directory = *rig.fakeCapture.directory;
    writeFullTracks(directory);
    // The record went missing while recording: gone from disk and from the list.
    QVERIFY(QFile::remove(directory + QStringLiteral("/meeting.json")));
    // Removing the file alone would leave the meeting in the store's list; the rescan makes the
    // store forget it too.
    rig.store.rescan();
    QVERIFY(!rig.store.meeting(meetingId));

    rig.clock.advance(90s);
    stop(coordinator);
    const std::optional<Meeting> record = test::storedMeetingRecord(meetingId);
    QVERIFY(record);
    QCOMPARE(record->title, QStringLiteral("Untitled meeting"));
    // The start time cannot come from the lost record, so it has to be the one kept with the
    // recording state. The end follows as start plus 90 s.
    QCOMPARE(record->startedAt, startedAt);
    QCOMPARE(record->endedAt, std::optional<QDateTime>(startedAt.addSecs(90)));
    QCOMPARE(record->transcribedAt, std::optional<QDateTime>(startedAt.addSecs(90)));
    QCOMPARE(record->transcriptEngine,
             std::optional<QString>(QStringLiteral("parakeet-tdt-0.6b-v3")));
    QVERIFY(!record->calendarEventId); // the record that held it is gone
    QVERIFY(coordinator.state().is<RecordingState::Finished>());
}

void tst_RecordingStop::acceptedWebhooksAreRecorded_data()
{
    QTest::addColumn<int>("accepting");
    QTest::newRow("two accept") << 2;
    QTest::newRow("none accepts") << 0;
}

void tst_RecordingStop::acceptedWebhooksAreRecorded()
{
    QFETCH(int, accepting);

    Rig rig;
    const QList<QUuid> consumers {QUuid::createUuid(), QUuid::createUuid()};
    // Takes the first consumers of the list: 2 gives both, 0 gives an empty list.
    rig.fakeWebhooks.accepting = consumers.mid(0, accepting);
    ExposedRecordingCoordinator &coordinator = rig.make();
    const QUuid meetingId = rig.startRecording();
    writeFullTracks(*rig.fakeCapture.directory);
    int savesAfterTranscription = 0;
    // Counts changes to the store only once the transcriber has been called, which leaves out the
    // saves made at the start and for the end time.
    connect(&rig.store, &MeetingStore::meetingsChanged, this, [&] {
        if (rig.fakeTranscriber.transcribeCalls > 0)
            ++savesAfterTranscription;
    });
    stop(coordinator);

    QCOMPARE(rig.fakeWebhooks.notified, QList<QUuid> {meetingId});
    QCOMPARE(rig.fakeWebhooks.lastPort, rig.fakeApiServer.boundPort);
    // One change comes from stamping the transcription. The second comes from noting the
    // deliveries and must not happen when nobody accepted, so an empty result costs no extra save.
    QCOMPARE(savesAfterTranscription, accepting ? 2 : 1);
    QStringList expected;
    for (const QUuid &consumer : rig.fakeWebhooks.accepting)
        expected << Uuid::toString(consumer);
    // The ids are compared in order, first in the file on disk and then in the store's list, since
    // the two could drift apart.
    QCOMPARE(test::storedMeetingRecord(meetingId)->deliveredTo, expected);
    QCOMPARE(rig.store.meeting(meetingId)->deliveredTo, expected);
}

// A consumer stands ready to accept, so an empty notified list can only mean that the step was
// skipped. The failed bind costs the delivery alone: the recording still finishes and its record
// is still stamped as transcribed.
void tst_RecordingStop::serverThatCannotBindSkipsWebhooks()
{
    Rig rig;
    rig.fakeApiServer.failToBind = true;
    rig.fakeWebhooks.accepting = {QUuid::createUuid()};
    ExposedRecordingCoordinator &coordinator = rig.make();
    const QUuid meetingId = rig.startRecording();
    writeFullTracks(*rig.fakeCapture.directory);
    stop(coordinator);
    QCOMPARE(rig.fakeApiServer.startCalls, 1);
    QVERIFY(rig.fakeWebhooks.notified.isEmpty());
    QVERIFY(coordinator.state().is<RecordingState::Finished>());
    QVERIFY(test::storedMeetingRecord(meetingId)->transcribedAt);
}

void tst_RecordingStop::emptyRecordingsAreDeleted_data()
{
    QTest::addColumn<qint64>("micBytes");
    QTest::addColumn<qint64>("systemBytes");
    QTest::addColumn<bool>("deleted");

    // Sizes are judged per track and not added up: 9,999 and 44 make 10,043 together, yet the
    // recording is deleted. One track of 10,000 bytes is enough to keep it, whichever of the two
    // it is.
    QTest::newRow("9,999 and a bare header") << qint64(9999) << qint64(44) << true;
    // Minus one makes writeTrack() skip the file, so this row has no tracks on disk at all.
    QTest::newRow("both missing") << qint64(-1) << qint64(-1) << true;
    QTest::newRow("microphone exactly 10,000") << qint64(10000) << qint64(-1) << false;
    QTest::newRow("system exactly 10,000") << qint64(0) << qint64(10000) << false;
}

void tst_RecordingStop::emptyRecordingsAreDeleted()
{
    QFETCH(qint64, micBytes);
    QFETCH(qint64, systemBytes);
    QFETCH(bool, deleted);

    Rig rig;
    rig.fakeWebhooks.accepting = {QUuid::createUuid()};
    ExposedRecordingCoordinator &coordinator = rig.make();
    const QUuid meetingId = rig.startRecording();
    const QString directory = *rig.fakeCapture.directory;
    writeTrack(directory, QStringLiteral("mic.wav"), micBytes);
    writeTrack(directory, QStringLiteral("system.wav"), systemBytes);
    // The coordinator has to hold sizes other than zero before the stop, or the check further down
    // that they were reset would pass without proving anything. Advancing the clock gives it the
    // time to pick them up from capture.
    rig.fakeCapture.sizes = CaptureSizes {1, 1};
    rig.clock.advance(250ms);
    QVERIFY(coordinator.currentSizes() != CaptureSizes {});
    LogCapture log;
    stop(coordinator);

    // Compared with the flag rather than just verified, so the message must appear in the rows
    // that delete and must be absent in the rows that keep.
    QCOMPARE(log.contains(QStringLiteral("RecordingCoordinator"),
                          QStringLiteral("Cleaning up empty recording %1: no meaningful audio "
                                         "captured")
                              .arg(Uuid::toString(meetingId))),
             deleted);
    QCOMPARE(QDir(directory).exists(), !deleted);
    QCOMPARE(rig.store.meeting(meetingId).has_value(), !deleted);
    QCOMPARE(coordinator.state().is<RecordingState::Idle>(), deleted);
    QCOMPARE(coordinator.state().is<RecordingState::Finished>(), !deleted);
    // The sizes go back to zero on both roads, whether the recording was deleted or finished.
    QCOMPARE(coordinator.currentSizes(), CaptureSizes {});
    // Paired applications are never told about a transcript that is gone.
    QCOMPARE(rig.fakeApiServer.startCalls, deleted ? 0 : 1);
    QCOMPARE(rig.fakeWebhooks.notified.size(), deleted ? 0 : 1);
    QVERIFY(!coordinator.isStopping());
}

void tst_RecordingStop::transcriptionFailuresAreRetryable_data()
{
    QTest::addColumn<QByteArray>("transcript");
    QTest::addColumn<bool>("emptyTranscript");
    // The dash is needed because an empty string is itself a case here: an error that came without
    // any text.
    QTest::addColumn<QString>("error"); // "-" for success
    QTest::addColumn<QString>("message");

    const QString missing =
        QStringLiteral("Transcription completed without writing transcript.json.");
    // This row and the next differ only in the flag: here the transcript file exists with nothing
    // in it, there it is not written. Both count as failures although the transcriber reported
    // success.
    QTest::newRow("a transcript of 0 bytes") << QByteArray() << true << "-" << missing;
    QTest::newRow("no transcript at all") << QByteArray() << false << "-" << missing;
    // The transcriber reports a failure with no text, so the user gets the standard message
    // instead of a blank one. The transcript bytes are set to show that the reported error
    // decides, not the file.
    QTest::newRow("an error without a description") << QByteArray("{}") << false << "" << missing;
    QTest::newRow("an error with its text")
        << QByteArray() << false << "The speech model is not installed."
        << "The speech model is not installed.";
}

void tst_RecordingStop::transcriptionFailuresAreRetryable()
{
    QFETCH(QByteArray, transcript);
    QFETCH(bool, emptyTranscript);
    QFETCH(QString, error);
    QFETCH(QString, message);

    Rig rig;
    rig.fakeTranscriber.transcriptBytes = transcript;
    rig.fakeTranscriber.writeEmptyTranscript = emptyTranscript;
    if (error != QLatin1String("-"))
        rig.fakeTranscriber.result = Failure {error};
    ExposedRecordingCoordinator &coordinator = rig.make();
    const QDateTime startedAt = rig.clock.now();
    const QUuid meetingId = rig.startRecording(QStringLiteral("event-3"));
    const QString directory = *rig.fakeCapture.directory;
    writeFullTracks(directory);
    rig.clock.advance(30s);
    LogCapture log;
    stop(coordinator);

    // The context has to hold all that a retry needs, so every field is checked: meeting, folder,
    // start, end and calendar event. The end is the time of the stop, 30 s after the start.
    const TranscriptionFailureContext *context = failureOf(coordinator.state());
    QVERIFY(context);
    QCOMPARE(context->message, message);
    QCOMPARE(context->kind, RecordingFailureKind::transcriptionRetryable);
    QCOMPARE(context->meetingId, meetingId);
    QCOMPARE(context->directory, directory);
    QCOMPARE(context->startedAt, startedAt);
    QCOMPARE(context->endedAt, startedAt.addSecs(30));
    QCOMPARE(context->calendarEventId, std::optional<QString>(QStringLiteral("event-3")));
    // The log is searched for the transcriber's own error text. In the row without a description
    // the text sought therefore ends after the colon, while the message in the state is the
    // standard one.
    QVERIFY(log.contains(
        QStringLiteral("RecordingCoordinator"),
        QStringLiteral("Transcription failed for %1: %2")
            .arg(Uuid::toString(meetingId), error == QLatin1String("-") ? message : error)));
    // Nothing is deleted on this road, and nobody is told.
    QVERIFY(QDir(directory).exists());
    QVERIFY(rig.store.meeting(meetingId));
    QCOMPARE(rig.fakeWebhooks.notified.size(), 0);
    QVERIFY(!coordinator.isStopping());
}

void tst_RecordingStop::captureThatCannotCloseKeepsItsAudio_data()
{
    QTest::addColumn<QString>("where"); // which folder the failure names

    QTest::newRow("the folder noted at entry") << "noted";
    QTest::newRow("the failed file's parent") << "file";
    QTest::newRow("the meeting's folder") << "meeting";
    QTest::newRow("the temporary folder") << "temp";
}

// When capture fails to close, the failure state still has to name a folder, and each row takes
// away sources until another must serve. With the capture's folder gone, the parent of the failed
// file is used, even though the meeting's own folder still exists; without a file path it is the
// meeting's folder; when that cannot be had either, a path under the temporary folder.
void tst_RecordingStop::captureThatCannotCloseKeepsItsAudio()
{
    QFETCH(QString, where);

    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    const QDateTime startedAt = rig.clock.now();
    const QUuid meetingId = rig.startRecording(QStringLiteral("event-9"));
    const QString meetingFolder = *rig.fakeCapture.directory;
    const QString otherFolder = rig.home.root() + QStringLiteral("/elsewhere");
    // The empty last field means that the failure names no file, so only the row that replaces
    // this value can lead to a file's parent.
    CaptureFailure failure {CaptureFailure::Kind::other, QStringLiteral("The stream hung."), {}};
    if (where != QLatin1String("noted"))
        rig.fakeCapture.directory.reset(); // capture holds no recording any more
    if (where == QLatin1String("file"))
        failure = {CaptureFailure::Kind::fileWriteFailed,
                   QStringLiteral("Could not write mic.wav: No space left on device"),
                   otherFolder + QStringLiteral("/mic.wav")};
    if (where == QLatin1String("temp")) {
        // A regular file where the recordings folder belongs.
        QVERIFY(QDir(DataFolders::recordingsRoot()).removeRecursively());
        // No folder can be made beneath a regular file, so both the meeting's folder and the
        // saving of its record fail. The QFile closes at the end of this block, but the file stays
        // in place for the stop.
        QFile blocker(rig.home.dataRoot() + QStringLiteral("/recordings"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    rig.fakeCapture.stopFailure = failure;
    QStringList calls;
    coordinator.onRecordingCaptureStopped = [&calls, &rig](QUuid) -> QCoro::Task<> {
        // The count is read when the drain runs, so a 1 shows that capture had already been asked
        // to stop. The drain has to run even though that stop failed.
        calls << QStringLiteral("drain after %1 stop").arg(rig.fakeCapture.stopCalls);
        co_return;
    };
    // Connected after the recording began, so the single change expected below is the one straight
    // from recording to failed.
    QSignalSpy states(&coordinator, &RecordingCoordinator::stateChanged);
    rig.clock.advance(10s);
    LogCapture log;
    stop(coordinator);

    QCOMPARE(calls, QStringList {QStringLiteral("drain after 1 stop")});
    QCOMPARE(states.size(), 1); // no transcribing
    QVERIFY(log.contains(QStringLiteral("RecordingCoordinator"),
                         QStringLiteral("Capture stop failed: ") + failure.description));
    const TranscriptionFailureContext *context = failureOf(coordinator.state());
    QVERIFY(context);
    QCOMPARE(context->kind, RecordingFailureKind::captureIncomplete);
    QCOMPARE(context->message, failure.description);
    QCOMPARE(context->meetingId, meetingId);
    QCOMPARE(context->startedAt, startedAt);
    QCOMPARE(context->endedAt, startedAt.addSecs(10));
    QCOMPARE(context->calendarEventId, std::optional<QString>(QStringLiteral("event-9")));
    QCOMPARE(rig.fakeTranscriber.transcribeCalls, 0);
    if (where == QLatin1String("noted") || where == QLatin1String("meeting")) {
        QCOMPARE(context->directory, meetingFolder);
        // The end time is saved even though the audio was never transcribed, as long as the record
        // can be written.
        QCOMPARE(test::storedMeetingRecord(meetingId)->endedAt,
                 std::optional<QDateTime>(startedAt.addSecs(10)));
    } else if (where == QLatin1String("file")) {
        QCOMPARE(context->directory, otherFolder);
    } else {
        const QString temp =
            QDir::tempPath() + QStringLiteral("/Quenrow-") + Uuid::toString(meetingId);
        QCOMPARE(context->directory, temp);
        // The temporary folder is only named in the context; the stop does not create it.
        QVERIFY(!QFileInfo::exists(temp));
        // The record could not take its end time; that much is logged.
        QVERIFY(!log.messages(QStringLiteral("RecordingCoordinator"))
                     .filter(QStringLiteral("Could not save the record of meeting %1: ")
                                 .arg(Uuid::toString(meetingId)))
                     .isEmpty());
    }
    QVERIFY(!coordinator.isStopping());
}

void tst_RecordingStop::finishedResultsClearAfterFiveMinutes()
{
    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    // Taken before the first recording, so that later counts can be compared with the timers that
    // run anyway.
    const int timers = rig.clock.activeTimerCount(); // the application watcher's
    const auto record = [&rig, &coordinator] {
        const QUuid meetingId = rig.startRecording();
        writeFullTracks(*rig.fakeCapture.directory);
        stop(coordinator);
        return meetingId;
    };

    // A alone clears at 300 s, not a moment earlier.
    const QUuid a = record();
    QVERIFY(coordinator.state().is<RecordingState::Finished>());
    // 299,999 ms and the 1 ms below make 300,000 ms, which puts the clearing exactly at five
    // minutes and not a moment before.
    rig.clock.advance(299999ms);
    QVERIFY(coordinator.state().is<RecordingState::Finished>());
    rig.clock.advance(1ms);
    QCOMPARE(coordinator.state(), RecordingState::idle());

    // A, then B 100 s later: A's clearing wakes at once and leaves B; B clears at 400 s.
    const QDateTime t0 = rig.clock.now();
    record();
    rig.clock.advance(100s);
    const QUuid b = record();
    const RecordingState finishedB = coordinator.state();
    QCOMPARE(finishedB.as<RecordingState::Finished>()->meetingId, b);
    // One timer above the starting count is the newer result's own clearing; the earlier one must
    // be gone by now and not wait out its 300 s.
    QCOMPARE(rig.clock.activeTimerCount(), timers + 1);
    // The second result finished 100 s after t0, so it clears at 100 + 300 = 400 s, and this stops
    // 1 ms short. Passing 300 s on the way also shows that the first result's clearing does not
    // remove the second.
    rig.clock.advanceTo(t0.addMSecs(399999));
    QCOMPARE(coordinator.state(), finishedB);
    rig.clock.advanceTo(t0.addSecs(400));
    QCOMPARE(coordinator.state(), RecordingState::idle());

    // A result the user dismissed stays as it is when its clearing fires.
    record();
    coordinator.setState(RecordingState::idle());
    // Created after the dismissal, so it sees only what the clearing does. 301 s is just past the
    // time at which it would act.
    QSignalSpy states(&coordinator, &RecordingCoordinator::stateChanged);
    rig.clock.advance(301s);
    QCOMPARE(states.size(), 0);
    Q_UNUSED(a);
}

void tst_RecordingStop::closeThenDrainRunsTheDrainOnce_data()
{
    QTest::addColumn<bool>("closeThrows");
    QTest::newRow("the close returns") << false;
    QTest::newRow("the close throws") << true;
}

// The drain must run exactly once and after the close, also when the close throws, and the
// exception must still reach the caller afterwards.
void tst_RecordingStop::closeThenDrainRunsTheDrainOnce()
{
    QFETCH(bool, closeThrows);

    QStringList calls;
    std::optional<int> result;
    bool caught = false;
    // The coroutine reaches its captures through this lambda object, so the lambda is kept in a
    // named variable that outlives the wait below.
    const auto run = [&]() -> QCoro::Task<> {
        try {
            auto sequence = RecordingStopSequencer::closeCaptureThenDrain<int>(
                [&calls, closeThrows]() -> QCoro::Task<int> {
                    calls << QStringLiteral("close");
                    if (closeThrows)
                        throw std::runtime_error("close failed");
                    co_return 7;
                },
                [&calls]() -> QCoro::Task<> {
                    calls << QStringLiteral("drain");
                    co_return;
                });
            // Awaiting inside the try block is what lets the exception from the close be caught
            // here. The assignment is then never reached, so the result stays empty.
            result = co_await std::move(sequence);
        } catch (const std::runtime_error &) {
            caught = true;
        }
    };
    QCoro::waitFor(run());
    QCOMPARE(calls, (QStringList {QStringLiteral("close"), QStringLiteral("drain")}));
    QCOMPARE(caught, closeThrows);
    QCOMPARE(result.has_value(), !closeThrows);
}

void tst_RecordingStop::recoveredRecordingsFollowTheStopRoad_data()
{
    QTest::addColumn<qint64>("trackBytes");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("outcome");
    // The three rows lead to the same ends as a normal stop: finished, deleted or failed but
    // retryable.
    QTest::newRow("transcribed and delivered") << qint64(96044) << "-"
                                               << "finished";
    QTest::newRow("empty: deleted") << qint64(44) << "-"
                                    << "idle";
    QTest::newRow("failed: retryable") << qint64(96044) << "The audio is damaged."
                                       << "failed";
}

void tst_RecordingStop::recoveredRecordingsFollowTheStopRoad()
{
    QFETCH(qint64, trackBytes);
    QFETCH(QString, error);
    QFETCH(QString, outcome);

    Rig rig;
    const QUuid consumer = QUuid::createUuid();
    rig.fakeWebhooks.accepting = {consumer};
    if (error != QLatin1String("-"))
        rig.fakeTranscriber.result = Failure {error};
    ExposedRecordingCoordinator &coordinator = rig.make();
    // As the launch leaves it: closed on disk, listed, not transcribed.
    Meeting meeting;
    meeting.id = QUuid::createUuid();
    meeting.title = QStringLiteral("Left open");
    // Started 3,600 s ago and ended 95 s later, the meeting closed 3,505 s before the present
    // time. The checks can thus tell its own end time from the clock's.
    meeting.startedAt = rig.clock.now().addSecs(-3600);
    meeting.endedAt = meeting.startedAt.addSecs(95);
    meeting.calendarEventId = QStringLiteral("event-9");
    // Saved before the tracks are written, because opening a QFile for writing does not create the
    // folder it belongs in.
    QVERIFY(rig.store.save(meeting).ok());
    const QString directory = DataFolders::recordingsDirectory(meeting.id);
    writeTrack(directory, QStringLiteral("mic.wav"), trackBytes);
    writeTrack(directory, QStringLiteral("system.wav"), trackBytes);

    QCoro::waitFor(coordinator.transcribeRecovered(
        {{meeting.id, meeting.startedAt, *meeting.endedAt, meeting.calendarEventId, directory}}));

    // Holds for the empty row as well: a recording with too little audio still goes through the
    // transcriber once before it is deleted.
    QCOMPARE(rig.fakeTranscriber.transcribeCalls, 1);
    QCOMPARE(rig.fakeTranscriber.lastDirectory, directory);
    QCOMPARE(rig.fakeTranscriber.lastEndedAt, *meeting.endedAt);
    QCOMPARE(rig.fakeTranscriber.lastCalendarEventId, meeting.calendarEventId);
    QVERIFY(!coordinator.isStopping());
    if (outcome == QLatin1String("finished")) {
        // The finished state carries the present time, as it marks when the work was done, while
        // the record keeps the end time it was recovered with and gets only its transcription time
        // from the clock.
        QCOMPARE(coordinator.state(), RecordingState::finished(meeting.id, rig.clock.now()));
        const std::optional<Meeting> record = test::storedMeetingRecord(meeting.id);
        QCOMPARE(record->endedAt, meeting.endedAt);
        QCOMPARE(record->transcribedAt, std::optional(rig.clock.now()));
        QCOMPARE(record->deliveredTo, QStringList {Uuid::toString(consumer)});
        QCOMPARE(rig.fakeWebhooks.notified.size(), 1);
    } else if (outcome == QLatin1String("idle")) {
        QCOMPARE(coordinator.state(), RecordingState::idle());
        QVERIFY(!QDir(directory).exists());
        QVERIFY(!rig.store.meeting(meeting.id));
        QCOMPARE(rig.fakeWebhooks.notified.size(), 0);
    } else {
        const TranscriptionFailureContext *context = failureOf(coordinator.state());
        QVERIFY(context);
        QCOMPARE(context->kind, RecordingFailureKind::transcriptionRetryable);
        QCOMPARE(context->directory, directory);
        QCOMPARE(context->endedAt, *meeting.endedAt);
        // A failure keeps the folder, because the audio in it is needed for another try.
        QVERIFY(QDir(directory).exists());
        QCOMPARE(rig.fakeWebhooks.notified.size(), 0);
    }
}

// Runs the tests without a GUI application, so no display is needed. The moc file has to be
// included below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_RecordingStop)
#include "tst_RecordingStop.moc"
