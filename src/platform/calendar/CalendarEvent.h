#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>

#include <optional>

namespace quenrow {

struct EventAttendee
{
    enum class Status { unknown, pending, accepted, declined, tentative, delegated, completed };

    QString name; // display name (CN), may be empty
    QString url; // as stored, usually "mailto:someone@example.com"
    Status participationStatus = Status::unknown;
    bool isCurrentUser = false; // the address is one of the user's own

    bool operator==(const EventAttendee &) const = default;
};

// One occurrence of a calendar event. Every occurrence of a recurring series
// carries the same eventIdentifier.
struct CalendarEvent
{
    QString eventIdentifier;
    QString calendarIdentifier;
    QString calendarTitle;
    std::optional<QString> title; // absent when the item has no SUMMARY or a blank one
    QDateTime startDate;
    QDateTime endDate; // invalid when the item has no end
    bool isAllDay = false;
    QString location;
    QString notes;
    QUrl url; // the item's own URL field
    std::optional<QList<EventAttendee>> attendees; // absent when the item lists none
    QString organizerName;

    bool hasEndDate() const { return endDate.isValid(); }
    bool operator==(const CalendarEvent &) const = default;
};

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::CalendarEvent)
