#pragma once

#include "FakeRecordingCapture.h"
#include "FakeRecordingPeers.h"
#include "FakeSpeakerTracker.h"
#include "IsolatedHome.h"
#include "base/ManualClock.h"
#include "calendar/MeetingAppTerminationDetector.h"
#include "calendar/MeetingAppWatcher.h"
#include "meetings/MeetingStore.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notifications/NotificationHub.h"
#include "platform/processes/ProcessSource.h"
#include "preferences/UserPreferences.h"
#include "recording/RecordingCoordinator.h"

#include <QCoreApplication>

#include <coroutine>
#include <memory>

namespace quenrow::test {

// The coordinator with its state open to tests, which publish states the start
// road would.
class ExposedRecordingCoordinator : public RecordingCoordinator
{
public:
    using RecordingCoordinator::RecordingCoordinator;
    using RecordingCoordinator::setState;
};

// One recording coordinator over fakes, in a home of its own, on virtual time.
// Replace any service before make().
struct CoordinatorRig
{
    class NoProcesses : public ProcessSource
    {
    public:
        QList<Process> runningProcesses() override { return {}; }
    };

    IsolatedHome home;
    UserDefaults defaults {home.configHome() + QStringLiteral("/defaults.json")};
    NotificationHub hub;
    UserPreferences preferences {defaults, hub};
    ManualClock clock;
    FakeRecordingCapture fakeCapture;
    FakeRecordingTranscriber fakeTranscriber;
    MeetingStore store {{}};
    FakeRecordingWebhooks fakeWebhooks;
    FakeRecordingApiServer fakeApiServer;
    NoProcesses processes;
    MeetingAppWatcher watcher {processes, clock};
    MeetingAppTerminationDetector terminationDetector {watcher};
    FakeSpeakerTrackerFactory trackers;
    FakeNudgePanel *panel = nullptr;
    int panelsMade = 0;
    bool speechInstalled = true;
    bool diarizationInstalled = true;
    // The errors the capture error alert was shown for; the alert closes at once
    // unless `holdAlert`, then at `closeAlert()`.
    QList<CaptureFailure> alerts;
    bool holdAlert = false;
    std::coroutine_handle<> heldAlert;
    int installSheets = 0;
    std::optional<std::vector<float>> enrollment;

    RecordingCapture *capture = &fakeCapture;
    RecordingTranscriber *transcriber = &fakeTranscriber;
    RecordingWebhooks *webhooks = &fakeWebhooks;
    RecordingApiServer *apiServer = &fakeApiServer;
    SpeakerTrackerFactory *trackerFactory = &trackers;
    std::unique_ptr<ExposedRecordingCoordinator> coordinator;

    ExposedRecordingCoordinator &make()
    {
        RecordingChecks checks;
        checks.speechModelInstalled = [this] { return speechInstalled; };
        checks.diarizationModelInstalled = [this] { return diarizationInstalled; };
        checks.readEnrollment = [this] { return enrollment; };
        coordinator = std::make_unique<ExposedRecordingCoordinator>(
            RecordingCoordinator::Services {*capture, *transcriber, store, *webhooks, *apiServer,
                                            terminationDetector, *trackerFactory,
                                            [this] {
                                                auto made = std::make_unique<FakeNudgePanel>();
                                                panel = made.get();
                                                ++panelsMade;
                                                return made;
                                            },
                                            checks, preferences, clock});
        coordinator->onModelInstallNeeded = [this] { ++installSheets; };
        coordinator->showCaptureErrorAlert = [this](CaptureFailure error) -> QCoro::Task<> {
            alerts << error;
            if (!holdAlert)
                co_return;
            struct Hold
            {
                std::coroutine_handle<> &held;
                bool await_ready() const noexcept { return false; }
                void await_suspend(std::coroutine_handle<> handle) noexcept { held = handle; }
                void await_resume() const noexcept { }
            };
            Hold hold {heldAlert}; // named: g++ 12 destroys awaited temporaries twice
            co_await hold;
        };
        return *coordinator;
    }
    // The user closes the held alert; the start goes on from the event loop.
    void closeAlert()
    {
        const std::coroutine_handle<> held = std::exchange(heldAlert, {});
        if (held)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [held] { held.resume(); }, Qt::QueuedConnection);
    }

    // A user start of a meeting titled "Standup" that runs to its commit; answers
    // the recording's meeting (none when it did not commit).
    QUuid startRecording(const std::optional<QString> &calendarEventId = {},
                         const std::optional<QDateTime> &scheduledEnd = {})
    {
        CalendarEvent event;
        event.eventIdentifier = calendarEventId.value_or(QString());
        event.title = QStringLiteral("Standup");
        event.startDate = clock.now();
        if (scheduledEnd)
            event.endDate = *scheduledEnd;
        QCoro::waitFor(coordinator->startRecordingNow(event, true));
        const auto *recording = coordinator->state().as<RecordingState::Recording>();
        return recording ? recording->meetingId : QUuid();
    }

    FakeSpeakerTracker &tracker() { return *trackers.made.last(); }
};

} // namespace quenrow::test
