/*
 * Declares a settings pane that edits the alert rules, with builders that fill the control
 * pointers once and a refresh() that updates those controls from stored values. Both the pane's
 * refresh and its signal handlers reach the preferences through the base class.
 */
#pragma once

#include "settings/ui/SettingsPane.h"

#include <QList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimeEdit;

namespace quenrow {

class CalendarDatabase;

// The Rules category: which events get no alert, and the work hours outside
// which alerts stay silent.
class RulesPane : public SettingsPane
{
    Q_OBJECT

public:
    // Both references are kept, not copied, so the preferences and the calendar database must
    // outlive the pane.
    RulesPane(UserPreferences &preferences, const CalendarDatabase &calendars,
              QWidget *parent = nullptr);

    // These accessors lend out widgets that Qt's parent tree owns; the pointers are good only
    // while the pane exists.
    QCheckBox *skipDeclined() const { return m_declined; }
    QLabel *ownAddressesCaption() const { return m_ownAddresses; }
    QCheckBox *skipNoAttendees() const { return m_solo; }
    QCheckBox *skipNoJoinURL() const { return m_noLink; }
    QComboBox *minimumDuration() const { return m_minimum; }
    QLineEdit *blocklist() const { return m_blocklist; }
    QCheckBox *workHours() const { return m_workHours; }
    QWidget *workHoursRows() const { return m_workHoursRows; }
    QTimeEdit *start() const { return m_start; }
    QTimeEdit *end() const { return m_end; }
    // In the order of RulesPaneText::days(), each button carrying its day in the "weekday"
    // property.
    const QList<QPushButton *> &dayButtons() const { return m_days; }

protected:
    void refresh() override;

private:
    QWidget *buildSkip();
    QWidget *buildMinimum();
    QWidget *buildBlocklist();
    QWidget *buildWorkHours();
    QTimeEdit *timeEdit(QWidget *parent);
    void toggleDay(int weekday);

    // Read in refresh() to decide whether the caption about own addresses shows.
    const CalendarDatabase &m_calendars;
    QCheckBox *m_declined = nullptr;
    QLabel *m_ownAddresses = nullptr;
    QCheckBox *m_solo = nullptr;
    QCheckBox *m_noLink = nullptr;
    QComboBox *m_minimum = nullptr;
    QLineEdit *m_blocklist = nullptr;
    QCheckBox *m_workHours = nullptr;
    QWidget *m_workHoursRows = nullptr;
    QTimeEdit *m_start = nullptr;
    QTimeEdit *m_end = nullptr;
    QList<QPushButton *> m_days;
};

} // namespace quenrow
