/*
 * Checks how a start of recording is decided, carried out, refused and cleaned up. A start has to
 * pass the policy on the current state, the model check and a gate that holds one token at a time;
 * if arming or disarming cancels it while capture is opening, capture is closed again and no
 * recording begins. The fakes can hold capture's start, its stop or the alert, so a test can act
 * while a coordinator task waits and release it afterwards. The flag from startTask() turns true
 * when that task ends. Captured console and log lines show which road was taken.
 */
#include "ConsoleCapture.h"
#include "CoordinatorRig.h"
#include "LogCapture.h"
#include "MeetingRecords.h"
#include "TaskResult.h"
#include "VirtualTime.h"
#include "base/Iso8601.h"
#include "base/Uuid.h"
#include "meetings/Meeting.h"
#include "platform/paths/DataFolders.h"
#include "recording/RecordingCoordinator.h"
#include "recording/RecordingStartPolicy.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace quenrow;
using namespace quenrow::test;
using namespace std::chrono_literals;

namespace {

using Rig = CoordinatorRig;

// Begins the coordinator's console lines. The tests compare these lines whole, so a change of
// wording on either side breaks them.
const QString prefix = QStringLiteral("[Quenrow.Coordinator] ");

// Builds the line that opens a start, refused or not. Pass the state from before the call, since
// that is the one printed. Both values go into one arg() call, so a percent sign in the
// description is not taken for a marker.
QString callLine(bool userInitiated, const RecordingState &state)
{
    return prefix
        + QStringLiteral("startRecordingNow called, userInitiated=%1, current state=%2")
              .arg(QLatin1String(userInitiated ? "YES" : "NO"), state.describe());
}

// Puts the path together by hand and creates nothing, so the test reads the file itself and not
// the store's view of it.
QString meetingFile(const QUuid &meetingId)
{
    return DataFolders::recordingsRoot() + QLatin1Char('/') + Uuid::toString(meetingId)
        + QStringLiteral("/meeting.json");
}

// The meeting folders under the recordings root.
QStringList meetingFolders()
{
    // A root that does not exist gives an empty list too, so a check for no folders holds either
    // way.
    return QDir(DataFolders::recordingsRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

// The event lasts 1800 s from the given start, so one that began 60 s ago ends 1740 s from now.
CalendarEvent standup(const QDateTime &start)
{
    CalendarEvent event;
    event.eventIdentifier = QStringLiteral("standup-1");
    event.title = QStringLiteral("Standup");
    event.startDate = start;
    event.endDate = start.addSecs(1800);
    return event;
}

// Kind and text are both checked later: the text as the coordinator's message, the whole value in
// the list of alerts. The last field, the file path, is empty because no file is involved.
CaptureFailure micDenied()
{
    return {CaptureFailure::Kind::microphonePermissionDenied,
            QStringLiteral("Microphone access is turned off for Quenrow."),
            {}};
}

// The callers vary only the kind. The folder is not created here, so this state does not suit a
// test that reads the recording's files.
RecordingState failedState(RecordingFailureKind kind)
{
    return RecordingState::transcriptionFailed({QUuid::createUuid(), QStringLiteral("/tmp/x"),
                                                QDateTime::fromSecsSinceEpoch(1000, Qt::UTC),
                                                QDateTime::fromSecsSinceEpoch(2000, Qt::UTC),
                                                std::nullopt, QStringLiteral("boom"), kind});
}

} // namespace

// A slot with a _data partner runs once per row. The tests of the gate, the default title and the
// failure folder call their functions directly and need no coordinator; the others build a new Rig
// for each run.
class tst_RecordingStart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void gateOperations();
    void policyAndCallLines_data();
    void policyAndCallLines();
    void secondStartWhileOneIsInFlight();
    void committedStartWritesItsRecord_data();
    void committedStartWritesItsRecord();
    void defaultTitleUsesMediumDateShortTime_data();
    void defaultTitleUsesMediumDateShortTime();
    void missingModels_data();
    void missingModels();
    void supersededStarts_data();
    void supersededStarts();
    void refusedStartFailsToIdleWithMessage_data();
    void refusedStartFailsToIdleWithMessage();
    void alertHoldsTheGate();
    void trackWriteFailureAtStart_data();
    void trackWriteFailureAtStart();
    void failedCaptureFolder_data();
    void failedCaptureFolder();
    void destroyedWhileATaskWaits_data();
    void destroyedWhileATaskWaits();
};

// The gate holds one token at a time. Cancelling takes away the right to commit but keeps the
// token, so no second start slips in while the first is still closing. Only finish() with that
// same token frees the gate.
void tst_RecordingStart::gateOperations()
{
    CaptureStartGate gate;
    const std::optional<QUuid> first = gate.begin();
    QVERIFY(first);
    QVERIFY(gate.shouldCommit(*first));
    QVERIFY(!gate.begin()); // one start at a time
    QVERIFY(!gate.shouldCommit(QUuid::createUuid()));

    gate.cancel();
    QVERIFY(!gate.shouldCommit(*first));
    QCOMPARE(gate.activeToken, first); // still held
    QVERIFY(!gate.begin());

    gate.finish(QUuid::createUuid()); // a stranger's token changes nothing
    QCOMPARE(gate.activeToken, first);
    gate.finish(*first);
    // Equal to a fresh gate, so the cancellation is gone together with the token. If it stayed,
    // the next start would be refused its commit from the beginning.
    QCOMPARE(gate, CaptureStartGate {});
    const std::optional<QUuid> second = gate.begin();
    QVERIFY(second && *second != *first);
    QVERIFY(gate.shouldCommit(*second));
}

void tst_RecordingStart::policyAndCallLines_data()
{
    QTest::addColumn<RecordingState>("state");
    QTest::addColumn<bool>("userInitiated");
    QTest::addColumn<bool>("allowed");

    const QUuid meeting = QUuid::createUuid();
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1741078800, Qt::UTC);
    QTest::newRow("idle, user") << RecordingState::idle() << true << true;
    QTest::newRow("idle, automatic") << RecordingState::idle() << false << true;
    QTest::newRow("armed") << RecordingState::armed() << false << true;
    QTest::newRow("finished") << RecordingState::finished(meeting, at) << true << true;
    QTest::newRow("capture incomplete")
        << failedState(RecordingFailureKind::captureIncomplete) << true << true;
    QTest::newRow("retryable failure")
        << failedState(RecordingFailureKind::transcriptionRetryable) << false << true;
    // The last two rows have work under way and are refused. Idle, armed and shown results, failed
    // ones too, give way to a new recording.
    QTest::newRow("recording") << RecordingState::recording(at, meeting) << true << false;
    QTest::newRow("transcribing") << RecordingState::transcribing(meeting, at) << false << false;
}

void tst_RecordingStart::policyAndCallLines()
{
    QFETCH(RecordingState, state);
    QFETCH(bool, userInitiated);
    QFETCH(bool, allowed);

    QCOMPARE(RecordingStartPolicy::allows(state), allowed);
    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    // Sets the state alone, with no capture behind it, so a call counted by the fake capture comes
    // from the start under test.
    coordinator.setState(state);
    ConsoleCapture console;
    QCoro::waitFor(coordinator.startRecordingNow(std::nullopt, userInitiated));

    if (!allowed) {
        QCOMPARE(console.lines(),
                 (QStringList {callLine(userInitiated, state),
                               prefix
                                   + QStringLiteral("capture or transcription already active, "
                                                    "ignoring start")}));
        QCOMPARE(coordinator.state(), state);
        QCOMPARE(rig.fakeCapture.startCalls, 0);
        QCOMPARE(rig.panelsMade, 0); // not even the ticker was touched
        return;
    }
    // The order counts as well: the line about success may come only after the one about
    // proceeding to capture.
    QCOMPARE(console.lines(),
             (QStringList {callLine(userInitiated, state),
                           prefix + QStringLiteral("proceeding to capture.start"),
                           prefix
                               + QStringLiteral("capture.start succeeded, transitioning to "
                                                ".recording")}));
    // A shown result is replaced by the new recording.
    const auto *recording = coordinator.state().as<RecordingState::Recording>();
    QVERIFY(recording);
    QCOMPARE(recording->startedAt, rig.clock.now());
    QCOMPARE(rig.fakeCapture.meetingId, recording->meetingId);
    // Capture gets its permission flag from userInitiated: true for the user's start, false for an
    // automatic one.
    QCOMPARE(rig.fakeCapture.lastScreenCapturePermission, userInitiated);
    QCOMPARE(coordinator.captureStartGate(), CaptureStartGate {});
}

void tst_RecordingStart::secondStartWhileOneIsInFlight()
{
    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    // Keeps the first start waiting inside capture. The state is still idle then and the policy
    // would allow another start, so it is the gate that has to turn the second one away.
    rig.fakeCapture.holdStart = true;
    ConsoleCapture console;
    LogCapture log;

    const auto first = startTask(coordinator.startRecordingNow(std::nullopt, true));
    QCOMPARE(rig.fakeCapture.startsHeld, 1);
    QCOMPARE(coordinator.state(), RecordingState::idle()); // unchanged while capture starts
    console.clear();
    const auto second = startTask(coordinator.startRecordingNow(std::nullopt, false));
    // Already ended while the first is still held: the duplicate is dropped and does not queue up
    // behind it.
    QVERIFY(*second);
    // The call line stands alone, without the one about proceeding to capture; the reason for
    // ignoring the request goes to the log instead.
    QCOMPARE(console.lines(), QStringList {callLine(false, RecordingState::idle())});
    QCOMPARE(log.messages(QStringLiteral("RecordingCoordinator")),
             QStringList {QStringLiteral("Capture start already in progress; ignoring duplicate "
                                         "request")});
    QCOMPARE(rig.fakeCapture.startCalls, 1);

    rig.fakeCapture.releaseStart();
    QTRY_VERIFY(*first);
    QVERIFY(coordinator.state().is<RecordingState::Recording>());
    QCOMPARE(rig.store.meetings().size(), 1);
}

void tst_RecordingStart::committedStartWritesItsRecord_data()
{
    QTest::addColumn<bool>("bound");
    QTest::newRow("bound to no event") << false;
    QTest::newRow("bound to a calendar event") << true;
}

void tst_RecordingStart::committedStartWritesItsRecord()
{
    QFETCH(bool, bound);

    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    // An earlier failed start left its message.
    rig.fakeCapture.startFailure = micDenied();
    QCoro::waitFor(coordinator.startRecordingNow(std::nullopt, false));
    QVERIFY(coordinator.captureStartFailureMessage());
    rig.fakeCapture.startFailure.reset();
    const QDateTime startedAt = rig.clock.now();
    // The event began 60 s before the recording does. The recording's startedAt must be the moment
    // of the start, while the scheduled end comes from the event.
    const CalendarEvent event = standup(startedAt.addSecs(-60));
    LogCapture log;
    QCoro::waitFor(
        coordinator.startRecordingNow(bound ? std::optional(event) : std::nullopt, true));

    const auto *recording = coordinator.state().as<RecordingState::Recording>();
    QVERIFY(recording);
    QCOMPARE(recording->startedAt, startedAt);
    QVERIFY(!coordinator.captureStartFailureMessage()); // cleared by the start
    const QUuid meetingId = recording->meetingId;

    // The file as written, field by field.
    QFile file(meetingFile(meetingId));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(json.value(QStringLiteral("title")).toString(),
             bound ? QStringLiteral("Standup") : RecordingCoordinator::defaultTitle(startedAt));
    // Passes when exactly one of the two holds: an unbound record has the default title, a bound
    // one the event's. With bound true the left side is false, and false != true passes.
    QVERIFY(json.value(QStringLiteral("title")).toString().startsWith(QStringLiteral("Meeting on "))
            != bound);
    // toString() returns its argument when the key is absent or holds no string, so the check
    // fails unless notes is written as an empty string.
    QCOMPARE(json.value(QStringLiteral("notes")).toString(QStringLiteral("missing")), QString());
    QVERIFY(json.value(QStringLiteral("deliveredTo")).isArray());
    QVERIFY(json.value(QStringLiteral("deliveredTo")).toArray().isEmpty());
    // Dates not known yet are left out of the file altogether; a key written with null would fail
    // here.
    QVERIFY(!json.contains(QStringLiteral("endedAt")));
    QVERIFY(!json.contains(QStringLiteral("transcribedAt")));
    QCOMPARE(json.contains(QStringLiteral("calendarEventId")), bound);
    if (bound)
        QCOMPARE(json.value(QStringLiteral("calendarEventId")).toString(),
                 QStringLiteral("standup-1"));

    const QStringList lines = log.messages(QStringLiteral("RecordingCoordinator"));
    const QString scheduledEnd = bound
        ? QStringLiteral("scheduledEnd=") + Iso8601::format(event.endDate)
        : QStringLiteral("scheduledEnd=none");
    // The space at the end makes the value match to its last character, and the count of 1 also
    // catches a second such line for the same start.
    QCOMPARE(lines.filter(QStringLiteral("Auto-stop enabled: ") + scheduledEnd + u' ').size(), 1);
}

void tst_RecordingStart::defaultTitleUsesMediumDateShortTime_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QTimeZone>("zone");
    QTest::addColumn<QString>("title");

    // ICU's patterns, with the narrow no-break space it puts before "PM".
    QTest::newRow("en_US, UTC") << QLocale(QStringLiteral("en_US")) << QTimeZone::utc()
                                << QStringLiteral("Meeting on Mar 4, 2025, 2:05\u202FPM");
    // Berlin is one hour ahead of UTC on this date, so 14:05 becomes 15:05.
    QTest::newRow("de_DE, Berlin") << QLocale(QStringLiteral("de_DE")) << QTimeZone("Europe/Berlin")
                                   << QStringLiteral("Meeting on 04.03.2025, 15:05");
    // The C locale has date forms of its own, yet the title must come out exactly as for en_US.
    QTest::newRow("C reads as en_US") << QLocale::c() << QTimeZone::utc()
                                      << QStringLiteral("Meeting on Mar 4, 2025, 2:05\u202FPM");
}

void tst_RecordingStart::defaultTitleUsesMediumDateShortTime()
{
    QFETCH(QLocale, locale);
    QFETCH(QTimeZone, zone);
    QFETCH(QString, title);
    // The 42 seconds must not show in the title, and an hour after noon tells the 12-hour form
    // from the 24-hour one.
    const QDateTime at(QDate(2025, 3, 4), QTime(14, 5, 42), Qt::UTC);
    QCOMPARE(RecordingCoordinator::defaultTitle(at, locale, zone), title);
}

void tst_RecordingStart::missingModels_data()
{
    QTest::addColumn<bool>("speech");
    QTest::addColumn<bool>("diarization");
    QTest::addColumn<bool>("nudge");
    QTest::addColumn<bool>("userInitiated");
    QTest::addColumn<bool>("refused");

    QTest::newRow("speech missing, user") << false << true << false << true << true;
    QTest::newRow("speech missing, automatic") << false << true << false << false << true;
    QTest::newRow("diarization missing, nudge on") << true << false << true << true << true;
    // The diarization model is needed only with the nudge on, so this is the one row that records.
    // A missing speech model refuses the start even with the nudge off.
    QTest::newRow("diarization missing, nudge off") << true << false << false << true << false;
}

void tst_RecordingStart::missingModels()
{
    QFETCH(bool, speech);
    QFETCH(bool, diarization);
    QFETCH(bool, nudge);
    QFETCH(bool, userInitiated);
    QFETCH(bool, refused);

    Rig rig;
    rig.speechInstalled = speech;
    rig.diarizationInstalled = diarization;
    rig.preferences.setMonologueNudgeEnabled(nudge);
    ExposedRecordingCoordinator &coordinator = rig.make();
    ConsoleCapture console;
    QCoro::waitFor(coordinator.startRecordingNow(std::nullopt, userInitiated));

    if (!refused) {
        QVERIFY(coordinator.state().is<RecordingState::Recording>());
        QCOMPARE(rig.installSheets, 0);
        return;
    }
    // There are two lines and no third: the start ends at the model check, before proceeding to
    // capture. An automatic start prints the same second line, although no install sheet opens for
    // it.
    QCOMPARE(console.lines(),
             (QStringList {callLine(userInitiated, RecordingState::idle()),
                           prefix
                               + QStringLiteral("model not installed, invoking install sheet "
                                                "callback")}));
    // Only a user's start opens the install window.
    QCOMPARE(rig.installSheets, userInitiated ? 1 : 0);
    QCOMPARE(coordinator.state(), RecordingState::idle());
    QCOMPARE(rig.fakeCapture.startCalls, 0);
    // The gate must be free again, or no start could follow once the model is installed.
    QCOMPARE(coordinator.captureStartGate(), CaptureStartGate {});
}

void tst_RecordingStart::supersededStarts_data()
{
    QTest::addColumn<bool>("fromArmed");
    QTest::addColumn<bool>("arm"); // else disarm
    QTest::addColumn<bool>("stopFails");
    QTest::addColumn<QString>("outcome");

    // Arming and disarming both cancel a start in flight. If capture then closes properly, the
    // newer request stands; if it does not, the failure state replaces even the arm.
    QTest::newRow("armed meanwhile") << false << true << false << "armed";
    QTest::newRow("armed meanwhile, capture will not close") << false << true << true << "failed";
    QTest::newRow("disarmed, started from armed") << true << false << false << "idle";
    QTest::newRow("disarmed, capture will not close") << true << false << true << "failed";
}

void tst_RecordingStart::supersededStarts()
{
    QFETCH(bool, fromArmed);
    QFETCH(bool, arm);
    QFETCH(bool, stopFails);
    QFETCH(QString, outcome);

    Rig rig;
    rig.preferences.setMonologueNudgeEnabled(true); // a tracker is prepared and torn down
    ExposedRecordingCoordinator &coordinator = rig.make();
    if (fromArmed)
        coordinator.armNextMeeting(std::nullopt);
    rig.fakeCapture.holdStart = true;
    if (stopFails)
        rig.fakeCapture.stopFailure = CaptureFailure {
            CaptureFailure::Kind::other, QStringLiteral("The sound server went away."), {}};
    const QDateTime startedAt = rig.clock.now();
    const CalendarEvent event = standup(startedAt);
    const auto done = startTask(coordinator.startRecordingNow(event, true));
    QCOMPARE(rig.fakeCapture.startsHeld, 1);
    // The tracker exists while capture is still starting, so a cancelled start has to stop it as
    // well as capture.
    QCOMPARE(rig.trackers.made.size(), 1);

    if (arm)
        coordinator.armNextMeeting(std::nullopt);
    else
        coordinator.disarm();
    // Separates the cancelling from the closing. The failure rows expect an end 3 s after the
    // start, which is when capture was closed, not when the start was cancelled.
    rig.clock.advance(3s);
    rig.fakeCapture.releaseStart();
    QTRY_VERIFY(*done);

    QCOMPARE(rig.fakeCapture.stopCalls, 1);
    QCOMPARE(rig.tracker().stopCalls, 1);
    QCOMPARE(rig.fakeCapture.sinkCount(), 0);
    QCOMPARE(coordinator.captureStartGate(), CaptureStartGate {});
    QCOMPARE(coordinator.captureStartGate(), CaptureStartGate {});
    if (outcome == QLatin1String("armed") || outcome == QLatin1String("idle")) {
        QCOMPARE(coordinator.state(),
                 outcome == QLatin1String("armed") ? RecordingState::armed()
                                                   : RecordingState::idle());
        // Nothing of the superseded start is left: no record, no folder.
        QVERIFY(rig.store.meetings().isEmpty());
        QCOMPARE(meetingFolders(), QStringList());
        return;
    }
    // Capture would not close, so its folder may hold audio. The start becomes an incomplete
    // recording with folder and record, instead of being wiped as in the outcomes above.
    const auto *failed = coordinator.state().as<RecordingState::TranscriptionFailed>();
    QVERIFY(failed);
    const TranscriptionFailureContext &context = failed->context;
    QCOMPARE(context.kind, RecordingFailureKind::captureIncomplete);
    QCOMPARE(context.message, QStringLiteral("The sound server went away."));
    QCOMPARE(context.startedAt, startedAt);
    QCOMPARE(context.endedAt, startedAt.addSecs(3));
    QCOMPARE(context.calendarEventId, std::optional(QStringLiteral("standup-1")));
    // The folder capture had is kept, with the record of its audio.
    QCOMPARE(context.directory, DataFolders::recordingsDirectory(context.meetingId));
    QVERIFY(QFileInfo(context.directory).isDir());
    const std::optional<Meeting> record = test::storedMeetingRecord(context.meetingId);
    QVERIFY(record);
    QCOMPARE(record->title, QStringLiteral("Standup"));
    QCOMPARE(record->endedAt, std::optional(startedAt.addSecs(3)));
    QCOMPARE(coordinator.systemAudioCaptureState(), SystemAudioCaptureState::healthy);
}

void tst_RecordingStart::refusedStartFailsToIdleWithMessage_data()
{
    QTest::addColumn<bool>("userInitiated");
    QTest::addColumn<bool>("fromArmed");
    QTest::addColumn<bool>("cancelled");

    QTest::newRow("user start") << true << false << false;
    QTest::newRow("automatic start") << false << false << false;
    QTest::newRow("automatic start from armed") << false << true << false;
    QTest::newRow("armed while it started") << true << false << true;
}

void tst_RecordingStart::refusedStartFailsToIdleWithMessage()
{
    QFETCH(bool, userInitiated);
    QFETCH(bool, fromArmed);
    QFETCH(bool, cancelled);

    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    if (fromArmed)
        coordinator.armNextMeeting(std::nullopt);
    rig.fakeCapture.startFailure = micDenied();
    // Held only in the cancelled row, where the arm must arrive before capture's refusal does.
    rig.fakeCapture.holdStart = cancelled;
    ConsoleCapture console;
    const auto done = startTask(coordinator.startRecordingNow(std::nullopt, userInitiated));
    if (cancelled) {
        coordinator.armNextMeeting(std::nullopt);
        rig.fakeCapture.releaseStart();
    }
    QTRY_VERIFY(*done);

    // Expected in every row: a cancelled start still prints why capture failed, and only the
    // message and the alert are left out.
    QVERIFY(console.lines().contains(
        prefix
        + QStringLiteral("capture.start failed: Microphone access is turned off for Quenrow.")));
    QCOMPARE(coordinator.captureStartGate(), CaptureStartGate {});
    QVERIFY(rig.store.meetings().isEmpty());
    if (cancelled) {
        // The arm stands; no message, no alert.
        QCOMPARE(coordinator.state(), RecordingState::armed());
        QVERIFY(!coordinator.captureStartFailureMessage());
        QVERIFY(rig.alerts.isEmpty());
        return;
    }
    // Also from armed: the failed start ends the arm.
    QCOMPARE(coordinator.state(), RecordingState::idle());
    QCOMPARE(coordinator.captureStartFailureMessage(),
             std::optional(QStringLiteral("Microphone access is turned off for Quenrow.")));
    // A user's start shows the failure in an alert as well; an automatic one leaves just the
    // message.
    QCOMPARE(rig.alerts,
             userInitiated ? QList<CaptureFailure> {micDenied()} : QList<CaptureFailure> {});
}

void tst_RecordingStart::alertHoldsTheGate()
{
    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    rig.fakeCapture.startFailure = micDenied();
    // Keeps the failed start waiting on its open alert. The state is already idle, so the policy
    // would allow a new start and the held token alone keeps it out.
    rig.holdAlert = true;
    const auto failing = startTask(coordinator.startRecordingNow(std::nullopt, true));
    QCOMPARE(rig.alerts.size(), 1);
    QVERIFY(!*failing);
    QCOMPARE(coordinator.state(), RecordingState::idle()); // published before the alert

    LogCapture log;
    // Capture would succeed from here on, so the refusal of the next start is not a second
    // microphone failure.
    rig.fakeCapture.startFailure.reset();
    QCoro::waitFor(coordinator.startRecordingNow(std::nullopt, true));
    QCOMPARE(log.messages(QStringLiteral("RecordingCoordinator")),
             QStringList {QStringLiteral("Capture start already in progress; ignoring duplicate "
                                         "request")});
    // This is still the one call of the failed start; the duplicate did not get as far as capture.
    QCOMPARE(rig.fakeCapture.startCalls, 1);

    // Closing the alert lets the failed start end and give its token back. The next start has to
    // wait for that, or it would be ignored like the one above.
    rig.closeAlert();
    QTRY_VERIFY(*failing);
    QCoro::waitFor(coordinator.startRecordingNow(std::nullopt, true));
    QVERIFY(coordinator.state().is<RecordingState::Recording>());
    QVERIFY(!coordinator.captureStartFailureMessage());
}

void tst_RecordingStart::trackWriteFailureAtStart_data()
{
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("start commits") << false;
    QTest::newRow("armed while it started") << true;
}

void tst_RecordingStart::trackWriteFailureAtStart()
{
    QFETCH(bool, cancelled);

    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    // Capture does start here, and then its microphone track fails. That makes an incomplete
    // recording, not a refused start, so a record is kept while message and alert stay away.
    rig.fakeCapture.failMicWriteOnStart = true;
    rig.fakeCapture.holdStart = cancelled;
    const QDateTime startedAt = rig.clock.now();
    const auto done = startTask(coordinator.startRecordingNow(std::nullopt, true));
    if (cancelled) {
        coordinator.armNextMeeting(std::nullopt);
        rig.fakeCapture.releaseStart();
    }
    QTRY_VERIFY(*done);

    // Capture was closed; the folder and its record stay.
    QCOMPARE(rig.fakeCapture.stopCalls, 1);
    QCOMPARE(rig.store.meetings().size(), 1);
    const Meeting record = rig.store.meetings().first();
    // The clock has not moved since the start, so the recording begins and ends at the same
    // instant.
    QCOMPARE(record.endedAt, std::optional(startedAt));
    QCOMPARE(record.title, RecordingCoordinator::defaultTitle(startedAt));
    const QString folder = DataFolders::recordingsDirectory(record.id);
    QVERIFY(QFileInfo(folder).isDir());
    QVERIFY(!coordinator.captureStartFailureMessage());
    QVERIFY(rig.alerts.isEmpty());
    // A failed track does not push out the newer arm, unlike a capture that will not close. The
    // record and folder checked above are kept in this row too.
    if (cancelled) {
        QCOMPARE(coordinator.state(), RecordingState::armed());
        return;
    }
    QCOMPARE(coordinator.state(),
             RecordingState::transcriptionFailed(
                 {record.id, folder, startedAt, startedAt, std::nullopt,
                  QStringLiteral("Could not write the microphone track."),
                  RecordingFailureKind::captureIncomplete}));
}

void tst_RecordingStart::failedCaptureFolder_data()
{
    QTest::addColumn<bool>("atStart"); // else at stop
    QTest::addColumn<bool>("noted");
    QTest::addColumn<QString>("notedDirectory");
    QTest::addColumn<QString>("filePath");
    QTest::addColumn<QString>("expected"); // "own": the meeting's folder

    // The start and the stop failure must choose the same folder, so the four cases run for both,
    // eight rows in all.
    for (const bool atStart : {true, false}) {
        const char *road = atStart ? "start: " : "stop: ";
        // newRow() copies the name, so the joined QByteArray may go at the end of the statement.
        // The return type is spelled out because plain deduction would drop the reference, and
        // QTestData cannot be copied.
        const auto row = [road](const char *name) -> QTestData & {
            return QTest::newRow((QByteArray(road) + name).constData());
        };
        // The noted folder wins over the path of the failing file, which points elsewhere here.
        row("the folder noted") << atStart << true << "/noted"
                                << "/elsewhere/mic.wav"
                                << "/noted";
        row("the failing file's folder") << atStart << false << ""
                                         << "/tracks/mic.wav"
                                         << "/tracks";
        row("no path, nothing noted") << atStart << false << ""
                                      << ""
                                      << "own";
        // An empty text counts as nothing noted, and with no file path to go by the choice falls
        // to the meeting's own folder.
        row("no path, an empty folder noted") << atStart << true << ""
                                              << ""
                                              << "own";
    }
}

void tst_RecordingStart::failedCaptureFolder()
{
    QFETCH(bool, atStart);
    QFETCH(bool, noted);
    QFETCH(QString, notedDirectory);
    QFETCH(QString, filePath);
    QFETCH(QString, expected);

    // Only static functions are called, so there is no Rig. The home has to be in place before
    // DataFolders is asked for the meeting's folder.
    IsolatedHome home;
    const QUuid meetingId = QUuid::createUuid();
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
    const CaptureFailure error {CaptureFailure::Kind::fileWriteFailed,
                                QStringLiteral("Could not write the microphone track."), filePath};
    // Keeps two cases apart: no folder noted at all, and one noted as an empty text.
    const std::optional<QString> directory = noted ? std::optional(notedDirectory) : std::nullopt;
    const RecordingState state = atStart
        ? RecordingCoordinator::stateAfterCaptureStartFailure(meetingId, at, at, std::nullopt,
                                                              directory, error)
              .value()
        : RecordingCoordinator::stateAfterCaptureStopFailure(meetingId, at, at, std::nullopt,
                                                             directory, error);
    const auto *failed = state.as<RecordingState::TranscriptionFailed>();
    QVERIFY(failed);
    // Never the working directory, which is what "" would name.
    QCOMPARE(failed->context.directory,
             expected == QLatin1String("own") ? DataFolders::recordingsDirectory(meetingId)
                                              : expected);
}

void tst_RecordingStart::destroyedWhileATaskWaits_data()
{
    QTest::addColumn<QString>("waiting");
    QTest::newRow("capture start") << "start";
    QTest::newRow("the capture error alert") << "alert";
    QTest::newRow("closing a superseded start") << "superseded";
    QTest::newRow("closing a start whose track failed") << "write failure";
    QTest::newRow("closing a stop") << "stop";
}

// The app ends with a task of the coordinator waiting; what it waited for returns
// later and must find nothing of the coordinator to touch (ASan tells).
void tst_RecordingStart::destroyedWhileATaskWaits()
{
    QFETCH(QString, waiting);

    Rig rig;
    rig.preferences.setMonologueNudgeEnabled(true);
    ExposedRecordingCoordinator &coordinator = rig.make();
    std::shared_ptr<bool> done;
    if (waiting == QLatin1String("stop")) {
        rig.startRecording();
        rig.fakeCapture.holdStop = true;
        done = startTask(coordinator.stopRecording());
    } else {
        // Chooses where the task will wait. The alert row must get through capture's start to
        // reach its alert, while the other rows of this branch first wait inside that start.
        rig.fakeCapture.holdStart = waiting != QLatin1String("alert");
        rig.holdAlert = waiting == QLatin1String("alert");
        if (waiting == QLatin1String("alert"))
            rig.fakeCapture.startFailure = micDenied();
        rig.fakeCapture.failMicWriteOnStart = waiting == QLatin1String("write failure");
        done = startTask(coordinator.startRecordingNow(standup(rig.clock.now()), true));
        if (waiting == QLatin1String("superseded"))
            coordinator.armNextMeeting(std::nullopt);
        // These two rows have to wait in the closing instead. The stop is held before the start is
        // let go, or the task could run through to its end before the coordinator is destroyed.
        if (waiting == QLatin1String("superseded") || waiting == QLatin1String("write failure")) {
            rig.fakeCapture.holdStop = true;
            rig.fakeCapture.releaseStart();
            QTRY_COMPARE(rig.fakeCapture.stopCalls, 1);
        }
    }
    // Makes sure that the task is really waiting; one that had already ended would prove nothing
    // about the destruction.
    QVERIFY(!*done);

    // Destroys the coordinator. The local reference dangles from here on, so the rest uses only
    // the rig and the flag.
    rig.coordinator.reset();
    if (waiting == QLatin1String("alert"))
        rig.closeAlert();
    else if (waiting == QLatin1String("start"))
        rig.fakeCapture.releaseStart();
    else
        rig.fakeCapture.releaseStop();
    // The task must still run to its end without its coordinator; one that was not resumed would
    // leave the flag false.
    QTRY_VERIFY(*done);
}

// The tests need an event loop for their held tasks and polling checks but no display, which a
// QCoreApplication provides.
QTEST_GUILESS_MAIN(tst_RecordingStart)
#include "tst_RecordingStart.moc"
