/*
 * Turns libical components into plain value types: an occurrence becomes a CalendarEvent, a to-do
 * item becomes a Reminder. Local helpers pull one property at a time out of the component and
 * settle what a missing or blank one means; the public functions join their results with the
 * identifier and title of the given calendar. Event times arrive already resolved in the
 * occurrence, while a to-do's due time goes through the item's resolver and is kept as date, time
 * and zone until dueDate makes a moment of it.
 */
#include "platform/calendar/IcalItemReader.h"

namespace quenrow {

namespace {

// Copies the bytes, so the result outlives libical's buffer; a null pointer gives a null string.
QString text(const char *value)
{
    return value ? QString::fromUtf8(value) : QString();
}

// TEXT values come unescaped ("\\," read as ","); other values as written.
QString valueText(icalproperty *property)
{
    icalvalue *value = icalproperty_get_value(property);
    if (!value)
        return {};
    switch (icalvalue_isa(value)) {
    case ICAL_TEXT_VALUE:
        return text(icalvalue_get_text(value));
    case ICAL_URI_VALUE:
        return text(icalvalue_get_uri(value));
    default:
        // libical returns this string in a temporary buffer that it reuses later, so it is copied
        // at once.
        return text(icalproperty_get_value_as_string(property));
    }
}

// Gives nullopt only when the property is absent; one without a value gives an empty string. When
// the property is repeated, the first counts.
std::optional<QString> textProperty(icalcomponent *component, icalproperty_kind kind)
{
    icalproperty *property = icalcomponent_get_first_property(component, kind);
    if (!property)
        return std::nullopt;
    return valueText(property);
}

// An empty or blank SUMMARY is no title: everything that shows one then says "Event".
std::optional<QString> title(icalcomponent *component)
{
    std::optional<QString> summary = textProperty(component, ICAL_SUMMARY_PROPERTY);
    if (summary && summary->trimmed().isEmpty())
        return std::nullopt;
    return summary;
}

QString emailParameter(icalproperty *property)
{
    icalparameter *parameter = icalproperty_get_first_parameter(property, ICAL_EMAIL_PARAMETER);
    return parameter ? text(icalparameter_get_email(parameter)) : QString();
}

QString commonName(icalproperty *property)
{
    icalparameter *parameter = icalproperty_get_first_parameter(property, ICAL_CN_PARAMETER);
    // A CN of blanks trims to empty, which organizerName takes as no name.
    return parameter ? text(icalparameter_get_cn(parameter)).trimmed() : QString();
}

EventAttendee::Status status(icalproperty *attendee)
{
    icalparameter *parameter = icalproperty_get_first_parameter(attendee, ICAL_PARTSTAT_PARAMETER);
    if (!parameter)
        return EventAttendee::Status::unknown;
    switch (icalparameter_get_partstat(parameter)) {
    case ICAL_PARTSTAT_NEEDSACTION:
        return EventAttendee::Status::pending;
    case ICAL_PARTSTAT_ACCEPTED:
        return EventAttendee::Status::accepted;
    case ICAL_PARTSTAT_DECLINED:
        return EventAttendee::Status::declined;
    case ICAL_PARTSTAT_TENTATIVE:
        return EventAttendee::Status::tentative;
    case ICAL_PARTSTAT_DELEGATED:
        return EventAttendee::Status::delegated;
    case ICAL_PARTSTAT_COMPLETED:
        return EventAttendee::Status::completed;
    default:
        return EventAttendee::Status::unknown;
    }
}

std::optional<QList<EventAttendee>> attendees(icalcomponent *component,
                                              const QSet<QString> &ownAddresses)
{
    // Stays nullopt without ATTENDEE properties, so a list that is present has at least one entry.
    std::optional<QList<EventAttendee>> result;
    // The walk keeps its position inside the component. Starting another property lookup on the
    // same component in the body would move it; the helpers called here read only the property's
    // parameters.
    for (icalproperty *property =
             icalcomponent_get_first_property(component, ICAL_ATTENDEE_PROPERTY);
         property; property = icalcomponent_get_next_property(component, ICAL_ATTENDEE_PROPERTY)) {
        EventAttendee attendee;
        attendee.url = text(icalproperty_get_attendee(property)).trimmed();
        attendee.name = commonName(property);
        attendee.participationStatus = status(property);
        // EMAIL (RFC 7986) names the address when the value is not a mailto: URI.
        const QString email = emailParameter(property);
        attendee.isCurrentUser =
            ownAddresses.contains(IcalItemReader::normalizedAddress(attendee.url))
            || (!email.isEmpty()
                && ownAddresses.contains(IcalItemReader::normalizedAddress(email)));
        if (!result)
            result.emplace();
        result->append(attendee);
    }
    return result;
}

QString organizerName(icalcomponent *component)
{
    icalproperty *organizer = icalcomponent_get_first_property(component, ICAL_ORGANIZER_PROPERTY);
    if (!organizer)
        return {};
    const QString name = commonName(organizer);
    if (!name.isEmpty())
        return name;
    QString address = text(icalproperty_get_organizer(organizer)).trimmed();
    if (address.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
        address.remove(0, 7);
    return address;
}

// One sign is enough: the status, a completion time or 100 percent. A to-do marked NEEDS-ACTION
// that carries COMPLETED therefore counts as done.
bool isCompleted(icalcomponent *todo)
{
    icalproperty *status = icalcomponent_get_first_property(todo, ICAL_STATUS_PROPERTY);
    if (status && icalproperty_get_status(status) == ICAL_STATUS_COMPLETED)
        return true;
    if (icalcomponent_get_first_property(todo, ICAL_COMPLETED_PROPERTY))
        return true;
    icalproperty *percent = icalcomponent_get_first_property(todo, ICAL_PERCENTCOMPLETE_PROPERTY);
    return percent && icalproperty_get_percentcomplete(percent) >= 100;
}

// Keeps the wall-clock time and its zone apart instead of fixing an instant here. No DUE, or one
// without a valid date, gives nullopt.
std::optional<DueDateComponents> dueDateComponents(const IcalItem &item)
{
    const IcalTimeValue due =
        item.resolver->value(icalcomponent_get_first_property(item.component, ICAL_DUE_PROPERTY));
    if (due.isNull())
        return std::nullopt;
    DueDateComponents components;
    components.date = QDate(due.time.year, due.time.month, due.time.day);
    if (!components.date.isValid())
        return std::nullopt;
    // A date-only DUE leaves time and zone unset, which dueDate reads as local midnight.
    if (due.isDate())
        return components;
    components.time = QTime(due.time.hour, due.time.minute, due.time.second);
    switch (due.zone.kind) {
    // The zone stays unset, so dueDate reads the time in the computer's local zone.
    case IcalZone::Kind::floating:
        break;
    case IcalZone::Kind::utc:
        components.timeZone = QTimeZone::utc();
        break;
    case IcalZone::Kind::system:
        components.timeZone = due.zone.systemZone;
        break;
    case IcalZone::Kind::defined: {
        // A system zone found by this name is preferred, since it keeps the written wall-clock
        // time.
        if (const QTimeZone system = IcalTimeResolver::systemZone(due.zone.tzid);
            system.isValid()) {
            components.timeZone = system;
            break;
        }
        // A zone only this file defines has no name the system knows: pin it in UTC.
        const QDateTime utc = IcalTimeResolver::toDateTime(due).toUTC();
        // The date has to be replaced along with the time, as the shift can cross midnight: 23:00
        // on 10 March at UTC-5 is 04:00 on 11 March in UTC.
        components.date = utc.date();
        components.time = utc.time();
        components.timeZone = QTimeZone::utc();
        break;
    }
    }
    return components;
}

} // namespace

QString IcalItemReader::normalizedAddress(QStringView address)
{
    // Trimmed before and after the prefix, so blanks on either side of "mailto:" do not stop two
    // spellings from matching.
    QStringView trimmed = address.trimmed();
    if (trimmed.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
        trimmed = trimmed.mid(7).trimmed();
    return trimmed.toString().toLower();
}

QString IcalItemReader::itemIdentifier(const CalendarInfo &calendar, const IcalItem &item)
{
    // Built from calendar and UID alone, so all occurrences of one item share it and need their
    // start dates to tell them apart.
    return calendar.calendarIdentifier + u'/' + item.uid;
}

CalendarEvent IcalItemReader::event(const IcalOccurrence &occurrence, const CalendarInfo &calendar,
                                    const QSet<QString> &ownAddresses)
{
    icalcomponent *component = occurrence.item->component;
    CalendarEvent event;
    event.eventIdentifier = itemIdentifier(calendar, *occurrence.item);
    event.calendarIdentifier = calendar.calendarIdentifier;
    event.calendarTitle = calendar.title;
    event.title = title(component);
    event.startDate = occurrence.start.toLocalTime();
    // An occurrence without an end leaves endDate untouched instead of storing an invalid time.
    if (occurrence.end.isValid())
        event.endDate = occurrence.end.toLocalTime();
    event.isAllDay = occurrence.isAllDay;
    event.location = textProperty(component, ICAL_LOCATION_PROPERTY).value_or(QString());
    event.notes = textProperty(component, ICAL_DESCRIPTION_PROPERTY).value_or(QString());
    if (const auto url = textProperty(component, ICAL_URL_PROPERTY))
        event.url = QUrl(url->trimmed());
    event.attendees = attendees(component, ownAddresses);
    event.organizerName = organizerName(component);
    return event;
}

std::optional<Reminder> IcalItemReader::reminder(const IcalItem &item, const CalendarInfo &list)
{
    if (item.isCancelled)
        return std::nullopt;
    Reminder reminder;
    reminder.calendarItemIdentifier = itemIdentifier(list, item);
    reminder.calendarIdentifier = list.calendarIdentifier;
    reminder.calendarTitle = list.title;
    // Unlike for events, a blank SUMMARY is kept as it is, and a missing one becomes an empty
    // string.
    reminder.title = textProperty(item.component, ICAL_SUMMARY_PROPERTY).value_or(QString());
    reminder.notes = textProperty(item.component, ICAL_DESCRIPTION_PROPERTY).value_or(QString());
    reminder.dueDateComponents = dueDateComponents(item);
    reminder.isCompleted = isCompleted(item.component);
    return reminder;
}

QDateTime IcalItemReader::dueDate(const DueDateComponents &components)
{
    // The time is tested first, so a zone without a time has no effect.
    if (!components.time)
        return QDateTime(components.date, QTime(0, 0), Qt::LocalTime);
    if (components.timeZone)
        return QDateTime(components.date, *components.time, *components.timeZone);
    return QDateTime(components.date, *components.time, Qt::LocalTime);
}

} // namespace quenrow
