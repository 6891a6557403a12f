/*
 * Resolves the zone names of iCalendar values and converts between libical's broken-down times and
 * QDateTime. A property goes through value(), which checks it and pairs the bare time with an
 * IcalZone; toDateTime() turns that pair into an instant, and toWallTime() goes the other way.
 * System zone lookups are shared by the whole process behind a mutex, while the final choice per
 * name, which can point into one calendar, is cached in each resolver.
 */
#include "platform/calendar/IcalTime.h"

#include <QMutex>

namespace quenrow {

namespace {

// byIanaName tells an exact system name from one reached by mapping or by stripping a prefix.
// zone() lets only the exact kind win over the calendar's own definition.
struct SystemZone
{
    QTimeZone zone;
    bool byIanaName = false;
};

SystemZone lookUpSystemZone(const QByteArray &tzid)
{
    if (QTimeZone::isTimeZoneIdAvailable(tzid))
        return {QTimeZone(tzid), true};
    const QByteArray fromWindows = QTimeZone::windowsIdToDefaultIanaId(tzid);
    if (!fromWindows.isEmpty())
        return {QTimeZone(fromWindows), false};
    // Vendor prefixes such as "/mozilla.org/20050126_1/Europe/Berlin" or
    // "/freeassociation.sourceforge.net/Tzfile/Europe/Berlin".
    const QList<QByteArray> parts = tzid.split('/');
    // Drops leading parts one at a time, longest rest first.
    // "/mozilla.org/20050126_1/Europe/Berlin" splits into five parts, the first empty, and matches
    // on the third try, "Europe/Berlin". Trying the long names first keeps names of three parts
    // whole.
    for (qsizetype first = 1; first < parts.size(); ++first) {
        const QByteArray candidate = parts.mid(first).join('/');
        if (QTimeZone::isTimeZoneIdAvailable(candidate))
            return {QTimeZone(candidate), false};
    }
    return {};
}

// Every item of a vdir folder names its zones again: each name is looked up once.
SystemZone cachedSystemZone(const QByteArray &tzid)
{
    // Resolvers on different threads share this table. The lock is held during the lookup too, so
    // a name is not looked up twice at once. Names that are not found are stored as well, as
    // invalid zones.
    static QMutex mutex;
    static QHash<QByteArray, SystemZone> zones;
    const QMutexLocker lock(&mutex);
    const auto found = zones.constFind(tzid);
    if (found != zones.constEnd())
        return *found;
    return *zones.insert(tzid, lookUpSystemZone(tzid));
}

} // namespace

QTimeZone IcalTimeResolver::systemZone(const QByteArray &tzid)
{
    return cachedSystemZone(tzid).zone;
}

namespace {

QDateTime fromFields(const icaltimetype &time, const QTimeZone &zone)
{
    return QDateTime(QDate(time.year, time.month, time.day),
                     QTime(time.hour, time.minute, time.second), zone);
}

QDateTime fromFields(const icaltimetype &time, Qt::TimeSpec spec)
{
    return QDateTime(QDate(time.year, time.month, time.day),
                     QTime(time.hour, time.minute, time.second), spec);
}

// Keeps whole seconds only; milliseconds are dropped. The result has no zone and is a DATE-TIME
// even at midnight.
icaltimetype wallTime(const QDateTime &dateTime)
{
    icaltimetype result = icaltime_null_time();
    const QDate date = dateTime.date();
    const QTime time = dateTime.time();
    result.year = date.year();
    result.month = date.month();
    result.day = date.day();
    result.hour = time.hour();
    result.minute = time.minute();
    result.second = time.second();
    return result;
}

} // namespace

IcalTimeResolver::IcalTimeResolver(icalcomponent *calendar)
    : m_calendar(calendar)
{ }

IcalZone IcalTimeResolver::zone(const QByteArray &tzid)
{
    if (tzid.isEmpty())
        return {};
    const auto cached = m_zones.constFind(tzid);
    if (cached != m_zones.constEnd())
        return *cached;

    // Starts out floating and stays so when nothing below matches, but keeps the tzid. That
    // outcome is cached like the others. A `defined` zone points into m_calendar and must not
    // outlive it.
    IcalZone zone;
    zone.tzid = tzid;
    // A zone the system knows by its IANA name is taken from the system: the
    // calendar's VTIMEZONE of that name is a copy of the same rules, often cut
    // down to the current ones. Other names go by the calendar's definition,
    // as the format wants, and by the system's name mappings only without one.
    icaltimezone *definition = nullptr;
    const SystemZone system = cachedSystemZone(tzid);
    if (system.byIanaName) {
        zone.kind = IcalZone::Kind::system;
        zone.systemZone = system.zone;
    } else if (m_calendar
               && (definition = icalcomponent_get_timezone(m_calendar, tzid.constData()))) {
        zone.kind = IcalZone::Kind::defined;
        zone.definition = definition;
    } else if (system.zone.isValid()) {
        zone.kind = IcalZone::Kind::system;
        zone.systemZone = system.zone;
    }
    m_zones.insert(tzid, zone);
    return zone;
}

IcalTimeValue IcalTimeResolver::value(icalproperty *property)
{
    if (!property)
        return {};
    icalvalue *value = icalproperty_get_value(property);
    if (!value)
        return {};
    const icalvalue_kind kind = icalvalue_isa(value);
    // Other value kinds, such as a period, give a null value rather than a guess.
    if (kind != ICAL_DATETIME_VALUE && kind != ICAL_DATE_VALUE)
        return {};
    return this->value(property, icalvalue_get_datetime(value));
}

// The time comes from the caller and only the TZID from the property. A null or invalid time gives
// a null value.
IcalTimeValue IcalTimeResolver::value(icalproperty *property, const icaltimetype &time)
{
    IcalTimeValue result;
    if (icaltime_is_null_time(time) || !icaltime_is_valid_time(time))
        return result;
    result.time = time;
    // From here on the zone is carried by result.zone alone. The UTC test below therefore reads
    // `time`, which still has its zone pointer.
    result.time.zone = nullptr;
    // A DATE has no zone, so a TZID on it is ignored and the value stays floating.
    if (time.is_date)
        return result;
    if (icaltime_is_utc(time)) {
        result.zone.kind = IcalZone::Kind::utc;
        return result;
    }
    if (icalparameter *tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER))
        result.zone = zone(QByteArray(icalparameter_get_tzid(tzid)));
    return result;
}

QDateTime IcalTimeResolver::toDateTime(const icaltimetype &time, const IcalZone &zone)
{
    if (time.is_date)
        return QDateTime(QDate(time.year, time.month, time.day), QTime(0, 0), Qt::LocalTime);
    switch (zone.kind) {
    case IcalZone::Kind::floating:
        return fromFields(time, Qt::LocalTime);
    case IcalZone::Kind::utc:
        return fromFields(time, Qt::UTC);
    case IcalZone::Kind::system:
        return fromFields(time, zone.systemZone);
    case IcalZone::Kind::defined: {
        // The conversion takes its source zone from the value itself, so the definition is set on
        // a copy first. The instant comes back in UTC, because a VTIMEZONE has no QTimeZone to
        // express it in.
        icaltimetype local = time;
        local.zone = zone.definition;
        const icaltimetype utc = icaltime_convert_to_zone(local, icaltimezone_get_utc_timezone());
        return fromFields(utc, Qt::UTC);
    }
    }
    return {};
}

icaltimetype IcalTimeResolver::toWallTime(const QDateTime &instant, const IcalZone &zone)
{
    switch (zone.kind) {
    case IcalZone::Kind::floating:
        return wallTime(instant.toLocalTime());
    case IcalZone::Kind::utc:
        return wallTime(instant.toUTC());
    case IcalZone::Kind::system:
        return wallTime(instant.toTimeZone(zone.systemZone));
    case IcalZone::Kind::defined: {
        icaltimetype utc = wallTime(instant.toUTC());
        utc.zone = icaltimezone_get_utc_timezone();
        icaltimetype local = icaltime_convert_to_zone(utc, zone.definition);
        // Cleared to keep the promise of a zone-less value, like the other branches.
        local.zone = nullptr;
        return local;
    }
    }
    return icaltime_null_time();
}

} // namespace quenrow
