/*
 * Rebuilds the alert timers from the calendar store on each refresh and hands due alerts to the
 * callbacks. refresh() publishes the events, then arms the countdown, alert, event-end and wrap-up
 * timers and, after an asynchronous read, the reminder timer. Because timers are dropped or
 * restarted each time, the sets of fired keys are the memory that stops an alert from showing
 * twice. Triggers go through requestRefresh(), which queues the work. The hooks are set first,
 * then start() or setDenied() is called; without a store refresh() does nothing.
 */
#include "calendar/EventScheduler.h"

#include "base/Clock.h"
#include "base/Console.h"
#include "calendar/CountdownText.h"
#include "calendar/EventSource.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/power/SleepMonitor.h"
#include "platform/shortcutsrunner/ShortcutRunner.h"
#include "platform/timezone/SystemTimeZone.h"
#include "preferences/UserPreferences.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quenrow {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

namespace {

// An alert moment passed less than this long ago is still shown.
constexpr double missedAfterMs = 5000;
// Alerts of events that start together ride together within this distance.
constexpr qint64 batchWindowMs = 5000;
// An event without an end counts as 15 minutes long when overlaps are looked for: one starting at
// 10:00 occupies the time until 10:15.
constexpr qint64 defaultConflictDurationSeconds = 900;
// Alert timers further ahead come only from absurd negative lead times.
constexpr double longestAlertDelayMs = 7.0 * 86400 * 1000;
// Reminders get five minutes of grace where event alerts get five seconds.
constexpr double reminderMissedAfterMs = 300'000;

// What is kept is half the limit, so the sets are copied rarely: 501 keys shrink to 250, and 250
// more fit before the next cut.
constexpr qsizetype firedKeysLimit = 500;
constexpr qsizetype firedKeysKept = 250;
constexpr qsizetype shortcutIDsLimit = 200;
constexpr qsizetype shortcutIDsKept = 100;

const QRegularExpression &leadTimeOverrideRegex()
{
    // Unicode \d, so "!quen-١٢" matches and is then refused as a number rather
    // than shortened to its ASCII prefix.
    static const QRegularExpression regex(QStringLiteral("!quen-(\\d+)"),
                                          QRegularExpression::CaseInsensitiveOption
                                              | QRegularExpression::UseUnicodePropertiesOption);
    Q_ASSERT(regex.isValid());
    return regex;
}

// Minutes of a title tag as seconds; none when the digits are not ASCII or the
// value does not fit 64 bits.
std::optional<qint64> titleTagLeadTime(const QString &title)
{
    // "Standup !quen-10" gives 600 and "!quen-0" gives 0, an alert at the start itself. Zero is a
    // valid result; only nullopt sends effectiveLeadTimes() on to its next source.
    const QRegularExpressionMatch match = leadTimeOverrideRegex().match(title);
    if (!match.hasMatch())
        return std::nullopt;
    const QString digits = match.captured(1);
    if (digits.isEmpty())
        return std::nullopt;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 minutes = digits.toLongLong(&ok);
    qint64 seconds = 0;
    if (!ok || __builtin_mul_overflow(minutes, qint64(60), &seconds))
        return std::nullopt;
    return seconds;
}

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    // A sum can only overflow when both operands have the same sign, so the sign of b alone tells
    // which limit was passed.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

// A huge setting stays huge instead of wrapping to a negative number, which would put the alert
// after the start.
qint64 saturatingMinutesToSeconds(qint64 minutes)
{
    qint64 seconds = 0;
    if (__builtin_mul_overflow(minutes, qint64(60), &seconds))
        return minutes > 0 ? std::numeric_limits<qint64>::max()
                           : std::numeric_limits<qint64>::min();
    return seconds;
}

// Milliseconds from now until `lead` seconds before `start`; a double, since a
// lead near the 64-bit limit must not wrap.
double alertDelayMs(const QDateTime &now, const QDateTime &start, qint64 lead)
{
    // Positive while the alert moment is ahead, negative once it has passed. At 9:50, a 10:00
    // start with a lead of 300 gives 600,000 - 300,000 = 300,000 ms.
    return double(now.msecsTo(start)) - double(lead) * 1000.0;
}

// Missing identifiers count as the same.
bool sameOccurrence(const CalendarEvent &a, const CalendarEvent &b)
{
    return a.eventIdentifier == b.eventIdentifier && a.startDate == b.startDate;
}

QDateTime conflictEnd(const CalendarEvent &event)
{
    return event.hasEndDate() ? event.endDate
                              : event.startDate.addSecs(defaultConflictDurationSeconds);
}

// Keeps `kept` entries, in the set's own order, once it holds more than `limit`.
void prune(QSet<QString> &set, qsizetype limit, qsizetype kept)
{
    if (set.size() <= limit)
        return;
    QSet<QString> survivors;
    survivors.reserve(kept);
    for (const QString &key : std::as_const(set)) {
        if (survivors.size() == kept)
            break;
        survivors.insert(key);
    }
    set = std::move(survivors);
}

// Rounds up so that a timer does not go off before its moment. The value must fit 64 bits: alerts
// and reminders are capped at seven days beforehand, and a wrap-up delay is shorter than the time
// to the event's end.
milliseconds wholeMilliseconds(double ms)
{
    return milliseconds(qint64(std::ceil(ms)));
}

} // namespace

EventScheduler::EventScheduler(UserPreferences &preferences, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_preferences(preferences)
    , m_clock(clock)
    , m_runShortcut(&ShortcutRunner::run)
    , m_displayString(QStringLiteral("Quenrow"))
    , m_lastSuccessfulRefreshAt(clock.now())
{
    // Each tick redraws the text but restarts the timer only when a different interval applies,
    // for example when 60 s becomes 10 s five minutes before the start.
    m_tickTimer = createTimer(timerLeeway, [this] {
        updateDisplayString();
        if (shouldRearmInterval())
            rearmTimer();
    });
    m_tickTimer->setRepeating(true);
    m_eventEndTimer = createTimer(timerLeeway, [this] { requestRefresh(); });
    // These two have no callback yet. rearmWrapUpTimer() and rearmReminderTimer() set one, holding
    // the alert in question, before they start the timer.
    m_wrapUpTimer = createTimer(timerLeeway, {});
    m_reminderTimer = createTimer(timerLeeway, {});
    m_healthCheckTimer = createTimer(healthCheckLeeway, [this] { reassessSyncHealth(); });
    m_healthCheckTimer->setRepeating(true);
}

// Defined here because the header only forward-declares Timer, and destroying a unique_ptr needs
// the complete type.
EventScheduler::~EventScheduler() = default;

void EventScheduler::setFocusCheck(std::function<bool()> isInFocusMode)
{
    m_isInFocusMode = std::move(isInFocusMode);
}

void EventScheduler::setShortcutRunner(std::function<void(const QString &)> run)
{
    // An empty function turns the shortcut off.
    m_runShortcut = std::move(run);
}

void EventScheduler::setSleepMonitor(SleepMonitor *monitor)
{
    m_sleepMonitor = monitor;
}

void EventScheduler::setSystemTimeZone(SystemTimeZone *timeZone)
{
    m_systemTimeZone = timeZone;
}

QTimeZone EventScheduler::currentTimeZone() const
{
    // Taken afresh each time: a traveller's work hours are those of where they are.
    return m_systemTimeZone ? m_systemTimeZone->current() : QTimeZone::systemTimeZone();
}

QCoro::Task<> EventScheduler::start(EventSource &store)
{
    m_store = &store;
    // Started once a calendar appeared after the denied state: healthy again.
    if (m_syncHealth.state == SyncHealth::State::accessDenied)
        m_syncHealth = SyncHealth::healthy();
    // The scheduler may be destroyed while refresh() is suspended. This pointer lives in the
    // coroutine frame and becomes null then, so it must be checked before a member is touched
    // again.
    const QPointer<EventScheduler> self(this);
    co_await refresh();
    if (!self)
        co_return;
    connect(&store, &EventSource::calendarDatabaseChanged, this, &EventScheduler::requestRefresh);
    if (m_sleepMonitor)
        connect(m_sleepMonitor, &SleepMonitor::didWake, this, &EventScheduler::requestRefresh);
    // Reminders due without a zone move with it.
    if (m_systemTimeZone)
        connect(m_systemTimeZone, &SystemTimeZone::changed, this, &EventScheduler::requestRefresh);
    // The defaults may be written from any thread; the context makes delivery
    // land on ours.
    connect(&m_preferences.defaults(), &UserDefaults::changed, this,
            &EventScheduler::requestRefresh);
    m_healthCheckTimer->start(healthCheckInterval);
}

// The tick timer has to stop, or its next tick would overwrite the message with the countdown. The
// denied state then lasts until start() clears it, since neither refresh() nor the health check
// replaces it.
void EventScheduler::setDenied()
{
    setDisplayString(CountdownText::accessDenied());
    setSyncHealth(SyncHealth::accessDenied());
    cancelTimer();
}

void EventScheduler::forceRefresh()
{
    requestRefresh();
}

// The call is posted to this object, so it is dropped if the scheduler is gone by then. Requests
// are not merged: two in a row run two refreshes. Nobody awaits the task; the coroutine runs on by
// itself.
void EventScheduler::requestRefresh()
{
    // Like every trigger, a refresh of its own that runs once the caller is done;
    // the caller may be mid-assignment of a setting or inside a timer handler.
    QMetaObject::invokeMethod(
        this, [this] { refresh(); }, Qt::QueuedConnection);
}

QCoro::Task<> EventScheduler::refresh()
{
    if (!m_store)
        co_return;
    const QPointer<EventScheduler> self(this);
    // Where the system does not announce a new zone; wake comes here too. A
    // change found here refreshes once more, which then finds none.
    if (m_systemTimeZone)
        m_systemTimeZone->recheck();

    const QList<CalendarEvent> events = m_store->upcomingEvents(lookAheadSeconds);
    setTodaysEvents(events);
    // The first event in the list is taken as the next one, so this relies on the order in which
    // the store returns them.
    setNextEvent(events.isEmpty() ? std::nullopt : std::optional(events.first()));
    // The steps from here on read m_nextEvent and m_todaysEvents, so both must be set before.
    // Event alerts are armed before the reminders are awaited and do not wait for that read.
    rearmTimer();
    rearmFireTimers();
    rearmEventEndRefresh();
    rearmWrapUpTimer();

    if (m_preferences.remindersEnabled()) {
        const QList<Reminder> reminders = co_await m_store->upcomingReminders(lookAheadSeconds);
        if (!self)
            co_return;
        rearmReminderTimer(reminders);
    } else {
        // A reminder armed while the setting was on must not go off after it is turned off.
        m_reminderTimer->stop();
    }

    if (m_syncHealth.state != SyncHealth::State::accessDenied) {
        m_lastSuccessfulRefreshAt = m_clock.now();
        setSyncHealth(SyncHealth::healthy());
    }
}

// The sources replace one another and are not combined; a calendar's own value of zero or less
// counts as unset. With defaults of 300 and 60, a "!quen-10" title yields 600 alone. If the event
// also has a location and the padding is 15 minutes, the result is 600 + 900 = 1500.
QList<qint64> EventScheduler::effectiveLeadTimes(const CalendarEvent &event) const
{
    QList<qint64> leads;
    if (const auto tagged = titleTagLeadTime(event.title.value_or(QString()))) {
        leads = {*tagged};
    } else if (const qint64 perCalendar = event.calendarIdentifier.isEmpty()
                   ? 0
                   : m_preferences.perCalendarLeadTime().value(event.calendarIdentifier, 0);
               perCalendar > 0) {
        leads = {perCalendar};
    } else if (const QList<qint64> defaults = m_preferences.leadTimesSeconds();
               !defaults.isEmpty()) {
        leads = defaults;
    } else {
        leads = {m_preferences.leadTimeSeconds()};
    }

    const qint64 paddingMinutes = m_preferences.travelTimePaddingMinutes();
    if (!event.location.isEmpty() && paddingMinutes > 0) {
        const qint64 padding = saturatingMinutesToSeconds(paddingMinutes);
        for (qint64 &lead : leads)
            lead = saturatingAdd(lead, padding);
    }
    return leads;
}

// An event moved to another time gets new keys and so alerts again, as does a changed lead time.
// Event "a" starting at second 1000 with a lead of 300 gives "a:1000:300".
QString EventScheduler::fireKey(const QString &eventIdentifier, const QDateTime &start, qint64 lead)
{
    return eventIdentifier + u':' + QString::number(start.toSecsSinceEpoch()) + u':'
        + QString::number(lead);
}

// The end is part of the key, so a meeting that is extended after its wrap-up gets another one.
QString EventScheduler::wrapUpKey(const QString &eventIdentifier, const QDateTime &end)
{
    return eventIdentifier + u':' + QString::number(end.toSecsSinceEpoch());
}

int EventScheduler::armedAlertCount() const
{
    return int(std::count_if(m_fireTimers.cbegin(), m_fireTimers.cend(),
                             [](const auto &timer) { return timer->isActive(); }));
}

void EventScheduler::rearmFireTimers()
{
    // Starting from nothing also removes the alerts of events that were moved or deleted. It
    // destroys the timers, so it must not run inside the handler of one of them.
    m_fireTimers.clear();
    const QDateTime now = m_clock.now();
    // Every event gets its own alerts, not only the next one: a meeting that
    // starts while another is still running must not wait for that one to end.
    // The fire keys keep each alert to one showing, and alerts within the batch
    // window of an earlier one ride with it.
    const QList<CalendarEvent> events = m_todaysEvents;
    // The loop runs over its own copy because fire() calls out through onFire; neither the
    // iteration nor the references passed on may depend on m_todaysEvents staying unchanged.
    for (const CalendarEvent &event : events) {
        // Without an identifier there is no key to remember the alert by, so such an event gets
        // none.
        if (event.eventIdentifier.isEmpty())
            continue;
        QList<qint64> leads = effectiveLeadTimes(event);
        // The largest lead, which is the earliest alert, comes first. Two minutes before the start
        // with leads of 300 and 60, the first is 180 s past and is only recorded, while the second
        // is armed for 60 s from now.
        std::stable_sort(leads.begin(), leads.end(), std::greater<>());
        for (const qint64 lead : std::as_const(leads)) {
            const QString key = fireKey(event.eventIdentifier, event.startDate, lead);
            if (m_firedEventIDs.contains(key))
                continue;
            const double delayMs = alertDelayMs(now, event.startDate, lead);
            if (delayMs > 0) {
                if (delayMs > longestAlertDelayMs)
                    continue;
                // The callback holds copies of the event, lead and key, since the loop's variables
                // are gone when it runs.
                auto timer = createTimer(timerLeeway, [this, event, lead, key] {
                    // It may have ridden with an earlier alert meanwhile.
                    if (!m_firedEventIDs.contains(key))
                        fire(event, lead, key);
                });
                timer->start(wholeMilliseconds(delayMs));
                m_fireTimers.push_back(std::move(timer));
            } else if (delayMs > -missedAfterMs) {
                fire(event, lead, key);
            } else {
                m_firedEventIDs.insert(key);
            }
        }
    }
    prune(m_firedEventIDs, firedKeysLimit, firedKeysKept);
}

void EventScheduler::rearmEventEndRefresh()
{
    // The countdown reads "Now: …" while the next event runs; its end is when
    // the text must move on to the following one.
    m_eventEndTimer->stop();
    if (!m_nextEvent)
        return;
    // An event without an end has its start used instead, so the refresh comes when it begins. A
    // moment already past leaves the timer stopped.
    const QDateTime end = m_nextEvent->hasEndDate() ? m_nextEvent->endDate : m_nextEvent->startDate;
    const qint64 delayMs = m_clock.now().msecsTo(end);
    if (delayMs > 0)
        m_eventEndTimer->start(milliseconds(delayMs));
}

void EventScheduler::fire(const CalendarEvent &event, qint64 lead, const QString &fireKey)
{
    // Both suppressions return before the key is recorded. A refresh less than 5 s after the alert
    // moment therefore judges the alert again, and a later one records it as missed.
    if (m_preferences.suppressDuringFocus() && m_isInFocusMode && m_isInFocusMode()) {
        Console::write(QStringLiteral("Quenrow: alert suppressed (Focus mode active)"));
        return;
    }
    if (!m_preferences.isWithinWorkHours(m_clock.now(), currentTimeZone())) {
        Console::write(QStringLiteral("Quenrow: alert suppressed (outside work hours)"));
        return;
    }

    // The keys are recorded before onFire is called, so whatever the callback sets off already
    // finds these alerts marked as fired.
    m_firedEventIDs.insert(fireKey);
    const QList<Batchmate> batchmates = collectBatchmates(event, lead);
    QList<CalendarEvent> siblings;
    siblings.reserve(batchmates.size());
    for (const Batchmate &batchmate : batchmates) {
        // A rider may have a timer of its own armed; with its key recorded, that timer's handler
        // does nothing.
        m_firedEventIDs.insert(batchmate.fireKey);
        siblings.append(batchmate.event);
    }
    const std::optional<QString> conflict = conflictTitle(event);
    runPreMeetingShortcutIfNeeded(event);
    if (onFire)
        onFire(event, siblings, conflict);
    prune(m_firedEventIDs, firedKeysLimit, firedKeysKept);
}

QList<EventScheduler::Batchmate> EventScheduler::collectBatchmates(const CalendarEvent &event,
                                                                   qint64 lead) const
{
    QList<Batchmate> batchmates;
    if (!event.startDate.isValid())
        return batchmates;
    // The alert moments are compared, not the starts. A 10:00 event with a lead of 300 and a 10:05
    // event with a lead of 600 both alert at 9:55 and are shown together.
    const double alertMoment = double(event.startDate.toMSecsSinceEpoch()) - double(lead) * 1000.0;
    for (const CalendarEvent &other : m_todaysEvents) {
        if (sameOccurrence(other, event) || other.eventIdentifier.isEmpty()
            || !other.startDate.isValid())
            continue;
        const double otherStart = double(other.startDate.toMSecsSinceEpoch());
        for (const qint64 otherLead : effectiveLeadTimes(other)) {
            const double otherMoment = otherStart - double(otherLead) * 1000.0;
            if (std::abs(alertMoment - otherMoment) > double(batchWindowMs))
                continue;
            const QString key = fireKey(other.eventIdentifier, other.startDate, otherLead);
            if (!m_firedEventIDs.contains(key)) {
                // One entry per event is enough, however many of its leads fall within the window,
                // so the search moves on to the next event.
                batchmates.append({other, key});
                break;
            }
        }
    }
    return batchmates;
}

std::optional<QString> EventScheduler::conflictTitle(const CalendarEvent &event) const
{
    if (!event.startDate.isValid())
        return std::nullopt;
    const QDateTime start = event.startDate;
    // Two spans overlap when each starts before the other ends. For 10:00-10:30 and 10:30-11:00
    // the second test is 10:30 < 10:30, which fails. The first overlapping event in list order
    // supplies the title.
    const QDateTime end = conflictEnd(event);
    for (const CalendarEvent &other : m_todaysEvents) {
        if (other.eventIdentifier == event.eventIdentifier || !other.startDate.isValid())
            continue;
        // Meetings that only touch do not overlap.
        if (start < conflictEnd(other) && other.startDate < end)
            return other.title;
    }
    return std::nullopt;
}

void EventScheduler::runPreMeetingShortcutIfNeeded(const CalendarEvent &event)
{
    const QString name = m_preferences.preMeetingShortcutName();
    if (name.isEmpty() || event.eventIdentifier.isEmpty()
        || m_shortcutRanForEventIDs.contains(event.eventIdentifier))
        return;
    // Recorded per event rather than per alert: with leads of 300 and 60 the shortcut runs at the
    // first alert shown and not again at the second.
    m_shortcutRanForEventIDs.insert(event.eventIdentifier);
    if (m_runShortcut)
        m_runShortcut(name);
    prune(m_shortcutRanForEventIDs, shortcutIDsLimit, shortcutIDsKept);
}

void EventScheduler::rearmWrapUpTimer()
{
    m_wrapUpTimer->stop();
    const qint64 minutes = m_preferences.wrapUpMinutes();
    if (!m_preferences.wrapUpEnabled() || minutes <= 0)
        return;

    const QDateTime now = m_clock.now();
    // Takes the first event in the list that has not ended and whose wrap-up was not shown. One
    // timer is enough, because fireWrapUp() requests a refresh that comes back here for the next
    // one.
    const auto candidate =
        std::find_if(m_todaysEvents.cbegin(), m_todaysEvents.cend(), [&](const auto &event) {
            return !event.eventIdentifier.isEmpty() && event.hasEndDate() && event.endDate > now
                && !m_firedWrapUpIDs.contains(wrapUpKey(event.eventIdentifier, event.endDate));
        });
    if (candidate == m_todaysEvents.cend())
        return;

    // A copy, as a refresh may replace m_todaysEvents before the timer goes off.
    const CalendarEvent event = *candidate;
    const QString key = wrapUpKey(event.eventIdentifier, event.endDate);
    // With an end at 11:00 and 5 minutes, the moment is 10:55. At 10:50 the delay is 600,000 -
    // 300,000 = 300,000 ms; at 10:57 it is -120,000 ms and the wrap-up is shown at once.
    const double delayMs =
        double(now.msecsTo(event.endDate)) - double(saturatingMinutesToSeconds(minutes)) * 1000.0;
    if (delayMs > 0) {
        m_wrapUpTimer->setCallback(
            [this, event, key, minutes] { fireWrapUp(event, key, minutes); });
        m_wrapUpTimer->start(wholeMilliseconds(delayMs));
    } else {
        // However late: the meeting has not ended yet.
        fireWrapUp(event, key, minutes);
    }
}

void EventScheduler::fireWrapUp(const CalendarEvent &event, const QString &id, qint64 minutesLeft)
{
    // Without this record the refresh requested below would choose the same event again and show
    // its wrap-up over and over.
    m_firedWrapUpIDs.insert(id);
    prune(m_firedWrapUpIDs, firedKeysLimit, firedKeysKept);
    if (onFireWrapUp)
        onFireWrapUp(event, minutesLeft);
    // Must stay queued: when called from the timer, event and id refer to the captures of its
    // callback, which the refresh may replace.
    requestRefresh();
}

std::optional<QDateTime> EventScheduler::dueDate(const Reminder &reminder) const
{
    if (!reminder.dueDateComponents)
        return std::nullopt;
    const DueDateComponents &components = *reminder.dueDateComponents;
    if (!components.date.isValid() || (components.time && !components.time->isValid()))
        return std::nullopt;
    // A reminder with a date but no time is due at midnight, when that day begins. One without a
    // zone is read in the current zone, which is why a zone change starts a refresh.
    const QDateTime due(components.date, components.time.value_or(QTime(0, 0)),
                        components.timeZone.value_or(currentTimeZone()));
    if (!due.isValid())
        return std::nullopt;
    return due;
}

// Arms only the earliest reminder not yet handled; later ones get their turn in later refreshes.
void EventScheduler::rearmReminderTimer(const QList<Reminder> &reminders)
{
    m_reminderTimer->stop();
    const qint64 leadSeconds = m_preferences.reminderLeadTimeSeconds();
    const std::optional<QSet<QString>> enabledLists = m_preferences.enabledReminderListIDs();

    struct Candidate
    {
        Reminder reminder;
        QDateTime due;
    };
    QList<Candidate> candidates;
    for (const Reminder &reminder : reminders) {
        if (m_firedReminderIDs.contains(reminder.calendarItemIdentifier))
            continue;
        const std::optional<QDateTime> due = dueDate(reminder);
        if (!due)
            continue;
        // The list filter applies only when a selection exists and the reminder names its list;
        // otherwise the reminder is kept.
        if (!reminder.calendarIdentifier.isEmpty() && enabledLists
            && !enabledLists->contains(reminder.calendarIdentifier))
            continue;
        candidates.append({reminder, *due});
    }
    if (candidates.isEmpty())
        return;
    // A stable sort, so reminders due at the same moment keep the order in which the store
    // returned them.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate &a, const Candidate &b) { return a.due < b.due; });

    const Candidate first = candidates.first();
    const QString id = first.reminder.calendarItemIdentifier;
    // For a reminder due at 14:00 with a lead of 600, the moment is 13:50. At 13:52 the delay is
    // 480,000 - 600,000 = -120,000 ms, within the grace, so it is shown at once.
    const double delayMs = double(m_clock.now().msecsTo(first.due)) - double(leadSeconds) * 1000.0;
    if (delayMs > 0) {
        if (delayMs > longestAlertDelayMs)
            return;
        m_reminderTimer->setCallback(
            [this, reminder = first.reminder, id] { fireReminder(reminder, id); });
        m_reminderTimer->start(wholeMilliseconds(delayMs));
    } else if (delayMs > -reminderMissedAfterMs) {
        fireReminder(first.reminder, id);
    } else {
        m_firedReminderIDs.insert(id);
    }
}

void EventScheduler::fireReminder(const Reminder &reminder, const QString &id)
{
    // Recorded before the callback and the refresh, so that the refresh passes over this reminder
    // and arms the next one.
    m_firedReminderIDs.insert(id);
    if (onFireReminder)
        onFireReminder(reminder);
    prune(m_firedReminderIDs, firedKeysLimit, firedKeysKept);
    requestRefresh();
}

void EventScheduler::rearmTimer()
{
    cancelTimer();
    if (!m_nextEvent) {
        setDisplayString(CountdownText::noUpcomingEvents());
        return;
    }
    // The text is set right away, since the first tick comes only after a full interval. The
    // interval is remembered so that shouldRearmInterval() can tell when it no longer fits.
    updateDisplayString();
    m_currentInterval = adaptiveInterval();
    m_tickTimer->start(m_currentInterval);
}

void EventScheduler::cancelTimer()
{
    m_tickTimer->stop();
}

void EventScheduler::updateDisplayString()
{
    setDisplayString(CountdownText::text(m_nextEvent, m_clock.now()));
}

std::chrono::seconds EventScheduler::adaptiveInterval() const
{
    return CountdownText::tickInterval(m_nextEvent, m_clock.now());
}

bool EventScheduler::shouldRearmInterval() const
{
    return adaptiveInterval() != m_currentInterval;
}

void EventScheduler::reassessSyncHealth()
{
    if (m_syncHealth.state == SyncHealth::State::accessDenied)
        return;
    // Negative after the clock was set back: then nothing changes.
    const qint64 hours = m_lastSuccessfulRefreshAt.secsTo(m_clock.now()) / 3600;
    // Hours are truncated, so 43,199 s count as 11 and change nothing, while 43,200 s are 12 and
    // report stale data. Later checks report the growing number until a refresh completes and sets
    // the state back to healthy.
    if (hours >= 12)
        setSyncHealth(SyncHealth::staleData(hours));
}

// Like the setters below, it stores the value before emitting, so a slot that calls the getter
// sees the new one.
void EventScheduler::setTodaysEvents(const QList<CalendarEvent> &events)
{
    m_todaysEvents = events;
    Q_EMIT todaysEventsChanged();
}

void EventScheduler::setNextEvent(const std::optional<CalendarEvent> &event)
{
    m_nextEvent = event;
    Q_EMIT nextEventChanged();
}

void EventScheduler::setDisplayString(const QString &text)
{
    m_displayString = text;
    Q_EMIT displayStringChanged(text);
}

void EventScheduler::setSyncHealth(const SyncHealth &health)
{
    m_syncHealth = health;
    Q_EMIT syncHealthChanged(health);
}

// Returns the timer without starting it. It comes from m_clock, which also supplies the times that
// the delays are computed from.
std::unique_ptr<Timer> EventScheduler::createTimer(milliseconds leeway,
                                                   std::function<void()> callback)
{
    auto timer = m_clock.createTimer();
    timer->setLeeway(leeway);
    timer->setCallback(std::move(callback));
    return timer;
}

} // namespace quenrow
