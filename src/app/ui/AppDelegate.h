#pragma once

#include "settings/SettingsCategory.h"

#include <QObject>

#include <memory>
#include <optional>

namespace quenrow {

class AlertSoundPlayer;
class Clock;
class AnthropicKeychain;
class OpenAIKeychain;
class AudioCaptureAdapter;
class AudioCaptureService;
class AudioEngine;
class ConsumerStore;
class LocalAPIServer;
class MotionPreference;
class OnboardingWindowController;
class OverlayPresenter;
class OverlayWindowFactory;
class RecordingCoordinator;
class FocusHandoff;
class ResponseAssistantClient;
class ResponseAssistantController;
class ResponseAssistantPreWarmPolicy;
class ResponseAssistantWindow;
class Signposter;
class ScreenList;
class SettingsWindowController;
class SpeakerTrackerFactory;
class EventScheduler;
class EventStore;
class SleepMonitor;
class ScrollInterruptionObserver;
class LoginActivityMonitor;
class SystemTimeZone;
class GlobalShortcutHandlers;
class JoinDetector;
class LiveTranscriptSource;
class LocalAPIServerAdapter;
class MeetingAppTerminationDetector;
class MeetingStore;
class ModelInstallWindow;
class QuitConfirmation;
class QuitSequence;
class SoundBackend;
class StatusItem;
class ShortcutRegistry;
class TrayController;
class TranscriberAdapter;
class TranscriberService;
class TranscriptViewerWindowController;
class UpdateNotifier;
class UpdaterController;
class UrlCommands;
class WebhookDispatcher;
class WebhookDispatcherAdapter;

// Creates and wires Quenrow's long-lived services; lives as long as the process.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    // Every timer and "now" of the services runs on clock; tests hand in a virtual one.
    explicit AppDelegate(QObject *parent = nullptr);
    explicit AppDelegate(Clock &clock, QObject *parent = nullptr);
    ~AppDelegate() override;

    // Runs once, from the event loop's first pass.
    void applicationDidFinishLaunching();

    EventStore &eventStore() const { return *m_eventStore; }
    EventScheduler &scheduler() const { return *m_scheduler; }
    JoinDetector &joinDetector() const { return *m_joinDetector; }
    // Created on first use: rescanned once, then watching its folder.
    MeetingStore &meetingStore();
    // Created on first use: the first alert, test alert, shortcut or app launch.
    OverlayPresenter &presenter();
    StatusItem *statusItem() const { return m_statusItem.get(); }
    TrayController *tray() const { return m_tray.get(); }
    UpdaterController *updater() const { return m_updater.get(); }
    // The global shortcuts' combinations, for the settings and the answer panel.
    ShortcutRegistry &shortcutRegistry();
    GlobalShortcutHandlers *shortcutHandlers() const { return m_shortcutHandlers.get(); }
    // Brings the model install window to the front, building it on first use or after
    // the user left it through one of its buttons.
    void presentModelInstallSheet();
    // Created on first use: the api-start command.
    LocalAPIServer &apiServer();
    // Created on first use: a start, stop or calendar alert. Brings the capture,
    // transcription and live-transcript services with it.
    RecordingCoordinator &recordingCoordinator();
    // Created on first use: an assistant shortcut, the tray's assistant row, or a
    // recording state that calls it with the assistant on. Brings the recording
    // side with it; kept for the process.
    ResponseAssistantController &responseAssistantController();
    // None until the first use above.
    ResponseAssistantController *responseAssistantControllerIfMade() const
    {
        return m_responseAssistant.get();
    }
    ResponseAssistantWindow *responseAssistantWindow() const
    {
        return m_responseAssistantWindow.get();
    }

    // Created on first use, after launch: the tray's "Settings…", the calendar
    // warning or the settings shortcut. Building it does not start the API server.
    SettingsWindowController &settings();
    // Brings the settings window to the front, on `category` when given.
    void showSettings(std::optional<SettingsCategory> category = std::nullopt);
    // Created on first use: the tray's "Open transcripts…" and recording rows.
    TranscriptViewerWindowController &transcriptViewer();

    // Created on first use, when a launch shows onboarding; kept for the run.
    OnboardingWindowController &onboarding();
    // Whether this run started the calendar flow (at launch or when onboarding finished).
    bool calendarFlowStarted() const { return m_calendarFlowStarted; }

    // quenrow:// URLs from the command line, a second launch or the desktop.
    void openUrls(const QStringList &urls);
    // "Quit Quenrow": asks first while a recording or a transcript would be cut
    // short, then quits as terminate() does.
    void requestQuit();
    // SIGTERM, SIGINT and a confirmed Quit: a running recording is closed on disk
    // (at most a few seconds), then the application quits.
    void terminate();
    // Every way out (the menu's Quit, SIGTERM, SIGINT) ends here: the API server
    // stops and endpoint.json goes.
    void applicationWillTerminate();

private:
    void wireGlobalShortcuts();
    void decideOnboardingOrCalendarFlow();
    void wireAlerts();
    // The status item and its menu, with the callbacks of its rows.
    void wireStatusMenu();
    void wireStylePreview();
    // The two API key stores, once for the process.
    void makeKeyStores();
    // Starts the settings sync, calendar access, reminders and Focus requests in
    // the background; once per launch.
    void startCalendarFlow();

    Clock &m_clock;
    std::unique_ptr<EventStore> m_eventStore;
    std::unique_ptr<SleepMonitor> m_sleepMonitor;
    std::unique_ptr<SystemTimeZone> m_systemTimeZone;
    std::unique_ptr<EventScheduler> m_scheduler;
    std::unique_ptr<SoundBackend> m_soundBackend;
    std::unique_ptr<AudioEngine> m_audio;
    std::unique_ptr<JoinDetector> m_joinDetector;
    std::unique_ptr<ScreenList> m_screens;
    std::unique_ptr<MotionPreference> m_motion;
    std::unique_ptr<OverlayWindowFactory> m_alertWindows;
    std::unique_ptr<AlertSoundPlayer> m_alertSound;
    std::unique_ptr<OverlayPresenter> m_presenter;
    std::unique_ptr<UpdaterController> m_updater;
    std::unique_ptr<MeetingStore> m_meetingStore;
    // Outlives the controller and the notifier, which hold it.
    std::unique_ptr<StatusItem> m_statusItem;
    std::unique_ptr<TrayController> m_tray;
    std::unique_ptr<UpdateNotifier> m_updateNotifier;
    std::unique_ptr<ShortcutRegistry> m_shortcutRegistry;
    std::unique_ptr<GlobalShortcutHandlers> m_shortcutHandlers;
    std::unique_ptr<ModelInstallWindow> m_modelInstallWindow;
    std::unique_ptr<ConsumerStore> m_consumerStore;
    // The API key stores, one per provider for the process; made after the launch
    // line so their first keyring read has answered before they are wanted.
    std::unique_ptr<AnthropicKeychain> m_anthropicKeychain;
    std::unique_ptr<OpenAIKeychain> m_openAIKeychain;
    std::unique_ptr<LocalAPIServer> m_apiServer;
    std::unique_ptr<UrlCommands> m_urlCommands;
    std::unique_ptr<SettingsWindowController> m_settings;
    std::unique_ptr<QuitSequence> m_quitSequence;
    std::unique_ptr<QuitConfirmation> m_quitConfirmation;
    std::unique_ptr<TranscriptViewerWindowController> m_transcriptViewer;

    // The recording graph, in the order it is built (and destroyed in reverse).
    std::unique_ptr<AudioCaptureService> m_capture;
    std::unique_ptr<TranscriberService> m_transcriber;
    std::unique_ptr<WebhookDispatcher> m_webhookDispatcher;
    std::unique_ptr<AudioCaptureAdapter> m_captureAdapter;
    std::unique_ptr<TranscriberAdapter> m_transcriberAdapter;
    std::unique_ptr<WebhookDispatcherAdapter> m_webhookAdapter;
    std::unique_ptr<LocalAPIServerAdapter> m_apiServerAdapter;
    std::unique_ptr<MeetingAppTerminationDetector> m_meetingAppTermination;
    std::unique_ptr<SpeakerTrackerFactory> m_speakerTrackers;
    std::unique_ptr<RecordingCoordinator> m_recordingCoordinator;
    std::unique_ptr<LiveTranscriptSource> m_liveTranscript;

    // The response assistant; the engine holds everything above it, so it goes
    // first, and the policy before the engine it calls.
    std::unique_ptr<ResponseAssistantClient> m_responseAssistantClient;
    std::unique_ptr<FocusHandoff> m_responseAssistantFocus;
    std::unique_ptr<Signposter> m_responseAssistantSignposter;
    std::unique_ptr<ResponseAssistantWindow> m_responseAssistantWindow;
    std::unique_ptr<ResponseAssistantController> m_responseAssistant;
    std::unique_ptr<ResponseAssistantPreWarmPolicy> m_preWarmPolicy;
    // Asks for the panel's scroll controller: goes before the window.
    std::unique_ptr<ScrollInterruptionObserver> m_scrollInterruptions;
    std::unique_ptr<LoginActivityMonitor> m_loginActivity;

    // Holds the event store and the sound engine: goes first.
    std::unique_ptr<OnboardingWindowController> m_onboarding;
    bool m_calendarFlowStarted = false;
};

} // namespace quenrow
