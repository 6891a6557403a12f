// When the recording states call the response assistant: the profile binding,
// the engine's recording hooks and the 30-second pre-warm throttle.

#include "CoordinatorRig.h"
#include "FakeLiveTranscript.h"
#include "FakeResponseAssistantPanel.h"
#include "FakeScreenList.h"
#include "FakeSecretStore.h"
#include "RecordingSignposter.h"
#include "ScriptedSseServer.h"
#include "TaskResult.h"
#include "TrackFiles.h"
#include "VirtualTime.h"
#include "app/ResponseAssistantPreWarmPolicy.h"
#include "assistant/AnthropicClient.h"
#include "assistant/AnthropicKeychain.h"
#include "assistant/OpenAIKeychain.h"
#include "assistant/ResponseAssistantClient.h"
#include "assistant/ResponseAssistantController.h"
#include "assistant/ResponseAssistantProfileBindingStore.h"
#include "assistant/ResponseAssistantWindow.h"
#include "platform/paths/DataFolders.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace quenrow;
using namespace quenrow::test;
using namespace std::chrono_literals;

using Policy = ResponseAssistantPreWarmPolicy;

namespace {

const QUuid meetingA = QUuid::fromString(QStringLiteral("{5E1C0A77-0001-4B2B-9C9C-00000000000A}"));
const QUuid meetingB = QUuid::fromString(QStringLiteral("{5E1C0A77-0002-4B2B-9C9C-00000000000B}"));

QString name(const QUuid &meetingId)
{
    if (meetingId == meetingA)
        return QStringLiteral("A");
    if (meetingId == meetingB)
        return QStringLiteral("B");
    return meetingId.toString(QUuid::WithoutBraces);
}

// The engine as the policy sees it: each call written down with its virtual
// time, in milliseconds since the rig began.
class RecordingEngine : public Policy::Engine
{
public:
    RecordingEngine(Clock &clock)
        : m_clock(clock)
        , m_origin(clock.now())
    { }

    void recordingDidStart(const QUuid &meetingId) override
    {
        note(QStringLiteral("start ") + name(meetingId));
    }
    void recordingDidDisable(const QUuid &meetingId) override
    {
        note(QStringLiteral("disable ") + name(meetingId));
    }
    void preWarmIfEnabled() override { note(QStringLiteral("preWarm")); }

    QStringList calls;

private:
    void note(const QString &call)
    {
        calls << QStringLiteral("%1 @%2").arg(call).arg(m_origin.msecsTo(m_clock.now()));
    }

    Clock &m_clock;
    QDateTime m_origin;
};

void writeMic(CoordinatorRig &rig)
{
    TrackFiles::writeTrack(*rig.fakeCapture.directory + QStringLiteral("/mic.wav"), 2);
}

struct PolicyRig
{
    PolicyRig(bool enabled, bool preWarm)
    {
        recording.preferences.setResponseAssistantEnabled(enabled);
        recording.preferences.setResponseAssistantPreWarm(preWarm);
        settle(); // the switches' own notifications, before the policy listens
        coordinator = &recording.make();
        policy = std::make_unique<Policy>(
            Policy::Services {*coordinator, bindings, recording.preferences, recording.hub,
                              recording.clock, [this]() -> Policy::Engine & {
                                  ++engineUses;
                                  return engine;
                              }});
    }

    void publish(const RecordingState &state) { coordinator->setState(state); }
    QDateTime now() const { return recording.clock.now(); }

    CoordinatorRig recording;
    ExposedRecordingCoordinator *coordinator = nullptr;
    ResponseAssistantProfileBindingStore bindings;
    RecordingEngine engine {recording.clock};
    int engineUses = 0;
    std::unique_ptr<Policy> policy;
};

// The real engine behind the policy, made on its first use as the app makes it, over
// a fake panel; the keys are those `secrets` holds.
struct RealEngine
{
    RealEngine(CoordinatorRig &recording, ExposedRecordingCoordinator &coordinator,
               FakeLiveTranscript &live, FakeSecretStore &secrets)
        : anthropic(secrets)
        , openAI(secrets)
        , window({recording.preferences, screens, recording.clock, focus,
                  [this](std::shared_ptr<StateBox> box, ResponseAssistantSteering &,
                         ResponseAssistantPanel::Actions actions, QSize size) {
                      auto *made = new FakeResponseAssistantPanel(std::move(box),
                                                                  std::move(actions), size, 1);
                      made->setParent(&panelOwner);
                      return made;
                  },
                  nullptr})
        , client(recording.defaults)
        , policy({coordinator, bindings, recording.preferences, recording.hub, recording.clock,
                  [engine = std::shared_ptr(Policy::controllerEngine(
                       [this, &recording, &coordinator, &live]() -> ResponseAssistantController & {
                           if (!controller)
                               controller = std::make_unique<ResponseAssistantController>(
                                   ResponseAssistantController::Services {coordinator,
                                                                          live,
                                                                          recording.store,
                                                                          bindings,
                                                                          recording.preferences,
                                                                          window,
                                                                          client,
                                                                          anthropic,
                                                                          openAI,
                                                                          recording.clock,
                                                                          signposter,
                                                                          {}});
                           return *controller;
                       }))]() -> Policy::Engine & { return *engine; }})
    { }

    AnthropicKeychain anthropic;
    OpenAIKeychain openAI;
    ResponseAssistantProfileBindingStore bindings;
    FakeScreenList screens {
        {{QStringLiteral("eDP-1"), QRect(0, 0, 1440, 900), {}, QRect(0, 25, 1440, 875)}},
        QPoint(10, 10)};
    FakeFocusHandoff focus;
    QObject panelOwner;
    ResponseAssistantWindow window;
    ResponseAssistantClient client;
    RecordingSignposter signposter {&ResponseAssistantController::signpostCategory};
    std::unique_ptr<ResponseAssistantController> controller;
    Policy policy;
};

} // namespace

class TestResponseAssistantPreWarmPolicy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyRecordingBindsItsProfileOnce()
    {
        // With the assistant off: the binding is made, the engine never asked for.
        PolicyRig rig(false, true);
        ExposedRecordingCoordinator &coordinator = *rig.coordinator;
        int assignments = 0;
        connect(&rig.bindings, &ResponseAssistantProfileBindingStore::currentChanged, this,
                [&assignments] { ++assignments; });

        rig.recording.preferences.setResponseAssistantActiveProfileID(QStringLiteral("sales-call"));
        const QUuid first = rig.recording.startRecording();
        QCOMPARE(assignments, 1);
        QCOMPARE(rig.bindings.current()->meetingID, first);
        QCOMPARE(rig.bindings.current()->profileID, QStringLiteral("sales-call"));

        // The same state published again is no new recording: a second call would
        // bind the forgotten meeting once more.
        rig.bindings.forget(first);
        QCOMPARE(assignments, 2);
        coordinator.dismissFinished();
        rig.recording.clock.advance(1s); // the ticker republishes its values meanwhile
        QVERIFY(!rig.bindings.current());
        QCOMPARE(assignments, 2);

        // Not on the way through transcribing and finished either; the next recording
        // binds with the profile chosen by then.
        writeMic(rig.recording);
        QCoro::waitFor(coordinator.stopRecording());
        QVERIFY(coordinator.state().is<RecordingState::Finished>());
        QCOMPARE(assignments, 2);
        rig.recording.preferences.setResponseAssistantActiveProfileID(
            QStringLiteral("interview-v2"));
        const QUuid second = rig.recording.startRecording();
        QCOMPARE(assignments, 3);
        QCOMPARE(rig.bindings.current()->meetingID, second);
        QCOMPARE(rig.bindings.current()->profileID, QStringLiteral("interview-v2"));

        QCOMPARE(rig.engineUses, 0);
        QVERIFY(rig.engine.calls.isEmpty());
    }

    // A script of states and waits: "recording A", "armed", "idle", "transcribing",
    // "finished", "failed", "again" (the last state published once more), "+N"
    // (N ms pass).
    void statesCallTheEngine_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("preWarm");
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("calls");

        QTest::newRow("armed 20 s after a recording is within the throttle")
            << true << true << QStringList {"recording A", "+20000", "armed"}
            << QStringList {"start A @0", "preWarm @0"};
        QTest::newRow("a state published twice starts the engine once")
            << true << true << QStringList {"recording A", "+1000", "again", "+40000", "again"}
            << QStringList {"start A @0", "preWarm @0"};
        QTest::newRow("armed 31 s after the pre-warm asks again")
            << true << true << QStringList {"recording A", "+20000", "armed", "+5000",
                                            "recording B", "+6000",  "armed"}
            << QStringList {"start A @0", "preWarm @0", "start B @25000", "preWarm @31000"};
        QTest::newRow("29.999 s after holds")
            << true << true << QStringList {"armed", "+1000", "recording A", "+28999", "armed"}
            << QStringList {"preWarm @0", "start A @1000"};
        QTest::newRow("30 s after asks")
            << true << true << QStringList {"armed", "+1000", "recording A", "+29000", "armed"}
            << QStringList {"preWarm @0", "start A @1000", "preWarm @30000"};
        QTest::newRow("transcribing clears the throttle")
            << true << true
            << QStringList {"recording A", "+5000", "transcribing", "+1000", "recording B"}
            << QStringList {"start A @0", "preWarm @0", "start B @6000", "preWarm @6000"};
        QTest::newRow("finished, failed and idle clear it too")
            << true << true
            << QStringList {"recording A", "+1000",  "finished", "+1000", "recording B",
                            "+1000",       "failed", "+1000",    "armed", "+1000",
                            "idle",        "+1000",  "armed"}
            << QStringList {"start A @0",    "preWarm @0",    "start B @2000",
                            "preWarm @2000", "preWarm @4000", "preWarm @6000"};
        QTest::newRow("pre-warm off: the recording hook only")
            << true << false << QStringList {"armed", "+1000", "recording A"}
            << QStringList {"start A @1000"};
        QTest::newRow("assistant off: nothing")
            << false << true << QStringList {"armed", "+1000", "recording A"} << QStringList {};
    }
    void statesCallTheEngine()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, preWarm);
        QFETCH(QStringList, script);
        QFETCH(QStringList, calls);
        PolicyRig rig(enabled, preWarm);

        RecordingState last;
        for (const QString &step : script) {
            if (step.startsWith(u'+')) {
                rig.recording.clock.advance(std::chrono::milliseconds(step.mid(1).toLongLong()));
                continue;
            }
            if (step.startsWith(QStringLiteral("recording ")))
                last =
                    RecordingState::recording(rig.now(), step.endsWith(u'A') ? meetingA : meetingB);
            else if (step == QStringLiteral("armed"))
                last = RecordingState::armed();
            else if (step == QStringLiteral("idle"))
                last = RecordingState::idle();
            else if (step == QStringLiteral("transcribing"))
                last = RecordingState::transcribing(meetingA, rig.now());
            else if (step == QStringLiteral("finished"))
                last = RecordingState::finished(meetingA, rig.now());
            else if (step == QStringLiteral("failed"))
                last = RecordingState::transcriptionFailed({});
            else
                QCOMPARE(step, QStringLiteral("again"));
            rig.publish(last);
        }
        QCOMPARE(rig.engine.calls, calls);
        // The engine is obtained only to be called.
        QCOMPARE(rig.engineUses, calls.size());
    }

    void switchingTheAssistantDuringARecording()
    {
        PolicyRig rig(true, true);
        const QUuid meeting = rig.recording.startRecording();
        QVERIFY(!meeting.isNull());
        const QString id = name(meeting);
        QCOMPARE(rig.engine.calls,
                 QStringList({"start " + id + " @0", QStringLiteral("preWarm @0")}));
        const auto throttle = rig.policy->lastPreWarmAt();
        QVERIFY(throttle);
        rig.engine.calls.clear();

        // Delivered on a later pass, never inside the setter.
        rig.recording.clock.advance(5s);
        rig.recording.preferences.setResponseAssistantEnabled(false);
        QVERIFY(rig.engine.calls.isEmpty());
        settle();
        QCOMPARE(rig.engine.calls, QStringList {"disable " + id + " @5000"});
        // On again within the throttle: asked at once, and the throttle keeps its time.
        rig.recording.preferences.setResponseAssistantEnabled(true);
        settle();
        QCOMPARE(rig.engine.calls,
                 QStringList({"disable " + id + " @5000", "start " + id + " @5000",
                              QStringLiteral("preWarm @5000")}));
        QCOMPARE(rig.policy->lastPreWarmAt(), throttle);
        rig.engine.calls.clear();

        // While the recording is stopping, neither switch does anything.
        writeMic(rig.recording);
        rig.recording.fakeCapture.holdStop = true;
        const auto stopped = startTask(rig.coordinator->stopRecording());
        QVERIFY(rig.coordinator->isStopping());
        rig.recording.preferences.setResponseAssistantEnabled(false);
        settle();
        rig.recording.preferences.setResponseAssistantEnabled(true);
        settle();
        QVERIFY(rig.engine.calls.isEmpty());
        rig.recording.fakeCapture.releaseStop();
        QTRY_VERIFY(*stopped);
        QVERIFY(rig.coordinator->state().is<RecordingState::Finished>());

        // Nor outside a recording.
        rig.recording.preferences.setResponseAssistantEnabled(false);
        settle();
        rig.recording.preferences.setResponseAssistantEnabled(true);
        settle();
        QVERIFY(rig.engine.calls.isEmpty());
        QVERIFY(!rig.policy->lastPreWarmAt());
    }

    void switchingOffEndsTheRealEnginesCatchUp()
    {
        CoordinatorRig recording;
        recording.preferences.setResponseAssistantEnabled(true);
        recording.preferences.setResponseAssistantPreWarm(false);
        settle();
        ExposedRecordingCoordinator &coordinator = recording.make();
        FakeLiveTranscript live;
        live.names = {{meetingA, QStringLiteral("A")}};
        FakeSecretStore secrets;
        RealEngine real(recording, coordinator, live, secrets);
        ResponseAssistantWindow &window = real.window;
        std::unique_ptr<ResponseAssistantController> &controller = real.controller;
        const auto catchUps = [&live] { return live.calls.filter(QStringLiteral("catchUp")); };

        coordinator.setState(RecordingState::recording(recording.clock.now(), meetingA));
        QVERIFY(controller);
        window.show({}, {});
        QVERIFY(window.isVisible());
        const auto *panel = window.panel();

        recording.clock.advance(30s);
        recording.preferences.setResponseAssistantEnabled(false);
        settle();
        recording.clock.advance(90s); // past the 60 s refresh
        QVERIFY(catchUps().isEmpty());
        QVERIFY(window.isVisible());
        QCOMPARE(window.panel(), panel);

        recording.preferences.setResponseAssistantEnabled(true);
        settle();
        recording.clock.advance(59'999ms);
        QVERIFY(catchUps().isEmpty());
        recording.clock.advance(1ms);
        QCOMPARE(catchUps().size(), 1);
        QVERIFY(live.completeRefresh());
        QCOMPARE(window.panel(), panel);
    }

    void realEnginePingsTheServer()
    {
        ScriptedSseServer server;
        pingsTheServer(server);
        // The last ping may still wait for its answer when the engine goes: its end
        // is queued then, and must run before the program ends.
        bool reached = false;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(reached);
    }

private:
    void pingsTheServer(ScriptedSseServer &server)
    {
        CoordinatorRig recording;
        recording.defaults.setValue(AnthropicClient::baseAddressKey, server.baseUrl());
        recording.preferences.setResponseAssistantEnabled(true);
        recording.preferences.setResponseAssistantPreWarm(true);
        settle();
        ExposedRecordingCoordinator &coordinator = recording.make();
        FakeLiveTranscript live;
        live.names = {{meetingA, QStringLiteral("A")}, {meetingB, QStringLiteral("B")}};
        FakeSecretStore secrets;
        secrets.setItem(DataFolders::anthropicKeychainService, ResponseAssistantKeychain::account,
                        "sk-ant-test");
        RealEngine real(recording, coordinator, live, secrets);
        QTRY_VERIFY(!real.anthropic.isReading() && !real.openAI.isReading());
        std::unique_ptr<ResponseAssistantController> &controller = real.controller;
        // Each ping that reaches the server is answered at once.
        const auto answerPing = [&server](qsizetype count) {
            QTRY_COMPARE(server.requestCount(), count);
            const QJsonObject body =
                QJsonDocument::fromJson(server.requests().last().body).object();
            QCOMPARE(body.value("max_tokens").toInteger(), 1);
            server.push("data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":"
                        "\"max_tokens\"},\"usage\":{\"output_tokens\":1}}\n\n"
                        "data: {\"type\":\"message_stop\"}\n\n");
            server.endBody();
        };

        coordinator.setState(RecordingState::recording(recording.clock.now(), meetingA));
        answerPing(1);
        QTRY_VERIFY(controller && controller->lastPreWarm());
        recording.clock.advance(29s);
        coordinator.setState(RecordingState::armed());
        coordinator.setState(RecordingState::transcribing(meetingA, recording.clock.now()));
        coordinator.setState(RecordingState::recording(recording.clock.now(), meetingB));
        // The armed state's ping would have reached the server before this one.
        answerPing(2);

        recording.preferences.setResponseAssistantEnabled(false);
        settle();
        recording.preferences.setResponseAssistantEnabled(true);
        settle();
        answerPing(3);
        QTRY_VERIFY(server.allSent());
        QCOMPARE(server.requestCount(), 3);
    }
};

QTEST_GUILESS_MAIN(TestResponseAssistantPreWarmPolicy)
#include "tst_ResponseAssistantPreWarmPolicy.moc"
