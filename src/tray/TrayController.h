#pragma once

#include "calendar/SyncHealth.h"
#include "meetings/Meeting.h"
#include "recording/RecordingState.h"
#include "tray/StatusMenuBuilder.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace quenrow {

class Clock;
class EventScheduler;
class FileReveal;
class MeetingStore;
class RecordingCoordinator;
class StatusItem;
class Timer;
class UserPreferences;

// Quenrow's control centre in the tray: the status item's title and menu,
// rebuilt from the scheduler, the recording coordinator and the meeting store,
// and the actions behind its rows. Main thread only.
class TrayController : public QObject
{
    Q_OBJECT

public:
    struct Services
    {
        StatusItem &item;
        EventScheduler &scheduler;
        MeetingStore &meetingStore;
        UserPreferences &preferences;
        Clock &clock;
        FileReveal &fileReveal;
        // Builds the coordinator on first use: only the record and arm rows need it
        // before one exists.
        std::function<RecordingCoordinator &()> recordingCoordinator;
    };

    static constexpr std::chrono::seconds refreshInterval {1};
    static constexpr std::chrono::milliseconds refreshLeeway {200};

    explicit TrayController(Services services, QObject *parent = nullptr);
    ~TrayController() override;

    // Observes the coordinator from now on (its current values at once). Once.
    void attach(RecordingCoordinator &coordinator);

    std::function<void()> onTriggerTestAlert;
    std::function<void(const std::optional<QUuid> &meetingId)> onOpenTranscripts;
    std::function<void()> onOpenSettings;
    std::function<void()> onCheckForUpdates;
    std::function<void()> onTriggerResponseAssistant;
    std::function<void()> onAbout;
    std::function<void()> onQuit;

    // The menu as the inputs stand now.
    StatusMenu currentMenu() const;
    bool isRefreshing() const { return m_elapsedTimer != nullptr; }

private:
    void showTitle(bool showMenuBarText);
    void rebuild();
    void updateElapsedTimer(const RecordingState &state);
    void setRecentMeetings();
    void handle(const QString &rowId);
    void openEvent(const QString &rowId);
    void recordNow();
    void revealRecordingsFolder();
    void revealFailedRecording();
    static void call(const std::function<void()> &callback);

    Services m_services;
    QPointer<RecordingCoordinator> m_coordinator;
    SyncHealth m_health;
    RecordingState m_recording;
    std::optional<QString> m_captureStartFailure;
    QList<Meeting> m_recentMeetings;
    std::unique_ptr<Timer> m_elapsedTimer;
    mutable StatusMenuCache m_menuCache;
};

} // namespace quenrow
