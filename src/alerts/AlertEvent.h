#pragma once

#include "base/Clock.h"
#include "platform/calendar/CalendarEvent.h"
#include "platform/calendar/Reminder.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace quenrow {

// What one full-screen alert shows: built once per alert from plain values and
// never changed. Two records are equal only when every field is; the presenter
// relies on that to ignore an alert that is already showing.
struct AlertEvent
{
    // What produced the alert; a wrap-up carries the minutes left in the meeting.
    class Kind
    {
    public:
        enum class Type { wrapUp, calendarEvent, reminder };

        static Kind wrapUp(int minutesLeft) { return Kind(Type::wrapUp, minutesLeft); }
        static Kind calendarEvent() { return Kind(Type::calendarEvent, 0); }
        static Kind reminder() { return Kind(Type::reminder, 0); }

        Type type() const { return m_type; }
        // Zero unless a wrap-up.
        int minutesLeft() const { return m_minutesLeft; }

        bool operator==(const Kind &) const = default;

    private:
        Kind(Type type, int minutesLeft)
            : m_type(type)
            , m_minutesLeft(minutesLeft)
        { }

        Type m_type;
        int m_minutesLeft;
    };

    // Another event whose alert fires together with this one.
    struct Sibling
    {
        QString title;
        std::optional<QString> location;
        std::optional<QUrl> joinURL;

        bool operator==(const Sibling &) const = default;
    };

    QString title;
    // The moment the countdown runs to: the start of a meeting, the end of one
    // for a wrap-up, the due time of a reminder.
    QDateTime startDate;
    std::optional<QDateTime> endDate;
    std::optional<QString> location; // a reminder's notes
    std::optional<QUrl> joinURL;
    QStringList attendees;
    Kind kind = Kind::calendarEvent();
    std::optional<QString> conflictTitle;
    QList<Sibling> siblings;

    bool operator==(const AlertEvent &) const = default;

    // The alert of a calendar event, with the events whose alerts fire with it
    // and the title of an overlapping event.
    static AlertEvent from(const CalendarEvent &event, const QList<CalendarEvent> &siblings,
                           const std::optional<QString> &conflictTitle);
    // The wrap-up of a running meeting: counts down to its end.
    static AlertEvent wrapUp(const CalendarEvent &event, int minutesLeft);
    // A due reminder; one without a usable due date counts down to now.
    static AlertEvent from(const Reminder &reminder, const Clock &clock = Clock::system());
    // The sample alert of the test-alert command and the style preview: a
    // 30-minute meeting starting in a minute.
    static AlertEvent test(const Clock &clock = Clock::system());

    // Display names of the event's attendees, in the calendar's order, blanks
    // trimmed; nameless, blank and address-only ("mailto:") entries are dropped.
    static QStringList extractAttendees(const CalendarEvent &event);
};

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::AlertEvent)
