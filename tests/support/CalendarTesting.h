#pragma once

#include "platform/calendar/CalendarEvent.h"
#include "platform/calendar/CalendarInfo.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace quenrow {
class CalendarDatabase;
}

namespace quenrow::test {

// Waits (on the event loop, not on a clock) until the database has read and
// downloaded everything it started; false after the timeout.
bool waitUntilLoaded(CalendarDatabase &database, int timeoutMs = 10000);

QString calendarFixture(const QString &name);
// Writes the file, creating its folder.
void writeFile(const QString &path, const QByteArray &content);
// Copies a fixture file or folder tree to `target`.
void copyFixture(const QString &name, const QString &target);

// "2026-01-05T09:00:00Z/2026-01-05T09:30:00Z", or "day 2026-01-12..2026-01-14"
// for all-day events.
QString describe(const CalendarEvent &event);
QStringList describe(const QList<CalendarEvent> &events);
// "<account>/<calendar>" for each calendar, in order.
QStringList titles(const QList<CalendarInfo> &calendars);

} // namespace quenrow::test
