#pragma once

#include "base/Result.h"
#include "platform/calendar/CalendarEvent.h"
#include "platform/calendar/CalendarInfo.h"
#include "platform/calendar/CalendarSource.h"
#include "platform/calendar/Reminder.h"

#include <QObject>
#include <QSet>
#include <QStringList>

#include <memory>
#include <optional>

namespace quenrow {

class Clock;

// The user's calendar database: the calendars and reminder lists of every
// configured source, kept current in the background. Queries answer from what is
// loaded and never wait for a disk or the network. Main thread only.
class CalendarDatabase : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The database over the user's configured sources; on the first start it
    // discovers the usual local calendars.
    static std::unique_ptr<CalendarDatabase> open(Clock &clock);

    // --- Queries

    // At least one source is configured and has content to serve.
    virtual bool hasReadableSource() const = 0;
    // A load or download is under way.
    virtual bool isLoading() const = 0;
    // The first load after opening is still under way: a local source is being
    // read, or a download has had less than the grace period, or nothing is
    // readable yet while something still loads. The first schedule waits for
    // its end, not for every download.
    virtual bool isStarting() const = 0;

    // In database order: sources as listed, then collections by path.
    virtual QList<CalendarInfo> eventCalendars() const = 0;
    virtual QList<CalendarInfo> reminderLists() const = 0;

    // Occurrences overlapping [from, to) in the given calendars (every calendar
    // when absent), in database order: calendar by calendar, and in a calendar
    // item by item, each series' occurrences by start.
    virtual QList<CalendarEvent>
    events(const QDateTime &from, const QDateTime &to,
           const std::optional<QSet<QString>> &calendarIdentifiers) const = 0;
    // Incomplete reminders due within [from, to], over every list, in database order.
    virtual QList<Reminder> incompleteReminders(const QDateTime &from,
                                                const QDateTime &to) const = 0;

    // Reads every source again now, as the 15-minute poll does (after a wake
    // from sleep, say): files are re-read, subscriptions revalidated. Changes
    // are reported as usual.
    virtual void refresh() = 0;

    // --- Sources, for the settings

    virtual QList<CalendarSource> sources() const = 0;
    virtual CalendarSourceStatus sourceStatus(const QString &sourceIdentifier) const = 0;
    // Files and folders must exist; "webcal:" addresses are read over https.
    virtual Result<CalendarSource, CalendarSourceError>
    addSource(CalendarSource::Kind kind, const QString &location, const QString &title = {}) = 0;
    virtual Result<void, CalendarSourceError> removeSource(const QString &sourceIdentifier) = 0;

    // The user's own e-mail addresses: attendees with one of them are the user.
    virtual QStringList ownAddresses() const = 0;
    virtual Result<void, CalendarSourceError> setOwnAddresses(const QStringList &addresses) = 0;

Q_SIGNALS:
    // Something a query can see changed: once per batch of changes.
    void changed();
    // Loading and downloading have all finished.
    void loadingFinished();
    // isStarting() turned false; once per database.
    void startupFinished();
    // The source list or a source's status changed.
    void sourcesChanged();
};

} // namespace quenrow
