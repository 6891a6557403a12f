#pragma once

#include "recording/RecordingState.h"

#include <QDateTime>
#include <QObject>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quenrow {

class Clock;
class NotificationHub;
class RecordingCoordinator;
class ResponseAssistantController;
class ResponseAssistantProfileBindingStore;
class UserPreferences;

// When the recording side calls the response assistant: every new recording
// binds the profile chosen for it; with the assistant on, a recording starts
// the engine's live catch-up, and a recording or an armed meeting warms the
// provider's prompt cache at most once per 30 seconds. Switching the assistant
// on or off during a recording starts or stops the catch-up at once.
//
// Made with the recording coordinator, so the first state it sees is idle. The
// engine is obtained only where it is called, so a recording with the
// assistant off never builds it. Main thread only.
class ResponseAssistantPreWarmPolicy : public QObject
{
    Q_OBJECT

public:
    // What the policy calls on the engine.
    class Engine
    {
    public:
        virtual ~Engine() = default;
        virtual void recordingDidStart(const QUuid &meetingId) = 0;
        virtual void recordingDidDisable(const QUuid &meetingId) = 0;
        virtual void preWarmIfEnabled() = 0;
    };

    struct Services
    {
        RecordingCoordinator &coordinator;
        ResponseAssistantProfileBindingStore &bindings;
        UserPreferences &preferences;
        NotificationHub &notifications;
        Clock &clock;
        // Called at each use; the first call may create the engine.
        std::function<Engine &()> engine;
    };

    static constexpr std::chrono::seconds preWarmInterval {30};

    explicit ResponseAssistantPreWarmPolicy(Services services, QObject *parent = nullptr);

    // The engine behind `controller`, obtained from it at each call.
    static std::unique_ptr<Engine>
    controllerEngine(std::function<ResponseAssistantController &()> controller);

    // When the state side last asked for a pre-warm; none after a recording ended.
    const std::optional<QDateTime> &lastPreWarmAt() const { return m_lastPreWarmAt; }

private:
    void stateDidChange(const RecordingState &state);
    void assistantDidChange();
    void throttledPreWarm();

    Services m_services;
    RecordingState m_lastState;
    std::optional<QDateTime> m_lastPreWarmAt;
};

} // namespace quenrow
