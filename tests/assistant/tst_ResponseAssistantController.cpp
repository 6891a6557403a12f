#include "CoordinatorRig.h"
#include "FakeLiveTranscript.h"
#include "FakeResponseAssistantPanel.h"
#include "FakeScreenList.h"
#include "FakeSecretStore.h"
#include "LogCapture.h"
#include "RecordingSignposter.h"
#include "ScriptedSseServer.h"
#include "StreamTesting.h"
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
#include "assistant/TriggerJournal.h"
#include "base/Uuid.h"
#include "platform/paths/DataFolders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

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
    void bindGeneration(const QUuid &meetingID) override
    {
        calls << QStringLiteral("bindGeneration");
        m_window.bindGeneration(meetingID);
    }
    void setState(const State &state) override
    {
        calls << QStringLiteral("setState");
        states << state;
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
    QList<State> states;
    std::function<void()> onBeginGeneration;

private:
    ResponseAssistantWindow &m_window;
};

const QUuid meetingM = QUuid::fromString(QStringLiteral("{5E1C0A77-0003-4B2B-9C9C-00000000000C}"));
const QString windowBody =
    QStringLiteral("[Others] -3s What is the plan for launch?\n[You] now We ship on Friday.");

// One Anthropic event, as the server frames it.
QByteArray sse(const QJsonObject &event)
{
    return "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
}

QByteArray messageStart()
{
    return sse(QJsonObject {{"type", "message_start"},
                            {"message",
                             QJsonObject {{"usage",
                                           QJsonObject {{"input_tokens", 25},
                                                        {"cache_creation_input_tokens", 0},
                                                        {"cache_read_input_tokens", 2048},
                                                        {"output_tokens", 1}}}}}});
}

QByteArray textDelta(const QString &text)
{
    return sse(QJsonObject {{"type", "content_block_delta"},
                            {"index", 0},
                            {"delta", QJsonObject {{"type", "text_delta"}, {"text", text}}}});
}

QByteArray messageEnd(const QString &stopReason, qint64 outputTokens)
{
    return sse(QJsonObject {{"type", "message_delta"},
                            {"delta", QJsonObject {{"stop_reason", stopReason}}},
                            {"usage", QJsonObject {{"output_tokens", outputTokens}}}})
        + sse(QJsonObject {{"type", "message_stop"}});
}

// A whole answer: its text in deltas, then how it stopped.
QByteArray anthropicAnswer(const QStringList &deltas, const QString &stopReason,
                           qint64 outputTokens)
{
    QByteArray bytes = messageStart();
    for (const QString &delta : deltas)
        bytes += textDelta(delta);
    return bytes + messageEnd(stopReason, outputTokens);
}

QJsonObject bodyOf(const ScriptedSseServer::Request &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// A message's content, whether a plain string or text blocks.
QString contentText(const QJsonValue &content)
{
    if (content.isString())
        return content.toString();
    QString text;
    for (const QJsonValue &block : content.toArray())
        text += block.toObject().value("text").toString();
    return text;
}

// "user: …" for each message of an Anthropic request.
QStringList messagesOf(const ScriptedSseServer::Request &request)
{
    QStringList messages;
    for (const QJsonValue &message : bodyOf(request).value("messages").toArray()) {
        const QJsonObject object = message.toObject();
        messages << object.value("role").toString() + ": " + contentText(object.value("content"));
    }
    return messages;
}

// The fatal reply of a provider under load.
ScriptedSseServer::Reply overloaded()
{
    ScriptedSseServer::Reply reply;
    reply.status = 529;
    reply.streamed = false;
    reply.headers = {{"content-type", "application/json"}};
    reply.body = R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})";
    return reply;
}

// One OpenAI Responses stream: the text in one delta, then how it ended.
QByteArray openAIAnswer(const QString &text, const char *status = "completed")
{
    const auto event = [](const char *type, QJsonObject object) {
        object.insert("type", QLatin1StringView(type));
        return QByteArray("event: ") + type
            + "\ndata: " + QJsonDocument(object).toJson(QJsonDocument::Compact) + "\n\n";
    };
    QJsonObject response {{"id", "resp_02"}, {"status", status}, {"output", QJsonArray()}};
    if (QByteArray(status) == "incomplete")
        response.insert("incomplete_details", QJsonObject {{"reason", "max_output_tokens"}});
    return event(
               "response.output_text.delta",
               {{"item_id", "msg_02"}, {"output_index", 0}, {"content_index", 0}, {"delta", text}})
        + event(QByteArray("response.").append(status).constData(), {{"response", response}});
}

// A warm-up's whole reply: both cache counts at the start and again, as given,
// with its stop.
QByteArray pingAnswer(std::optional<qint64> cacheRead, std::optional<qint64> cacheCreate)
{
    QJsonObject usage {{"output_tokens", 1}};
    if (cacheRead)
        usage.insert("cache_read_input_tokens", *cacheRead);
    if (cacheCreate)
        usage.insert("cache_creation_input_tokens", *cacheCreate);
    return messageStart()
        + sse(QJsonObject {{"type", "message_delta"},
                           {"delta", QJsonObject {{"stop_reason", "max_tokens"}}},
                           {"usage", usage}})
        + sse(QJsonObject {{"type", "message_stop"}});
}

ScriptedSseServer::Reply unauthorized()
{
    ScriptedSseServer::Reply reply;
    reply.status = 401;
    reply.streamed = false;
    reply.headers = {{"content-type", "application/json"}};
    reply.body =
        R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})";
    return reply;
}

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
        // Trigger tests look at a generation just begun; run tests release windows.
        live.holdWindows = true;
    }

    // The keychains have read the keyring in the background.
    void awaitKeyring() { QTRY_VERIFY(!anthropic->isReading() && !openAI->isReading()); }

    Controller &make()
    {
        Controller::Services services {
            *coordinator,
            live,
            recording.store,
            bindings,
            recording.preferences,
            panel,
            client,
            *anthropic,
            *openAI,
            recording.clock,
            signposter,
            [this](int days) { prunes << days; },
            [this](const Controller::JournalHandOff &entry) { journal << entry; }};
        services.shortVersion = QStringLiteral("1.4");
        services.buildNumber = QStringLiteral("57");
        controller = std::make_unique<Controller>(std::move(services));
        return *controller;
    }
    // The journal's file names once every started write has landed.
    QStringList journalFiles() const
    {
        TriggerJournal::waitForBackgroundWork();
        return QDir(recording.home.dataRoot() + QStringLiteral("/response-assistant/journal"))
            .entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    QByteArray journalFile(const QString &name) const
    {
        QFile file(recording.home.dataRoot() + QStringLiteral("/response-assistant/journal/")
                   + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // OpenAI, gpt-5.6-sol, with the secondary answer on at `xhigh`, words 2..80.
    void useDoubleClick()
    {
        secrets.setItem(DataFolders::openAIKeychainService, ResponseAssistantKeychain::account,
                        "sk-openai");
        openAI = std::make_unique<OpenAIKeychain>(secrets);
        UserPreferences &settings = preferences();
        settings.setResponseAssistantProvider(ResponseAssistantProvider::openAI);
        settings.setResponseAssistantOpenAIModel(QStringLiteral("gpt-5.6-sol"));
        settings.setResponseAssistantDoubleClickEnabled(true);
        settings.setResponseAssistantDoubleClickEffort(ResponseAssistantDoubleClickEffort::xhigh);
        settings.setResponseAssistantWordMin(2);
        settings.setResponseAssistantWordMax(80);
    }

    // The profile's folder holds two context files and a story; windows answer
    // at once with meeting M's.
    void prepareRun()
    {
        const auto profile =
            ResponseAssistantProfile::profile(preferences().responseAssistantActiveProfileID());
        const QString folder =
            DataFolders::responseAssistantContextDirectory(profile.contextDirectoryID());
        const auto plant = [&folder](const char *name, const QByteArray &text) {
            QFile file(folder + u'/' + QLatin1StringView(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text);
        };
        plant("a.md", "Alpha context: the launch checklist.");
        plant("b.md", "Bravo context: the team roster.");
        plant("story-early-ship.md", "The time we shipped a week early.");
        live.holdWindows = false;
        live.snapshot = {windowBody, meetingM, std::nullopt, false};
        awaitKeyring();
    }
    // The streamed reply in progress sends these bytes and ends.
    void answer(const QByteArray &bytes)
    {
        server.push(bytes);
        server.endBody();
    }
    void saveMeeting(const QUuid &id)
    {
        Meeting meeting;
        meeting.id = id;
        meeting.title = QStringLiteral("Planning");
        meeting.startedAt = recording.clock.now();
        QVERIFY(recording.store.save(meeting));
    }
    QList<QStringList> journalErrors() const
    {
        QList<QStringList> errors;
        for (const auto &entry : journal)
            errors << (entry.errorMessage ? QStringList {*entry.errorMessage} : QStringList {});
        return errors;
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
    QList<Controller::JournalHandOff> journal;
    LogCapture log;
    std::unique_ptr<Controller> controller;
};

class TestResponseAssistantController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A test's engine is gone by now; what it abandoned ends in the posted events.
    void cleanup()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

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
        QCOMPARE(rig.signposter.lines.filter(QStringLiteral("shortcut.fired")),
                 QStringList {QStringLiteral("shortcut.fired begin 1")});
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
        // The run waits for its transcript window.
        QCOMPARE(rig.signposter.lines,
                 (QStringList {QStringLiteral("shortcut.fired begin 1"),
                               QStringLiteral("transcript.ready begin 2")}));
        QCOMPARE(rig.log.messages(QStringLiteral("ResponseAssistant")), rig.signposter.lines);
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
        QCOMPARE(rig.signposter.lines.filter(QStringLiteral("shortcut.fired")),
                 (QStringList {QStringLiteral("shortcut.fired begin 1"),
                               QStringLiteral("shortcut.fired begin 3")}));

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

    void answerReachesPanelHistoryThreadAndJournal_data()
    {
        QTest::addColumn<ResponseAssistantProvider>("provider");

        QTest::newRow("Anthropic") << ResponseAssistantProvider::anthropic;
        QTest::newRow("OpenAI") << ResponseAssistantProvider::openAI;
    }

    void answerReachesPanelHistoryThreadAndJournal()
    {
        QFETCH(ResponseAssistantProvider, provider);
        const bool anthropic = provider == ResponseAssistantProvider::anthropic;

        Rig rig;
        if (!anthropic) {
            rig.secrets.setItem(DataFolders::openAIKeychainService,
                                ResponseAssistantKeychain::account, "sk-openai");
            rig.openAI = std::make_unique<OpenAIKeychain>(rig.secrets);
            rig.preferences().setResponseAssistantProvider(provider);
            rig.preferences().setResponseAssistantOpenAIModel(QStringLiteral("gpt-5.6-sol"));
            rig.preferences().setResponseAssistantEffort(ResponseEffort::thorough);
            rig.preferences().setResponseAssistantFastMode(true);
        }
        rig.prepareRun();
        Controller &controller = rig.make();

        controller.trigger(1);
        QTRY_COMPARE(rig.server.requestCount(), 1);
        const auto request = rig.server.requests().first();
        const QJsonObject body = bodyOf(request);
        QCOMPARE(request.method, QStringLiteral("POST"));
        if (anthropic) {
            QCOMPARE(request.path, QStringLiteral("/v1/messages"));
            QCOMPARE(body.value("max_tokens").toInteger(), 4000);
            const QString system = contentText(body.value("system"));
            QVERIFY(system.contains(u"Alpha context: the launch checklist."));
            QVERIFY(system.contains(u"Bravo context: the team roster."));
            const QStringList messages = messagesOf(request);
            QCOMPARE(messages.size(), 1);
            QVERIFY(messages.last().startsWith(u"user: "));
            QVERIFY(messages.last().endsWith(windowBody));
            QVERIFY(messages.last().contains(u"STORY INDEX"));
            rig.answer(anthropicAnswer({"Hel", "lo"}, "end_turn", 12));
        } else {
            QCOMPARE(request.path, QStringLiteral("/v1/responses"));
            QCOMPARE(body.value("max_output_tokens").toInteger(), 4000);
            QCOMPARE(body.value("reasoning").toObject().value("effort").toString(),
                     QStringLiteral("xhigh"));
            QCOMPARE(body.value("service_tier").toString(), QStringLiteral("priority"));
            QVERIFY(body.value("instructions").toString().contains(u"Bravo context"));
            rig.answer(aiFixture("responses-hello.sse"));
        }

        QTRY_COMPARE(rig.panelState(), State::done(QStringLiteral("Hello")));
        QCOMPARE(rig.window.generationTimeline().entries().size(), 1);
        QCOMPARE(rig.window.generationTimeline().entries().first().responseContent,
                 QStringLiteral("Hello"));
        QCOMPARE(rig.window.generationTimeline().entries().first().contextFileCount,
                 std::optional<qint64>(3));
        const QString usage = anthropic
            ? QStringLiteral("Anthropic usage: input=25 cache_read=2048 cache_create=0 output=12 "
                             "stop=endTurn")
            : QStringLiteral("OpenAI usage: input=0 cache_read=800 cache_create=300 output=50 "
                             "stop=endTurn");
        QVERIFY(rig.log.contains(QStringLiteral("ResponseAssistantController"), usage, QtInfoMsg));
        QCOMPARE(rig.journalErrors(), QList<QStringList> {QStringList()});
        const Controller::JournalHandOff &entry = rig.journal.first();
        QCOMPARE(entry.sourceMeetingId, meetingM);
        QCOMPARE(entry.responseContent, QStringLiteral("Hello"));
        QCOMPARE(entry.systemPromptTail, QString());
        QVERIFY(entry.userMessage.endsWith(windowBody));
        QCOMPARE(entry.contextFiles.size(), 3);
        const auto diagnostics = rig.window.stateBox()->lastDiagnostics();
        QVERIFY(diagnostics);
        QCOMPARE(entry.diagnostics, *diagnostics);
        QCOMPARE(diagnostics->requestedServiceTier,
                 anthropic ? std::nullopt : std::optional(QStringLiteral("priority")));
        QCOMPARE(diagnostics->actualServiceTier,
                 anthropic ? std::nullopt : std::optional(QStringLiteral("priority")));
        QCOMPARE(
            rig.signposter.lines,
            (QStringList {"shortcut.fired begin 1", "transcript.ready begin 2",
                          "transcript.ready end 2", "request.sent begin 3",
                          "first.text.delta begin 3", "message.stop begin 3", "request.sent end 3",
                          "first.text.delta end 3", "message.stop end 3", "shortcut.fired end 1"}));

        // The meeting's next answer sends this one as its prior turns.
        controller.trigger(1);
        QTRY_COMPARE(rig.server.requestCount(), 2);
        const auto second = rig.server.requests().at(1);
        QCOMPARE(bodyOf(second).value("instructions"), body.value("instructions"));
        QCOMPARE(bodyOf(second).value("system"), body.value("system"));
        if (anthropic) {
            const QStringList messages = messagesOf(second);
            QCOMPARE(messages.size(), 3);
            QCOMPARE(messages.at(0),
                     QStringLiteral("user: [Earlier Quenrow ACTION: answer (Answer). Generated "
                                    "suggestion, not spoken transcript.]"));
            QCOMPARE(messages.at(1), QStringLiteral("assistant: Hello"));
        } else {
            QCOMPARE(bodyOf(second).value("input").toArray().size(), 3);
        }
        rig.answer(anthropic ? anthropicAnswer({"Again"}, "end_turn", 3)
                             : aiFixture("responses-hello.sse"));
        QTRY_COMPARE(rig.journal.size(), 2);
    }

    void timesCountFromTheTrigger_data()
    {
        QTest::addColumn<bool>("recording");

        QTest::newRow("during the meeting's recording") << true;
        QTest::newRow("without a recording") << false;
    }

    void timesCountFromTheTrigger()
    {
        QFETCH(bool, recording);

        Rig rig;
        rig.prepareRun();
        rig.live.holdWindows = true;
        ManualClock &clock = rig.recording.clock;
        if (recording) {
            rig.record(meetingM);
            clock.advance(75'900ms);
        }
        Controller &controller = rig.make();

        controller.trigger(1);
        clock.advance(120ms);
        QVERIFY(rig.live.completeWindow());
        QTRY_COMPARE(rig.server.requestCount(), 1);
        clock.advance(380ms);
        rig.server.push(messageStart() + textDelta("\n\n"));
        clock.advance(400ms);
        rig.server.push(textDelta("Hel"));
        QTRY_COMPARE(rig.panelState(), State::streaming(QStringLiteral("\n\nHel")));
        clock.advance(600ms);
        rig.answer(textDelta("lo") + messageEnd("end_turn", 12));
        QTRY_COMPARE(rig.panelState(), State::done(QStringLiteral("\n\nHello")));

        // Nothing but the preparing state shows before the first visible text.
        const auto firstShown =
            std::find_if(rig.panel.states.cbegin(), rig.panel.states.cend(),
                         [](const State &state) { return state.kind != State::Kind::preparing; });
        QVERIFY(firstShown != rig.panel.states.cend());
        QCOMPARE(*firstShown, State::streaming(QStringLiteral("\n\nHel")));
        QCOMPARE(rig.window.stateBox()->lastTTFBMillis(), std::optional<qint64>(900));
        const auto diagnostics = rig.window.stateBox()->lastDiagnostics();
        QVERIFY(diagnostics);
        QCOMPARE(diagnostics->transcriptMs, std::optional<qint64>(120));
        QCOMPARE(diagnostics->timeToFirstTokenMs, std::optional<qint64>(900));
        QCOMPARE(diagnostics->networkPrefillMs, std::optional<qint64>(780));
        QCOMPARE(diagnostics->totalMs, std::optional<qint64>(1500));
        const auto &entries = rig.window.generationTimeline().entries();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().ttfbMillis, std::optional<qint64>(900));
        QCOMPARE(entries.first().recordingElapsedSeconds,
                 recording ? std::optional<qint64>(75) : std::nullopt);
        QCOMPARE(rig.panel.calls.contains(QStringLiteral("bindGeneration")), !recording);
        QCOMPARE(rig.window.generationTimeline().meetingID(), std::optional(meetingM));
    }

    void failuresAreJournalledThenShownWithRetry_data()
    {
        QTest::addColumn<QList<QByteArray>>("attempts"); // "529": the provider is overloaded
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("logged");

        const QString failed = QStringLiteral("LLM stream failed: ");
        const QByteArray invisible = anthropicAnswer({"\n", " "}, "end_turn", 40);
        QTest::newRow("HTTP 529") << QList<QByteArray> {"529"} << failed << true;
        QTest::newRow("retry fails") << QList<QByteArray> {invisible, "529"}
                                     << QStringLiteral("Retry attempt failed: ") << true;
        QTest::newRow("billed, invisible twice")
            << QList<QByteArray> {invisible, invisible}
            << QStringLiteral("Model returned no visible text across 2 attempts despite billed "
                              "output. Try the trigger again.")
            << false;
        QTest::newRow("unbilled, invisible")
            << QList<QByteArray> {anthropicAnswer({}, "end_turn", 0)}
            << QStringLiteral(
                   "Model returned no text (and no thinking output either). Retry the trigger.")
            << false;
        QTest::newRow("refusal with text")
            << QList<QByteArray> {anthropicAnswer({"I can't"}, "refusal", 5)}
            << QStringLiteral("Model declined this one (safety classifier). Try again with a "
                              "different framing.")
            << false;
        QTest::newRow("token cap")
            << QList<QByteArray> {anthropicAnswer({}, "max_tokens", 4000)}
            << QStringLiteral("Model hit the token cap before answering. Try again — max_tokens "
                              "is now 4000 so this should be rare.")
            << false;
        QTest::newRow("tool use") << QList<QByteArray> {anthropicAnswer({}, "tool_use", 9)}
                                  << QStringLiteral(
                                         "Model ended with stop_reason=toolUse and no text.")
                                  << false;
        QTest::newRow("unknown stop reason")
            << QList<QByteArray> {anthropicAnswer({}, "weird", 9)}
            << QStringLiteral("Model ended with stop_reason=other(\"weird\") and no text.")
            << false;
    }

    void failuresAreJournalledThenShownWithRetry()
    {
        QFETCH(QList<QByteArray>, attempts);
        QFETCH(QString, text);
        QFETCH(bool, logged);

        Rig rig;
        rig.prepareRun();
        if (attempts.first() == "529")
            rig.server.setReply(overloaded());
        Controller &controller = rig.make();

        controller.trigger(2);
        const auto selection = controller.currentGeneration()->selection;
        for (qsizetype i = 0; i < attempts.size(); ++i) {
            QTRY_COMPARE(rig.server.requestCount(), i + 1);
            if (i + 1 < attempts.size() && attempts.at(i + 1) == "529")
                rig.server.setReply(overloaded());
            if (attempts.at(i) != "529")
                rig.answer(attempts.at(i));
        }
        QTRY_COMPARE(rig.panelState().kind, State::Kind::error);

        const QString shown = rig.panelState().text;
        if (text.endsWith(u": ")) {
            QVERIFY2(shown.startsWith(text) && shown.size() > text.size(), qPrintable(shown));
            if (attempts.size() == 2)
                QVERIFY(shown.endsWith(QStringLiteral(". First attempt returned no visible text "
                                                      "despite billed output. Try the trigger "
                                                      "again.")));
        } else {
            QCOMPARE(shown, text);
        }
        QCOMPARE(
            rig.log.contains(QStringLiteral("ResponseAssistantController"), shown, QtCriticalMsg),
            logged);
        QCOMPARE(rig.journalErrors(), QList<QStringList> {QStringList {shown}});
        QCOMPARE(rig.server.requestCount(), attempts.size());
        QVERIFY(rig.window.generationTimeline().entries().isEmpty());
        QVERIFY(controller.threadStore().prepare(meetingM, "claude").priorTurns.isEmpty());

        rig.window.retry();
        QTRY_COMPARE(rig.server.requestCount(), attempts.size() + 1);
        QCOMPARE(controller.currentGeneration()->selection, selection);
        QCOMPARE(rig.badge(),
                 QStringLiteral("%1 · Latest").arg(selection.reference.displayLabel()));
    }

    void refusalsBeforeTheRequest_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("text"); // empty: the request goes out
        QTest::addColumn<QString>("log");

        const QString noTranscript =
            QStringLiteral("No transcript available yet. Start a recording first.");
        QTest::newRow("bound to another meeting")
            << "bound to A"
            << "This recording's transcript is still settling. Quenrow will not substitute an "
               "older meeting; retry in a moment."
            << "";
        QTest::newRow("no meeting") << "no meeting" << noTranscript << "";
        QTest::newRow("empty window, no startup") << "empty" << noTranscript << "";
        QTest::newRow("empty window that permits the startup text") << "startup"
                                                                    << ""
                                                                    << "";
        QTest::newRow("context folder is a file") << "file"
                                                  << "Couldn't read your context folder: "
                                                  << "Context load failed: ";
        QTest::newRow("transcript fails") << "transcript fails"
                                          << "Couldn't read the recent transcript: disk unplugged"
                                          << "Transcript slice failed: disk unplugged";
    }

    void refusalsBeforeTheRequest()
    {
        QFETCH(QString, setup);
        QFETCH(QString, text);
        QFETCH(QString, log);

        Rig rig;
        rig.prepareRun();
        LiveTranscriptSnapshot &window = rig.live.snapshot;
        if (setup == u"bound to A") {
            rig.saveMeeting(meetingA);
            rig.bindings.recordingDidStart(meetingA,
                                           rig.preferences().responseAssistantActiveProfileID());
        }
        if (setup == u"no meeting")
            window.sourceMeetingId.reset();
        if (setup == u"empty" || setup == u"startup") {
            window.body = QStringLiteral(" \n");
            window.permitsStartupIntroduction = setup == u"startup";
        }
        if (setup == u"file") {
            const auto profile = ResponseAssistantProfile::profile(
                rig.preferences().responseAssistantActiveProfileID());
            const QString folder =
                DataFolders::responseAssistantContextDirectory(profile.contextDirectoryID());
            QVERIFY(QDir(folder).removeRecursively());
            QFile plain(folder);
            QVERIFY(plain.open(QIODevice::WriteOnly));
        }
        if (setup == u"transcript fails")
            rig.live.windowFailure = QStringLiteral("disk unplugged");
        Controller &controller = rig.make();

        controller.trigger(1);

        if (text.isEmpty()) {
            QTRY_COMPARE(rig.server.requestCount(), 1);
            QVERIFY(messagesOf(rig.server.requests().first())
                        .last()
                        .endsWith(u"presenting a script, its first part."));
            return;
        }
        const QString shown = rig.panelState().text;
        QCOMPARE(rig.panelState().kind, State::Kind::error);
        if (text.endsWith(u": ")) {
            const QString description = shown.mid(text.size());
            QVERIFY2(shown.startsWith(text) && !description.isEmpty(), qPrintable(shown));
            QVERIFY(rig.log.contains(QStringLiteral("ResponseAssistantController"),
                                     log + description, QtCriticalMsg));
        } else {
            QCOMPARE(shown, text);
            if (!log.isEmpty())
                QVERIFY(rig.log.contains(QStringLiteral("ResponseAssistantController"), log,
                                         QtCriticalMsg));
        }
        if (log.isEmpty())
            QVERIFY(rig.log.messages(QStringLiteral("ResponseAssistantController")).isEmpty());
        QVERIFY(rig.journal.isEmpty());
        QCOMPARE(rig.server.requestCount(), 0);
        QVERIFY(rig.signposter.lines.contains(QStringLiteral("shortcut.fired end 1")));
        QVERIFY(rig.signposter.lines.filter(QStringLiteral("request.sent")).isEmpty());
        // Every transcript.ready that began has ended.
        QCOMPARE(rig.signposter.lines.filter(QStringLiteral("transcript.ready begin")).size(),
                 rig.signposter.lines.filter(QStringLiteral("transcript.ready end")).size());

        rig.window.retry();
        QCOMPARE(rig.panelState(), State::error(shown));
    }

    void cancelledRunLeavesNoTrace_data()
    {
        QTest::addColumn<bool>("dismiss");

        QTest::newRow("a second trigger") << false;
        QTest::newRow("the panel's dismiss") << true;
    }

    void cancelledRunLeavesNoTrace()
    {
        QFETCH(bool, dismiss);

        Rig rig;
        rig.prepareRun();
        Controller &controller = rig.make();
        controller.trigger(1);
        QTRY_COMPARE(rig.server.requestCount(), 1);
        rig.server.push(messageStart() + textDelta("Hel"));
        QTRY_COMPARE(rig.panelState(), State::streaming(QStringLiteral("Hel")));

        // The next run waits for its window until the first connection is seen gone.
        rig.live.holdWindows = true;
        if (dismiss) {
            controller.dismiss();
            QVERIFY(!rig.window.isVisible());
        } else {
            controller.trigger(1);
        }
        QTRY_VERIFY(rig.server.clientGone());
        if (dismiss)
            controller.trigger(1);
        QVERIFY(rig.live.completeWindow());
        QTRY_COMPARE(rig.server.requestCount(), 2);
        rig.answer(anthropicAnswer({"Bye"}, "end_turn", 3));
        QTRY_COMPARE(rig.panelState(), State::done(QStringLiteral("Bye")));

        QCOMPARE(rig.journal.size(), 1);
        QCOMPARE(rig.journal.first().responseContent, QStringLiteral("Bye"));
        QCOMPARE(rig.window.generationTimeline().entries().size(), 1);
        QVERIFY(!rig.panel.states.contains(State::done(QStringLiteral("Hel"))));
        const QStringList turns = [&] {
            QStringList contents;
            for (const auto &turn : controller.threadStore().prepare(meetingM, "m").priorTurns)
                contents << turn.content;
            return contents;
        }();
        QCOMPARE(turns.size(), 2);
        QCOMPARE(turns.last(), QStringLiteral("Bye"));
        // The first run's intervals stay open.
        QVERIFY(rig.signposter.lines.contains(QStringLiteral("message.stop begin 3")));
        QVERIFY(!rig.signposter.lines.contains(QStringLiteral("message.stop end 3")));
        QVERIFY(!rig.signposter.lines.contains(QStringLiteral("shortcut.fired end 1")));
    }

    // MARK: Panel commands

    void steeringToggleOutsideARecording_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("status");

        QTest::newRow("assistant on")
            << true << QStringLiteral("Start a recording to add steering to its thread.");
        QTest::newRow("assistant off")
            << false << QStringLiteral("Enable the Response Assistant in Settings first.");
    }

    void steeringToggleOutsideARecording()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, status);

        Rig rig;
        rig.prepareRun();
        Controller &controller = rig.make();
        if (enabled) {
            controller.trigger(1);
            QTRY_COMPARE(rig.server.requestCount(), 1);
            rig.server.push(messageStart() + textDelta("Hel"));
            QTRY_COMPARE(rig.panelState(), State::streaming(QStringLiteral("Hel")));
        }
        rig.preferences().setResponseAssistantEnabled(enabled);

        controller.toggleSteering();

        QVERIFY(rig.window.isVisible());
        QVERIFY(rig.window.steering().isOpen());
        QCOMPARE(rig.window.panel()->frame().height(), ResponseAssistantWindow::SteeringHeight);
        QCOMPARE(rig.window.steering().status(), status);
        QVERIFY(rig.window.steering().isError());

        // The panel's own steering button reaches the same command.
        static_cast<FakeResponseAssistantPanel *>(rig.window.panel())->actions.toggleSteering();
        QVERIFY(!rig.window.steering().isOpen());
        QCOMPARE(rig.window.panel()->frame().height(), ResponseAssistantWindow::ClosedHeight);
        if (!enabled)
            return;
        // The answer went on streaming all along.
        rig.answer(textDelta("lo") + messageEnd("end_turn", 3));
        QTRY_COMPARE(rig.panelState(), State::done(QStringLiteral("Hello")));
        QCOMPARE(rig.journal.size(), 1);
    }

    void steeringToggleForANewRecordingStopsTheOldMeeting()
    {
        Rig rig;
        rig.prepareRun();
        Controller &controller = rig.make();
        controller.trigger(1);
        QTRY_COMPARE(rig.server.requestCount(), 1);
        rig.answer(anthropicAnswer({"Hello"}, "end_turn", 3));
        QTRY_COMPARE(rig.panelState(), State::done(QStringLiteral("Hello")));
        controller.trigger(1);
        QTRY_COMPARE(rig.server.requestCount(), 2);
        rig.server.push(messageStart() + textDelta("Hel"));
        QTRY_COMPARE(rig.panelState(), State::streaming(QStringLiteral("Hel")));
        QCOMPARE(rig.window.generationTimeline().entries().size(), 1);

        rig.record(meetingB);
        controller.toggleSteering();

        QTRY_VERIFY(rig.server.clientGone());
        QVERIFY(rig.window.generationTimeline().entries().isEmpty());
        QCOMPARE(rig.window.generationTimeline().meetingID(), meetingB);
        QVERIFY(rig.window.isVisible());
        QVERIFY(rig.window.steering().isOpen());
        QCOMPARE(rig.window.steering().meetingID(), meetingB);
        QCOMPARE(rig.window.steering().status(), std::nullopt);
        QVERIFY(!rig.panel.calls.contains(QStringLiteral("hide")));
    }

    void submittedSteeringReachesTheNextRequest()
    {
        Rig rig;
        rig.prepareRun();
        rig.live.snapshot.sourceMeetingId = meetingA;
        rig.record(meetingA);
        Controller &controller = rig.make();
        controller.recordingDidStart(meetingA);
        controller.trigger(1);
        QTRY_COMPARE(rig.server.requestCount(), 1);
        rig.answer(anthropicAnswer({"Hello"}, "end_turn", 3));
        QTRY_COMPARE(rig.panelState(), State::done(QStringLiteral("Hello")));

        controller.toggleSteering();
        ResponseAssistantSteering &steering = rig.window.steering();
        QVERIFY(steering.isOpen());
        steering.editDraft(QStringLiteral("  Ask about the budget "));
        static_cast<FakeResponseAssistantPanel *>(rig.window.panel())->actions.submitSteering();

        QCOMPARE(steering.status(),
                 QStringLiteral("Added to this meeting. Used on your next generation."));
        QVERIFY(!steering.isError());
        QCOMPARE(steering.draft(), QString());

        controller.trigger(1);
        QTRY_COMPARE(rig.server.requestCount(), 2);
        const QStringList messages = messagesOf(rig.server.requests().at(1));
        QCOMPARE(messages.size(), 4);
        QCOMPARE(messages.at(1), QStringLiteral("assistant: Hello"));
        QCOMPARE(messages.at(2),
                 QStringLiteral("user: Operator steering (typed by the user, not spoken "
                                "transcript):\nAsk about the budget"));

        // A composer left on another meeting refuses and keeps the draft.
        rig.record(meetingB);
        steering.editDraft(QStringLiteral("More"));
        controller.submitSteering();
        QCOMPARE(steering.status(),
                 QStringLiteral("The recording changed. Reopen steering for the new meeting."));
        QCOMPARE(steering.draft(), QStringLiteral("More"));
    }

    void pagingMovesOnlyAShownPanelWithinBounds()
    {
        Rig rig;
        rig.prepareRun();
        Controller &controller = rig.make();
        for (const char *answer : {"One", "Two"}) {
            controller.trigger(1);
            QTRY_COMPARE(rig.server.requestCount(), answer[0] == 'O' ? 1 : 2);
            rig.answer(anthropicAnswer({answer}, "end_turn", 3));
            QTRY_COMPARE(rig.panelState(), State::done(QString::fromLatin1(answer)));
        }
        const auto shown = [&rig] {
            const auto snapshot = rig.window.stateBox()->historicalSnapshot();
            return snapshot ? snapshot->responseContent : QString();
        };
        const auto selected = [&rig] { return rig.window.generationTimeline().selectedIndex(); };
        const auto newest = selected();

        controller.showNextGeneration();
        QCOMPARE(selected(), newest);
        for (int i = 0; i < 3; ++i)
            controller.showPreviousGeneration();
        QCOMPARE(selected(), std::optional<qsizetype>(0));
        QCOMPARE(shown(), QStringLiteral("One"));
        controller.showNextGeneration();
        QCOMPARE(selected(), newest);
        controller.showPreviousGeneration();

        controller.dismiss();
        controller.showNextGeneration();
        controller.scrollResponseDown();
        controller.endResponseScroll(ResponseAssistantScrollDirection::down);
        QVERIFY(!rig.window.isVisible());
        QCOMPARE(selected(), std::optional<qsizetype>(0));
        QCOMPARE(rig.server.requestCount(), 2);
    }

    void answeredGenerationLeavesOneJournalFile()
    {
        Rig rig;
        rig.recording.clock.advanceTo(QDateTime(
            QDate(2026, 3, 4), QTime(23, 30), QTimeZone(QByteArrayLiteral("America/Los_Angeles"))));
        rig.prepareRun();
        Controller &controller = rig.make();
        TriggerJournalEntry::PreWarmRecord warm;
        warm.firedAt = rig.recording.clock.now().addSecs(-5);
        warm.success = true;
        controller.storePreWarm(warm);

        // A cancelled generation journals nothing and leaves the warm-up.
        controller.trigger(1);
        QTRY_COMPARE(rig.server.requestCount(), 1);
        controller.dismiss();
        QTRY_VERIFY(rig.server.clientGone());
        QVERIFY(rig.journalFiles().isEmpty());
        QCOMPARE(controller.lastPreWarm(), std::optional(warm));

        controller.trigger(1);
        QTRY_COMPARE(rig.server.requestCount(), 2);
        const QString answer = QStringLiteral("  Ship a/b on Friday.\n");
        rig.answer(anthropicAnswer({answer}, "end_turn", 12));
        QTRY_COMPARE(rig.panelState(), State::done(answer));
        QVERIFY(!controller.lastPreWarm());

        const QStringList files = rig.journalFiles();
        QCOMPARE(files.size(), 1);
        QCOMPARE(files.first().size(), 70);
        QVERIFY(files.first().startsWith(QStringLiteral("2026-03-05T07-30-00_")
                                         + Uuid::toString(meetingM) + u'_'));
        const QByteArray bytes = rig.journalFile(files.first());
        QVERIFY(bytes.contains("\"  Ship a/b on Friday.\\n\""));
        QVERIFY(!bytes.contains("null"));
        const QJsonObject json = QJsonDocument::fromJson(bytes).object();
        QVERIFY(json.keys().size() <= 27);
        QCOMPARE(json.value("schemaVersion").toInteger(), 12);
        QCOMPARE(json.value("generationMode").toString(), QStringLiteral("threaded"));
        QCOMPARE(json.value("refinementOfPrior"), QJsonValue(false));
        QCOMPARE(json.value("validationRetryOccurred"), QJsonValue(false));
        QVERIFY(!json.contains("validationViolations"));
        QCOMPARE(json.value("systemPromptTail").toString(), QString());
        QCOMPARE(json.value("response").toObject(),
                 (QJsonObject {{"tier1", ""}, {"tier2", answer}, {"tier3", ""}}));
        QCOMPARE(json.value("responseContent").toString(), answer);
        QCOMPARE(json.value("rawResponseApproximation").toString(), answer);
        QCOMPARE(json.value("firedAt").toString(), QStringLiteral("2026-03-05T07:30:00Z"));
        QCOMPARE(json.value("meetingId").toString(), Uuid::toString(meetingM));
        QCOMPARE(json.value("appVersion").toString(), QStringLiteral("1.4 (57)"));
        QCOMPARE(json.value("stopReason").toString(), QStringLiteral("endTurn"));
        QCOMPARE(json.value("contextFiles").toArray().size(), 3);
        QCOMPARE(json.value("preWarm").toObject(), warm.toJson());
        const QByteArray prompt = json.value("systemPromptCached").toString().toUtf8();
        QVERIFY(prompt.contains("Alpha context"));
        QCOMPARE(json.value("systemPromptHash").toString().toLatin1(),
                 QCryptographicHash::hash(prompt, QCryptographicHash::Sha256).toHex().left(12));
        QVERIFY(TriggerJournalEntry::fromJson(json).ok());
    }

    void noJournalFile_data()
    {
        QTest::addColumn<QString>("setup");

        QTest::newRow("a refusal") << "refusal";
        QTest::newRow("a file where the folder belongs") << "blocked folder";
        QTest::newRow("the meeting deleted before the answer") << "deleted meeting";
    }

    void noJournalFile()
    {
        QFETCH(QString, setup);

        Rig rig;
        rig.prepareRun();
        // Deleted meetings stay deleted for the process: this one is new.
        const QUuid meeting = Uuid::create();
        rig.live.snapshot.sourceMeetingId = meeting;
        const QString folder =
            rig.recording.home.dataRoot() + QStringLiteral("/response-assistant/journal");
        if (setup == u"blocked folder") {
            QDir(folder).removeRecursively();
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        Controller &controller = rig.make();
        controller.trigger(1);
        QTRY_COMPARE(rig.server.requestCount(), 1);
        if (setup == u"deleted meeting") {
            MeetingStore store([](const QUuid &id) { TriggerJournal::deleteEntries(id); });
            Meeting planning;
            planning.id = meeting;
            planning.title = QStringLiteral("Planning");
            planning.startedAt = rig.recording.clock.now();
            QVERIFY(store.save(planning));
            QVERIFY(store.deleteMeeting(planning));
        }
        const bool refusal = setup == u"refusal";
        rig.answer(anthropicAnswer({"Fine/then"}, refusal ? "refusal" : "end_turn", 3));
        QTRY_VERIFY(rig.panelState().kind == State::Kind::done
                    || rig.panelState().kind == State::Kind::error);

        QCOMPARE(rig.journal.size(), 1);
        if (refusal) {
            const QStringList files = rig.journalFiles();
            QCOMPARE(files.size(), 1);
            const QJsonObject json =
                QJsonDocument::fromJson(rig.journalFile(files.first())).object();
            QCOMPARE(json.value("stopReason").toString(), QStringLiteral("refusal"));
            QVERIFY(json.contains("errorMessage"));
            QVERIFY(!json.contains("responseContent"));
            return;
        }
        QCOMPARE(rig.panelState(), State::done(QStringLiteral("Fine/then")));
        QVERIFY(rig.journalFiles().isEmpty());
        // The usage line is the only one; the journal says nothing.
        for (const QString &line : rig.log.messages(QStringLiteral("ResponseAssistantController")))
            QVERIFY2(line.contains(u"usage:"), qPrintable(line));
    }

    void secondaryAnswerShowsThreeBullets_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<std::optional<QString>>("shown");

        QTest::newRow("five bullets") << "- one\n- two\n\n- three\n- four\n- five"
                                      << std::optional(QStringLiteral("- one\n- two\n\n- three"));
        QTest::newRow("nothing to add") << "- one\n[NO_ADDITION]" << std::optional<QString>();
    }

    void secondaryAnswerShowsThreeBullets()
    {
        QFETCH(QString, reply);
        QFETCH(std::optional<QString>, shown);

        Rig rig;
        rig.useDoubleClick();
        rig.prepareRun();
        Controller &controller = rig.make();
        controller.trigger(1);
        QTRY_COMPARE(rig.server.requestCount(), 1);
        rig.answer(openAIAnswer(QStringLiteral("Ship on Friday.")));
        QTRY_COMPARE(rig.server.requestCount(), 2);

        const QJsonObject primary = bodyOf(rig.server.requests().at(0));
        const QJsonObject secondary = bodyOf(rig.server.requests().at(1));
        QCOMPARE(secondary.value("max_output_tokens").toInteger(), 4000);
        QCOMPARE(secondary.value("reasoning").toObject().value("effort").toString(),
                 QStringLiteral("xhigh"));
        QCOMPARE(secondary.value("instructions"), primary.value("instructions"));
        const QJsonArray input = secondary.value("input").toArray();
        QCOMPARE(input.size(), 3);
        QCOMPARE(input.at(0), primary.value("input").toArray().last());
        const QString task = QString::fromUtf8(QJsonDocument(input.at(2).toObject()).toJson());
        QVERIFY(task.contains(u"--- DOUBLE CLICK: SECONDARY ANSWER TASK ---"));
        QVERIFY(task.contains(u"aiming for the configured 3 to 60 words per bullet."));
        QVERIFY(QJsonDocument(input.at(1).toObject()).toJson().contains("Ship on Friday."));

        rig.answer(openAIAnswer(reply));
        if (shown) {
            QTRY_COMPARE(rig.window.stateBox()->doubleClickContent(), shown);
        } else {
            // The next trigger's request is the barrier: nothing came before it.
            controller.trigger(1);
            QTRY_VERIFY(rig.server.requestCount() >= 3);
            QCOMPARE(rig.window.generationTimeline().entries().first().doubleClickContent,
                     std::nullopt);
        }
    }

    void secondaryAnswerNotSent_data()
    {
        QTest::addColumn<QString>("setup");

        QTest::newRow("coach") << "coach";
        QTest::newRow("Anthropic") << "anthropic";
        QTest::newRow("another OpenAI model") << "other model";
        QTest::newRow("max tokens") << "max tokens";
    }

    void secondaryAnswerNotSent()
    {
        QFETCH(QString, setup);

        Rig rig;
        rig.useDoubleClick();
        if (setup == u"anthropic")
            rig.preferences().setResponseAssistantProvider(ResponseAssistantProvider::anthropic);
        if (setup == u"other model")
            rig.preferences().setResponseAssistantOpenAIModel(QStringLiteral("gpt-5.4"));
        rig.prepareRun();
        Controller &controller = rig.make();
        controller.trigger(setup == u"coach" ? 2 : 1);
        QTRY_COMPARE(rig.server.requestCount(), 1);
        if (setup == u"anthropic")
            rig.answer(anthropicAnswer({"Ship."}, "end_turn", 3));
        else
            rig.answer(openAIAnswer(QStringLiteral("Ship."),
                                    setup == u"max tokens" ? "incomplete" : "completed"));
        QTRY_VERIFY(!rig.journal.isEmpty());

        controller.trigger(1);
        QTRY_COMPARE(rig.server.requestCount(), 2);
        QVERIFY(
            !QJsonDocument(bodyOf(rig.server.requests().at(1))).toJson().contains("DOUBLE CLICK"));
    }

    void secondaryAnswerStopsOnChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("stops");

        QTest::newRow("a new trigger") << "trigger" << true;
        QTest::newRow("the OpenAI model") << "openai model" << true;
        QTest::newRow("the provider") << "provider" << true;
        QTest::newRow("the switch") << "double click" << true;
        QTest::newRow("the assistant") << "enabled" << true;
        QTest::newRow("an equal model") << "same model" << false;
        QTest::newRow("the Anthropic model") << "anthropic model" << false;
    }

    void secondaryAnswerStopsOnChanges()
    {
        QFETCH(QString, change);
        QFETCH(bool, stops);

        Rig rig;
        rig.useDoubleClick();
        rig.prepareRun();
        Controller &controller = rig.make();
        controller.trigger(1);
        QTRY_COMPARE(rig.server.requestCount(), 1);
        rig.answer(openAIAnswer(QStringLiteral("Ship on Friday.")));
        QTRY_COMPARE(rig.server.requestCount(), 2);
        QTRY_VERIFY(controller.doubleClickRunner().isRunning());
        // Bytes under way, so the server sees the connection close.
        rig.server.push(QByteArray(": keep-alive\n\n"));
        QTRY_VERIFY(rig.server.allSent());

        UserPreferences &settings = rig.preferences();
        if (change == u"trigger")
            controller.trigger(1);
        if (change == u"openai model")
            settings.setResponseAssistantOpenAIModel(QStringLiteral("gpt-6-astra"));
        if (change == u"provider")
            settings.setResponseAssistantProvider(ResponseAssistantProvider::anthropic);
        if (change == u"double click")
            settings.setResponseAssistantDoubleClickEnabled(false);
        if (change == u"enabled")
            settings.setResponseAssistantEnabled(false);
        if (change == u"same model")
            settings.setResponseAssistantOpenAIModel(QStringLiteral("gpt-5.6-sol"));
        if (change == u"anthropic model")
            settings.setResponseAssistantModel(QStringLiteral("claude-other"));

        QCOMPARE(controller.doubleClickRunner().isRunning(), !stops);
        if (stops) {
            // The new trigger's own request resets the server's record of a client that
            // left; the setting rows show the close itself, through the same cancel.
            if (change == u"trigger")
                return;
            QTRY_VERIFY(rig.server.clientGone());
            QVERIFY(!rig.window.stateBox()->doubleClickContent());
            return;
        }
        rig.answer(openAIAnswer(QStringLiteral("- more")));
        QTRY_COMPARE(rig.window.stateBox()->doubleClickContent(),
                     std::optional(QStringLiteral("- more")));
    }

    // MARK: Pre-warm

    void preWarmPrimesTheTriggersPrefix()
    {
        Rig rig;
        rig.preferences().setResponseAssistantPreWarm(true);
        rig.prepareRun();
        Controller &controller = rig.make();
        const QDateTime start = rig.recording.clock.now();

        controller.preWarmIfEnabled();
        QTRY_COMPARE(rig.server.requestCount(), 1);
        const auto ping = rig.server.requests().first();
        QCOMPARE(ping.method, QStringLiteral("POST"));
        QCOMPARE(ping.path, QStringLiteral("/v1/messages"));
        QCOMPARE(messagesOf(ping), QStringList {QStringLiteral("user: ping")});
        QCOMPARE(bodyOf(ping).value("max_tokens").toInteger(), 1);
        const auto profile =
            ResponseAssistantProfile::profile(rig.preferences().responseAssistantActiveProfileID());
        QCOMPARE(
            contentText(bodyOf(ping).value("system")),
            Controller::cacheablePrefix(
                profile, QString(), profile.loadContextWithInventory(rig.recording.clock).text));

        // A later warm-up that fails at once finishes first; the earlier one,
        // still streaming, finishes last and wins.
        rig.recording.clock.advance(2s);
        rig.server.setReply(unauthorized());
        controller.preWarmIfEnabled();
        QTRY_VERIFY(controller.lastPreWarm());
        QCOMPARE(controller.lastPreWarm()->firedAt, start.addSecs(2));
        QVERIFY(!controller.lastPreWarm()->success);
        rig.server.setReply({});
        rig.recording.clock.advance(1500ms);
        rig.answer(pingAnswer(4096, 0));
        QTRY_COMPARE(controller.lastPreWarm()->firedAt, start);
        TriggerJournalEntry::PreWarmRecord warm;
        warm.firedAt = start;
        warm.durationMs = 3500;
        warm.success = true;
        warm.cacheReadTokens = 4096;
        warm.cacheCreateTokens = 0;
        QCOMPARE(controller.lastPreWarm(), std::optional(warm));
        QVERIFY(rig.log.messages(QStringLiteral("ResponseAssistantController")).isEmpty());
        QVERIFY(rig.log.messages(QStringLiteral("ResponseAssistant")).isEmpty());
        QVERIFY(!rig.window.isVisible());
        QVERIFY(rig.journalFiles().isEmpty());

        // The trigger sends the very same system prompt; its journal file takes the record.
        controller.trigger(1);
        QTRY_COMPARE(rig.server.requestCount(), 3);
        const auto real = rig.server.requests().at(2);
        QCOMPARE(bodyOf(real).value("system"), bodyOf(ping).value("system"));
        rig.answer(anthropicAnswer({"Hello"}, "end_turn", 12));
        QTRY_COMPARE(rig.panelState(), State::done(QStringLiteral("Hello")));
        QVERIFY(!controller.lastPreWarm());
        QCOMPARE(rig.journalFiles().size(), 1);
        const QJsonObject first =
            QJsonDocument::fromJson(rig.journalFile(rig.journalFiles().first())).object();
        QCOMPARE(first.value("preWarm").toObject(), warm.toJson());

        // The next file has none.
        rig.recording.clock.advance(1min);
        controller.trigger(1);
        QTRY_COMPARE(rig.server.requestCount(), 4);
        rig.answer(anthropicAnswer({"Again"}, "end_turn", 12));
        QTRY_COMPARE(rig.panelState(), State::done(QStringLiteral("Again")));
        const QStringList files = rig.journalFiles();
        QCOMPARE(files.size(), 2);
        const QJsonObject second = QJsonDocument::fromJson(rig.journalFile(files.last())).object();
        QVERIFY(second.contains("firedAt"));
        QVERIFY(!second.contains("preWarm"));
    }

    void preWarmRecords_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<bool>("fastMode");
        QTest::addColumn<QByteArray>("reply"); // "401" for a rejected key
        QTest::addColumn<bool>("success");
        QTest::addColumn<bool>("hasError");
        QTest::addColumn<std::optional<qint64>>("cacheRead");
        QTest::addColumn<std::optional<qint64>>("cacheCreate");
        QTest::addColumn<std::optional<QString>>("requestedTier");
        QTest::addColumn<std::optional<QString>>("actualTier");

        const std::optional<qint64> none;
        const std::optional<QString> noTier;
        QTest::newRow("rejected key") << "anthropic" << false << QByteArray("401") << false << true
                                      << none << none << noTier << noTier;
        QTest::newRow("second usage without cache read")
            << "anthropic" << false << pingAnswer(std::nullopt, 512) << true << false << none
            << std::optional<qint64>(512) << noTier << noTier;
        QTest::newRow("OpenAI fast")
            << "openAI" << true << aiFixture("responses-hello.sse") << true << false
            << std::optional<qint64>(800) << std::optional<qint64>(300)
            << std::optional(QStringLiteral("priority"))
            << std::optional(QStringLiteral("priority"));
        QTest::newRow("OpenAI standard")
            << "openAI" << false << aiFixture("responses-hello.sse") << true << false
            << std::optional<qint64>(800) << std::optional<qint64>(300)
            << std::optional(QStringLiteral("default"))
            << std::optional(QStringLiteral("priority"));
    }

    void preWarmRecords()
    {
        QFETCH(QString, provider);
        QFETCH(bool, fastMode);
        QFETCH(QByteArray, reply);

        Rig rig;
        rig.preferences().setResponseAssistantPreWarm(true);
        rig.preferences().setResponseAssistantFastMode(fastMode);
        if (provider == u"openAI") {
            rig.secrets.setItem(DataFolders::openAIKeychainService,
                                ResponseAssistantKeychain::account, "sk-openai");
            rig.openAI = std::make_unique<OpenAIKeychain>(rig.secrets);
            rig.preferences().setResponseAssistantProvider(ResponseAssistantProvider::openAI);
            rig.preferences().setResponseAssistantOpenAIModel(QStringLiteral("gpt-5.6-sol"));
        }
        if (reply == "401")
            rig.server.setReply(unauthorized());
        rig.awaitKeyring();
        Controller &controller = rig.make();

        controller.preWarmIfEnabled();
        QTRY_COMPARE(rig.server.requestCount(), 1);
        const QJsonObject body = bodyOf(rig.server.requests().first());
        if (provider == u"openAI") {
            // The client's floor on output tokens.
            QCOMPARE(body.value("max_output_tokens").toInteger(), 16);
            QCOMPARE(body.value("input").toArray().size(), 1);
        }
        if (reply != "401")
            rig.answer(reply);
        QTRY_VERIFY(controller.lastPreWarm());

        const auto &record = *controller.lastPreWarm();
        QTEST(record.success, "success");
        QTEST(record.errorMessage.has_value(), "hasError");
        if (record.errorMessage)
            QVERIFY(!record.errorMessage->isEmpty());
        QTEST(record.cacheReadTokens, "cacheRead");
        QTEST(record.cacheCreateTokens, "cacheCreate");
        QTEST(record.requestedServiceTier, "requestedTier");
        QTEST(record.actualServiceTier, "actualTier");
        QVERIFY(rig.log.messages(QStringLiteral("ResponseAssistantController")).isEmpty());
    }

    void preWarmUsesTheRecordingsProfile()
    {
        Rig rig;
        rig.preferences().setResponseAssistantPreWarm(true);
        rig.awaitKeyring();
        const auto &profiles = ResponseAssistantProfile::builtIn();
        QVERIFY(profiles.size() >= 2);
        const auto prefixOf = [&rig](const ResponseAssistantProfile &profile) {
            return Controller::cacheablePrefix(
                profile, QString(), profile.loadContextWithInventory(rig.recording.clock).text);
        };
        QVERIFY(prefixOf(profiles.at(0)) != prefixOf(profiles.at(1)));
        rig.preferences().setResponseAssistantActiveProfileID(profiles.at(0).id);
        Controller &controller = rig.make();
        rig.record(meetingA);
        rig.bindings.recordingDidStart(meetingA, profiles.at(0).id);
        rig.preferences().setResponseAssistantActiveProfileID(profiles.at(1).id);

        const auto systemOf = [&rig](qsizetype index) {
            return contentText(bodyOf(rig.server.requests().at(index)).value("system"));
        };
        controller.preWarmIfEnabled();
        QTRY_COMPARE(rig.server.requestCount(), 1);
        rig.answer(pingAnswer(0, 100));
        QCOMPARE(systemOf(0), prefixOf(profiles.at(0)));
        QTRY_VERIFY(controller.lastPreWarm());

        // Outside a recording the selection counts, whatever is still bound.
        rig.coordinator->setState(
            RecordingState::transcribing(meetingA, rig.recording.clock.now()));
        controller.preWarmIfEnabled();
        QTRY_COMPARE(rig.server.requestCount(), 2);
        rig.answer(pingAnswer(0, 100));
        QCOMPARE(systemOf(1), prefixOf(profiles.at(1)));
        QTRY_VERIFY(controller.lastPreWarm());
    }

    void preWarmSendsNothing_data()
    {
        QTest::addColumn<QString>("setup");

        QTest::newRow("assistant off") << "off";
        QTest::newRow("pre-warm off") << "pre-warm off";
        QTest::newRow("empty key") << "empty key";
        QTest::newRow("keyring unanswered") << "held keyring";
        QTest::newRow("legacy prompt") << "legacy";
        QTest::newRow("file for the context folder") << "context file";
    }

    void preWarmSendsNothing()
    {
        QFETCH(QString, setup);

        Rig rig(setup == u"held keyring" ? Rig::Keys::heldKeyring : Rig::Keys::anthropic);
        rig.preferences().setResponseAssistantPreWarm(setup != u"pre-warm off");
        rig.preferences().setResponseAssistantEnabled(setup != u"off");
        if (setup == u"empty key") {
            rig.secrets.setItem(DataFolders::anthropicKeychainService,
                                ResponseAssistantKeychain::account, QByteArray());
            rig.anthropic = std::make_unique<AnthropicKeychain>(rig.secrets);
        }
        if (setup != u"held keyring")
            rig.awaitKeyring();
        if (setup == u"legacy")
            rig.preferences().setResponseAssistantSystemPromptOverride(
                QStringLiteral("You are my own interview coach."));
        const auto profile =
            ResponseAssistantProfile::profile(rig.preferences().responseAssistantActiveProfileID());
        const QString folder =
            DataFolders::responseAssistantContextRoot() + u'/' + profile.contextDirectoryID();
        if (setup == u"context file") {
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        Controller &controller = rig.make();

        controller.preWarmIfEnabled();
        QVERIFY(!controller.lastPreWarm());

        // The cause goes away: the next warm-up is the only request the server sees.
        rig.recording.clock.advance(1s);
        rig.preferences().setResponseAssistantEnabled(true);
        rig.preferences().setResponseAssistantPreWarm(true);
        if (setup == u"empty key")
            rig.anthropic->setKey(QStringLiteral("sk-ant-new"));
        if (setup == u"held keyring") {
            rig.secrets.holdReads(false);
            rig.secrets.releaseHeldReads();
        }
        if (setup == u"legacy")
            rig.preferences().setResponseAssistantSystemPromptOverride(QString());
        if (setup == u"context file")
            QVERIFY(QFile::remove(folder));
        rig.awaitKeyring();
        controller.preWarmIfEnabled();
        QTRY_COMPARE(rig.server.requestCount(), 1);
        rig.answer(pingAnswer(0, 100));
        QTRY_VERIFY(controller.lastPreWarm());
        QCOMPARE(controller.lastPreWarm()->firedAt, rig.recording.clock.now());
        QCOMPARE(rig.server.requestCount(), 1);
        QVERIFY(rig.log.messages(QStringLiteral("ResponseAssistantController")).isEmpty());
    }

    void preWarmOutlivesDismissAndStop()
    {
        Rig rig;
        rig.preferences().setResponseAssistantPreWarm(true);
        rig.awaitKeyring();
        Controller &controller = rig.make();
        rig.record(meetingA);
        controller.recordingDidStart(meetingA);

        controller.preWarmIfEnabled();
        QTRY_COMPARE(rig.server.requestCount(), 1);
        rig.window.show({}, {});
        controller.dismiss();
        rig.preferences().setResponseAssistantEnabled(false);
        controller.recordingDidDisable(meetingA);
        rig.coordinator->setState(
            RecordingState::transcribing(meetingA, rig.recording.clock.now()));
        QVERIFY(!rig.server.clientGone());

        rig.answer(pingAnswer(0, 100));
        QTRY_VERIFY(controller.lastPreWarm());
        QVERIFY(controller.lastPreWarm()->success);
        QCOMPARE(controller.lastPreWarm()->cacheCreateTokens, std::optional<qint64>(100));
    }
};

QTEST_GUILESS_MAIN(TestResponseAssistantController)
#include "tst_ResponseAssistantController.moc"
