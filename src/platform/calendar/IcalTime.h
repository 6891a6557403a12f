#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QTimeZone>

#include <libical/ical.h>

namespace quenrow {

// The zone a DATE-TIME value is written in.
struct IcalZone
{
    enum class Kind {
        floating, // no zone: the user's local time
        utc,
        defined, // a VTIMEZONE of the same calendar
        system, // a zone the system knows by the TZID's name
    };

    Kind kind = Kind::floating;
    QByteArray tzid;
    icaltimezone *definition = nullptr; // owned by the calendar component
    QTimeZone systemZone;

    static IcalZone utc()
    {
        IcalZone zone;
        zone.kind = Kind::utc;
        return zone;
    }
};

// A DATE or DATE-TIME value together with its zone.
struct IcalTimeValue
{
    icaltimetype time = icaltime_null_time();
    IcalZone zone;

    bool isNull() const { return icaltime_is_null_time(time); }
    bool isDate() const { return time.is_date != 0; }
};

// Turns iCalendar times into QDateTime. A TZID that is an IANA name the system
// knows resolves to the system's zone; any other to the calendar's VTIMEZONE of
// that name, else to a system zone by Windows name or behind a vendor prefix;
// anything else is floating. One resolver per calendar: it caches lookups and is
// used by one thread at a time, like the components it reads.
class IcalTimeResolver
{
public:
    explicit IcalTimeResolver(icalcomponent *calendar = nullptr);

    IcalZone zone(const QByteArray &tzid);
    // The system's zone for a TZID: an IANA name, a Windows name, or an IANA
    // name behind a vendor prefix. Invalid when there is none.
    static QTimeZone systemZone(const QByteArray &tzid);
    // The value of a DTSTART, DTEND, DUE, EXDATE or RECURRENCE-ID property.
    IcalTimeValue value(icalproperty *property);
    IcalTimeValue value(icalproperty *property, const icaltimetype &time);

    // DATE values become local midnight.
    static QDateTime toDateTime(const icaltimetype &time, const IcalZone &zone);
    static QDateTime toDateTime(const IcalTimeValue &value)
    {
        return toDateTime(value.time, value.zone);
    }
    // The wall-clock time of `instant` in `zone`, as a zone-less value.
    static icaltimetype toWallTime(const QDateTime &instant, const IcalZone &zone);

private:
    icalcomponent *m_calendar;
    QHash<QByteArray, IcalZone> m_zones;
};

} // namespace quenrow
