#pragma once

#include "platform/calendar/CalendarInfo.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;

namespace quenrow {

class CalendarDot;

// One calendar on the calendars page: its check box, colour dot, title and
// account, the texts shown as typed.
class CalendarToggleRow : public QWidget
{
    Q_OBJECT

public:
    CalendarToggleRow(const CalendarInfo &calendar, std::function<void(bool)> onToggle,
                      QWidget *parent = nullptr);

    const CalendarInfo &calendar() const { return m_calendar; }
    QCheckBox *toggle() const { return m_toggle; }
    CalendarDot *dot() const { return m_dot; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *accountLabel() const { return m_account; }

    // Shows the stored state without telling anyone.
    void setEnabledShown(bool enabled);

private:
    const CalendarInfo m_calendar;
    QCheckBox *m_toggle = nullptr;
    CalendarDot *m_dot = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_account = nullptr;
};

} // namespace quenrow
