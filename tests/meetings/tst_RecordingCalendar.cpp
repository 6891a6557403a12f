/*
 * Checks how calendar alerts, arming and the model installation lead to a recording, and which
 * event that recording is bound to. An alert goes to handleEventFired(), which starts a recording
 * only from idle or armed. From idle it needs the preference, the user's consent, a join URL and
 * an occurrence not yet used; from armed it needs only a matching event. Starts run later in the
 * event loop, so tests wait with settle() or QTRY_VERIFY before looking at the state, the fake's
 * start count or the stored record. Requests made while a model is missing are kept until
 * resumeAfterModelInstall().
 */
#include "ConsoleCapture.h"
#include "CoordinatorRig.h"
#include "LogCapture.h"
#include "VirtualTime.h"
#include "recording/RecordingCoordinator.h"

#include <QFile>
#include <QTest>

using namespace quenrow;
using namespace quenrow::test;
using namespace std::chrono_literals;

namespace {

using Rig = CoordinatorRig;

// Lines from ConsoleCapture carry this prefix, while those from LogCapture are picked by category
// and come without it.
const QString prefix = QStringLiteral("[Quenrow.Coordinator] ");

// Builds a 30-minute event. Passing false for online leaves out the join URL, which automatic
// recording from idle requires and an armed start does not. A null identifier stands for an event
// that cannot be told from others like it.
CalendarEvent meeting(const QString &identifier, const QString &title, const QDateTime &start,
                      bool online = true)
{
    CalendarEvent event;
    event.eventIdentifier = identifier;
    event.title = title;
    event.startDate = start;
    event.endDate = start.addSecs(1800);
    if (online)
        event.url = QUrl(QStringLiteral("https://zoom.us/j/123456789"));
    return event;
}

QStringList coordinatorLog(const LogCapture &log)
{
    return log.messages(QStringLiteral("RecordingCoordinator"));
}

// The event the running recording is bound to, from its record.
std::optional<QString> recordedEvent(Rig &rig)
{
    const auto *recording = rig.coordinator->state().as<RecordingState::Recording>();
    // The two failure cases return marker texts instead of nullopt. nullopt means a recording
    // bound to no event, and a test expecting that must not pass because nothing is recording or
    // no record was stored.
    if (!recording)
        return QStringLiteral("<not recording>");
    const std::optional<Meeting> record = rig.store.meeting(recording->meetingId);
    return record ? record->calendarEventId : QStringLiteral("<no record>");
}

// Ends the running recording with real audio and waits until its result clears.
void finishAndClear(Rig &rig)
{
    QFile track(*rig.fakeCapture.directory + QStringLiteral("/mic.wav"));
    QVERIFY(track.open(QIODevice::WriteOnly));
    track.write(QByteArray(96044, '\0'));
    // The QFile lives to the end of this function, so it is closed by hand to have the bytes on
    // disk before the stop reads the track.
    track.close();
    QCoro::waitFor(rig.coordinator->stopRecording());
    QVERIFY(rig.coordinator->state().is<RecordingState::Finished>());
    // After 300 s a finished result gives way to idle, which the next alert needs in order to
    // start anything. The clock stays advanced, so events built before this call now lie five
    // minutes further in the past.
    rig.clock.advance(300s);
    QTRY_COMPARE(rig.coordinator->state(), RecordingState::idle());
}

} // namespace

// Apart from bindingWindow, which calls a static function, every test builds its own rig, so
// consent, used occurrences and stored meetings do not carry over from one to the next.
class tst_RecordingCalendar : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bindingWindow_data();
    void bindingWindow();
    void autoRecordFromIdle();
    void autoRecordWaitsForConsent();
    void consentIsKeptOnThisComputer();
    void eachOccurrenceIsRecorded();
    void armedForAnEvent();
    void armedForAnyEvent();
    void alertsOutsideIdleAndArmedDoNothing();
    void armingNeedsTheModels();
    void requestKeptForTheInstallWindow();
    void newestKeptRequestWins();
};

void tst_RecordingCalendar::bindingWindow_data()
{
    QTest::addColumn<qint64>("startsIn"); // seconds from `at`
    QTest::addColumn<bool>("binds");
    QTest::addColumn<QString>("title");

    // The window runs from 7200 s before to 900 s after the given time, with both ends included.
    // The rows at -7201 and 901 miss it by one second.
    QTest::newRow("started two hours ago") << qint64(-7200) << true << "Standup";
    QTest::newRow("started 7,201 s ago") << qint64(-7201) << false << "Standup";
    QTest::newRow("starts now") << qint64(0) << true << "Standup";
    QTest::newRow("starts in 15 minutes") << qint64(900) << true << "Standup";
    QTest::newRow("starts in 901 s") << qint64(901) << false << "Standup";
    // The empty title makes the test clear the field, so this row also covers the fallback name in
    // the message.
    QTest::newRow("untitled, tomorrow") << qint64(86400) << false << "";
}

void tst_RecordingCalendar::bindingWindow()
{
    QFETCH(qint64, startsIn);
    QFETCH(bool, binds);
    QFETCH(QString, title);

    // A fixed UTC time keeps the row's seconds exact, whatever the time zone and clock of the
    // machine.
    const QDateTime at(QDate(2025, 3, 4), QTime(9, 0), Qt::UTC);
    CalendarEvent event = meeting(QStringLiteral("e1"), title, at.addSecs(startsIn));
    if (title.isEmpty())
        event.title.reset();
    ConsoleCapture console;
    const std::optional<CalendarEvent> bound = RecordingCoordinator::bindableEvent(event, at);
    QCOMPARE(bound.has_value(), binds);
    if (binds) {
        // A bound event comes back unchanged and silently; only a refusal prints a line.
        QCOMPARE(*bound, event);
        QVERIFY(console.lines().isEmpty());
        return;
    }
    // The offset is printed with its sign, so an event that began 7201 s ago reads "starts -7201s
    // from now".
    QCOMPARE(console.lines(),
             QStringList {prefix
                          + QStringLiteral("declining to bind event '%1' (starts %2s from now "
                                           "\u2014 outside the -2h/+15m plausibility window); "
                                           "recording proceeds unbound")
                                .arg(title.isEmpty() ? QStringLiteral("untitled") : title)
                                .arg(startsIn)});
}

void tst_RecordingCalendar::autoRecordFromIdle()
{
    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    // Without consent every alert below would be skipped for that reason and never reach the
    // checks under test.
    coordinator.grantAutoRecordConsent();
    const QDateTime now = rig.clock.now();
    // Starts fail here, so the state stays idle for the next alert.
    rig.fakeCapture.startFailure = CaptureFailure {CaptureFailure::Kind::microphonePermissionDenied,
                                                   QStringLiteral("Microphone access is off."),
                                                   {}};
    LogCapture log;

    coordinator.handleEventFired(
        meeting(QStringLiteral("e1"), QStringLiteral("Standup"), now, false));
    settle();
    // The complete log is compared, so the missing link must be the only reason given and no start
    // may be attempted.
    QCOMPARE(coordinatorLog(log),
             QStringList {QStringLiteral("Auto-record skipped for 'Standup': no join URL")});
    QCOMPARE(rig.fakeCapture.startCalls, 0);

    log.clear();
    const CalendarEvent online = meeting(QStringLiteral("e2"), QStringLiteral("Standup"), now);
    coordinator.handleEventFired(online);
    QCOMPARE(rig.fakeCapture.startCalls, 0); // the start runs later, on its own
    settle();
    QCOMPARE(rig.fakeCapture.startCalls, 1);
    QVERIFY(rig.alerts.isEmpty()); // an automatic start shows no alert
    QCOMPARE(coordinator.state(), RecordingState::idle());
    // The first attempt failed, yet it used up the occurrence: the same event does not start again
    // in this run, and the count stays at 1.
    coordinator.handleEventFired(online);
    settle();
    QCOMPARE(rig.fakeCapture.startCalls, 1);
    QVERIFY(coordinatorLog(log).contains(
        QStringLiteral("Auto-record skipped for 'Standup': already fired this run")));

    // Without an identifier nothing tells two alerts apart: each one starts.
    const CalendarEvent anonymous = meeting(QString(), QStringLiteral("Standup"), now);
    coordinator.handleEventFired(anonymous);
    settle();
    coordinator.handleEventFired(anonymous);
    settle();
    // One start for e2 and two for the anonymous event make 3.
    QCOMPARE(rig.fakeCapture.startCalls, 3);

    // Auto-record off: nothing, silently.
    log.clear();
    rig.preferences.setAutoRecordMeetings(false);
    coordinator.handleEventFired(meeting(QStringLiteral("e3"), QStringLiteral("Retro"), now));
    settle();
    QCOMPARE(rig.fakeCapture.startCalls, 3);
    // The preference is checked before anything is logged, unlike the skips above, which name
    // their reason.
    QVERIFY(coordinatorLog(log).isEmpty());

    // A start that does begin is an automatic one, bound to its event.
    rig.preferences.setAutoRecordMeetings(true);
    // With the failure gone, the capture can begin. The console capture is created just before the
    // alert, so its first line belongs to this start.
    rig.fakeCapture.startFailure.reset();
    ConsoleCapture console;
    coordinator.handleEventFired(meeting(QStringLiteral("e4"), QStringLiteral("Retro"), now));
    QTRY_VERIFY(coordinator.state().is<RecordingState::Recording>());
    QCOMPARE(console.lines().first(),
             prefix
                 + QStringLiteral("startRecordingNow called, userInitiated=NO, current "
                                  "state=idle"));
    QCOMPARE(recordedEvent(rig), std::optional(QStringLiteral("e4")));
    QCOMPARE(rig.fakeCapture.lastScreenCapturePermission, std::optional(false));
}

// Automatic recording stays off on a computer until the user has recorded or armed there once. A
// skipped alert must leave neither a start call nor a stored meeting.
void tst_RecordingCalendar::autoRecordWaitsForConsent()
{
    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    QVERIFY(!coordinator.hasAutoRecordConsent());
    const CalendarEvent online =
        meeting(QStringLiteral("e1"), QStringLiteral("Standup"), rig.clock.now());
    LogCapture log;

    coordinator.handleEventFired(online);
    settle();
    QCOMPARE(coordinatorLog(log),
             QStringList {QStringLiteral("Auto-record skipped for 'Standup': automatic recording "
                                         "waits for the first manual recording on this "
                                         "computer")});
    QCOMPARE(rig.fakeCapture.startCalls, 0);
    QVERIFY(rig.store.meetings().isEmpty());

    // A recording the user starts gives consent; the waiting occurrence was not
    // used up, so its next alert records.
    rig.startRecording();
    QVERIFY(coordinator.hasAutoRecordConsent());
    finishAndClear(rig);
    // The event started when the test began and finishAndClear() moved the clock 300 s on. That is
    // still inside the two-hour side of the binding window, so the recording is bound to e1.
    coordinator.handleEventFired(online);
    QTRY_VERIFY(coordinator.state().is<RecordingState::Recording>());
    QCOMPARE(recordedEvent(rig), std::optional(QStringLiteral("e1")));
}

void tst_RecordingCalendar::consentIsKeptOnThisComputer()
{
    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    coordinator.armNextMeeting(std::nullopt); // arming is consent too
    QVERIFY(coordinator.hasAutoRecordConsent());
    QVERIFY(rig.defaults.boolValue(RecordingCoordinator::autoRecordConsentKey));

    // A second coordinator over the same defaults (a relaunch) keeps it.
    coordinator.disarm();
    // This destroys the object that the first reference names, so only the new one may be used
    // from here on. The defaults belong to the rig and survive, which is how consent reaches the
    // second coordinator.
    rig.coordinator.reset();
    ExposedRecordingCoordinator &relaunched = rig.make();
    QVERIFY(relaunched.hasAutoRecordConsent());
}

// An occurrence is told apart by its start as well as its identifier. With the identifier alone,
// the second day of a daily series would be skipped as already fired.
void tst_RecordingCalendar::eachOccurrenceIsRecorded()
{
    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    coordinator.grantAutoRecordConsent();
    const QDateTime first = rig.clock.now();
    LogCapture log;

    // One daily series, one identifier.
    coordinator.handleEventFired(
        meeting(QStringLiteral("daily"), QStringLiteral("Standup"), first));
    QTRY_VERIFY(coordinator.state().is<RecordingState::Recording>());
    finishAndClear(rig);
    // Same identifier and same start as the recorded one, so this alert is refused although the
    // state is idle again.
    coordinator.handleEventFired(
        meeting(QStringLiteral("daily"), QStringLiteral("Standup"), first));
    settle();
    QCOMPARE(coordinator.state(), RecordingState::idle());
    QCOMPARE(coordinatorLog(log).filter(QStringLiteral("already fired")).size(), 1);

    // One minute before the next day's start, so the event lies 60 s ahead and inside the
    // 15-minute side of the binding window.
    rig.clock.advanceTo(first.addDays(1).addSecs(-60));
    const CalendarEvent tomorrow =
        meeting(QStringLiteral("daily"), QStringLiteral("Standup"), first.addDays(1));
    coordinator.handleEventFired(tomorrow);
    QTRY_VERIFY(coordinator.state().is<RecordingState::Recording>());
    QCOMPARE(recordedEvent(rig), std::optional(QStringLiteral("daily")));
    QCOMPARE(rig.store.meetings().size(), 2);
}

// While armed for one event, only that event starts the recording. It does so even with automatic
// recording off and without a join link, because arming is the user's own request.
void tst_RecordingCalendar::armedForAnEvent()
{
    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    rig.preferences.setAutoRecordMeetings(false); // arming ignores it
    const QDateTime now = rig.clock.now();
    const CalendarEvent x = meeting(QStringLiteral("x"), QStringLiteral("Planning"), now, false);
    const CalendarEvent y = meeting(QStringLiteral("y"), QStringLiteral("Standup"), now);
    LogCapture log;
    coordinator.armNextMeeting(x);
    QCOMPARE(coordinator.state(), RecordingState::armed());
    QCOMPARE(coordinatorLog(log), QStringList {QStringLiteral("Armed for next meeting: Planning")});

    log.clear();
    // y has a join link and starts now, but it is not the target. It is passed over without a log
    // line, and the coordinator stays armed for x.
    coordinator.handleEventFired(y);
    settle();
    QCOMPARE(rig.fakeCapture.startCalls, 0);
    QVERIFY(coordinatorLog(log).isEmpty());
    QCOMPARE(coordinator.armedTarget(), std::optional(x));

    coordinator.handleEventFired(x);
    QTRY_VERIFY(coordinator.state().is<RecordingState::Recording>());
    QCOMPARE(recordedEvent(rig), std::optional(QStringLiteral("x")));
    QVERIFY(!coordinator.armedTarget()); // cleared by the commit

    // Armed for an event without identifier: an alert without one is the same event.
    finishAndClear(rig);
    const CalendarEvent anonymous = meeting(QString(), QStringLiteral("Lunch"), now, false);
    coordinator.armNextMeeting(anonymous);
    coordinator.handleEventFired(y);
    settle();
    QCOMPARE(coordinator.state(), RecordingState::armed());
    // The titles differ, "Lunch" against "Other", and the event still matches, so only the missing
    // identifiers are compared. The recording then has no event id to store, hence nullopt below.
    coordinator.handleEventFired(meeting(QString(), QStringLiteral("Other"), now, false));
    QTRY_VERIFY(coordinator.state().is<RecordingState::Recording>());
    QCOMPARE(recordedEvent(rig), std::nullopt);
}

void tst_RecordingCalendar::armedForAnyEvent()
{
    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    rig.preferences.setAutoRecordMeetings(false);
    LogCapture log;
    // nullopt as the target means that the first alert to come is taken, whatever its identifier.
    coordinator.armNextMeeting(std::nullopt);
    QCOMPARE(coordinatorLog(log), QStringList {QStringLiteral("Armed for next meeting: any next")});

    // Any event, with or without a join link.
    coordinator.handleEventFired(
        meeting(QStringLiteral("z"), QStringLiteral("Offline"), rig.clock.now(), false));
    QTRY_VERIFY(coordinator.state().is<RecordingState::Recording>());
    QCOMPARE(recordedEvent(rig), std::optional(QStringLiteral("z")));
}

void tst_RecordingCalendar::alertsOutsideIdleAndArmedDoNothing()
{
    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    coordinator.grantAutoRecordConsent();
    rig.startRecording();
    finishAndClear(rig);
    rig.startRecording();
    // These are the steps of finishAndClear() without the 300 s advance, which would bring the
    // state back to idle and let the alert start a recording.
    QFile track(*rig.fakeCapture.directory + QStringLiteral("/mic.wav"));
    QVERIFY(track.open(QIODevice::WriteOnly));
    track.write(QByteArray(96044, '\0'));
    track.close();
    QCoro::waitFor(coordinator.stopRecording());
    const RecordingState finished = coordinator.state();
    QVERIFY(finished.is<RecordingState::Finished>());
    LogCapture log;

    coordinator.handleEventFired(
        meeting(QStringLiteral("e1"), QStringLiteral("Standup"), rig.clock.now()));
    settle();
    // The whole state is compared, so the alert may not replace the finished result either. The
    // two start calls below are the ones made by hand.
    QCOMPARE(coordinator.state(), finished);
    QVERIFY(coordinatorLog(log).isEmpty());
    QCOMPARE(rig.fakeCapture.startCalls, 2);
}

// Arming with a missing model asks for the installation and leaves the state as it was. The second
// half begins from Finished to show that a refused arm does not clear a result.
void tst_RecordingCalendar::armingNeedsTheModels()
{
    Rig rig;
    rig.speechInstalled = false;
    ExposedRecordingCoordinator &coordinator = rig.make();
    LogCapture log;
    coordinator.armNextMeeting(std::nullopt);
    QCOMPARE(coordinator.state(), RecordingState::idle());
    QCOMPARE(rig.installSheets, 1);
    QCOMPARE(coordinatorLog(log),
             QStringList {QStringLiteral("Arm requested but model not installed; asking UI to "
                                         "install")});

    // With the nudge on, the diarization model counts too.
    rig.speechInstalled = true;
    rig.diarizationInstalled = false;
    // Only the nudge makes the diarization model necessary. The speech model is installed by now,
    // so the second sheet can come from the diarization check alone.
    rig.preferences.setMonologueNudgeEnabled(true);
    coordinator.setState(RecordingState::finished(QUuid::createUuid(), rig.clock.now()));
    coordinator.armNextMeeting(std::nullopt);
    QVERIFY(coordinator.state().is<RecordingState::Finished>());
    QCOMPARE(rig.installSheets, 2);
}

void tst_RecordingCalendar::requestKeptForTheInstallWindow()
{
    Rig rig;
    rig.speechInstalled = false;
    ExposedRecordingCoordinator &coordinator = rig.make();
    // Lets the automatic alert below get past the consent check and as far as the missing model.
    coordinator.grantAutoRecordConsent();
    const CalendarEvent soon =
        meeting(QStringLiteral("e1"), QStringLiteral("Standup"), rig.clock.now().addSecs(600));

    // The call returns without recording: it shows the sheet and keeps the request, together with
    // its event.
    QCoro::waitFor(coordinator.startRecordingNow(soon, true));
    QCOMPARE(rig.installSheets, 1);
    // An automatic start meanwhile only logs, and keeps nothing.
    coordinator.handleEventFired(
        meeting(QStringLiteral("e2"), QStringLiteral("Retro"), rig.clock.now()));
    settle();
    QCOMPARE(rig.installSheets, 1);
    QCOMPARE(rig.fakeCapture.startCalls, 0);

    // The window was closed without installing: nothing runs later.
    coordinator.forgetModelInstallRequest();
    rig.speechInstalled = true;
    coordinator.resumeAfterModelInstall();
    settle();
    QCOMPARE(rig.fakeCapture.startCalls, 0);
    QCOMPARE(coordinator.state(), RecordingState::idle());

    // Installed: the kept start runs once, as the user's, still bound to its event
    // while it lies in the binding window.
    rig.speechInstalled = false;
    QCoro::waitFor(coordinator.startRecordingNow(soon, true));
    rig.speechInstalled = true;
    ConsoleCapture console;
    // The clock has not moved, so the event is still 600 s ahead, below the limit of 900 s, and
    // can be bound.
    coordinator.resumeAfterModelInstall();
    QTRY_VERIFY(coordinator.state().is<RecordingState::Recording>());
    QCOMPARE(console.lines().first(),
             prefix
                 + QStringLiteral("startRecordingNow called, userInitiated=YES, current "
                                  "state=idle"));
    QCOMPARE(recordedEvent(rig), std::optional(QStringLiteral("e1")));
    // The kept request was used up by the first resume, so a second one must not start another
    // recording.
    coordinator.resumeAfterModelInstall();
    settle();
    QCOMPARE(rig.fakeCapture.startCalls, 1);
}

// There is room for one kept request, be it a start or an arm, and a newer one replaces the older.
// Here the arm for x replaces the start, so resuming arms the coordinator and records nothing.
void tst_RecordingCalendar::newestKeptRequestWins()
{
    Rig rig;
    rig.speechInstalled = false;
    ExposedRecordingCoordinator &coordinator = rig.make();
    const CalendarEvent x =
        meeting(QStringLiteral("x"), QStringLiteral("Planning"), rig.clock.now());
    QCoro::waitFor(coordinator.startRecordingNow(std::nullopt, true));
    coordinator.armNextMeeting(x);
    QCOMPARE(rig.installSheets, 2);

    rig.speechInstalled = true;
    coordinator.resumeAfterModelInstall();
    settle();
    QCOMPARE(coordinator.state(), RecordingState::armed());
    QCOMPARE(coordinator.armedTarget(), std::optional(x));
    QCOMPARE(rig.fakeCapture.startCalls, 0);

    // A disarm forgets a kept request.
    rig.speechInstalled = false;
    // This disarm only undoes the armed state left from above. The one after the start request is
    // under test: the state is idle by then, and it must still drop what was kept.
    coordinator.disarm();
    QCoro::waitFor(coordinator.startRecordingNow(std::nullopt, true));
    coordinator.disarm();
    rig.speechInstalled = true;
    coordinator.resumeAfterModelInstall();
    settle();
    QCOMPARE(coordinator.state(), RecordingState::idle());
    QCOMPARE(rig.fakeCapture.startCalls, 0);
}

// A main without GUI support is enough, since the install sheet and the alerts are only recorded
// by the rig.
QTEST_GUILESS_MAIN(tst_RecordingCalendar)
#include "tst_RecordingCalendar.moc"
