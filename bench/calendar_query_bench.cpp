// Measures the calendar database over a large calendar: the background load of
// one big exported file and of a vdir folder of one file per item, and the
// scheduler's query of the next 24 hours on the main thread, which runs at every
// refresh. Prints load times, the query's median, and the memory the loaded
// calendars hold. A second case puts 500 series that repeat every second since
// 2020 beside an ordinary calendar and times the next-24-hours query: the first
// one, which finds the busy series, and later ones over new windows.
//
//     bench_calendar_query [events] [runs]

#include "base/ManualClock.h"
#include "platform/calendar/IcalCalendarDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <vector>

using namespace quenrow;

namespace {

// Takes its values by copy, so sorting leaves the caller's run order alone. It needs at least one
// value. An odd count gives the middle one, as 2 for {3, 1, 2}; an even count averages the two in
// the middle, as 2.5 for {4, 1, 3, 2}.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Reads the process's own resident size from the kernel's status file. Returns 0 when the file
// cannot be opened or has no such line, so a figure of 0 means unknown, and differences taken from
// it mean nothing.
long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // For a line such as "VmRSS:   12345 kB", dropping the six characters of the label and
        // trimming the padding leaves "12345 kB", and the part before the space is the number.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

// The events name their zone by TZID, so each calendar file that holds them must carry this
// definition too. It covers both changes of the year, so summer and winter starts resolve to
// different offsets.
const QByteArray berlin = "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:DAYLIGHT\r\n"
                          "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nDTSTART:19700329T020000\r\n"
                          "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
                          "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
                          "DTSTART:19701025T030000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"
                          "END:STANDARD\r\nEND:VTIMEZONE\r\n";

// Events shaped like a busy work calendar exported after five years: mostly
// single meetings in the past, one in twenty a weekly series, all with
// attendees and a description.
QByteArray event(int i, const QDateTime &start)
{
    // The quoted T is copied literally, giving for example 20210104T090000. There is no trailing Z
    // because the stamp is wall-clock time in the zone named beside it, not UTC.
    const QByteArray stamp = start.toString(QStringLiteral("yyyyMMdd'T'HHmmss")).toLatin1();
    // The doubled backslashes reach the file as single ones, where iCalendar reads them as an
    // escaped comma and an escaped line break inside the description.
    QByteArray text = "BEGIN:VEVENT\r\nUID:event-" + QByteArray::number(i)
        + "@calendar.example.org\r\nDTSTAMP:20260101T000000Z\r\n"
          "DTSTART;TZID=Europe/Berlin:"
        + stamp + "\r\nDURATION:PT45M\r\nSUMMARY:Planning session " + QByteArray::number(i)
        + "\r\nLOCATION:Room 4\r\nDESCRIPTION:Agenda: roadmap\\, staffing and risks.\\n"
          "Join: https://meet.example.com/abc-defg-hij\r\n"
          "ORGANIZER;CN=Ann Lee:mailto:ann@example.org\r\n"
          "ATTENDEE;CN=Ann Lee;PARTSTAT=ACCEPTED:mailto:ann@example.org\r\n"
          "ATTENDEE;CN=Bo Chen;PARTSTAT=NEEDS-ACTION:mailto:bo@example.org\r\n"
          "ATTENDEE;CN=Dana Ortiz;PARTSTAT=TENTATIVE:mailto:dana@example.org\r\n";
    // Events 0, 20, 40 and so on repeat without an end, so even those from 2021 still reach into
    // the queried day. The EXDATE equals the start and cancels that first occurrence, which gives
    // the expansion an exception to apply.
    if (i % 20 == 0)
        text += "RRULE:FREQ=WEEKLY;BYDAY=MO,WE\r\nEXDATE;TZID=Europe/Berlin:" + stamp + "\r\n";
    return text + "END:VEVENT\r\n";
}

// Writes the same events twice, once all in export.ics and once as one file per event under
// vdir/work, so the two load times compare equal content. Ends the process if a file cannot be
// opened.
void writeCalendars(const QString &root, int count)
{
    QDir().mkpath(root + QStringLiteral("/vdir/work"));
    QFile file(root + QStringLiteral("/export.ics"));
    if (!file.open(QIODevice::WriteOnly))
        std::exit(1);
    file.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n" + berlin);
    const QDateTime first(QDate(2021, 1, 4), QTime(9, 0));
    for (int i = 0; i < count; ++i) {
        // Integer division spreads the starts over 1825 days: with 5000 events the last one, 4999,
        // lands 1824 days after the first. The hour cycles from 09:00 to 16:00. A count of 0 never
        // gets here, so it never divides by zero.
        const QDateTime start = first.addDays(i * 5 * 365 / count).addSecs((i % 8) * 3600);
        const QByteArray item = event(i, start);
        file.write(item);
        QFile single(root + QStringLiteral("/vdir/work/%1.ics").arg(i));
        if (!single.open(QIODevice::WriteOnly))
            std::exit(1);
        // Each item has to be a complete calendar by itself, so the wrapper and the time zone are
        // repeated in every file. That makes the folder far more text to parse than the single
        // export.
        single.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n" + berlin + item
                     + "END:VCALENDAR\r\n");
    }
    // The file is closed on return, which flushes its buffer, so the loads that follow read it
    // whole.
    file.write("END:VCALENDAR\r\n");
}

// The text stays small while its expansion is huge: from 2020 to January 2026 a single series has
// about 190 million occurrences. Each series has its own UID, so they stand as separate events.
// Times are in UTC and need no zone definition.
QByteArray recurrenceBomb(int series)
{
    QByteArray text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n";
    for (int i = 0; i < series; ++i)
        text += "BEGIN:VEVENT\r\nUID:ping-" + QByteArray::number(i)
            + "@example.org\r\nDTSTAMP:20200101T000000Z\r\nDTSTART:20200101T000000Z\r\n"
              "DURATION:PT1S\r\nSUMMARY:Ping "
            + QByteArray::number(i) + "\r\nRRULE:FREQ=SECONDLY\r\nEND:VEVENT\r\n";
    return text + "END:VCALENDAR\r\n";
}

// Times a load from the call of addSource to the end of its background work, and returns only
// then, so a query made afterwards sees the loaded calendar. A source that is refused ends the
// process.
double loadMs(IcalCalendarDatabase &database, CalendarSource::Kind kind, const QString &location)
{
    QElapsedTimer timer;
    timer.start();
    if (!database.addSource(kind, location).ok())
        std::exit(1);
    // The signal is connected before the state is checked, and the loop runs only while a load is
    // pending. A quit that comes before exec has no effect, so entering the loop after the load
    // had finished would wait forever.
    QEventLoop loop;
    QObject::connect(&database, &CalendarDatabase::loadingFinished, &loop, &QEventLoop::quit);
    if (database.isLoading())
        loop.exec();
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = args.size() > 1 ? args[1].toInt() : 5000;
    const int runs = args.size() > 2 ? args[2].toInt() : 21;

    QTemporaryDir home;
    // Set before the database exists, so that folders looked up through these variables lie in the
    // temporary home and not in the user's own.
    for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(name, (home.path() + u'/' + QLatin1String(name)).toUtf8());
    QLoggingCategory::setFilterRules(QStringLiteral("org.quenrow.Quenrow.*.info=false"));
    writeCalendars(home.path(), count);

    // Monday 2026-01-05 09:00 UTC, the last week of five years of history.
    ManualClock clock;
    IcalCalendarDatabase database(clock);
    // Read after the files are written and the database is built, so the growth reported below
    // comes from the loads.
    const long before = residentKiB();
    const double fileMs =
        loadMs(database, CalendarSource::Kind::file, home.path() + QStringLiteral("/export.ics"));
    const long afterFile = residentKiB();
    const double folderMs =
        loadMs(database, CalendarSource::Kind::folder, home.path() + QStringLiteral("/vdir"));
    const long afterFolder = residentKiB();
    // Hands free heap pages back to the kernel. The earlier readings still count memory that
    // parsing freed but the allocator kept; the next one is closer to what the calendars
    // themselves hold.
    malloc_trim(0);
    const long trimmed = residentKiB();

    const QDateTime now = clock.now();
    int found = 0;
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        found = int(database.events(now, now.addSecs(86400), std::nullopt).size());
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    // Rounds up to count the multiples of 20 below the event count: 21 events give 40 / 20 = 2
    // series, numbers 0 and 20.
    std::printf("%d events (%d weekly series) in one file and again as a vdir folder\n", count,
                (count + 19) / 20);
    std::printf("load in the background: file %.0f ms, folder %.0f ms\n", fileMs, folderMs);
    std::printf("resident memory grew: file %ld KiB, folder %ld KiB; both %ld KiB once freed "
                "pages are returned\n",
                afterFile - before, afterFolder - afterFile, trimmed - before);
    std::printf("next-24-hours query over both (%d occurrences), %d runs: median %.2f ms "
                "(min %.2f, max %.2f)\n",
                found, runs, median(times), *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()));

    // The recurrence bomb beside an ordinary calendar, in a database of its own.
    QFile bomb(home.path() + QStringLiteral("/bomb.ics"));
    QFile ordinary(home.path() + QStringLiteral("/ordinary.ics"));
    if (!bomb.open(QIODevice::WriteOnly) || !ordinary.open(QIODevice::WriteOnly))
        return 1;
    const QByteArray bombText = recurrenceBomb(500);
    bomb.write(bombText);
    // Closing flushes the buffered text; without it the load could read a cut-off file.
    bomb.close();
    // A daily meeting at 09:02 UTC, two minutes after the clock's time, so each of the 24-hour
    // windows queried below holds one ordinary occurrence.
    ordinary.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\nBEGIN:VEVENT\r\n"
                   "UID:review@example.org\r\nDTSTAMP:20260101T000000Z\r\n"
                   "DTSTART:20260105T090200Z\r\nDURATION:PT30M\r\nSUMMARY:Review\r\n"
                   "RRULE:FREQ=DAILY\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    ordinary.close();
    // New rules replace the earlier ones, so the info rule is repeated. Warnings are silenced as
    // well, to keep their output out of the timings.
    QLoggingCategory::setFilterRules(QStringLiteral("org.quenrow.Quenrow.*.info=false\n"
                                                    "org.quenrow.Quenrow.*.warning=false"));
    IcalCalendarDatabase bombed(clock, home.path() + QStringLiteral("/bomb-sources.json"));
    loadMs(bombed, CalendarSource::Kind::file, bomb.fileName());
    loadMs(bombed, CalendarSource::Kind::file, ordinary.fileName());
    QElapsedTimer firstTimer;
    firstTimer.start();
    // Timed once and apart from the loop, since only one query can be the first on this database.
    const int firstFound = int(bombed.events(now, now.addSecs(86400), std::nullopt).size());
    const double firstMs = double(firstTimer.nsecsElapsed()) / 1e6;
    // Each window lies beyond the week the previous query expanded.
    std::vector<double> bombTimes;
    for (int i = 1; i <= runs; ++i) {
        // Ten-day steps from 5 January give 15 January, 25 January and so on.
        const QDateTime from = now.addDays(10 * i);
        QElapsedTimer timer;
        timer.start();
        bombed.events(from, from.addSecs(86400), std::nullopt);
        bombTimes.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("recurrence bomb (500 FREQ=SECONDLY series from 2020, %lld KB) beside an "
                "ordinary file: first next-24-hours query %.2f ms (%d occurrences); "
                "%d later queries over new windows: median %.2f ms (max %.2f)\n",
                static_cast<long long>(bombText.size() / 1024), firstMs, firstFound, runs,
                median(bombTimes), *std::max_element(bombTimes.begin(), bombTimes.end()));
    return 0;
}
