#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace quenrow {

class CalendarDatabase;
class CalendarSourceDialog;

// The first page: what Quenrow does, and, once calendar access was refused for
// want of a calendar, a way to add a calendar source.
class WelcomeStep : public QWidget
{
    Q_OBJECT

public:
    explicit WelcomeStep(CalendarDatabase &database, QWidget *parent = nullptr);

    // `requesting`: the access request is under way; `refused`: the last one
    // found no calendar.
    void setState(bool requesting, bool refused);

    QList<QLabel *> bulletLabels() const { return m_bullets; }
    QLabel *noCalendarLabel() const { return m_noCalendar; }
    QPushButton *addSourceButton() const { return m_addSource; }
    QProgressBar *progress() const { return m_progress; }
    // The dialog while it is open.
    CalendarSourceDialog *sourceDialog() const;

    // Opens the dialog that adds a calendar source.
    void addSource();

private:
    CalendarDatabase &m_database;
    QList<QLabel *> m_bullets;
    QWidget *m_noCalendarRow = nullptr;
    QLabel *m_noCalendar = nullptr;
    QPushButton *m_addSource = nullptr;
    QProgressBar *m_progress = nullptr;
    QPointer<CalendarSourceDialog> m_dialog;
};

} // namespace quenrow
