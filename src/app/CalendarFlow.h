#pragma once

#include <QCoro/QCoroTask>

#include <functional>

namespace quenrow {

class CloudSync;
class EventScheduler;
class EventStore;
class FocusMonitor;
class UserPreferences;

// What runs once the user is set up: the settings mirror, calendar access, the
// scheduler (or its denied state), then reminders access and Do Not Disturb
// authorisation when those settings are on. Each step is awaited before the next;
// a refused calendar does not stop the later requests. Runs once per launch; when
// no calendar is readable, the scheduler starts as soon as one is.
class CalendarFlow
{
public:
    struct Steps
    {
        std::function<void()> startSettingsMirror;
        std::function<QCoro::Task<bool>()> requestCalendarAccess;
        std::function<QCoro::Task<>()> startScheduler;
        std::function<void()> setSchedulerDenied;
        // Calls back once, when a readable calendar source first appears.
        std::function<void(std::function<void()>)> whenCalendarReadable;
        std::function<bool()> remindersEnabled;
        std::function<QCoro::Task<bool>()> requestRemindersAccess;
        std::function<bool()> suppressDuringFocus;
        std::function<QCoro::Task<>()> requestFocusAuthorization;
    };

    // The steps over the application's services, which must outlive the flow.
    static Steps standard(CloudSync &mirror, EventStore &store, EventScheduler &scheduler,
                          FocusMonitor &focus, UserPreferences &preferences);

    static QCoro::Task<> run(Steps steps);
};

} // namespace quenrow
