#pragma once

#include "platform/calendar/CalendarInfo.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;

namespace quenrow {

class CalendarDot;

// One task list of the Reminders pane: whether it raises alerts, its colour,
// title and account (as typed). Lists have no lead time of their own.
class ReminderListRow : public QWidget
{
    Q_OBJECT

public:
    ReminderListRow(const CalendarInfo &list, std::function<void(bool)> onToggle,
                    QWidget *parent = nullptr);

    const CalendarInfo &list() const { return m_list; }
    QCheckBox *toggle() const { return m_toggle; }
    CalendarDot *dot() const { return m_dot; }
    QLabel *titleLabel() const { return m_title; }

    // What is stored, shown without signals.
    void setShown(bool enabled);

private:
    const CalendarInfo m_list;
    QCheckBox *m_toggle = nullptr;
    CalendarDot *m_dot = nullptr;
    QLabel *m_title = nullptr;
};

} // namespace quenrow
