/*
 * Turns source kinds and errors into text. The kind names are written to the saved calendar list
 * and read back from it, while the error sentences are meant for people and never parsed here.
 */
#include "platform/calendar/CalendarSource.h"

namespace quenrow {

// These words are stored in the settings file. If one were renamed, kindFromName() would no longer
// recognise the entries saved with the old word.
QString CalendarSource::kindName(Kind kind)
{
    switch (kind) {
    case Kind::file:
        return QStringLiteral("file");
    case Kind::folder:
        return QStringLiteral("folder");
    case Kind::url:
        return QStringLiteral("url");
    }
    // Reached only by a value outside the enumeration. With no default label, compilers can warn
    // when a new Kind is left out.
    return {};
}

// Compares against kindName() itself, so the two directions cannot drift apart. Case matters:
// "folder" gives Kind::folder, "Folder" gives nothing. A new Kind must join this list too.
std::optional<CalendarSource::Kind> CalendarSource::kindFromName(QStringView name)
{
    for (const Kind kind : {Kind::file, Kind::folder, Kind::url}) {
        if (name == kindName(kind))
            return kind;
    }
    return std::nullopt;
}

QString description(CalendarSourceError error)
{
    switch (error) {
    case CalendarSourceError::invalidLocation:
        return QStringLiteral("The location is not an absolute path or a web address.");
    case CalendarSourceError::unsupportedScheme:
        return QStringLiteral("Only http, https and webcal addresses can be subscribed to.");
    case CalendarSourceError::duplicate:
        return QStringLiteral("This calendar is already in the list.");
    case CalendarSourceError::notFound:
        return QStringLiteral("The calendar file or folder does not exist.");
    case CalendarSourceError::unreadable:
        return QStringLiteral("The calendar file or folder cannot be read.");
    case CalendarSourceError::malformed:
        return QStringLiteral("The calendar is not a valid iCalendar file.");
    case CalendarSourceError::network:
        return QStringLiteral("The calendar could not be downloaded.");
    case CalendarSourceError::httpStatus:
        return QStringLiteral("The calendar server answered with an error.");
    case CalendarSourceError::tooLarge:
        return QStringLiteral("The calendar is too large.");
    case CalendarSourceError::settingsNotWritable:
        return QStringLiteral("The calendar list could not be saved.");
    case CalendarSourceError::timedOut:
        return QStringLiteral("The calendar server took too long to answer.");
    }
    return {};
}

} // namespace quenrow
