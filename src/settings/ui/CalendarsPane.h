#pragma once

#include "platform/calendar/CalendarInfo.h"
#include "settings/ui/SearchableList.h"
#include "settings/ui/SettingsPane.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace quenrow {

class CalendarRow;
class CalendarSourceDialog;
class Clock;
class EventStore;

// The Calendars category: which calendars raise alerts, each with a lead time
// of its own, and below them the calendar sources themselves with the user's
// own addresses. The calendar list is read each time the pane is shown, and
// again while it shows when the sources change.
class CalendarsPane : public SettingsPane
{
    Q_OBJECT

public:
    CalendarsPane(UserPreferences &preferences, EventStore &eventStore, Clock &clock,
                  QWidget *parent = nullptr);

    const QList<CalendarInfo> &calendars() const { return m_calendars; }
    QLineEdit *searchField() const { return m_list->searchField(); }
    const QList<CalendarRow *> &rows() const { return m_rows; }
    // The rows the search lets through, in order.
    QList<CalendarRow *> shownRows() const;
    QLabel *countLabel() const { return m_list->countLabel(); }
    QPushButton *enableAllButton() const { return m_list->enableAllButton(); }
    QPushButton *disableAllButton() const { return m_list->disableAllButton(); }

    // One widget per source, named "source-<identifier>", holding labels named
    // "title", "location" and "status", and the button "remove".
    QList<QWidget *> sourceRows() const;
    QPushButton *addSourceButton() const { return m_addSource; }
    CalendarSourceDialog *sourceDialog() const;
    QMessageBox *removeAlert() const { return m_removeAlert; }
    QLineEdit *addressesField() const { return m_addresses; }
    QLabel *addressesError() const { return m_addressesError; }

    static const QString title;
    static const QString subtitle;

protected:
    void refresh() override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildSources(QWidget *parent);
    QWidget *sourceRow(const struct CalendarSource &source, QWidget *parent);
    void reload();
    void reloadSources();
    void askToRemove(const QString &identifier, const QString &name);
    void addSource();
    void saveAddresses();

    EventStore &m_eventStore;
    Clock &m_clock;
    QList<CalendarInfo> m_calendars;
    QList<CalendarRow *> m_rows;
    SearchableList *m_list = nullptr;
    QVBoxLayout *m_sources = nullptr;
    QList<QWidget *> m_sourceRows;
    QLabel *m_sourcesError = nullptr;
    QPushButton *m_addSource = nullptr;
    QPointer<CalendarSourceDialog> m_dialog;
    QPointer<QMessageBox> m_removeAlert;
    QLineEdit *m_addresses = nullptr;
    QLabel *m_addressesError = nullptr;
};

} // namespace quenrow
