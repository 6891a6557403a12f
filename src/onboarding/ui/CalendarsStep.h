#pragma once

#include "platform/calendar/CalendarInfo.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quenrow {

class CalendarSourceDialog;
class CalendarToggleRow;
class EventStore;
class UserPreferences;

// The calendars page: every event calendar with a check box that writes the
// enabled set at once, the buttons that enable or disable them all, and a way
// to add a calendar source. The list is read when the page comes on screen, and
// again when a source was added here and the database finished loading.
class CalendarsStep : public QWidget
{
    Q_OBJECT

public:
    CalendarsStep(EventStore &eventStore, UserPreferences &preferences, QWidget *parent = nullptr);

    const QList<CalendarInfo> &calendars() const { return m_calendars; }
    const QList<CalendarToggleRow *> &rows() const { return m_rows; }
    QPushButton *enableAllButton() const { return m_enableAll; }
    QPushButton *disableAllButton() const { return m_disableAll; }
    QLabel *summaryLabel() const { return m_summary; }
    QPushButton *addSourceButton() const { return m_addSource; }
    CalendarSourceDialog *sourceDialog() const;

    QString enabledLabel() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void reload();
    void refresh();
    void addSource();

    EventStore &m_eventStore;
    UserPreferences &m_preferences;
    QList<CalendarInfo> m_calendars;
    QList<CalendarToggleRow *> m_rows;
    QVBoxLayout *m_list = nullptr;
    QPushButton *m_enableAll = nullptr;
    QPushButton *m_disableAll = nullptr;
    QLabel *m_summary = nullptr;
    QPushButton *m_addSource = nullptr;
    QPointer<CalendarSourceDialog> m_dialog;
};

} // namespace quenrow
