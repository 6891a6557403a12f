/*
 * Checks the connections between the recording coordinator and what depends on it: the alert sound
 * that a new recording silences, the live transcript that drains around a stop, and the view of
 * the coordinator's state that the live transcript reads. Each test builds the coordinator from a
 * rig, attaches the wiring and advances the rig's clock by hand, so time limits are met to the
 * millisecond. The two drain tests run with and without the assistant engine. That engine is
 * created after the live transcript is connected, because it replaces the stop hooks set by that
 * connection.
 */
#include "CoordinatorRig.h"
#include "FakeResponseAssistantPanel.h"
#include "FakeScreenList.h"
#include "FakeSecretStore.h"
#include "FakeSoundBackend.h"
#include "LogCapture.h"
#include "ScriptedRecognitionEngine.h"
#include "TaskResult.h"
#include "TrackFiles.h"
#include "VirtualTime.h"
#include "alerts/AlertEvent.h"
#include "alerts/AlertSoundPlayer.h"
#include "alerts/AlertWindow.h"
#include "alerts/AudioEngine.h"
#include "alerts/OverlayPresenter.h"
#include "app/RecordingWiring.h"
#include "app/TranscriberAdapter.h"
#include "assistant/AnthropicKeychain.h"
#include "assistant/OpenAIKeychain.h"
#include "assistant/ResponseAssistantClient.h"
#include "assistant/ResponseAssistantController.h"
#include "assistant/ResponseAssistantProfileBindingStore.h"
#include "assistant/ResponseAssistantWindow.h"
#include "base/Signposter.h"
#include "base/Uuid.h"
#include "transcription/LiveTranscriptSource.h"
#include "transcription/TranscriberService.h"

#include <QFile>
#include <QTest>

using namespace quenrow;
using namespace quenrow::test;
using namespace std::chrono_literals;

namespace {

using Rig = CoordinatorRig;

// Alert windows that stay up until the presenter takes them down.
class StillWindows : public AlertWindowFactory
{
public:
    struct Window : AlertWindow
    {
        // Points at the factory's counter and is set in createWindow before the window is handed
        // out, because the destructor uses it unchecked. The factory must therefore outlive its
        // windows.
        int *live = nullptr;
        ~Window() override { --*live; }
        void show(bool) override { }
        // Reports the end of the fade at once, so a presenter that waits for it does not depend on
        // real time.
        void fadeOut(std::chrono::milliseconds, std::function<void()> done) override
        {
            if (done)
                done();
        }
        void orderOut() override { }
    };

    std::unique_ptr<AlertWindow> createWindow(const ScreenInfo &, const AlertEvent &, AlertStyle,
                                              AlertWindowActions) override
    {
        auto window = std::make_unique<Window>();
        window->live = &live;
        ++live;
        return window;
    }

    // Windows existing now: raised on creation and lowered by each window's destructor.
    int live = 0;
};

// Capture that lets the test look at the live transcript when the stop reaches it.
class WatchedCapture : public FakeRecordingCapture
{
public:
    // This override is not a coroutine: onStop runs as soon as stop() is called, before the base
    // class makes its task. The test therefore sees things as they are at the moment capture is
    // told to close.
    QCoro::Task<Result<QString, CaptureFailure>> stop() override
    {
        if (onStop)
            onStop();
        return FakeRecordingCapture::stop();
    }

    std::function<void()> onStop;
};

void writeMic(Rig &rig)
{
    // A microphone track alone, of 96044 bytes, is enough for the stop to keep the recording and
    // go on to Finished.
    QFile track(*rig.fakeCapture.directory + QStringLiteral("/mic.wav"));
    QVERIFY(track.open(QIODevice::WriteOnly));
    track.write(QByteArray(96044, '\0'));
}

// The response-assistant engine over the app's coordinator and live transcript,
// as the delegate builds it; it takes over the coordinator's stop hooks.
struct AssistantEngine
{
    // The panel factory captures `this`, so the object must stay where it is built. The tests
    // construct it in place with optional::emplace.
    AssistantEngine(Rig &rig, RecordingCoordinator &coordinator, LiveTranscript &live)
        : window({rig.preferences, screens, rig.clock, focus,
                  [this](std::shared_ptr<StateBox> box, ResponseAssistantSteering &,
                         ResponseAssistantPanel::Actions actions, QSize size) {
                      auto *made = new FakeResponseAssistantPanel(std::move(box),
                                                                  std::move(actions), size, 1);
                      // The factory hands out a raw pointer. Ownership goes to panelOwner through
                      // the Qt parent, so the panel is deleted with it at the latest.
                      made->setParent(&panelOwner);
                      return made;
                  },
                  nullptr})
        , client(rig.defaults)
        , controller({coordinator,
                      live,
                      rig.store,
                      bindings,
                      rig.preferences,
                      window,
                      client,
                      anthropic,
                      openAI,
                      rig.clock,
                      signposter,
                      {}})
    { }

    // Members are built in the order declared, whatever the initialiser list says. The secrets
    // come before the keychains, the screens, focus and panel owner before the window, and the
    // controller last because it refers to the others. Destruction runs the other way, so the
    // controller goes first.
    FakeSecretStore secrets;
    AnthropicKeychain anthropic {secrets};
    OpenAIKeychain openAI {secrets};
    ResponseAssistantProfileBindingStore bindings;
    FakeScreenList screens {FakeScreenList::twoScreens()};
    FakeFocusHandoff focus;
    QObject panelOwner;
    ResponseAssistantWindow window;
    ResponseAssistantClient client;
    Signposter signposter {&ResponseAssistantController::signpostCategory};
    ResponseAssistantController controller;
};

} // namespace

class tst_RecordingWiring : public QObject
{
    Q_OBJECT

    // The engine, once made, holds the stop hooks in place of the live transcript.
    static void withAndWithoutEngine()
    {
        QTest::addColumn<bool>("withEngine");
        QTest::newRow("live transcript alone") << false;
        QTest::newRow("after the engine exists") << true;
    }

private Q_SLOTS:
    void committedRecordingStopsTheAlertSound();
    void liveTranscriptDrainsAroundTheStop_data() { withAndWithoutEngine(); }
    void liveTranscriptDrainsAroundTheStop();
    void aStopWaitsOutTheDrainOfARunningRefresh_data() { withAndWithoutEngine(); }
    void aStopWaitsOutTheDrainOfARunningRefresh();
    void recordingViewFollowsTheState();
};

void tst_RecordingWiring::committedRecordingStopsTheAlertSound()
{
    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    FakeSoundBackend backend(rig.clock);
    AudioEngine engine(
        backend, [] { return AudioEngine::Settings {}; }, rig.clock);
    engine.reload();
    AudioEngineSoundPlayer sound(engine);
    FakeScreenList screens(FakeScreenList::twoScreens());
    StillWindows windows;
    OverlayPresenter presenter(OverlayPresenter::Services {
        screens, windows, sound, [] { return OverlayPresenter::Settings {}; },
        [](const QUrl &) { return true; }, [] { return false; }, rig.clock});
    // The wiring under test stops the sound player and leaves the presenter alone, which is why
    // the alert is expected to stay on screen in silence.
    onEachNewRecording(coordinator, [&sound](const QUuid &) { sound.stop(); });

    CalendarEvent event;
    event.eventIdentifier = QStringLiteral("standup-1");
    event.title = QStringLiteral("Standup");
    event.startDate = rig.clock.now().addSecs(60);
    event.endDate = event.startDate.addSecs(900);
    // Armed with the same event that is fired further down, as happens when a meeting is known
    // before its alert is due.
    coordinator.armNextMeeting(event);
    // As the scheduler's alert callback does: the alert, then the coordinator.
    AlertEvent alert;
    alert.title = QStringLiteral("Standup");
    alert.startDate = event.startDate;
    alert.endDate = event.endDate;
    presenter.present(alert);
    QVERIFY(engine.isAlerting());
    QVERIFY(!backend.playing().isEmpty());
    // Taken while the sound is playing, so the comparison below counts only stops made from here
    // on.
    const qsizetype stopsBefore = backend.stops().size();
    coordinator.handleEventFired(event);
    // The recording starts through the event loop, so its state is waited for and not read
    // straight after the call.
    QTRY_VERIFY(coordinator.state().is<RecordingState::Recording>());

    // Exactly one stop, so a second connection or a repeated signal would fail here just as a
    // missing one would.
    QCOMPARE(backend.stops().size(), stopsBefore + 1);
    QVERIFY(backend.playing().isEmpty());
    QVERIFY(!engine.isAlerting());
    QVERIFY(presenter.isPresenting());
    // One window for each of the two fake screens: silencing the sound did not close the alert.
    QCOMPARE(windows.live, 2);
    // The loop does not come back at its next beat.
    rig.clock.advance(10s);
    QVERIFY(backend.playing().isEmpty());
    QCOMPARE(backend.stops().size(), stopsBefore + 1);
}

void tst_RecordingWiring::liveTranscriptDrainsAroundTheStop()
{
    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    ScriptedRecognitionEngine engine;
    // The install check is fixed to true, so no model files have to be laid out on disk.
    TranscriberService transcriber(engine, [] { return true; });
    // The live transcript gets a function and not a snapshot, so each time it asks it sees the
    // coordinator's state of that moment.
    LiveTranscriptSource live([&coordinator] { return recordingView(coordinator); }, transcriber,
                              rig.store, rig.clock);
    connectLiveTranscript(coordinator, live);
    QFETCH(bool, withEngine);
    // Declared after the coordinator reference and the live transcript it refers to, so it is
    // destroyed before the live transcript.
    std::optional<AssistantEngine> assistant;
    if (withEngine)
        assistant.emplace(rig, coordinator, live);

    const QUuid meetingId = rig.startRecording();
    writeMic(rig);
    // Keeps the stop suspended inside capture, which opens a gap where the state between draining
    // and closing can be examined.
    rig.fakeCapture.holdStop = true;
    // By the time startTask returns, the stop has run as far as the held capture, so the next
    // checks need no turn of the event loop.
    const auto stopped = startTask(coordinator.stopRecording());
    // Marked draining before capture closed.
    QVERIFY(live.lifecycle().isDraining(meetingId));
    QCOMPARE(rig.fakeCapture.stopCalls, 1);
    // The state does not change until capture has closed.
    QVERIFY(coordinator.state().is<RecordingState::Recording>());

    rig.fakeCapture.releaseStop();
    QTRY_VERIFY(*stopped);
    QVERIFY(coordinator.state().is<RecordingState::Finished>());
    // The drain saved the meeting's cache and dropped it from memory.
    QVERIFY(!live.liveCaches().contains(meetingId));

    // The next recording clears the draining mark of the last one.
    rig.startRecording();
    QVERIFY(live.lifecycle().drainingMeetings().isEmpty());
}

void tst_RecordingWiring::aStopWaitsOutTheDrainOfARunningRefresh()
{
    // As the app wires them: final transcription and the live transcript share one
    // transcriber, and the live transcript hangs on the coordinator's stop hooks.
    Rig rig;
    WatchedCapture capture;
    rig.capture = &capture;
    ScriptedRecognitionEngine engine;
    TranscriberService transcriber(engine, [] { return true; });
    TranscriberAdapter finalTranscription(transcriber);
    rig.transcriber = &finalTranscription;
    ExposedRecordingCoordinator &coordinator = rig.make();
    const std::unique_ptr<LiveTranscriptSource> live =
        makeLiveTranscript(coordinator, transcriber, rig.store, rig.clock);
    QFETCH(bool, withEngine);
    std::optional<AssistantEngine> assistant;
    if (withEngine)
        assistant.emplace(rig, coordinator, *live);
    // Each state is stored with the clock's time when it was published, because a state that is
    // quickly passed through could not be read from the coordinator afterwards.
    QList<std::pair<RecordingState, QDateTime>> published;
    connect(&coordinator, &RecordingCoordinator::stateChanged, this,
            [&](const RecordingState &state) {
                published.append({state, rig.clock.now()});
            });

    const QUuid meetingId = rig.startRecording();
    QVERIFY(!meetingId.isNull());
    TrackFiles::writeTrack(*capture.directory + QStringLiteral("/mic.wav"), 10);
    TrackFiles::writeTrack(*capture.directory + QStringLiteral("/system.wav"), 10);

    // A refresh of the meeting whose recognition takes 20 s, past the drain's limit.
    engine.pause = [&rig] { return virtualSleep(rig.clock, 20s); };
    const auto refresh = startTask(live->refreshOrJoin(meetingId, 10));
    // Lets the refresh get as far as the recogniser without moving the clock, so its 20 s begin at
    // the present instant.
    settle();
    QCOMPARE(engine.calls.size(), 1);
    // The call already running keeps its 20 s sleep. Clearing the pause affects later calls, so
    // the retry at the end is answered without delay.
    engine.pause = nullptr;

    bool drainingAtCaptureStop = false;
    // The flag is taken inside the capture's stop. Reading it only afterwards would not show that
    // draining was marked before capture was told to close.
    capture.onStop = [&] { drainingAtCaptureStop = live->lifecycle().isDraining(meetingId); };
    capture.holdStop = true;
    LogCapture logs;
    const auto stopped = startTask(coordinator.stopRecording());
    QCOMPARE(capture.stopCalls, 1);
    QVERIFY(drainingAtCaptureStop);
    capture.releaseStop();
    // The directory is reset once capture has closed. The clock has not moved since the stop
    // began, so closedAt is the instant from which the drain's limit runs.
    QTRY_VERIFY(!capture.directory);
    const QDateTime closedAt = rig.clock.now();

    // Tests the 15 s limit from both sides: after 14,999 ms the stop is still waiting, and the one
    // millisecond that follows makes 15,000 and ends the wait.
    rig.clock.advance(14999ms);
    settle();
    QVERIFY(coordinator.state().is<RecordingState::Recording>());
    rig.clock.advance(1ms);
    QTRY_VERIFY(!coordinator.state().is<RecordingState::Recording>());
    const QString uuid = Uuid::toString(meetingId);
    // Compares the whole list, so any other message from this source since the stop began would
    // fail the test.
    QCOMPARE(logs.messages(QStringLiteral("LiveTranscriptSource")),
             QStringList {"Live transcript drain timed out after 15s for meeting " + uuid
                          + "; closing WAVs and refusing overlapping final ASR"});
    // Transcribing may already have given way to the failure, so it is looked up among the
    // published states along with its time.
    const auto transcribing =
        std::find_if(published.cbegin(), published.cend(), [](const auto &entry) {
            return entry.first.template is<RecordingState::Transcribing>();
        });
    QVERIFY(transcribing != published.cend());
    QCOMPARE(transcribing->second, closedAt.addSecs(15));
    QCOMPARE(transcribing->first.as<RecordingState::Transcribing>()->startedAt,
             closedAt.addSecs(15));
    // The meeting ends when the drain gives up, 15 s after capture closed, and not at the closing
    // itself.
    QCOMPARE(rig.store.meeting(meetingId)->endedAt, closedAt.addSecs(15));

    // The late refresh still holds the recogniser: final transcription is refused,
    // not run beside it, and may be retried once the refresh ended.
    QTRY_VERIFY(*stopped);
    const auto *failed = coordinator.state().as<RecordingState::TranscriptionFailed>();
    QVERIFY(failed);
    // The retryable kind and the end time stay in the failure's context, so a later attempt starts
    // from the same closed recording.
    QCOMPARE(failed->context.kind, RecordingFailureKind::transcriptionRetryable);
    QCOMPARE(failed->context.endedAt, closedAt.addSecs(15));
    QCOMPARE(failed->context.message,
             TranscriberError::of(TranscriberError::Code::sharedRuntimeBusy).description());
    // Still the refresh's one call: the refusal came before the recogniser was touched.
    QCOMPARE(engine.calls.size(), 1);

    // The 15 s already passed and these 5 s make the 20 s that the refresh sleeps. It then
    // completes and lets go of the recogniser.
    rig.clock.advance(5s);
    QTRY_VERIFY(refresh->has_value());
    // The retry must wait for this message, since an attempt made while the old refresh still ran
    // would be refused as before.
    QTRY_VERIFY(logs.contains(QStringLiteral("LiveTranscriptSource"),
                              "Timed-out live transcript refresh eventually drained for meeting "
                                  + uuid + "; final transcription retry is eligible"));
    // Answers are needed from here on: the retry is the first run in which final transcription
    // reaches the recogniser, one chunk for each track.
    engine.answer(QStringLiteral("mic-c0.wav"), ScriptedRecognitionEngine::words("hi", 1.0, 2.0));
    engine.answer(QStringLiteral("system-c0.wav"),
                  ScriptedRecognitionEngine::words("hello", 1.0, 2.0));
    QCoro::waitFor(coordinator.retryFailedTranscription());
    QVERIFY2(coordinator.state().is<RecordingState::Finished>(),
             qPrintable(coordinator.state().describe()));
}

void tst_RecordingWiring::recordingViewFollowsTheState()
{
    using Phase = LiveTranscriptSource::RecordingView::Phase;
    Rig rig;
    rig.preferences.setMonologueNudgeEnabled(true);
    ExposedRecordingCoordinator &coordinator = rig.make();
    // The view is taken anew after each change, because it is a value that describes the
    // coordinator at the time of the call.
    QCOMPARE(recordingView(coordinator).phase, Phase::idle);
    coordinator.armNextMeeting(std::nullopt);
    QCOMPARE(recordingView(coordinator).phase, Phase::armed);

    const QUuid meetingId = rig.startRecording();
    LiveTranscriptSource::RecordingView view = recordingView(coordinator);
    QCOMPARE(view.phase, Phase::recording);
    QCOMPARE(view.meetingId, meetingId);
    // The cast brings both sides to the same base pointer type. It is the identity of the tracker
    // that is compared, not its contents.
    QCOMPARE(view.liveSpeakerTracker, static_cast<const PartySource *>(&rig.tracker()));

    // A fresh id, different from the recording started above, shows that the view takes its
    // meeting from the failed state and does not hold on to the earlier one.
    const QUuid other = QUuid::createUuid();
    // Sets the state directly on the exposed coordinator, which reaches the failure without
    // running a stop and a failing transcription.
    coordinator.setState(RecordingState::transcriptionFailed(
        {other, QStringLiteral("/tmp/x"), rig.clock.now(), rig.clock.now(), std::nullopt,
         QStringLiteral("boom"), RecordingFailureKind::transcriptionRetryable}));
    view = recordingView(coordinator);
    QCOMPARE(view.phase, Phase::transcriptionFailed);
    QCOMPARE(view.meetingId, other);
}

// A QCoreApplication is enough and no display is needed, because the alert windows, the screens
// and the assistant's panel are all fakes.
QTEST_GUILESS_MAIN(tst_RecordingWiring)
#include "tst_RecordingWiring.moc"
