/*
 * Runs the calendar start-up as a coroutine over a set of replaceable steps. standard() binds the
 * steps to live services, and run() calls them in order: the settings mirror first, then calendar
 * access, which decides between starting the scheduler and marking it denied with a one-time watch
 * for a readable source. The reminders and focus requests follow on either path.
 */
#include "app/CalendarFlow.h"

#include "app/FocusMonitor.h"
#include "base/Logging.h"
#include "calendar/EventScheduler.h"
#include "calendar/EventStore.h"
#include "platform/calendar/CalendarDatabase.h"
#include "preferences/CloudSync.h"
#include "preferences/UserPreferences.h"

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcCalendarFlow, "CalendarFlow")

CalendarFlow::Steps CalendarFlow::standard(CloudSync &mirror, EventStore &store,
                                           EventScheduler &scheduler, FocusMonitor &focus,
                                           UserPreferences &preferences)
{
    Steps steps;
    steps.startSettingsMirror = [&mirror] { mirror.start(); };
    steps.requestCalendarAccess = [&store] { return store.requestAccess(); };
    steps.startScheduler = [&store, &scheduler] { return scheduler.start(store); };
    steps.setSchedulerDenied = [&scheduler] { scheduler.setDenied(); };
    steps.whenCalendarReadable = [&store, &scheduler](std::function<void()> then) {
        // The slot has to disconnect itself, but its connection handle exists only once connect()
        // returns, so both sides share this heap-held one.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(&store, &EventStore::calendarDatabaseChanged, &scheduler,
                                       [&store, connection, then] {
                                           if (!store.database().hasReadableSource())
                                               return;
                                           // Disconnecting destroys this lambda's captures.
                                           const auto run = then;
                                           // Disconnected before the call, so a change signalled
                                           // while run() is working can't start it a second time.
                                           QObject::disconnect(*connection);
                                           run();
                                       });
    };
    steps.remindersEnabled = [&preferences] { return preferences.remindersEnabled(); };
    steps.requestRemindersAccess = [&store] { return store.requestRemindersAccess(); };
    steps.suppressDuringFocus = [&preferences] { return preferences.suppressDuringFocus(); };
    steps.requestFocusAuthorization = [&focus] { return focus.requestAuthorizationIfNeeded(); };
    return steps;
}

QCoro::Task<> CalendarFlow::run(Steps steps)
{
    steps.startSettingsMirror();
    if (co_await steps.requestCalendarAccess()) {
        qCInfo(lcCalendarFlow, "Calendar access granted");
        co_await steps.startScheduler();
    } else {
        qCInfo(lcCalendarFlow, "No readable calendar source");
        steps.setSchedulerDenied();
        // Copies only the step it needs, as steps belongs to this coroutine and is gone when it
        // ends, which can be long before a source appears.
        steps.whenCalendarReadable([startScheduler = steps.startScheduler] {
            qCInfo(lcCalendarFlow, "Calendar access granted");
            // This callback is a plain function and cannot await, so the scheduler's task is left
            // to run by itself.
            auto started = startScheduler();
            Q_UNUSED(started)
        });
    }
    // The answer is not needed here: the scheduler finds out through its reminder
    // queries.
    if (steps.remindersEnabled())
        co_await steps.requestRemindersAccess();
    if (steps.suppressDuringFocus())
        co_await steps.requestFocusAuthorization();
}

} // namespace quenrow
