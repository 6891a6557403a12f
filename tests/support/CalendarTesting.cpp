/*
 * Support for calendar tests: it blocks until a database has finished loading, puts fixtures on
 * disk, and turns events and calendars into short strings that a test can compare.
 */
#include "CalendarTesting.h"

#include "TestPaths.h"
#include "base/Iso8601.h"
#include "platform/calendar/CalendarDatabase.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

namespace quenrow::test {

bool waitUntilLoaded(CalendarDatabase &database, int timeoutMs)
{
    if (!database.isLoading())
        return true;
    QSignalSpy finished(&database, &CalendarDatabase::loadingFinished);
    // The state is checked again after each signal, so loading that is still going on starts
    // another wait, with a fresh timeoutMs.
    while (database.isLoading()) {
        if (!finished.wait(timeoutMs))
            return false;
    }
    return true;
}

QString calendarFixture(const QString &name)
{
    return quenrow::test::fixturesDir() + QStringLiteral("/calendar/") + name;
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // qFatal ends the test program, so a caller never goes on without its file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(content);
}

void copyFixture(const QString &name, const QString &target)
{
    const QString source = calendarFixture(name);
    if (QFileInfo(source).isFile()) {
        QDir().mkpath(QFileInfo(target).absolutePath());
        // QFile::copy refuses to overwrite, so an earlier target has to go first.
        QFile::remove(target);
        QFile::copy(source, target);
        return;
    }
    QDirIterator files(source, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        // The remainder keeps its leading slash: for source "/f/home", "/f/home/a/b.ics" yields
        // "/a/b.ics", appended to target. This relies on a folder name given without a trailing
        // slash. Files already at a destination stay as they are, because QFile::copy does not
        // replace them.
        const QString destination = target + file.mid(source.size());
        QDir().mkpath(QFileInfo(destination).absolutePath());
        QFile::copy(file, destination);
    }
}

QString describe(const CalendarEvent &event)
{
    if (event.isAllDay)
        return QStringLiteral("day ") + event.startDate.date().toString(Qt::ISODate)
            + QStringLiteral("..") + event.endDate.date().toString(Qt::ISODate);
    // An event without an end date is described by its start alone, with no slash.
    QString text = Iso8601::format(event.startDate);
    if (event.hasEndDate())
        text += u'/' + Iso8601::format(event.endDate);
    return text;
}

QStringList describe(const QList<CalendarEvent> &events)
{
    QStringList result;
    for (const CalendarEvent &event : events)
        result.append(describe(event));
    return result;
}

QStringList titles(const QList<CalendarInfo> &calendars)
{
    QStringList result;
    for (const CalendarInfo &calendar : calendars)
        result.append(calendar.sourceTitle + u'/' + calendar.title);
    return result;
}

} // namespace quenrow::test
