#pragma once

#include "platform/calendar/CalendarInfo.h"
#include "settings/ui/SearchableList.h"
#include "settings/ui/SettingsPane.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace quenrow {

class EventStore;
class ReminderListRow;

// The Reminders category: whether the task lists of the calendar sources raise
// alerts, how early before a task is due, and which lists do. The lists are
// read when the pane is shown with reminders on, and after each access request
// that switching them on starts.
class RemindersPane : public SettingsPane
{
    Q_OBJECT

public:
    RemindersPane(UserPreferences &preferences, EventStore &eventStore, QWidget *parent = nullptr);

    const QList<CalendarInfo> &lists() const { return m_lists; }
    QCheckBox *enableToggle() const { return m_enable; }
    QComboBox *leadPicker() const { return m_lead; }
    // Exactly one of the three shows below the heading.
    QLabel *emptyText() const { return m_empty; }
    QLabel *offText() const { return m_off; }
    QWidget *listArea() const { return m_listArea; }

    QLineEdit *searchField() const { return m_listArea->searchField(); }
    const QList<ReminderListRow *> &rows() const { return m_rows; }
    // The rows the search lets through, in order.
    QList<ReminderListRow *> shownRows() const;
    QLabel *countLabel() const { return m_listArea->countLabel(); }
    QPushButton *enableAllButton() const { return m_listArea->enableAllButton(); }
    QPushButton *disableAllButton() const { return m_listArea->disableAllButton(); }

    static const QString title;
    static const QString subtitle;
    static const QString enableTitle;
    static const QString enableCaption;
    static const QString noListsText;
    static const QString disabledText;

Q_SIGNALS:
    // The lists were read again after an access request.
    void listsLoaded();

protected:
    void refresh() override;
    void showEvent(QShowEvent *event) override;

private:
    void switchReminders(bool on);
    // Outlives the pane: the category may change while the request waits.
    static QCoro::Task<> loadAfterAccess(QPointer<RemindersPane> self, EventStore &eventStore);
    void reload();

    EventStore &m_eventStore;
    QList<CalendarInfo> m_lists;
    QList<ReminderListRow *> m_rows;
    QCheckBox *m_enable = nullptr;
    QComboBox *m_lead = nullptr;
    QLabel *m_empty = nullptr;
    QLabel *m_off = nullptr;
    SearchableList *m_listArea = nullptr;
};

} // namespace quenrow
