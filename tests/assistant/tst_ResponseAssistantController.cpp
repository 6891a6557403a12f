#include "CoordinatorRig.h"
#include "FakeLiveTranscript.h"
#include "FakeResponseAssistantPanel.h"
#include "FakeScreenList.h"
#include "FakeSecretStore.h"
#include "LogCapture.h"
#include "RecordingSignposter.h"
#include "ScriptedSseServer.h"
#include "TaskResult.h"
#include "assistant/AnthropicClient.h"
#include "assistant/AnthropicKeychain.h"
#include "assistant/OpenAIClient.h"
#include "assistant/OpenAIKeychain.h"
#include "assistant/ResponseAssistantClient.h"
#include "assistant/ResponseAssistantController.h"
#include "assistant/ResponseAssistantProfileBindingStore.h"
#include "assistant/ResponseAssistantWindow.h"
#include "assistant/StateBox.h"
#include "base/Uuid.h"
#include "platform/paths/DataFolders.h"

#include <QDir>
#include <QTest>

using namespace quenrow;
using namespace quenrow::test;
using namespace std::chrono_literals;

using State = ResponseAssistantWindowState;
using Controller = ResponseAssistantController;

namespace {

const QUuid meetingA = QUuid::fromString(QStringLiteral("{5E1C0A77-0001-4B2B-9C9C-00000000000A}"));
const QUuid meetingB = QUuid::fromString(QStringLiteral("{5E1C0A77-0002-4B2B-9C9C-00000000000B}"));

const QString offText =
    QStringLiteral("Response assistant is off — enable it in Settings → AI Response Assistant.");
const QString stoppingText =
    QStringLiteral("Recording capture is stopping — retry when transcription begins.");
const QString legacyText = QStringLiteral(
    "Your legacy whole-profile prompt is preserved but cannot be safely converted into M1/M2/M3 "
    "actions. Reset it in Settings → AI Response Assistant, then retry.");

// The panel as the controller drives it, with each call written down and a
// chance to look around just as a generation begins.
class RecordingPanel : public ResponseAssistantPanelControl
{
public:
    explicit RecordingPanel(ResponseAssistantWindow &window)
        : m_window(window)
    { }

    void show(std::function<void()> onDismiss, std::function<void()> onRetrigger) override
    {
        calls << QStringLiteral("show");
        m_window.show(std::move(onDismiss), std::move(onRetrigger));
    }
    void hide() override
    {
        calls << QStringLiteral("hide");
        m_window.hide();
    }
    bool isVisible() const override { return m_window.isVisible(); }
    bool beginMeeting(const QUuid &meetingID) override
    {
        calls << QStringLiteral("beginMeeting");
        return m_window.beginMeeting(meetingID);
    }
    void beginGeneration(const std::optional<QUuid> &meetingID,
                         const ResponseAssistantActionReference &action,
                         const QUuid &generationID) override
    {
        calls << QStringLiteral("beginGeneration %1").arg(action.displayLabel());
        if (onBeginGeneration)
            onBeginGeneration();
        m_window.beginGeneration(meetingID, action, generationID);
    }
    void bindGeneration(const QUuid &meetingID) override { m_window.bindGeneration(meetingID); }
    void setState(const State &state) override
    {
        calls << QStringLiteral("setState");
        m_window.setState(state);
    }
    bool completeGeneration(const ResponseAssistantGenerationSnapshot &snapshot,
                            const QUuid &meetingID) override
    {
        return m_window.completeGeneration(snapshot, meetingID);
    }
    void completeDoubleClick(const QString &content, const QUuid &generationID,
                             const QUuid &meetingID) override
    {
        m_window.completeDoubleClick(content, generationID, meetingID);
    }
    void setSteeringOpen(bool open) override { m_window.setSteeringOpen(open); }
    void showPreviousGeneration() override { m_window.showPreviousGeneration(); }
    void showNextGeneration() override { m_window.showNextGeneration(); }
    void scroll(ResponseAssistantScrollDirection direction) override { m_window.scroll(direction); }
    void endScroll(ResponseAssistantScrollDirection direction) override
    {
        m_window.endScroll(direction);
    }
    void setLastTTFBMillis(std::optional<qint64> millis) override
    {
        m_window.setLastTTFBMillis(millis);
    }
    void setLastDiagnostics(const std::optional<ResponseDiagnostics> &diagnostics) override
    {
        m_window.setLastDiagnostics(diagnostics);
    }
    void setLastEffortTier(std::optional<ResponseEffort> tier) override
    {
        m_window.setLastEffortTier(tier);
    }
    void setLastContextFileCount(std::optional<qint64> count) override
    {
        m_window.setLastContextFileCount(count);
    }
    ResponseAssistantSteering &steering() override { return m_window.steering(); }
    void setOnToggleSteering(std::function<void()> action) override
    {
        m_window.setOnToggleSteering(std::move(action));
    }
    void setOnSubmitSteering(std::function<void()> action) override
    {
        m_window.setOnSubmitSteering(std::move(action));
    }

    QStringList calls;
    std::function<void()> onBeginGeneration;

private:
    ResponseAssistantWindow &m_window;
};

const ScreenInfo laptop {
    QStringLiteral("eDP-1"), QRect(0, 0, 1440, 900), {}, QRect(0, 25, 1440, 875)};

} // namespace

// The engine over a real coordinator, panel controller, keychains and clients,
// with a scripted live transcript, on virtual time.
struct Rig
{
    enum class Keys { anthropic, none, heldKeyring };

    explicit Rig(Keys keys = Keys::anthropic)
    {
        coordinator = &recording.make();
        recording.defaults.setValue(AnthropicClient::baseAddressKey, server.baseUrl());
        recording.defaults.setValue(OpenAIClient::baseAddressKey, server.baseUrl());
        recording.preferences.setResponseAssistantEnabled(true);
        if (keys != Keys::none)
            secrets.setItem(DataFolders::anthropicKeychainService,
                            ResponseAssistantKeychain::account, "sk-ant-test");
        secrets.holdReads(keys == Keys::heldKeyring);
        anthropic = std::make_unique<AnthropicKeychain>(secrets);
        openAI = std::make_unique<OpenAIKeychain>(secrets);
        live.names = {{meetingA, QStringLiteral("A")}, {meetingB, QStringLiteral("B")}};
    }

    // The keychains have read the keyring in the background.
    void awaitKeyring() { QTRY_VERIFY(!anthropic->isReading() && !openAI->isReading()); }

    Controller &make()
    {
        controller = std::make_unique<Controller>(Controller::Services {
            *coordinator, live, recording.store, bindings, recording.preferences, panel, client,
            *anthropic, *openAI, recording.clock, signposter,
            [this](int days) { prunes << days; }});
        return *controller;
    }

    State panelState() const { return window.stateBox() ? window.stateBox()->state() : State(); }
    QString badge() const { return window.stateBox() ? window.stateBox()->generationBadge() : ""; }
    UserPreferences &preferences() { return recording.preferences; }
    void record(const QUuid &meeting)
    {
        coordinator->setState(RecordingState::recording(recording.clock.now(), meeting));
    }
    QStringList catchUps() const { return live.calls.filter(QStringLiteral("catchUp")); }

    CoordinatorRig recording;
    ExposedRecordingCoordinator *coordinator = nullptr;
    ScriptedSseServer server;
    FakeSecretStore secrets;
    std::unique_ptr<AnthropicKeychain> anthropic;
    std::unique_ptr<OpenAIKeychain> openAI;
    ResponseAssistantProfileBindingStore bindings;
    FakeScreenList screens {{laptop}, QPoint(10, 10)};
    FakeFocusHandoff focus;
    QObject panelOwner;
    ResponseAssistantWindow window {
        {recording.preferences, screens, recording.clock, focus,
         [this](std::shared_ptr<StateBox> box, ResponseAssistantSteering &,
                ResponseAssistantPanel::Actions actions, QSize size) {
             auto *made =
                 new FakeResponseAssistantPanel(std::move(box), std::move(actions), size, 1);
             made->setParent(&panelOwner);
             return made;
         },
         nullptr}};
    RecordingPanel panel {window};
    ResponseAssistantClient client {recording.defaults};
    FakeLiveTranscript live;
    RecordingSignposter signposter {&Controller::signpostCategory};
    QList<int> prunes;
    LogCapture log;
    std::unique_ptr<Controller> controller;
};

class TestResponseAssistantController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void constructionIsQuiet()
    {
        Rig rig;
        rig.make();

        QVERIFY(!rig.window.isVisible());
        QVERIFY(rig.panel.calls.isEmpty());
        QVERIFY(rig.live.calls.isEmpty());
        QCOMPARE(rig.prunes, QList<int> {30});
        QCOMPARE(rig.server.requestCount(), 0);
        QVERIFY(rig.coordinator->onRecordingStopRequested);
        QVERIFY(rig.coordinator->onRecordingCaptureStopped);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("refusal");

        QTest::newRow("assistant off and no key") << "off, no key" << offText;
        QTest::newRow("recording while stopping") << "stopping" << stoppingText;
        QTest::newRow("custom legacy prompt") << "legacy" << legacyText;
        QTest::newRow("no Anthropic key")
            << "no key"
            << "Add your Anthropic API key in Settings → AI Response Assistant.";
        QTest::newRow("empty OpenAI key")
            << "empty OpenAI key"
            << "Add your OpenAI API key in Settings → AI Response Assistant.";
        QTest::newRow("keyring unanswered")
            << "held keyring"
            << "Couldn't read your Anthropic API key: the keyring is unavailable. Unlock it, then "
               "retry.";
    }

    void refusals()
    {
        QFETCH(QString, setup);
        QFETCH(QString, refusal);

        const auto keys = setup.contains(u"no key") ? Rig::Keys::none
            : setup == u"held keyring"              ? Rig::Keys::heldKeyring
                                                    : Rig::Keys::anthropic;
        Rig rig(keys);
        if (setup == u"empty OpenAI key") {
            rig.secrets.setItem(DataFolders::openAIKeychainService,
                                ResponseAssistantKeychain::account, QByteArray());
            rig.openAI = std::make_unique<OpenAIKeychain>(rig.secrets);
            rig.preferences().setResponseAssistantProvider(ResponseAssistantProvider::openAI);
        }
        if (keys != Rig::Keys::heldKeyring)
            rig.awaitKeyring();
        if (setup.startsWith(u"off"))
            rig.preferences().setResponseAssistantEnabled(false);
        if (setup == u"legacy")
            rig.preferences().setResponseAssistantSystemPromptOverride(
                QStringLiteral("You are my own interview coach."));
        Controller &controller = rig.make();
        std::shared_ptr<bool> stopped;
        if (setup == u"stopping") {
            rig.recording.startRecording();
            rig.recording.fakeCapture.holdStop = true;
            stopped = startTask(rig.coordinator->stopRecording());
            QVERIFY(rig.coordinator->isStopping());
        }

        controller.trigger(1);

        QCOMPARE(rig.panelState(), State::error(refusal));
        QCOMPARE(rig.badge(), QStringLiteral("M1 Answer · Latest"));
        QVERIFY(rig.window.isVisible());
        QVERIFY(!controller.currentGeneration());
        QVERIFY(rig.signposter.lines.isEmpty());
        QVERIFY(rig.log.messages(QStringLiteral("ResponseAssistantController")).isEmpty());
        QVERIFY(rig.log.messages(QStringLiteral("ResponseAssistant")).isEmpty());
        QCOMPARE(rig.server.requestCount(), 0);
        QVERIFY(!QDir(rig.recording.home.dataRoot() + QStringLiteral("/response-assistant/journal"))
                     .exists());

        // The cause goes away; Retry reads the settings afresh.
        if (setup.startsWith(u"off"))
            rig.preferences().setResponseAssistantEnabled(true);
        if (setup.contains(u"no key"))
            rig.anthropic->setKey(QStringLiteral("sk-ant-new"));
        if (setup == u"legacy")
            rig.preferences().setResponseAssistantSystemPromptOverride(QString());
        if (setup == u"empty OpenAI key")
            rig.openAI->setKey(QStringLiteral("sk-openai"));
        if (setup == u"held keyring") {
            rig.secrets.holdReads(false);
            rig.secrets.releaseHeldReads();
            rig.awaitKeyring();
        }
        if (setup == u"stopping") {
            rig.recording.fakeCapture.releaseStop();
            QTRY_COMPARE(rig.live.heldDrains(), 1);
            rig.live.completeDrain();
            QTRY_VERIFY(*stopped);
        }
        rig.awaitKeyring();
        rig.window.retry();

        QVERIFY(controller.currentGeneration());
        QCOMPARE(controller.currentGeneration()->selection.reference.displayLabel(),
                 QStringLiteral("M1 Answer"));
        QCOMPARE(rig.panelState(), State::preparing());
        QCOMPARE(rig.signposter.lines, QStringList {QStringLiteral("shortcut.fired begin 1")});
    }

    void admission_data()
    {
        QTest::addColumn<bool>("isRecording");
        QTest::addColumn<bool>("isStopping");
        QTest::addColumn<bool>("admitted");

        QTest::newRow("recording, stopping") << true << true << false;
        QTest::newRow("recording") << true << false << true;
        QTest::newRow("transcribing, stopping") << false << true << true;
        QTest::newRow("idle") << false << false << true;
    }

    void admission()
    {
        QFETCH(bool, isRecording);
        QFETCH(bool, isStopping);
        QFETCH(bool, admitted);

        const RecordingState state = isRecording
            ? RecordingState::recording(QDateTime::currentDateTimeUtc(), meetingA)
            : RecordingState::transcribing(meetingA, QDateTime::currentDateTimeUtc());
        QCOMPARE(Controller::canAdmitTrigger(state, isStopping), admitted);
    }

    void blankKeyIsAdmittedUntrimmed()
    {
        Rig rig(Rig::Keys::none);
        rig.secrets.setItem(DataFolders::anthropicKeychainService,
                            ResponseAssistantKeychain::account, "   ");
        rig.anthropic = std::make_unique<AnthropicKeychain>(rig.secrets);
        rig.awaitKeyring();
        Controller &controller = rig.make();

        controller.trigger(1);

        QVERIFY(controller.currentGeneration());
        QCOMPARE(controller.currentGeneration()->apiKey, QStringLiteral("   "));
    }

    void undefinedSlotBeginsNoGeneration()
    {
        Rig rig;
        rig.awaitKeyring();
        Controller &controller = rig.make();

        controller.trigger(4);

        QCOMPARE(rig.panelState(),
                 State::error(QStringLiteral("The selected profile does not define action M4.")));
        QVERIFY(rig.panel.calls.filter(QStringLiteral("beginGeneration")).isEmpty());
        QVERIFY(!controller.currentGeneration());

        rig.window.retry();
        QCOMPARE(rig.panel.calls.filter(QStringLiteral("beginGeneration")),
                 QStringList {QStringLiteral("beginGeneration M1 Answer")});
        QCOMPARE(rig.badge(), QStringLiteral("M1 Answer · Latest"));
        QVERIFY(controller.currentGeneration());
    }

    void admittedTriggerSnapshotsItsSettings_data()
    {
        QTest::addColumn<ResponseAssistantProvider>("provider");
        QTest::addColumn<QString>("model");

        QTest::newRow("Anthropic") << ResponseAssistantProvider::anthropic << "claude-opus-5";
        QTest::newRow("OpenAI") << ResponseAssistantProvider::openAI << "gpt-6-astra";
    }

    void admittedTriggerSnapshotsItsSettings()
    {
        QFETCH(ResponseAssistantProvider, provider);
        QFETCH(QString, model);

        Rig rig;
        rig.secrets.setItem(DataFolders::openAIKeychainService, ResponseAssistantKeychain::account,
                            "sk-openai");
        rig.openAI = std::make_unique<OpenAIKeychain>(rig.secrets);
        rig.awaitKeyring();
        UserPreferences &preferences = rig.preferences();
        preferences.setResponseAssistantProvider(provider);
        preferences.setResponseAssistantTranscriptWindowMinutes(7);
        preferences.setResponseAssistantModel(QStringLiteral("claude-opus-5"));
        preferences.setResponseAssistantOpenAIModel(QStringLiteral("gpt-6-astra"));
        preferences.setResponseAssistantFastMode(true);
        preferences.setResponseAssistantEffort(ResponseEffort::thorough);
        preferences.setResponseAssistantPreWarm(true);
        preferences.setResponseAssistantBulletCount(4);
        preferences.setResponseAssistantWordMin(2);
        preferences.setResponseAssistantWordMax(99);
        preferences.setResponseAssistantDoubleClickEnabled(true);
        preferences.setResponseAssistantDoubleClickEffort(
            ResponseAssistantDoubleClickEffort::xhigh);
        const QString profileID = ResponseAssistantProfile::builtIn().first().id;
        preferences.setResponseAssistantActiveProfileID(profileID);
        preferences.setResponseAssistantSharedInstructionsOverride(QStringLiteral("Be brief."),
                                                                   profileID);
        Controller &controller = rig.make();

        controller.trigger(1);
        const QDateTime firedAt = rig.recording.clock.now();
        preferences.setResponseAssistantWordMax(20);
        preferences.setResponseAssistantTranscriptWindowMinutes(30);

        QVERIFY(controller.currentGeneration());
        const Controller::Generation &generation = *controller.currentGeneration();
        ResponseAssistantRequestConfiguration expected;
        expected.transcriptWindowMinutes = 7;
        expected.model = model;
        expected.fastMode = true;
        expected.effortTier = ResponseEffort::thorough;
        expected.preWarmEnabled = true;
        expected.format = {4, 2, 99}; // unclamped: the builder bounds it
        expected.sharedInstructionsOverride = QStringLiteral("Be brief.");
        QCOMPARE(generation.configuration.transcriptWindowMinutes,
                 expected.transcriptWindowMinutes);
        QCOMPARE(generation.configuration.model, expected.model);
        QCOMPARE(generation.configuration.fastMode, expected.fastMode);
        QCOMPARE(generation.configuration.effortTier, expected.effortTier);
        QCOMPARE(generation.configuration.preWarmEnabled, expected.preWarmEnabled);
        QCOMPARE(generation.configuration.format.bulletCount, expected.format.bulletCount);
        QCOMPARE(generation.configuration.format.wordMin, expected.format.wordMin);
        QCOMPARE(generation.configuration.format.wordMax, expected.format.wordMax);
        QCOMPARE(generation.configuration.sharedInstructionsOverride,
                 expected.sharedInstructionsOverride);
        QCOMPARE(generation.configuration.requiredMeetingID, expected.requiredMeetingID);
        QCOMPARE(generation.configuration, expected);
        QCOMPARE(generation.provider, provider);
        QCOMPARE(generation.apiKey,
                 provider == ResponseAssistantProvider::anthropic ? QStringLiteral("sk-ant-test")
                                                                  : QStringLiteral("sk-openai"));
        QCOMPARE(generation.doubleClickEffort,
                 std::optional(ResponseAssistantDoubleClickEffort::xhigh));
        QCOMPARE(generation.firedAt, firedAt);
        QCOMPARE(generation.selection.profile.id, profileID);
        QCOMPARE(controller.doubleClickRunner().generationID(),
                 std::optional(generation.generationID));
        QCOMPARE(rig.window.stateBox()->latestGenerationID(), generation.generationID);
        QCOMPARE(rig.signposter.lines, QStringList {QStringLiteral("shortcut.fired begin 1")});
        QCOMPARE(rig.log.messages(QStringLiteral("ResponseAssistant")),
                 QStringList {QStringLiteral("shortcut.fired begin 1")});
    }

    void requiredMeeting_data()
    {
        QTest::addColumn<bool>("recording");
        QTest::addColumn<bool>("bound");
        QTest::addColumn<std::optional<QUuid>>("required");

        QTest::newRow("recorded meeting wins over the binding")
            << true << true << std::optional(meetingA);
        QTest::newRow("recorded, nothing bound") << true << false << std::optional(meetingA);
        QTest::newRow("bound meeting") << false << true << std::optional(meetingB);
        QTest::newRow("neither") << false << false << std::optional<QUuid>();
    }

    void requiredMeeting()
    {
        QFETCH(bool, recording);
        QFETCH(bool, bound);
        QFETCH(std::optional<QUuid>, required);

        Rig rig;
        rig.awaitKeyring();
        const auto &profiles = ResponseAssistantProfile::builtIn();
        QVERIFY(profiles.size() >= 2);
        rig.preferences().setResponseAssistantActiveProfileID(profiles.at(0).id);
        // Meeting B exists on disk, so its binding is not a leftover.
        Meeting meeting;
        meeting.id = meetingB;
        meeting.title = QStringLiteral("Planning");
        meeting.startedAt = rig.recording.clock.now();
        QVERIFY(rig.recording.store.save(meeting));
        if (bound)
            rig.bindings.recordingDidStart(meetingB, profiles.at(1).id);
        if (recording)
            rig.record(meetingA);
        Controller &controller = rig.make();

        controller.trigger(1);

        QVERIFY(controller.currentGeneration());
        const Controller::Generation &generation = *controller.currentGeneration();
        QCOMPARE(generation.configuration.requiredMeetingID, required);
        QCOMPARE(generation.recordingAnchor.has_value(), recording);
        // A bound profile wins over the active-profile setting.
        QCOMPARE(generation.selection.profile.id, bound ? profiles.at(1).id : profiles.at(0).id);
    }

    void aNewTriggerCancelsTheLastFirst()
    {
        Rig rig;
        rig.awaitKeyring();
        Controller &controller = rig.make();
        controller.trigger(1);
        const Controller::Generation first = *controller.currentGeneration();
        bool cancelledBeforeBegin = false;
        rig.panel.onBeginGeneration = [&] {
            cancelledBeforeBegin = first.cancellation.isCancelled();
        };

        controller.trigger(1);

        QVERIFY(cancelledBeforeBegin);
        const Controller::Generation &second = *controller.currentGeneration();
        QVERIFY(second.generationID != first.generationID);
        QVERIFY(!second.cancellation.isCancelled());
        QCOMPARE(rig.window.stateBox()->latestGenerationID(), second.generationID);
        QCOMPARE(rig.signposter.lines,
                 (QStringList {QStringLiteral("shortcut.fired begin 1"),
                               QStringLiteral("shortcut.fired begin 2")}));

        controller.dismiss();
        QVERIFY(second.cancellation.isCancelled());
        QVERIFY(!rig.window.isVisible());
    }

    void bindingOfAMeetingRemovedOnDiskIsDropped()
    {
        Rig rig;
        rig.awaitKeyring();
        Meeting meeting;
        meeting.id = meetingA;
        meeting.title = QStringLiteral("Standup");
        meeting.startedAt = rig.recording.clock.now();
        QVERIFY(rig.recording.store.save(meeting));
        rig.bindings.recordingDidStart(meetingA,
                                       rig.preferences().responseAssistantActiveProfileID());
        Controller &controller = rig.make();
        controller.trigger(1);
        QCOMPARE(controller.currentGeneration()->configuration.requiredMeetingID,
                 std::optional(meetingA));

        const auto scan = MeetingStore::scanDisk();
        QVERIFY(scan.folders.contains(meetingA));
        QVERIFY(QDir(scan.root + u'/' + scan.folders.value(meetingA)).removeRecursively());
        rig.recording.store.rescan();
        controller.trigger(1);

        QVERIFY(rig.log.contains(QStringLiteral("ResponseAssistantController"),
                                 QStringLiteral("Dropped the profile binding of deleted meeting %1")
                                     .arg(Uuid::toString(meetingA)),
                                 QtInfoMsg));
        QVERIFY(!rig.bindings.current());
        QCOMPARE(controller.currentGeneration()->configuration.requiredMeetingID,
                 std::optional<QUuid>());
    }

    void bindingOfTheRecordedMeetingStays()
    {
        Rig rig;
        rig.awaitKeyring();
        rig.bindings.recordingDidStart(meetingA,
                                       rig.preferences().responseAssistantActiveProfileID());
        rig.record(meetingA); // not in the store: the fake coordinator wrote no record
        Controller &controller = rig.make();

        controller.trigger(1);

        QVERIFY(rig.bindings.current());
        QVERIFY(rig.log.messages(QStringLiteral("ResponseAssistantController")).isEmpty());
    }

    void secondaryAnswerGoesStaleOnRealChanges()
    {
        Rig rig;
        rig.awaitKeyring();
        UserPreferences &preferences = rig.preferences();
        Controller &controller = rig.make();
        const auto prepared = [&] {
            return controller.doubleClickRunner().generationID().has_value();
        };

        controller.trigger(1);
        preferences.setResponseAssistantEnabled(true);
        preferences.setResponseAssistantDoubleClickEnabled(
            preferences.responseAssistantDoubleClickEnabled());
        preferences.setResponseAssistantProvider(preferences.responseAssistantProvider());
        preferences.setResponseAssistantModel(QStringLiteral("claude-haiku-4-5"));
        QVERIFY(prepared());

        const QString otherModel = preferences.responseAssistantOpenAIModel() == u"gpt-5.6-sol"
            ? QStringLiteral("gpt-5.6-luna")
            : QStringLiteral("gpt-5.6-sol");
        preferences.setResponseAssistantOpenAIModel(otherModel);
        QVERIFY(!prepared());
        controller.trigger(1);
        preferences.setResponseAssistantDoubleClickEnabled(
            !preferences.responseAssistantDoubleClickEnabled());
        QVERIFY(!prepared());
    }

    void promptSubject_data()
    {
        QTest::addColumn<LiveTranscriptSnapshot>("snapshot");
        QTest::addColumn<std::optional<Controller::PromptSubject>>("subject");

        const QString fixed = QStringLiteral(
            "Here is the recent meeting transcript, up to 5 minute(s) of history. Each line is "
            "prefixed with a speaker tag and a relative age (\"-41s\" = 41 seconds before the "
            "newest utterance; the newest line renders as \"now\"). See your system instructions "
            "for how the [You]/[Others]/[Speaker 1]/[Speaker 2] tags work.");
        const QString startup = QStringLiteral(
            "The recording has just started and nothing has been transcribed yet, so there is no "
            "question on record. Use CONTEXT and steering to give the selected action's most "
            "useful help for the start of this meeting, such as the user's opening words or, when "
            "they are presenting a script, its first part.");
        const QString body =
            QStringLiteral("[Others] -12s How would you scale it?\n[You] now Well");
        AttributionHealth noisy;
        noisy.enrollmentActive = false;
        noisy.micOther = 3;
        const auto note = noisy.promptNote();
        QVERIFY(note);
        AttributionHealth healthy;
        healthy.enrollmentActive = true;
        healthy.micYou = 5;
        healthy.systemSegments = 5;
        using Subject = std::optional<Controller::PromptSubject>;

        LiveTranscriptSnapshot plain {body, meetingA, std::nullopt, false};
        QTest::newRow("no note") << plain << Subject({meetingA, fixed + "\n\n" + body});
        LiveTranscriptSnapshot withNote {body, meetingA, noisy, true};
        QTest::newRow("with a note")
            << withNote << Subject({meetingA, fixed + "\n" + *note + "\n\n" + body});
        if (!healthy.promptNote()) {
            LiveTranscriptSnapshot withoutNote {body, meetingA, healthy, false};
            QTest::newRow("health without a note")
                << withoutNote << Subject({meetingA, fixed + "\n\n" + body});
        }
        QTest::newRow("empty, startup permitted")
            << LiveTranscriptSnapshot {" \n", meetingB, std::nullopt, true}
            << Subject({meetingB, startup});
        QTest::newRow("empty, startup not permitted")
            << LiveTranscriptSnapshot {"", meetingB, std::nullopt, false} << Subject();
        QTest::newRow("no meeting")
            << LiveTranscriptSnapshot {body, std::nullopt, std::nullopt, true} << Subject();
    }

    void promptSubject()
    {
        QFETCH(LiveTranscriptSnapshot, snapshot);
        QFETCH(std::optional<Controller::PromptSubject>, subject);

        QCOMPARE(Controller::promptSubject(snapshot, 5), subject);
    }

    void catchUpRefreshesSixtySecondsAfterTheLast()
    {
        Rig rig;
        rig.preferences().setResponseAssistantTranscriptWindowMinutes(15);
        Controller &controller = rig.make();
        rig.record(meetingA);

        controller.recordingDidStart(meetingA);
        controller.recordingDidStart(meetingA);
        QCOMPARE(rig.live.calls.filter(QStringLiteral("recordingDidStart")).size(), 1);

        rig.recording.clock.advance(59'999ms);
        QVERIFY(rig.catchUps().isEmpty());
        rig.recording.clock.advance(1ms);
        QCOMPARE(rig.catchUps(), QStringList {QStringLiteral("catchUp A 15")});

        rig.recording.clock.advance(2'500ms); // the refresh takes its time
        QVERIFY(!rig.log.contains(
            QStringLiteral("ResponseAssistantController"),
            QStringLiteral("Background transcript catch-up completed in 2500ms")));
        QVERIFY(rig.live.completeRefresh());
        QVERIFY(rig.log.contains(
            QStringLiteral("ResponseAssistantController"),
            QStringLiteral("Background transcript catch-up completed in 2500ms"), QtInfoMsg));

        rig.recording.clock.advance(59'999ms);
        QCOMPARE(rig.catchUps().size(), 1);
        rig.recording.clock.advance(1ms);
        QCOMPARE(rig.catchUps().size(), 2);
        QVERIFY(rig.live.completeRefresh());
    }

    void catchUpEnds_data()
    {
        QTest::addColumn<QString>("change");

        QTest::newRow("assistant switched off") << "off";
        QTest::newRow("recording over") << "idle";
        QTest::newRow("disabled for the meeting") << "disable";
    }

    void catchUpEnds()
    {
        QFETCH(QString, change);

        Rig rig;
        Controller &controller = rig.make();
        rig.record(meetingA);
        controller.recordingDidStart(meetingA);

        if (change == u"off")
            rig.preferences().setResponseAssistantEnabled(false);
        if (change == u"idle")
            rig.coordinator->setState(RecordingState::idle());
        if (change == u"disable")
            controller.recordingDidDisable(meetingA);
        rig.recording.clock.advance(180s);

        QVERIFY(rig.catchUps().isEmpty());
        QCOMPARE(controller.transcriptCatchUpMeetingId().has_value(), change != u"disable");
    }

    void anotherMeetingStartingTakesOver()
    {
        Rig rig;
        rig.awaitKeyring();
        rig.preferences().setResponseAssistantTranscriptWindowMinutes(15);
        Controller &controller = rig.make();
        rig.record(meetingA);
        controller.recordingDidStart(meetingA);
        controller.trigger(1);
        QVERIFY(rig.window.isVisible());
        const CancellationToken generation = controller.currentGeneration()->cancellation;

        rig.record(meetingB);
        controller.recordingDidStart(meetingB);

        QVERIFY(!rig.window.isVisible());
        QVERIFY(generation.isCancelled());
        QCOMPARE(controller.transcriptCatchUpMeetingId(), std::optional(meetingB));
        rig.recording.clock.advance(60s);
        QCOMPARE(rig.catchUps(), QStringList {QStringLiteral("catchUp B 15")});
        QVERIFY(rig.live.completeRefresh());
    }

    void noCatchUpWhileStoppingOrDraining()
    {
        Rig rig;
        Controller &controller = rig.make();
        rig.record(meetingA);
        rig.live.draining.insert(meetingA);

        controller.recordingDidStart(meetingA);
        rig.recording.clock.advance(120s);

        QVERIFY(rig.catchUps().isEmpty());
        QVERIFY(!controller.transcriptCatchUpMeetingId());
    }

    void stopRequests_data()
    {
        QTest::addColumn<bool>("catchUpRuns");
        QTest::addColumn<QUuid>("stopped");
        QTest::addColumn<bool>("catchUpGoesOn");

        QTest::newRow("the catch-up's meeting") << true << meetingA << false;
        QTest::newRow("another meeting") << true << meetingB << true;
        QTest::newRow("no catch-up running") << false << meetingA << false;
    }

    void stopRequests()
    {
        QFETCH(bool, catchUpRuns);
        QFETCH(QUuid, stopped);
        QFETCH(bool, catchUpGoesOn);

        Rig rig;
        Controller &controller = rig.make();
        rig.record(meetingA);
        if (catchUpRuns)
            controller.recordingDidStart(meetingA);

        rig.coordinator->onRecordingStopRequested(stopped);
        QCOMPARE(rig.live.calls.filter(QStringLiteral("beginDrain")),
                 QStringList {QStringLiteral("beginDrain %1").arg(rig.live.names.value(stopped))});
        rig.recording.clock.advance(60s);
        QCOMPARE(rig.catchUps().size(), catchUpGoesOn ? 1 : 0);
        rig.live.completeRefresh();

        const auto drained = startTask(rig.coordinator->onRecordingCaptureStopped(stopped));
        QVERIFY(!*drained);
        QVERIFY(rig.live.completeDrain());
        QVERIFY(*drained);
    }
};

QTEST_GUILESS_MAIN(TestResponseAssistantController)
#include "tst_ResponseAssistantController.moc"
