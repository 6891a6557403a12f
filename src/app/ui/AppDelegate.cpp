#include "app/ui/AppDelegate.h"

#include "alerts/AlertEvent.h"
#include "alerts/AlertSoundPlayer.h"
#include "alerts/AudioEngine.h"
#include "alerts/OverlayPresenter.h"
#include "alerts/ui/OverlayWindowFactory.h"
#include "api/ConsumerStore.h"
#include "api/LocalAPIServer.h"
#include "api/WebhookDispatcher.h"
#include "app/AudioCaptureAdapter.h"
#include "app/CalendarFlow.h"
#include "app/FocusMonitor.h"
#include "app/GlobalShortcutHandlers.h"
#include "app/LaunchMetrics.h"
#include "app/LocalAPIServerAdapter.h"
#include "app/ProfileBindingWiring.h"
#include "app/QuitSequence.h"
#include "app/RecordingChecksWiring.h"
#include "app/RecordingWiring.h"
#include "app/ResponseAssistantPreWarmPolicy.h"
#include "app/Shortcuts.h"
#include "app/SpeakerTrackerAdapter.h"
#include "app/StaleCacheCleanup.h"
#include "app/TranscriberAdapter.h"
#include "app/UpdaterController.h"
#include "app/UrlCommands.h"
#include "app/WebhookDispatcherAdapter.h"
#include "app/ui/AboutPanel.h"
#include "app/ui/CaptureErrorAlert.h"
#include "app/ui/MonologueNudgePanel.h"
#include "app/ui/QuitConfirmation.h"
#include "app/ui/UpdateNotifier.h"
#include "assistant/AnthropicKeychain.h"
#include "assistant/OpenAIKeychain.h"
#include "assistant/ResponseAssistantClient.h"
#include "assistant/ResponseAssistantController.h"
#include "assistant/ResponseAssistantProfileBindingStore.h"
#include "assistant/ResponseAssistantWindow.h"
#include "assistant/StateBox.h"
#include "assistant/TriggerJournal.h"
#include "assistant/ui/ResponseAssistantPanelWindow.h"
#include "assistant/ui/ScrollInterruptionObserver.h"
#include "base/Console.h"
#include "base/Logging.h"
#include "base/Signposter.h"
#include "calendar/BrowserUtilities.h"
#include "calendar/EventScheduler.h"
#include "calendar/EventStore.h"
#include "calendar/JoinDetector.h"
#include "calendar/MeetingAppTerminationDetector.h"
#include "calendar/RulesEngine.h"
#include "calendar/SkipRuleSettings.h"
#include "capture/AudioCaptureService.h"
#include "meetings/MeetingStore.h"
#include "onboarding/OnboardingStep.h"
#include "onboarding/ui/OnboardingWindowController.h"
#include "platform/accessibility/MotionPreference.h"
#include "platform/calendar/CalendarDatabase.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FileReveal.h"
#include "platform/notifications/NotificationHub.h"
#include "platform/power/LoginActivityMonitor.h"
#include "platform/power/SleepMonitor.h"
#include "platform/screens/ui/QtScreenList.h"
#include "platform/secrets/SecretStore.h"
#include "platform/shortcuts/ShortcutRegistry.h"
#include "platform/shortcuts/ui/ShortcutBackendSelector.h"
#include "platform/sound/ui/QtSoundBackend.h"
#include "platform/speech/SpeechEngine.h"
#include "platform/speech/SpeechRecognitionEngine.h"
#include "platform/timezone/SystemTimeZone.h"
#include "platform/tray/ui/StatusItemSelector.h"
#include "platform/update/SoftwareUpdater.h"
#include "platform/windows/ui/X11FocusHandoff.h"
#include "preferences/CloudSync.h"
#include "preferences/UserPreferences.h"
#include "recording/AbandonedRecordings.h"
#include "recording/RecordingCoordinator.h"
#include "settings/ui/SettingsWindowController.h"
#include "speakers/ui/MonologueNudgeView.h"
#include "transcription/LiveTranscriptSource.h"
#include "transcription/ParakeetInstaller.h"
#include "transcription/SortformerInstaller.h"
#include "transcription/TranscriberService.h"
#include "transcription/ui/ModelInstallWindow.h"
#include "transcripts/ui/TranscriptViewerWindowController.h"
#include "tray/TrayController.h"

#include <QCoreApplication>
#include <QPointer>

QUENROW_LOGGING_CATEGORY(lcAppDelegate, "AppDelegate")

namespace quenrow {

AppDelegate::AppDelegate(QObject *parent)
    : AppDelegate(Clock::system(), parent)
{ }

AppDelegate::AppDelegate(Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{
    // In this order: the calendar connection, the scheduler, the updater; the alert
    // sound loads once the tray item stands (applicationDidFinishLaunching).
    m_eventStore = std::make_unique<EventStore>(m_clock);
    m_eventStore->setEventFilter([](const CalendarEvent &event) {
        return RulesEngine::shouldFire(
            event, SkipRuleSettings::fromPreferences(UserPreferences::shared()));
    });
    m_eventStore->setEnabledCalendarIDs(
        [] { return UserPreferences::shared().enabledCalendarIDs(); });

    m_scheduler = std::make_unique<EventScheduler>(UserPreferences::shared(), m_clock);
    m_scheduler->setFocusCheck([] { return FocusMonitor::shared().isInFocusMode(); });
    m_sleepMonitor = SleepMonitor::createSystemMonitor();
    m_scheduler->setSleepMonitor(m_sleepMonitor.get());
    m_systemTimeZone = SystemTimeZone::createSystemMonitor();
    m_scheduler->setSystemTimeZone(m_systemTimeZone.get());
    // Subscribed feeds poll on uptime, which stands still in sleep: re-read them on wake.
    connect(m_sleepMonitor.get(), &SleepMonitor::didWake, this,
            [this] { m_eventStore->database().refresh(); });

    m_updater = std::make_unique<UpdaterController>(UserDefaults::standard(), m_clock,
                                                    NotificationHub::shared());

    // Only the running instance gets here; a file a killed run left names a port
    // that anyone may hold by now.
    LocalAPIServer::removeEndpointFile();
    m_urlCommands = std::make_unique<UrlCommands>();
    m_urlCommands->startApi = [this]() -> std::optional<qint64> {
        apiServer().start();
        return apiServer().port();
    };
    m_urlCommands->recordNow = [this] {
        // Runs on by itself; the outcome is the coordinator's state.
        recordingCoordinator().startRecordingNow(std::nullopt, true);
    };
    // Without a coordinator nothing records: no need to build the recording graph.
    m_urlCommands->stop = [this] {
        if (m_recordingCoordinator)
            m_recordingCoordinator->stopRecording();
    };
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching()
{
    // The recording graph starts with the meeting store; the status item lists
    // its meetings.
    meetingStore();
    wireStatusMenu();
    Console::write(LaunchMetrics::coldLaunchLine(LaunchMetrics::elapsedMilliseconds()));
    // Their background keyring read has answered before a shortcut can arrive; a
    // store made at the first trigger would still be reading and report no key.
    makeKeyStores();
    // The sound module brings Qt Multimedia: not before the tray item. Nothing can
    // sound earlier: alerts are wired below.
    m_soundBackend = std::make_unique<QtSoundBackend>();
    m_audio = std::make_unique<AudioEngine>(*m_soundBackend, UserPreferences::shared());
    m_updateNotifier = std::make_unique<UpdateNotifier>(*m_updater->controller(), *m_statusItem);
    StaleCacheCleanup::runOnce();

    wireAlerts();
    m_joinDetector = std::make_unique<JoinDetector>();
    m_joinDetector->onMeetingAppLaunched = [self = QPointer<AppDelegate>(this)] {
        if (self)
            self->presenter().dismiss();
    };
    m_joinDetector->start();

    wireGlobalShortcuts();
    wireStylePreview();
    decideOnboardingOrCalendarFlow();
}

void AppDelegate::wireStatusMenu()
{
    // The coordinator stays unbuilt until a row needs it; the menu shows the idle
    // rows until then and follows it from the moment it exists.
    QPointer<AppDelegate> self = this;
    // The item the desktop can show; with no tray at all, its notice opens the settings.
    m_statusItem = StatusItemSelector::forSession([self] {
        if (self)
            self->showSettings();
    });
    m_tray = std::make_unique<TrayController>(TrayController::Services {
        *m_statusItem, *m_scheduler, meetingStore(), UserPreferences::shared(), m_clock,
        FileReveal::session(),
        [this]() -> RecordingCoordinator & { return recordingCoordinator(); }});
    m_tray->onTriggerTestAlert = [self] {
        if (self)
            self->presenter().present(AlertEvent::test());
    };
    m_tray->onOpenTranscripts = [self](const std::optional<QUuid> &meetingId) {
        if (self)
            self->transcriptViewer().show(meetingId);
    };
    // "Settings…" and the no-calendar row; both come after launch, when the sound
    // engine the window needs exists.
    m_tray->onOpenSettings = [self] {
        if (self)
            self->showSettings();
    };
    m_tray->onCheckForUpdates = [self] {
        if (self)
            self->m_updater->checkForUpdates();
    };
    m_tray->onTriggerResponseAssistant = [self] {
        // The slot the first assistant shortcut uses.
        if (self && self->m_shortcutHandlers && self->m_shortcutHandlers->triggerResponseAssistant)
            self->m_shortcutHandlers->triggerResponseAssistant(1);
        else
            qCInfo(lcAppDelegate) << "Trigger assistant: no response assistant to act on yet";
    };
    m_tray->onAbout = [] { AboutPanel::show(); };
    m_tray->onQuit = [self] {
        if (self)
            self->requestQuit();
    };
    // A quenrow:// command may have built the coordinator before launching finished.
    if (m_recordingCoordinator)
        m_tray->attach(*m_recordingCoordinator);
}

MeetingStore &AppDelegate::meetingStore()
{
    if (!m_meetingStore) {
        m_meetingStore = std::make_unique<MeetingStore>(
            [](const QUuid &meetingId) { TriggerJournal::deleteEntries(meetingId); });
        connectProfileBindingToMeetings(*m_meetingStore,
                                        ResponseAssistantProfileBindingStore::shared());
        // Before the first read: a recording a killed run left open is listed closed.
        QList<RecoveredRecording> recovered = AbandonedRecordings::closeAll();
        m_meetingStore->rescan();
        m_meetingStore->startWatching();
        // Their transcripts follow once launch is done, as a stop's would.
        if (!recovered.isEmpty())
            QMetaObject::invokeMethod(
                this,
                [this, recovered = std::move(recovered)] {
                    recordingCoordinator().transcribeRecovered(recovered);
                },
                Qt::QueuedConnection);
    }
    return *m_meetingStore;
}

void AppDelegate::wireStylePreview()
{
    // Queued twice: never inside the setter that posted it, and after the
    // settings' own reaction to the click. With the delegate as the context, a
    // call still queued when it is gone is dropped.
    connect(
        &NotificationHub::shared(), &NotificationHub::quenrowRequestStylePreview, this,
        [this] {
            QMetaObject::invokeMethod(
                this, [this] { presenter().present(AlertEvent::test()); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

OverlayPresenter &AppDelegate::presenter()
{
    if (m_presenter)
        return *m_presenter;
    UserPreferences &preferences = UserPreferences::shared();
    m_screens = std::make_unique<QtScreenList>();
    m_motion = std::make_unique<MotionPreference>();
    const auto reduceMotion = [motion = m_motion.get()] { return motion->reduceMotion(); };
    OverlayWindowFactory::Options options;
    options.showAttendees = [&preferences] { return preferences.showAttendees(); };
    options.reduceMotion = reduceMotion;
    options.openSiblingLink = OverlayPresenter::joinLinkOpener(preferences);
    options.requireQuiz = [&preferences] { return preferences.requireQuizToDismiss(); };
    m_alertWindows = std::make_unique<OverlayWindowFactory>(options);
    m_alertSound = std::make_unique<AudioEngineSoundPlayer>(*m_audio);
    m_presenter = std::make_unique<OverlayPresenter>(OverlayPresenter::Services {
        *m_screens, *m_alertWindows, *m_alertSound, OverlayPresenter::settingsFrom(preferences),
        OverlayPresenter::joinLinkOpener(preferences), reduceMotion, m_clock});
    return *m_presenter;
}

void AppDelegate::wireAlerts()
{
    // Every callback holds the delegate weakly; the presenter comes into being at
    // the first alert.
    QPointer<AppDelegate> self = this;
    m_scheduler->onFire = [self](const CalendarEvent &event, const QList<CalendarEvent> &siblings,
                                 const std::optional<QString> &conflictTitle) {
        if (!self)
            return;
        self->presenter().present(AlertEvent::from(event, siblings, conflictTitle));
        // Only an arm (which built the coordinator) or auto-record can start from an
        // alert; otherwise the recording graph need not be built for it.
        if (self
            && (self->m_recordingCoordinator || UserPreferences::shared().autoRecordMeetings()))
            self->recordingCoordinator().handleEventFired(event);
    };
    m_scheduler->onFireReminder = [self](const Reminder &reminder) {
        if (self)
            self->presenter().present(AlertEvent::from(reminder));
    };
    m_scheduler->onFireWrapUp = [self](const CalendarEvent &event, qint64 minutesLeft) {
        if (self)
            self->presenter().present(AlertEvent::wrapUp(event, int(minutesLeft)));
    };
}

void AppDelegate::decideOnboardingOrCalendarFlow()
{
    const UserPreferences &preferences = UserPreferences::shared();
    const std::optional<OnboardingStep> step = OnboardingSteps::launchStep(
        preferences.didCompleteOnboarding(), preferences.didAskRecordingPermissions());
    if (!step) {
        startCalendarFlow();
        return;
    }
    // No calendar prompt, settings sync or schedule until the user is through;
    // closing the window instead leaves them for the next launch.
    onboarding().show(*step, [self = QPointer<AppDelegate>(this)] {
        if (self)
            self->startCalendarFlow();
    });
}

OnboardingWindowController &AppDelegate::onboarding()
{
    if (!m_onboarding)
        m_onboarding = std::make_unique<OnboardingWindowController>(eventStore(), *m_audio);
    return *m_onboarding;
}

void AppDelegate::startCalendarFlow()
{
    if (m_calendarFlowStarted)
        return;
    m_calendarFlowStarted = true;
    // The delegate and its services live until the process ends.
    CalendarFlow::run(CalendarFlow::standard(CloudSync::shared(), *m_eventStore, *m_scheduler,
                                             FocusMonitor::shared(), UserPreferences::shared()));
}

void AppDelegate::presentModelInstallSheet()
{
    if (!m_modelInstallWindow) {
        m_modelInstallWindow = std::make_unique<ModelInstallWindow>(
            ParakeetInstaller::shared(), SortformerInstaller::shared(),
            [] { return UserPreferences::shared().monologueNudgeEnabled(); },
            [] { return SpeechEngine::shared().hubHostName(); });
    }
    // The start or arm that needed the models runs once they are installed.
    m_modelInstallWindow->onDismiss = [self = QPointer<AppDelegate>(this)](bool installed) {
        if (!self || !self->m_recordingCoordinator)
            return;
        if (installed)
            self->m_recordingCoordinator->resumeAfterModelInstall();
        else
            self->m_recordingCoordinator->forgetModelInstallRequest();
    };
    m_modelInstallWindow->onClosed = [self = QPointer<AppDelegate>(this)] {
        if (self && self->m_recordingCoordinator)
            self->m_recordingCoordinator->forgetModelInstallRequest();
    };
    m_modelInstallWindow->present();
}

RecordingCoordinator &AppDelegate::recordingCoordinator()
{
    if (m_recordingCoordinator)
        return *m_recordingCoordinator;
    UserPreferences &preferences = UserPreferences::shared();
    m_capture = std::make_unique<AudioCaptureService>();
    m_transcriber = std::make_unique<TranscriberService>(SpeechRecognitionEngine::shared(), [] {
        return ParakeetInstaller::hasCompleteInstallOnDisk();
    });
    apiServer(); // brings the consumer store the webhooks sign for
    m_webhookDispatcher = std::make_unique<WebhookDispatcher>(*m_consumerStore, m_clock);
    m_captureAdapter = std::make_unique<AudioCaptureAdapter>(*m_capture);
    m_transcriberAdapter = std::make_unique<TranscriberAdapter>(*m_transcriber);
    m_webhookAdapter = std::make_unique<WebhookDispatcherAdapter>(*m_webhookDispatcher);
    m_apiServerAdapter = std::make_unique<LocalAPIServerAdapter>(*m_apiServer);
    m_meetingAppTermination = std::make_unique<MeetingAppTerminationDetector>();
    m_speakerTrackers = std::make_unique<SpeakerTrackerAdapterFactory>();
    // The talk-time panel shares the alert's screens and motion setting; made on the
    // first recording.
    auto makeNudgePanel = [this] {
        presenter();
        const auto reduceMotion = [motion = m_motion.get()] { return motion->reduceMotion(); };
        return MonologueNudgePanel::factory(m_clock, *m_screens, reduceMotion)();
    };
    m_recordingCoordinator = std::make_unique<RecordingCoordinator>(RecordingCoordinator::Services {
        *m_captureAdapter, *m_transcriberAdapter, meetingStore(), *m_webhookAdapter,
        *m_apiServerAdapter, *m_meetingAppTermination, *m_speakerTrackers, makeNudgePanel,
        installedRecordingChecks(), preferences, m_clock});
    RecordingCoordinator &coordinator = *m_recordingCoordinator;
    if (m_tray)
        m_tray->attach(coordinator);

    QPointer<AppDelegate> self = this;
    coordinator.onModelInstallNeeded = [self] {
        if (self)
            self->presentModelInstallSheet();
    };
    coordinator.showCaptureErrorAlert = &CaptureErrorAlert::show;
    // Made with the coordinator rather than at launch: before it, no state but
    // idle exists. The engine is built where the policy first calls it.
    m_preWarmPolicy =
        std::make_unique<ResponseAssistantPreWarmPolicy>(ResponseAssistantPreWarmPolicy::Services {
            coordinator, ResponseAssistantProfileBindingStore::shared(), preferences,
            NotificationHub::shared(), m_clock,
            [engine = std::shared_ptr(ResponseAssistantPreWarmPolicy::controllerEngine(
                 [this]() -> ResponseAssistantController & {
                     return responseAssistantController();
                 }))]() -> ResponseAssistantPreWarmPolicy::Engine & { return *engine; }});
    // A sink monitor would record the alert's own sound into the meeting: it stops
    // once the recording runs; the alert stays on screen.
    onEachNewRecording(coordinator, [self](const QUuid &) {
        if (self && self->m_alertSound)
            self->m_alertSound->stop();
    });

    m_liveTranscript = makeLiveTranscript(coordinator, *m_transcriber, meetingStore(), m_clock);
    return coordinator;
}

void AppDelegate::makeKeyStores()
{
    if (m_anthropicKeychain)
        return;
    m_anthropicKeychain = std::make_unique<AnthropicKeychain>();
    m_openAIKeychain = std::make_unique<OpenAIKeychain>();
}

ResponseAssistantController &AppDelegate::responseAssistantController()
{
    if (m_responseAssistant)
        return *m_responseAssistant;
    RecordingCoordinator &coordinator = recordingCoordinator();
    UserPreferences &preferences = UserPreferences::shared();
    // Normally made at launch; a recording a quenrow:// command started may come first.
    makeKeyStores();
    presenter(); // the screens the alert uses
    m_responseAssistantClient = std::make_unique<ResponseAssistantClient>(UserDefaults::standard());
    m_responseAssistantFocus = std::make_unique<X11FocusHandoff>();
    m_responseAssistantSignposter =
        std::make_unique<Signposter>(&ResponseAssistantController::signpostCategory);
    // The panel follows the desktop's motion setting, for its fade and its scrolling.
    ResponseAssistantPanelWindow::Environment panelEnvironment;
    panelEnvironment.reduceMotion = [motion = m_motion.get()] { return motion->reduceMotion(); };
    m_responseAssistantWindow =
        std::make_unique<ResponseAssistantWindow>(ResponseAssistantWindow::Services {
            preferences, *m_screens, m_clock, *m_responseAssistantFocus,
            ResponseAssistantPanelWindow::factory(panelEnvironment)});
    m_responseAssistant =
        std::make_unique<ResponseAssistantController>(ResponseAssistantController::Services {
            coordinator, *m_liveTranscript, meetingStore(),
            ResponseAssistantProfileBindingStore::shared(), preferences, *m_responseAssistantWindow,
            *m_responseAssistantClient, *m_anthropicKeychain, *m_openAIKeychain, m_clock,
            *m_responseAssistantSignposter,
            [this](int days) { TriggerJournal::pruneOlderThan(days, m_clock); }});
    qCInfo(lcAppDelegate) << "Response assistant created";
    return *m_responseAssistant;
}

LocalAPIServer &AppDelegate::apiServer()
{
    if (!m_apiServer) {
        m_consumerStore = std::make_unique<ConsumerStore>(SecretStore::system(), m_clock);
        m_consumerStore->load();
        m_apiServer = std::make_unique<LocalAPIServer>(meetingStore(), *m_consumerStore, m_clock);
    }
    return *m_apiServer;
}

SettingsWindowController &AppDelegate::settings()
{
    if (!m_settings) {
        apiServer(); // brings the consumer store
        makeKeyStores();
        m_settings = std::make_unique<SettingsWindowController>(
            eventStore(), *m_audio, *m_consumerStore, *m_apiServer, &shortcutRegistry());
        m_settings->anthropicKeychain = m_anthropicKeychain.get();
        m_settings->openAIKeychain = m_openAIKeychain.get();
        m_settings->requestFocusAuthorization = [] {
            return FocusMonitor::shared().requestAuthorizationIfNeeded();
        };
    }
    return *m_settings;
}

void AppDelegate::showSettings(std::optional<SettingsCategory> category)
{
    settings().show(category);
}

TranscriptViewerWindowController &AppDelegate::transcriptViewer()
{
    if (!m_transcriptViewer)
        m_transcriptViewer = std::make_unique<TranscriptViewerWindowController>(
            meetingStore(), m_clock, FileReveal::session());
    return *m_transcriptViewer;
}

void AppDelegate::openUrls(const QStringList &urls)
{
    m_urlCommands->open(urls);
}

void AppDelegate::requestQuit()
{
    if (m_recordingCoordinator) {
        if (const auto question = QuitSequence::question(m_recordingCoordinator->state())) {
            if (!m_quitConfirmation)
                m_quitConfirmation = std::make_unique<QuitConfirmation>();
            QPointer<AppDelegate> self = this;
            m_quitConfirmation->ask(*question, [self] {
                if (self)
                    self->terminate();
            });
            return;
        }
    }
    terminate();
}

void AppDelegate::terminate()
{
    if (!m_quitSequence)
        m_quitSequence = std::make_unique<QuitSequence>(m_clock, [] { QCoreApplication::quit(); });
    m_quitSequence->run(m_recordingCoordinator.get());
}

void AppDelegate::applicationWillTerminate()
{
    if (m_apiServer)
        m_apiServer->stop();
    LocalAPIServer::removeEndpointFile();
}

ShortcutRegistry &AppDelegate::shortcutRegistry()
{
    if (!m_shortcutRegistry) {
        m_shortcutRegistry = std::make_unique<ShortcutRegistry>(UserDefaults::standard());
        Shortcuts::declare(*m_shortcutRegistry);
    }
    return *m_shortcutRegistry;
}

void AppDelegate::wireGlobalShortcuts()
{
    // The alert presenter, the settings window and the response assistant plug
    // their actions into the handlers as they are built.
    m_shortcutHandlers = std::make_unique<GlobalShortcutHandlers>();
    QPointer<AppDelegate> self = this;
    m_shortcutHandlers->presentTestAlert = [self] {
        if (self)
            self->presenter().present(AlertEvent::test());
    };
    m_shortcutHandlers->dismissAlert = [self] {
        if (self)
            self->presenter().dismiss();
    };
    m_shortcutHandlers->showSettings = [self] {
        if (self)
            self->showSettings();
    };
    // The assistant's shortcuts reach the engine through its getter: the first
    // press creates it.
    m_shortcutHandlers->triggerResponseAssistant = [self](int actionSlot) {
        if (self)
            self->responseAssistantController().trigger(actionSlot);
    };
    m_shortcutHandlers->dismissResponseAssistant = [self] {
        if (self)
            self->responseAssistantController().dismiss();
    };
    m_shortcutHandlers->toggleSteering = [self] {
        if (self)
            self->responseAssistantController().toggleSteering();
    };
    // Paging has nothing to show before the engine exists.
    m_shortcutHandlers->showPreviousGeneration = [self] {
        if (self && self->m_responseAssistant)
            self->m_responseAssistant->showPreviousGeneration();
    };
    m_shortcutHandlers->showNextGeneration = [self] {
        if (self && self->m_responseAssistant)
            self->m_responseAssistant->showNextGeneration();
    };
    // Scrolling works on the panel on screen: no engine, nothing to scroll.
    m_shortcutHandlers->scrollResponseUp = [self] {
        if (self && self->m_responseAssistant)
            self->m_responseAssistant->scrollResponseUp();
    };
    m_shortcutHandlers->scrollResponseDown = [self] {
        if (self && self->m_responseAssistant)
            self->m_responseAssistant->scrollResponseDown();
    };
    m_shortcutHandlers->endResponseScroll = [self](ResponseAssistantScrollDirection direction) {
        if (self && self->m_responseAssistant)
            self->m_responseAssistant->endResponseScroll(direction);
    };
    m_shortcutHandlers->registerOn(shortcutRegistry());
    ShortcutBackendSelector::install(shortcutRegistry());
    // Menus and sleep stop the answer's keyboard scrolling on the panel on screen.
    m_scrollInterruptions = std::make_unique<ScrollInterruptionObserver>(
        [self]() -> ResponseAssistantScrollController * {
            if (!self || !self->m_responseAssistantWindow)
                return nullptr;
            const std::shared_ptr<StateBox> box = self->m_responseAssistantWindow->stateBox();
            return box ? &box->scrollController() : nullptr;
        });
    if (m_sleepMonitor)
        m_scrollInterruptions->followSleep(*m_sleepMonitor);
    // The tray's menu is drawn by the desktop's tray host, which only reports
    // its opening and closing: no menu of ours shows for it.
    if (m_statusItem)
        m_scrollInterruptions->followMenu(m_statusItem.get(), &StatusItem::menuAboutToShow,
                                          &StatusItem::menuAboutToHide);
    // A switch to another user stops it too; without logind it never comes.
    m_loginActivity = std::make_unique<LoginActivityMonitor>(QDBusConnection::systemBus());
    connect(m_loginActivity.get(), &LoginActivityMonitor::sessionResignedActive,
            m_scrollInterruptions.get(), &ScrollInterruptionObserver::sessionInterrupted);
}

} // namespace quenrow
