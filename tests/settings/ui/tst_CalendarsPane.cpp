// The Calendars pane offscreen over a real calendar database: local files, a
// loopback subscription server, and the shared preferences' defaults file.

#include "CalendarTesting.h"
#include "IsolatedHome.h"
#include "LoopbackHttpServer.h"
#include "SettingsServices.h"
#include "calendar/ui/CalendarSourceDialog.h"
#include "platform/calendar/CalendarDatabase.h"
#include "platform/calendar/CalendarSourceSettings.h"
#include "platform/defaults/UserDefaults.h"
#include "settings/ui/CalendarRow.h"
#include "settings/ui/CalendarsPane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace quenrow;
using namespace quenrow::test;

namespace {

// Builds a new UserDefaults on each call, so a check sees what was written to disk and not a value
// held in memory by the shared preferences.
QVariant stored(const QString &key)
{
    return UserDefaults(UserDefaults::standardFilePath()).value(key);
}

// A calendar without events whose X-WR-CALNAME becomes the title shown in the rows. The name goes
// in unescaped, so it must not need iCalendar escaping.
QByteArray calendarFile(const QString &name)
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nX-WR-CALNAME:" + name.toUtf8()
        + "\r\nEND:VCALENDAR\r\n";
}

QStringList titles(const QList<CalendarRow *> &rows)
{
    QStringList result;
    for (const CalendarRow *row : rows)
        result << row->calendar().title;
    return result;
}

// Gathers the text of labels and line edits, hidden ones included, since findChildren() ignores
// visibility. A check that something is absent therefore also covers text not on screen at the
// moment.
QString paneText(QWidget *pane)
{
    QStringList texts;
    for (const QLabel *label : pane->findChildren<QLabel *>())
        texts << label->text();
    for (const QLineEdit *field : pane->findChildren<QLineEdit *>())
        texts << field->text();
    return texts.join(u'\n');
}

} // namespace

// The home lasts for the whole run, while the services and the pane are made anew for each test.
// Whatever a test leaves on disk is still there for the next one, which is why init() clears
// sources and preferences.
class TestCalendarsPane : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<IsolatedHome> m_home = std::make_unique<IsolatedHome>();
    std::unique_ptr<SettingsServices> m_services;
    std::unique_ptr<CalendarsPane> m_pane;

    UserPreferences &preferences() { return UserPreferences::shared(); }
    CalendarDatabase &database() { return m_services->eventStore.database(); }

    // Writes one file per name and adds each as a source of its own, so seven names give seven
    // sources with one calendar each. Tests call it before shownPane(), and it waits for loading
    // to end, so the rows can be checked without a further wait.
    void addCalendars(const QStringList &names)
    {
        for (const QString &name : names) {
            const QString path = m_home->root() + QStringLiteral("/cal/") + name + ".ics";
            writeFile(path, calendarFile(name));
            QVERIFY(database().addSource(CalendarSource::Kind::file, path).ok());
        }
        QVERIFY(waitUntilLoaded(database()));
    }

    // Needs m_services from init(), and returns null if the window is not exposed in time.
    CalendarsPane *shownPane()
    {
        m_pane = std::make_unique<CalendarsPane>(preferences(), m_services->eventStore,
                                                 m_services->clock);
        m_pane->resize(560, 900);
        m_pane->show();
        if (!QTest::qWaitForWindowExposed(m_pane.get()))
            return nullptr;
        return m_pane.get();
    }

private Q_SLOTS:
    void init()
    {
        m_services = std::make_unique<SettingsServices>();
        // No stored list means that every calendar is enabled, including ones added later in the
        // test. An empty list would mean that none is.
        preferences().setEnabledCalendarIDs(std::nullopt);
        preferences().setPerCalendarLeadTime({});
        for (const CalendarSource &source : database().sources())
            QVERIFY(database().removeSource(source.identifier).ok());
    }

    // The pane is built on the event store and the clock inside m_services, so it has to go first.
    void cleanup()
    {
        m_pane.reset();
        m_services.reset();
    }

    void emptyDatabaseCountsNothing()
    {
        CalendarsPane *pane = shownPane();
        QVERIFY(pane);
        QCOMPARE(pane->countLabel()->text(), QStringLiteral("0 of 0 enabled"));
        pane->disableAllButton()->click();
        // Even with no calendars, "disable all" must store a value: a missing key would read as
        // "all enabled".
        QVERIFY(stored(QStringLiteral("enabledCalendarIDs")).isValid());
    }

    void searchHidesRowsButNotTheCount()
    {
        addCalendars({"Work", "home", "Team work", "Gym", "Family", "Book club", "Travel"});
        CalendarsPane *pane = shownPane();
        QVERIFY(pane);
        QCOMPARE(pane->rows().size(), 7);
        QCOMPARE(pane->countLabel()->text(), QStringLiteral("7 of 7 enabled"));

        // Matching ignores case: "WORK" finds "Team work" and "Work", so five of the seven rows
        // are hidden while the count still covers all seven.
        pane->searchField()->setText(QStringLiteral("WORK"));
        QCOMPARE(titles(pane->shownRows()), (QStringList {"Team work", "Work"}));
        QCOMPARE(pane->countLabel()->text(), QStringLiteral("7 of 7 enabled"));

        // One off, while the search hides four: the other six are stored.
        pane->shownRows().first()->toggle()->click();
        QTRY_COMPARE(pane->countLabel()->text(), QStringLiteral("6 of 7 enabled"));
        QCOMPARE(stored(QStringLiteral("enabledCalendarIDs")).toStringList().size(), 6);
        // The filter is unchanged, so the first shown row is still "Team work", the one just
        // switched off.
        QVERIFY(!stored(QStringLiteral("enabledCalendarIDs"))
                     .toStringList()
                     .contains(pane->shownRows().first()->calendar().calendarIdentifier));

        pane->enableAllButton()->click();
        // With all seven on again the key is removed; a stored list of seven would leave out
        // calendars added later.
        QVERIFY(!stored(QStringLiteral("enabledCalendarIDs")).isValid());
    }

    void leadPickerStoresPerCalendar()
    {
        addCalendars({"Work", "home"});
        // The test relies on the event store and the pane listing the same calendar first, since
        // the row is taken by position further down.
        const QString id = m_services->eventStore.allCalendars().first().calendarIdentifier;
        preferences().setPerCalendarLeadTime({{id, 45}});
        CalendarsPane *pane = shownPane();
        QVERIFY(pane);
        CalendarRow *row = pane->rows().first();
        QComboBox *picker = row->leadPicker();
        QStringList labels;
        for (int i = 0; i < picker->count(); ++i)
            labels << picker->itemText(i);
        QCOMPARE(labels, (QStringList {"Default", "30s", "1m", "2m", "5m", "10m", "15m"}));
        // Not an option: nothing selected, nothing rewritten.
        QCOMPARE(picker->currentIndex(), -1);
        QCOMPARE(stored(QStringLiteral("perCalendarLeadTime")).toMap().value(id).toLongLong(), 45);

        // Index 4 is "5m", after Default, 30s, 1m and 2m, and is stored in seconds: 5 × 60 = 300.
        // The signal is emitted by hand because setCurrentIndex() does not send activated().
        picker->setCurrentIndex(4);
        Q_EMIT picker->activated(4);
        QCOMPARE(stored(QStringLiteral("perCalendarLeadTime")).toMap().value(id).toLongLong(), 300);

        // Off: greyed out, still showing its value.
        row->toggle()->click();
        QTRY_VERIFY(!picker->isEnabled());
        QCOMPARE(picker->currentText(), QStringLiteral("5m"));

        // "Default" removes the calendar's entry from the map instead of storing a number. The
        // picker is disabled at this point, but a signal emitted directly still reaches its
        // receivers.
        picker->setCurrentIndex(0);
        Q_EMIT picker->activated(0);
        QVERIFY(!stored(QStringLiteral("perCalendarLeadTime")).toMap().contains(id));
    }

    void subscriptionsAreAddedAndShownWithoutTheirToken()
    {
        LoopbackHttpServer server;
        // One request per connection, so that a finished request leaves no idle connection open on
        // the server.
        server.server().set_keep_alive_max_count(1);
        server.server().Get("/cal.ics", [](const httplib::Request &, httplib::Response &response) {
            response.set_content(calendarFile("Team feed").toStdString(), "text/calendar");
        });
        server.server().Get("/gone.ics", [](const httplib::Request &, httplib::Response &response) {
            response.status = 404;
        });
        QVERIFY(server.start());
        addCalendars({"Work"});
        CalendarsPane *pane = shownPane();
        QVERIFY(pane);

        pane->addSourceButton()->click();
        // A successful subscription ends with the dialog being deleted. QPointer turns null at
        // that moment, which the test waits for below; a raw pointer would dangle.
        QPointer<CalendarSourceDialog> dialog = pane->sourceDialog();
        QVERIFY(dialog);
        dialog->subscribe(server.url(QStringLiteral("/gone.ics")), {});
        // The failed attempt must both finish and show its status. The dialog stays open
        // afterwards, so the next attempt can use the same one.
        QTRY_VERIFY(!dialog->isBusy() && dialog->statusLabel()->isVisible());
        QVERIFY(dialog->statusLabel()->text().contains(u"HTTP 404"));
        QCOMPARE(pane->rows().size(), 1);

        // The server matches the path without its query, so the handler for the plain path answers
        // this request as well.
        dialog->subscribe(server.url(QStringLiteral("/cal.ics?token=s3cret")), {});
        QTRY_VERIFY(!dialog);
        QTRY_COMPARE(pane->rows().size(), 2);
        QCOMPARE(pane->sourceRows().size(), 2);
        QWidget *row = pane->sourceRows().last();
        QVERIFY(row->findChild<QLabel *>(QStringLiteral("status"))->text().startsWith(u"Updated"));
        // The two checks belong together: the address is shown, but without its query. The first
        // alone would also pass if the pane showed no address at all.
        QVERIFY(!paneText(pane).contains(u"s3cret"));
        QVERIFY(paneText(pane).contains(server.url(QStringLiteral("/cal.ics"))));
    }

    void removingASourceAsksFirst()
    {
        addCalendars({"Work", "home"});
        CalendarsPane *pane = shownPane();
        QVERIFY(pane);
        const QString sourcesFile = CalendarSourceSettings::defaultPath();
        QWidget *first = pane->sourceRows().first();
        // The object name is a seven-character prefix followed by the source's identifier. It is
        // copied now, because it is needed after the source has been removed.
        const QString identifier = first->objectName().mid(7);

        first->findChild<QPushButton *>(QStringLiteral("remove"))->click();
        QMessageBox *alert = pane->removeAlert();
        QVERIFY(alert);
        QCOMPARE(alert->text(),
                 QStringLiteral("Remove Work.ics? Its calendars stop raising alerts."));
        // With "Cancel" as the default button, a stray Return keeps the source.
        QCOMPARE(alert->defaultButton()->text(), QStringLiteral("Cancel"));
        alert->defaultButton()->click();
        QCOMPARE(database().sources().size(), 2);

        // The row is looked up again, so the test does not depend on the earlier widget still
        // being there.
        pane->sourceRows().first()->findChild<QPushButton *>(QStringLiteral("remove"))->click();
        alert = pane->removeAlert();
        QVERIFY(alert);
        for (QAbstractButton *button : alert->buttons()) {
            if (button->text() == u"Remove")
                button->click();
        }
        // The row disappears some time after the click, so the count is awaited.
        QTRY_COMPARE(pane->rows().size(), 1);
        QCOMPARE(pane->sourceRows().size(), 1);
        QFile file(sourcesFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The identifier must be gone from the settings file too, or the source could come back at
        // the next load.
        QVERIFY(!file.readAll().contains(identifier.toUtf8()));
    }

    void ownAddressesAreSavedWhenEditingEnds()
    {
        CalendarsPane *pane = shownPane();
        QVERIFY(pane);
        // The field takes a comma-separated list, and blanks around each address are dropped.
        // Setting text from code does not emit editingFinished(), so the test does.
        pane->addressesField()->setText(QStringLiteral(" me@example.com, Me@Example.org "));
        Q_EMIT pane->addressesField()->editingFinished();
        // Two addresses; the database keeps them in lower case.
        QCOMPARE(database().ownAddresses(), (QStringList {"me@example.com", "me@example.org"}));
        QVERIFY(!pane->addressesError()->isVisible());
    }
};

QTEST_MAIN(TestCalendarsPane)
#include "tst_CalendarsPane.moc"
