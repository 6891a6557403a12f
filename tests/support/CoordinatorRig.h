#pragma once

#include "FakeRecordingCapture.h"
#include "FakeRecordingPeers.h"
#include "FakeSpeakerTracker.h"
#include "IsolatedHome.h"
#include "base/ManualClock.h"
#include "calendar/MeetingAppTerminationDetector.h"
#include "calendar/MeetingAppWatcher.h"
#include "meetings/MeetingStore.h"
#include "meetings/RecordingCoordinator.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notifications/NotificationHub.h"
#include "platform/processes/ProcessSource.h"
#include "preferences/UserPreferences.h"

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
    bool diarizationInstalled = true;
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
        checks.speechModelInstalled = [] { return true; };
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
        return *coordinator;
    }

    // Starts capture for a new meeting and commits it, as a successful start does.
    QUuid startRecording(const std::optional<QString> &calendarEventId = {},
                         const std::optional<QDateTime> &scheduledEnd = {})
    {
        const QUuid meetingId = QUuid::createUuid();
        coordinator->prepareSpeakerTracker();
        auto starting = capture->start(meetingId, true);
        QCoro::waitFor(starting);
        coordinator->commitRecording(meetingId, clock.now(), QStringLiteral("Standup"),
                                     calendarEventId, scheduledEnd);
        return meetingId;
    }

    FakeSpeakerTracker &tracker() { return *trackers.made.last(); }
};

} // namespace quenrow::test
