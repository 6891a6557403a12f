#pragma once

#include "calendar/SyncHealth.h"
#include "platform/calendar/CalendarEvent.h"
#include "platform/calendar/Reminder.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimeZone>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quenrow {

class Clock;
class EventSource;
class SleepMonitor;
class SystemTimeZone;
class Timer;
class UserPreferences;

// Turns the calendar into timed alerts. Every refresh re-reads the next 24 hours
// and re-arms the alerts: one timer per lead time of every event whose alert
// moment is ahead, the wrap-up before the first meeting's end, the next due
// reminder, and the tray's countdown text. Refreshes come from calendar changes,
// wake from sleep, any change of the user defaults, forceRefresh(), the end of
// the next event and the end of each wrap-up and reminder alert; nothing re-reads
// periodically. Alert moments found 5 s or more in the past are recorded as
// missed and never shown. Main thread only.
class EventScheduler : public QObject
{
    Q_OBJECT

public:
    using FireCallback =
        std::function<void(const CalendarEvent &event, const QList<CalendarEvent> &siblings,
                           const std::optional<QString> &conflictTitle)>;
    using WrapUpCallback = std::function<void(const CalendarEvent &event, qint64 minutesLeft)>;
    using ReminderCallback = std::function<void(const Reminder &reminder)>;

    static constexpr std::chrono::milliseconds timerLeeway {50};
    static constexpr std::chrono::seconds healthCheckInterval {3600};
    static constexpr std::chrono::seconds healthCheckLeeway {60};
    static constexpr double lookAheadSeconds = 86400;

    EventScheduler(UserPreferences &preferences, Clock &clock, QObject *parent = nullptr);
    ~EventScheduler() override;

    // Platform hooks, set before start().
    // Whether the desktop's Do Not Disturb is on; without it, never.
    void setFocusCheck(std::function<bool()> isInFocusMode);
    // Starts the pre-meeting Shortcut; ShortcutRunner::run unless replaced.
    void setShortcutRunner(std::function<void(const QString &name)> run);
    // Its didWake() starts a refresh once start() has run.
    void setSleepMonitor(SleepMonitor *monitor);
    // The zone of work hours and of reminders due without a zone, read at the
    // moment of each judgement; its changes start a refresh once start() has
    // run, and every refresh looks whether it changed. Without one, the
    // system's zone is read directly.
    void setSystemTimeZone(SystemTimeZone *timeZone);

    // Once per run, when calendar access was granted: keeps the store, runs the
    // first refresh, then follows its changes, wake from sleep and the user
    // defaults, and starts the hourly health check.
    QCoro::Task<> start(EventSource &store);
    // Instead of start() when calendar access was refused.
    void setDenied();
    // Refreshes soon, on the event loop; returns at once.
    void forceRefresh();

    // The published values; each change signal fires whenever the value is set.
    const std::optional<CalendarEvent> &nextEvent() const { return m_nextEvent; }
    QString displayString() const { return m_displayString; }
    const QList<CalendarEvent> &todaysEvents() const { return m_todaysEvents; }
    SyncHealth syncHealth() const { return m_syncHealth; }
    QDateTime lastSuccessfulRefreshAt() const { return m_lastSuccessfulRefreshAt; }

    // Called once per calendar alert that is shown, with the events that ride
    // with it and the title of an overlapping event.
    FireCallback onFire;
    WrapUpCallback onFireWrapUp;
    ReminderCallback onFireReminder;

    // Seconds before the start: a "!quen-N" title tag (N minutes), else the
    // event's calendar's own lead time, else the default lead times; travel
    // padding is added to each for events with a location.
    QList<qint64> effectiveLeadTimes(const CalendarEvent &event) const;

    // "<eventIdentifier>:<start, whole seconds since 1970>:<lead, whole seconds>"
    static QString fireKey(const QString &eventIdentifier, const QDateTime &start, qint64 lead);
    // "<eventIdentifier>:<end, whole seconds since 1970>"
    static QString wrapUpKey(const QString &eventIdentifier, const QDateTime &end);

    // Bookkeeping, for the status menu's diagnostics and for tests.
    const QSet<QString> &firedEventIDs() const { return m_firedEventIDs; }
    std::chrono::seconds currentInterval() const { return m_currentInterval; }
    int armedAlertCount() const;

Q_SIGNALS:
    void nextEventChanged();
    void displayStringChanged(const QString &displayString);
    void todaysEventsChanged();
    void syncHealthChanged(const quenrow::SyncHealth &syncHealth);

private:
    struct Batchmate
    {
        CalendarEvent event;
        QString fireKey;
    };

    QCoro::Task<> refresh();
    void requestRefresh();

    // Calendar alerts.
    void rearmFireTimers();
    void rearmEventEndRefresh();
    void fire(const CalendarEvent &event, qint64 lead, const QString &fireKey);
    QList<Batchmate> collectBatchmates(const CalendarEvent &event, qint64 lead) const;
    std::optional<QString> conflictTitle(const CalendarEvent &event) const;
    void runPreMeetingShortcutIfNeeded(const CalendarEvent &event);

    // Wrap-up and reminder alerts.
    void rearmWrapUpTimer();
    void fireWrapUp(const CalendarEvent &event, const QString &id, qint64 minutesLeft);
    void rearmReminderTimer(const QList<Reminder> &reminders);
    void fireReminder(const Reminder &reminder, const QString &id);
    std::optional<QDateTime> dueDate(const Reminder &reminder) const;
    QTimeZone currentTimeZone() const;

    // Countdown text and sync health.
    void rearmTimer();
    void cancelTimer();
    void updateDisplayString();
    std::chrono::seconds adaptiveInterval() const;
    bool shouldRearmInterval() const;
    void reassessSyncHealth();

    void setTodaysEvents(const QList<CalendarEvent> &events);
    void setNextEvent(const std::optional<CalendarEvent> &event);
    void setDisplayString(const QString &text);
    void setSyncHealth(const SyncHealth &health);

    std::unique_ptr<Timer> createTimer(std::chrono::milliseconds leeway,
                                       std::function<void()> callback);

    UserPreferences &m_preferences;
    Clock &m_clock;
    std::function<bool()> m_isInFocusMode;
    std::function<void(const QString &)> m_runShortcut;
    QPointer<SleepMonitor> m_sleepMonitor;
    QPointer<SystemTimeZone> m_systemTimeZone;

    std::optional<CalendarEvent> m_nextEvent;
    QString m_displayString;
    QList<CalendarEvent> m_todaysEvents;
    SyncHealth m_syncHealth;
    QDateTime m_lastSuccessfulRefreshAt;

    QPointer<EventSource> m_store;
    QSet<QString> m_firedEventIDs;
    QSet<QString> m_firedWrapUpIDs;
    QSet<QString> m_firedReminderIDs;
    QSet<QString> m_shortcutRanForEventIDs;
    std::chrono::seconds m_currentInterval {60};

    std::vector<std::unique_ptr<Timer>> m_fireTimers;
    // Created once and re-armed in place, so a handler can re-arm its own timer.
    std::unique_ptr<Timer> m_tickTimer;
    std::unique_ptr<Timer> m_eventEndTimer;
    std::unique_ptr<Timer> m_wrapUpTimer;
    std::unique_ptr<Timer> m_reminderTimer;
    std::unique_ptr<Timer> m_healthCheckTimer;
};

} // namespace quenrow
