/*
 * Keeps the tray icon's title, tooltip and menu in step with the app and carries out the rows the
 * user clicks. Signals from the scheduler, the preferences, the meeting store and the recording
 * coordinator update the stored values and lead to showTitle() or rebuild(). rebuild() collects a
 * fresh snapshot in currentMenu() and has StatusMenuBuilder turn it into a menu. Clicks come back
 * as row ids through handle(). The coordinator arrives later through attach(); until then the menu
 * is built from the default recording state.
 */
#include "tray/TrayController.h"

#include "base/Clock.h"
#include "base/Console.h"
#include "base/FileSystemError.h"
#include "calendar/BrowserUtilities.h"
#include "calendar/EventScheduler.h"
#include "calendar/JoinDetector.h"
#include "meetings/MeetingStore.h"
#include "platform/files/FileReveal.h"
#include "platform/paths/DataFolders.h"
#include "platform/tray/StatusItem.h"
#include "platform/tray/StatusMenuTitle.h"
#include "preferences/UserPreferences.h"
#include "recording/RecordingCoordinator.h"

namespace quenrow {

namespace {

using Builder = StatusMenuBuilder;

// Runs the reveal on its own and writes its failure to the console.
QCoro::Task<> revealFolder(FileReveal &reveal, QString folder, QString failurePrefix)
{
    // The coroutine can outlast its caller, so it takes both strings by value. `reveal` is a
    // reference and must stay alive until the reveal has finished.
    const auto revealed = co_await reveal.openFolder(folder);
    if (!revealed)
        Console::write(failurePrefix + description(revealed.error()));
}

} // namespace

TrayController::TrayController(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    StatusItem &item = m_services.item;
    item.setIcon(QString(StatusItem::menuBarIcon));
    connect(&item, &StatusItem::triggered, this, &TrayController::handle);

    // Each observation takes the value current now, then every change.
    EventScheduler &scheduler = m_services.scheduler;
    // The title is built from the scheduler's display string and this preference, so a change to
    // either sets it again.
    connect(&scheduler, &EventScheduler::displayStringChanged, this,
            [this] { showTitle(m_services.preferences.showMenuBarText()); });
    // Announced before it is stored: the signal's value is the new one.
    connect(&m_services.preferences, &UserPreferences::showMenuBarTextChanged, this,
            &TrayController::showTitle);
    connect(&scheduler, &EventScheduler::todaysEventsChanged, this, &TrayController::rebuild);
    connect(&scheduler, &EventScheduler::syncHealthChanged, this, [this](const SyncHealth &health) {
        m_health = health;
        rebuild();
    });
    connect(&m_services.meetingStore, &MeetingStore::meetingsChanged, this, [this] {
        setRecentMeetings();
        rebuild();
    });
    // Reads the starting values after the connections are in place; the first rebuild() comes last
    // because it uses the health and the recent meetings.
    m_health = scheduler.syncHealth();
    setRecentMeetings();
    showTitle(m_services.preferences.showMenuBarText());
    rebuild();
}

TrayController::~TrayController() = default;

// Takes effect once: a second call, even with another coordinator, is ignored, so the signals are
// not connected twice.
void TrayController::attach(RecordingCoordinator &coordinator)
{
    if (m_coordinator)
        return;
    m_coordinator = &coordinator;
    connect(&coordinator, &RecordingCoordinator::stateChanged, this,
            [this](const RecordingState &state) {
                // The coordinator republishes unchanged states.
                if (state == m_recording)
                    return;
                m_recording = state;
                updateElapsedTimer(state);
                rebuild();
            });
    connect(&coordinator, &RecordingCoordinator::captureStartFailureMessageChanged, this,
            [this](const std::optional<QString> &message) {
                if (message == m_captureStartFailure)
                    return;
                m_captureStartFailure = message;
                rebuild();
            });
    // Copies what the coordinator already holds, since the signals report only later changes. A
    // recording already under way therefore gets its timer and rows at once.
    m_recording = coordinator.state();
    m_captureStartFailure = coordinator.captureStartFailureMessage();
    updateElapsedTimer(m_recording);
    rebuild();
}

// Gathers the inputs anew on each call, so time and levels are current. Assigning m_recentMeetings
// shares its data, which lets the menu cache see without comparing items that the list is
// unchanged. The method is const, yet building the menu updates m_menuCache.
StatusMenu TrayController::currentMenu() const
{
    StatusMenuInputs inputs;
    inputs.events = m_services.scheduler.todaysEvents();
    inputs.health = m_health;
    inputs.captureStartFailure = m_captureStartFailure;
    inputs.recording = m_recording;
    inputs.recentMeetings = m_recentMeetings;
    inputs.nextEvent = m_services.scheduler.nextEvent();
    // Before attach() the defaults stand: level 0 and both sources healthy.
    if (m_coordinator) {
        inputs.micLevel = m_coordinator->micLevel();
        inputs.microphone = m_coordinator->microphoneCaptureState();
        inputs.systemAudio = m_coordinator->systemAudioCaptureState();
    }
    inputs.showTomorrowInMenu = m_services.preferences.showTomorrowInMenu();
    inputs.responseAssistantEnabled = m_services.preferences.responseAssistantEnabled();
    inputs.now = m_services.clock.now();
    return Builder::build(inputs, &m_menuCache);
}

void TrayController::showTitle(bool showMenuBarText)
{
    m_services.item.setTitle(
        StatusMenuTitle::text(m_services.scheduler.displayString(), showMenuBarText));
}

// Replaces the whole menu and not single rows. An empty list clears the tooltip once the failure
// is gone.
void TrayController::rebuild()
{
    // A menu cannot show its rows' tooltips everywhere: the failure goes under the title.
    m_services.item.setToolTip(m_captureStartFailure ? QStringList {*m_captureStartFailure}
                                                     : QStringList());
    m_services.item.setMenu(currentMenu());
}

// Keeps a repeating timer only while the menu shows an elapsed time. Leaving those two states
// drops the timer, and the next recording creates a new one.
void TrayController::updateElapsedTimer(const RecordingState &state)
{
    const bool running =
        state.is<RecordingState::Recording>() || state.is<RecordingState::Transcribing>();
    if (!running) {
        m_elapsedTimer.reset();
        return;
    }
    if (m_elapsedTimer)
        return; // recording → transcribing keeps the same second
    m_elapsedTimer = m_services.clock.createTimer();
    m_elapsedTimer->setRepeating(true);
    m_elapsedTimer->setLeeway(refreshLeeway);
    // The timer has no signal to forward: each tick simply rebuilds the menu, and the cache spares
    // the sections that did not change.
    m_elapsedTimer->setCallback([this] { rebuild(); });
    m_elapsedTimer->start(refreshInterval);
}

// first(n) must not ask for more than the list holds: 3 meetings give 3, 7 give 5. The list's
// order is kept.
void TrayController::setRecentMeetings()
{
    m_recentMeetings = m_services.meetingStore.meetings().first(
        std::min<qsizetype>(5, m_services.meetingStore.meetings().size()));
}

// Calling an empty std::function throws, so a callback that was not set is skipped.
void TrayController::call(const std::function<void()> &callback)
{
    if (callback)
        callback();
}

// The two prefixed id families are tested before the fixed ids, none of which begins with either
// prefix. Stop, retry and dismiss do nothing before attach(), while arming, disarming and
// recording now ask m_services for the coordinator. An id that matches nothing is ignored.
void TrayController::handle(const QString &rowId)
{
    if (rowId.startsWith(QStringLiteral("event:"))) {
        openEvent(rowId);
    } else if (rowId.startsWith(QStringLiteral("meeting:"))) {
        // 8 is the length of "meeting:". Text that is not a valid id gives a null QUuid, and the
        // transcripts then open without a chosen meeting.
        const QUuid id = QUuid::fromString(rowId.mid(8));
        if (onOpenTranscripts)
            onOpenTranscripts(id.isNull() ? std::nullopt : std::optional(id));
    } else if (rowId == Builder::staleWarningRow) {
        m_services.scheduler.forceRefresh();
    } else if (rowId == Builder::noCalendarRow || rowId == Builder::settingsRow) {
        call(onOpenSettings);
    } else if (rowId == Builder::captureStartFailureRow) {
        if (m_coordinator)
            m_coordinator->dismissCaptureStartFailure();
    } else if (rowId == Builder::armRow) {
        m_services.recordingCoordinator().armNextMeeting(m_services.scheduler.nextEvent());
    } else if (rowId == Builder::disarmRow) {
        m_services.recordingCoordinator().disarm();
    } else if (rowId == Builder::recordNowRow) {
        recordNow();
    } else if (rowId == Builder::stopRow) {
        if (m_coordinator)
            m_coordinator->stopRecording();
    } else if (rowId == Builder::retryRow) {
        if (m_coordinator)
            m_coordinator->retryFailedTranscription();
    } else if (rowId == Builder::dismissRow) {
        // Both the finished and the failed block use this row id, so this call serves either
        // state.
        if (m_coordinator)
            m_coordinator->dismissFinished();
    } else if (rowId == Builder::viewFinishedRow) {
        // The state may have moved on since the menu was shown; the transcripts then open without
        // a chosen meeting.
        if (const auto *finished = m_recording.as<RecordingState::Finished>(); onOpenTranscripts)
            onOpenTranscripts(finished ? std::optional(finished->meetingId) : std::nullopt);
    } else if (rowId == Builder::revealFailedRow) {
        revealFailedRecording();
    } else if (rowId == Builder::seeAllTranscriptsRow || rowId == Builder::openTranscriptsRow) {
        if (onOpenTranscripts)
            onOpenTranscripts(std::nullopt);
    } else if (rowId == Builder::revealRecordingsRow) {
        revealRecordingsFolder();
    } else if (rowId == Builder::triggerAssistantRow) {
        call(onTriggerResponseAssistant);
    } else if (rowId == Builder::checkForUpdatesRow) {
        call(onCheckForUpdates);
    } else if (rowId == Builder::aboutRow) {
        call(onAbout);
    } else if (rowId == Builder::quitRow) {
        call(onQuit);
    }
}

// Looks the event up again by rebuilding each id. If it was removed or its start moved, nothing
// matches and nothing opens.
void TrayController::openEvent(const QString &rowId)
{
    for (const CalendarEvent &event : m_services.scheduler.todaysEvents()) {
        if (Builder::eventRowId(event) != rowId)
            continue;
        // The row offered it only when safe; the event may have changed since.
        const std::optional<JoinLink> link = JoinDetector::joinURL(event);
        if (link && link->safeToOpen)
            BrowserUtilities::openJoinURL(link->url, {});
        return;
    }
}

void TrayController::recordNow()
{
    const std::optional<CalendarEvent> next = m_services.scheduler.nextEvent();
    // Used for the console line alone, where "none" stands for no next event as well as for one
    // without a title.
    const QString title =
        next && next->title && !next->title->isEmpty() ? *next->title : QStringLiteral("none");
    Console::write(QStringLiteral("[Quenrow.Tray] handleRecordNow menu-item clicked; nextEvent=")
                   + title);
    const auto event = RecordingCoordinator::bindableEvent(next, m_services.clock.now());
    // Runs on by itself; the outcome is the coordinator's state.
    m_services.recordingCoordinator().startRecordingNow(event, true);
}

void TrayController::revealRecordingsFolder()
{
    QString root;
    try {
        // Finding the folder can throw, so it happens inside the try. The reveal itself reports
        // failure through its result, which revealFolder() writes out with the same prefix.
        root = DataFolders::recordingsRoot();
    } catch (const FileSystemError &error) {
        Console::write(QStringLiteral("Open recordings folder failed: ") + error.description());
        return;
    }
    revealFolder(m_services.fileReveal, root, QStringLiteral("Open recordings folder failed: "));
}

void TrayController::revealFailedRecording()
{
    // The click may come from a menu older than the current state, and the directory exists only
    // in the failed state.
    const auto *failed = m_recording.as<RecordingState::TranscriptionFailed>();
    if (!failed)
        return;
    revealFolder(m_services.fileReveal, failed->context.directory,
                 QStringLiteral("Reveal failed: "));
}

} // namespace quenrow
