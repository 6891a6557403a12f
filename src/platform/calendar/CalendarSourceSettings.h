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

    // Reads the file and adds the usual local calendars that have appeared
    // since (on the first start, all of them), writing the list when that
    // changed it. A damaged file is set aside when the list is next saved, never
    // overwritten in place; nothing is discovered into it.
    void load();

    // Adds the discovered calendars not yet listed, except those the user
    // removed, and saves; returns what was added.
    QList<CalendarSource> adoptDiscovered();

    const QList<CalendarSource> &sources() const { return m_sources; }
    const QStringList &ownAddresses() const { return m_ownAddresses; }

    Result<CalendarSource, CalendarSourceError> add(CalendarSource::Kind kind,
                                                    const QString &location, const QString &title);
    Result<void, CalendarSourceError> remove(const QString &identifier);
    Result<void, CalendarSourceError> setOwnAddresses(const QStringList &addresses);

    // The vdir folders under $XDG_DATA_HOME/calendars and Evolution's local
    // calendar and task list, where they exist.
    static QList<CalendarSource> discover();
    // Where discover() looks, whether or not anything is there yet.
    static QStringList discoveryLocations();
    // Discovery locations the user removed from the list: never added again
    // unless the user adds them.
    const QStringList &dismissedLocations() const { return m_dismissed; }

    // Checks a location and brings it to the form kept in the list: an absolute,
    // clean path, or an http(s) URL ("webcal" read as "https").
    static Result<QString, CalendarSourceError> normalizedLocation(CalendarSource::Kind kind,
                                                                   const QString &location);

private:
    struct Adoption
    {
        QList<CalendarSource> added;
        bool saveFailed = false;
    };
    Adoption adopt();
    Result<void, CalendarSourceError> save();

    QString m_path;
    QList<CalendarSource> m_sources;
    QStringList m_ownAddresses;
    QStringList m_dismissed;
    QJsonArray m_unknownEntries; // kept as they were, for a newer version that wrote them
    bool m_damaged = false;
};

} // namespace quenrow
