#pragma once

#include <QDate>
#include <QMetaType>
#include <QString>
#include <QTime>
#include <QTimeZone>

#include <optional>

namespace quenrow {

// The due moment of a reminder as its list stores it: a date, optionally a time,
// optionally pinned to a time zone (floating otherwise).
struct DueDateComponents
{
    QDate date;
    std::optional<QTime> time;
    std::optional<QTimeZone> timeZone;

    bool operator==(const DueDateComponents &) const = default;
};

struct Reminder
{
    QString calendarItemIdentifier;
    QString calendarIdentifier; // the reminder list
    QString calendarTitle;
    QString title;
    QString notes; // empty when the item has none
    std::optional<DueDateComponents> dueDateComponents;
    bool isCompleted = false;

    bool operator==(const Reminder &) const = default;
};

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::DueDateComponents)
Q_DECLARE_METATYPE(quenrow::Reminder)
