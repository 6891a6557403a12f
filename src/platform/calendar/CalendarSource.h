#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace quenrow {

// One place the user's calendars are read from.
struct CalendarSource
{
    enum class Kind {
        file, // one iCalendar file
        folder, // a vdir collection (one item per .ics file), or a folder of collections
        url, // an http(s) subscription, fetched into the cache
    };

    QString identifier; // UUID, given when the source is added
    Kind kind = Kind::file;
    QString location; // absolute path, or the URL as the user gave it
    QString title; // the user's name for it; empty to use the calendar's own

    static QString kindName(Kind kind);
    static std::optional<Kind> kindFromName(QStringView name);

    bool operator==(const CalendarSource &) const = default;
};

enum class CalendarSourceError {
    invalidLocation,
    unsupportedScheme,
    duplicate,
    notFound,
    unreadable,
    malformed,
    network,
    httpStatus,
    tooLarge,
    settingsNotWritable,
    timedOut,
};

QString description(CalendarSourceError error);

// What the settings pane shows beside a source.
struct CalendarSourceStatus
{
    enum class State { loading, ready, failed };

    State state = State::loading;
    // The last failure; a failed source may still serve its last good content.
    std::optional<CalendarSourceError> error;
    QString detail;
    bool hasContent = false;
    QDateTime updatedAt; // when its content was last read or confirmed current

    bool operator==(const CalendarSourceStatus &) const = default;
};

} // namespace quenrow
