#pragma once

#include "platform/calendar/CalendarSource.h"

#include <QDialog>
#include <QFileDialog>
#include <QPointer>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quenrow {

class CalendarDatabase;

// Adds a calendar source: an iCalendar file, a calendar folder (a vdir
// collection or a folder of them) or a subscription address. A source is kept
// only once it has been read: one that fails its first read is removed again,
// and the dialog shows why in red, as it does when the database refuses the
// location outright. Window-modal; opened with open(), never a nested loop.
class CalendarSourceDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CalendarSourceDialog(CalendarDatabase &database, QWidget *parent = nullptr);

    // What the buttons do once a file or folder is chosen.
    void addFile(const QString &path);
    void addFolder(const QString &path);
    void subscribe(const QString &address, const QString &title);

    QPushButton *fileButton() const { return m_fileButton; }
    QPushButton *folderButton() const { return m_folderButton; }
    QLineEdit *addressField() const { return m_address; }
    QLineEdit *titleField() const { return m_title; }
    QPushButton *subscribeButton() const { return m_subscribe; }
    // The error in red, or "Reading the calendar…" while a new source loads.
    QLabel *statusLabel() const { return m_status; }
    // The file chooser while one is open.
    QFileDialog *fileDialog() const { return m_chooser; }
    bool isBusy() const { return !m_pending.isEmpty(); }

Q_SIGNALS:
    // The new source was read; the dialog closes after this.
    void sourceAdded(const CalendarSource &source);

private:
    void choose(CalendarSource::Kind kind);
    void add(CalendarSource::Kind kind, const QString &location, const QString &title);
    void checkPending();
    void showError(const QString &text);
    void setBusy(bool busy);

    CalendarDatabase &m_database;
    QPushButton *m_fileButton = nullptr;
    QPushButton *m_folderButton = nullptr;
    QLineEdit *m_address = nullptr;
    QLineEdit *m_title = nullptr;
    QPushButton *m_subscribe = nullptr;
    QPushButton *m_close = nullptr;
    QLabel *m_status = nullptr;
    QPointer<QFileDialog> m_chooser;
    // The identifier of the source waiting for its first read.
    QString m_pending;
};

} // namespace quenrow
