/*
 * Decides when the response assistant is told about a recording and when it is warmed up in
 * advance. Two signals drive it: state changes from the coordinator, and changes of the assistant
 * switch from the notification hub. Both can end in calls to the Engine, which controllerEngine()
 * implements by forwarding to the controller. Pre-warms caused by state changes share one throttle
 * held in m_lastPreWarmAt, while switching the assistant on bypasses it.
 */
#include "app/ResponseAssistantPreWarmPolicy.h"

#include "assistant/ResponseAssistantController.h"
#include "assistant/ResponseAssistantProfileBindingStore.h"
#include "base/Clock.h"
#include "platform/notifications/NotificationHub.h"
#include "preferences/UserPreferences.h"
#include "recording/RecordingCoordinator.h"

namespace quenrow {

namespace {

// Asks for the controller at each call and not at construction, so building the engine doesn't
// fetch one.
class ControllerEngine : public ResponseAssistantPreWarmPolicy::Engine
{
public:
    explicit ControllerEngine(std::function<ResponseAssistantController &()> controller)
        : m_controller(std::move(controller))
    { }

    void recordingDidStart(const QUuid &meetingId) override
    {
        m_controller().recordingDidStart(meetingId);
    }
    void recordingDidDisable(const QUuid &meetingId) override
    {
        m_controller().recordingDidDisable(meetingId);
    }
    void preWarmIfEnabled() override { m_controller().preWarmIfEnabled(); }

private:
    std::function<ResponseAssistantController &()> m_controller;
};

} // namespace

ResponseAssistantPreWarmPolicy::ResponseAssistantPreWarmPolicy(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_lastState(m_services.coordinator.state())
{
    // The state arrives inside the coordinator's change; the switch on a later
    // pass of the event loop, never inside the setter that posted it.
    connect(&m_services.coordinator, &RecordingCoordinator::stateChanged, this,
            &ResponseAssistantPreWarmPolicy::stateDidChange);
    connect(&m_services.notifications, &NotificationHub::quenrowResponseAssistantChanged, this,
            &ResponseAssistantPreWarmPolicy::assistantDidChange, Qt::QueuedConnection);
}

std::unique_ptr<ResponseAssistantPreWarmPolicy::Engine>
ResponseAssistantPreWarmPolicy::controllerEngine(
    std::function<ResponseAssistantController &()> controller)
{
    return std::make_unique<ControllerEngine>(std::move(controller));
}

void ResponseAssistantPreWarmPolicy::stateDidChange(const RecordingState &state)
{
    // The coordinator signals every assignment; only a changed value counts.
    if (state == m_lastState)
        return;
    m_lastState = state;

    UserPreferences &preferences = m_services.preferences;
    if (const auto *recording = state.as<RecordingState::Recording>()) {
        // Pinned whatever the switches say, so a trigger later in the meeting
        // uses the profile chosen when it began.
        m_services.bindings.recordingDidStart(recording->meetingId,
                                              preferences.responseAssistantActiveProfileID());
        // With the assistant off the engine isn't even fetched; switching it on mid-meeting
        // catches up in assistantDidChange().
        if (!preferences.responseAssistantEnabled())
            return;
        m_services.engine().recordingDidStart(recording->meetingId);
        if (preferences.responseAssistantPreWarm())
            throttledPreWarm();
    } else if (state.is<RecordingState::Armed>()) {
        if (preferences.responseAssistantEnabled() && preferences.responseAssistantPreWarm())
            throttledPreWarm();
    } else {
        // Any other state ends the series, so the next armed or recording state may pre-warm at
        // once.
        m_lastPreWarmAt.reset();
    }
}

void ResponseAssistantPreWarmPolicy::throttledPreWarm()
{
    const QDateTime now = m_services.clock.now();
    // The interval counts seconds and msecsTo() milliseconds, hence the 1000. With an interval of
    // 30, a call 29,999 ms after the last is dropped and one at 30,000 ms goes through. Arming and
    // then recording within the interval therefore warms up once.
    if (m_lastPreWarmAt && m_lastPreWarmAt->msecsTo(now) < qint64(1000 * preWarmInterval.count()))
        return;
    // A dropped call doesn't get here, so it doesn't extend the wait.
    m_lastPreWarmAt = now;
    m_services.engine().preWarmIfEnabled();
}

void ResponseAssistantPreWarmPolicy::assistantDidChange()
{
    RecordingCoordinator &coordinator = m_services.coordinator;
    const auto *recording = coordinator.state().as<RecordingState::Recording>();
    // A recording that is already stopping is treated like none, so a switch change then reaches
    // no engine.
    if (!recording || coordinator.isStopping())
        return;
    const QUuid meetingId = recording->meetingId;
    if (m_services.preferences.responseAssistantEnabled()) {
        // The user just asked for it: no throttle, and the throttle's time stays.
        Engine &engine = m_services.engine();
        // Same order as for a new recording: the engine learns the meeting, then pre-warms.
        engine.recordingDidStart(meetingId);
        engine.preWarmIfEnabled();
    } else {
        m_services.engine().recordingDidDisable(meetingId);
    }
}

} // namespace quenrow
