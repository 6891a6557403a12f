#pragma once

#include "platform/calendar/CalendarInfo.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;

namespace quenrow {

class CalendarDot;

// One calendar of the Calendars pane: whether it raises alerts, its colour,
// title and account (as typed), and a lead time of its own.
class CalendarRow : public QWidget
{
    Q_OBJECT

public:
    struct Actions
    {
        std::function<void(bool)> onToggle;
        std::function<void(qint64)> onLeadTime;
    };

    CalendarRow(const CalendarInfo &calendar, Actions actions, QWidget *parent = nullptr);

    const CalendarInfo &calendar() const { return m_calendar; }
    QCheckBox *toggle() const { return m_toggle; }
    CalendarDot *dot() const { return m_dot; }
    QLabel *titleLabel() const { return m_title; }
    QComboBox *leadPicker() const { return m_lead; }

    // What is stored, shown without signals: a lead time that is no option
    // selects none, and the picker is off while the calendar is.
    void setShown(bool enabled, qint64 leadTimeSeconds);

private:
    const CalendarInfo m_calendar;
    QCheckBox *m_toggle = nullptr;
    CalendarDot *m_dot = nullptr;
    QLabel *m_title = nullptr;
    QComboBox *m_lead = nullptr;
};

} // namespace quenrow
