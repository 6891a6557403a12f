#pragma once

#include "base/Result.h"
#include "platform/calendar/CalendarSource.h"

#include <QJsonArray>
#include <QList>
#include <QStringList>

namespace quenrow {

// The list of calendar sources and the user's own addresses: its own small
// setting, $XDG_CONFIG_HOME/org.quenrow.Quenrow/calendar-sources.json, apart
// from the preferences. Written whole on every change, readable by the user only
// (subscription addresses often carry a private token).
class CalendarSourceSettings
{
public:
    explicit CalendarSourceSettings(const QString &path = defaultPath());

    static QString defaultPath();

    // Reads the file. When there is none yet (the first start), the usual local
    // calendars are discovered and the result written. A damaged file is set
    // aside when the list is next saved, never overwritten in place.
    void load();

    const QList<CalendarSource> &sources() const { return m_sources; }
    const QStringList &ownAddresses() const { return m_ownAddresses; }

    Result<CalendarSource, CalendarSourceError> add(CalendarSource::Kind kind,
                                                    const QString &location, const QString &title);
    Result<void, CalendarSourceError> remove(const QString &identifier);
    Result<void, CalendarSourceError> setOwnAddresses(const QStringList &addresses);

    // The vdir folders under $XDG_DATA_HOME/calendars and Evolution's local
    // calendar and task list, where they exist.
    static QList<CalendarSource> discover();

    // Checks a location and brings it to the form kept in the list: an absolute,
    // clean path, or an http(s) URL ("webcal" read as "https").
    static Result<QString, CalendarSourceError> normalizedLocation(CalendarSource::Kind kind,
                                                                   const QString &location);

private:
    Result<void, CalendarSourceError> save();

    QString m_path;
    QList<CalendarSource> m_sources;
    QStringList m_ownAddresses;
    QJsonArray m_unknownEntries; // kept as they were, for a newer version that wrote them
    bool m_damaged = false;
};

} // namespace quenrow
