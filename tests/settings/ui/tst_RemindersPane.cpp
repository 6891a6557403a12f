// The Reminders pane offscreen over a real calendar database: task files, the
// Nextcloud folder fixture with its task collection, and a loopback
// subscription server that holds its answer back.

#include "CalendarTesting.h"
#include "IsolatedHome.h"
#include "LoopbackHttpServer.h"
#include "SettingsServices.h"
#include "platform/calendar/CalendarDatabase.h"
#include "platform/defaults/UserDefaults.h"
#include "settings/ui/ReminderListRow.h"
#include "settings/ui/RemindersPane.h"
#include "settings/ui/SettingsView.h"
#include "settings/ui/SettingsWindow.h"
#include "settings/ui/SettingsWindowController.h"
#include "settings/ui/TimingPane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <future>

using namespace quenrow;
using namespace quenrow::test;

namespace {

// Makes a new UserDefaults for each call, so a test sees what has reached the file and not what
// the shared preferences hold in memory. An absent key gives an invalid QVariant, which the tests
// tell apart from a stored empty list.
QVariant stored(const QString &key)
{
    return UserDefaults(UserDefaults::standardFilePath()).value(key);
}

// One calendar with one to-do. The name serves as the calendar's title and as the stem of the UID,
// so "Garden" gives "Garden-1" and files with different names never share a UID. Lines end in
// CRLF, as iCalendar asks.
QByteArray taskFile(const QString &name)
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nX-WR-CALNAME:" + name.toUtf8()
        + "\r\nBEGIN:VTODO\r\nUID:" + name.toUtf8()
        + "-1\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:Task\r\nDUE:20260105T100000Z\r\n"
          "END:VTODO\r\nEND:VCALENDAR\r\n";
}

// Keeps the order of the rows, so a comparison checks the sorting as well as the content.
QStringList titles(const QList<ReminderListRow *> &rows)
{
    QStringList result;
    for (const ReminderListRow *row : rows)
        result << row->list().title;
    return result;
}

// The raw bytes, so that a write to any key would show in a comparison. A file that can't be
// opened gives an empty array, so a caller has to rule that out before comparing two snapshots.
QByteArray defaultsFile()
{
    QFile file(UserDefaults::standardFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// One home serves the whole class, while the services and the pane are made anew for each test.
// The members are destroyed in reverse order: pane, services, then home.
class TestRemindersPane : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<IsolatedHome> m_home = std::make_unique<IsolatedHome>();
    std::unique_ptr<SettingsServices> m_services;
    std::unique_ptr<RemindersPane> m_pane;

    UserPreferences &preferences() { return UserPreferences::shared(); }
    // Usable only between init() and cleanup(), since m_services is null outside them.
    CalendarDatabase &database() { return m_services->eventStore.database(); }

    // Four task files and the Nextcloud folder's "Tasks" collection.
    void addFiveLists()
    {
        for (const QString name : {"Errands", "Work tasks", "Garden", "Books"}) {
            const QString path = m_home->root() + QStringLiteral("/tasks/") + name + ".ics";
            writeFile(path, taskFile(name));
            QVERIFY(database().addSource(CalendarSource::Kind::file, path).ok());
        }
        const QString sync = m_home->root() + QStringLiteral("/sync");
        copyFixture(QStringLiteral("vdir"), sync);
        QVERIFY(database().addSource(CalendarSource::Kind::folder, sync).ok());
        // The sources load in the background. Without this wait the count below could be taken
        // before the lists are in: four files with one list each, and one from the folder, make 5.
        QVERIFY(waitUntilLoaded(database()));
        QCOMPARE(m_services->eventStore.allReminderLists().size(), 5);
    }

    // The pane takes the preferences as they stand, so a test sets them before it calls this. A
    // null result lets the caller's own QVERIFY end the test, which a check in here could not do.
    RemindersPane *shownPane()
    {
        m_pane = std::make_unique<RemindersPane>(preferences(), m_services->eventStore);
        m_pane->resize(560, 700);
        m_pane->show();
        // The tests ask isVisible(), which is false for any child of a window that isn't shown.
        if (!QTest::qWaitForWindowExposed(m_pane.get()))
            return nullptr;
        return m_pane.get();
    }

private Q_SLOTS:
    void init()
    {
        m_services = std::make_unique<SettingsServices>();
        // The preferences are one shared object that outlives each test, so what an earlier test
        // set has to be undone here.
        preferences().setRemindersEnabled(false);
        // No set at all means every list is enabled. An empty set would mean that none is.
        preferences().setEnabledReminderListIDs(std::nullopt);
        preferences().setReminderLeadTimeSeconds(0);
        // Sources an earlier test added would otherwise change the number of lists that the next
        // one counts.
        for (const CalendarSource &source : database().sources())
            QVERIFY(database().removeSource(source.identifier).ok());
    }

    void cleanup()
    {
        // The pane goes first because it was built on the event store that the services own.
        m_pane.reset();
        m_services.reset();
    }

    void switchingOnWithoutTaskListsKeepsItOn()
    {
        RemindersPane *pane = shownPane();
        QVERIFY(pane);
        QVERIFY(pane->offText()->isVisible());
        QCOMPARE(pane->offText()->text(),
                 QStringLiteral("Enable reminders above to choose which lists fire alerts."));
        QVERIFY(!pane->listArea()->isVisible());
        QVERIFY(!pane->leadPicker()->isEnabled());

        // In place before the click, so that a signal sent during the click is counted too.
        QSignalSpy loaded(pane, &RemindersPane::listsLoaded);
        pane->enableToggle()->click();
        // Checked without waiting: the click itself writes the preference. What follows from the
        // access request comes later through the event loop, hence the QTRY checks.
        QCOMPARE(stored(QStringLiteral("remindersEnabled")).toBool(), true);
        QTRY_COMPARE(loaded.size(), 1);
        // Finding no lists is not a refusal, so the toggle must not spring back.
        QVERIFY(pane->enableToggle()->isChecked());
        QTRY_VERIFY(pane->emptyText()->isVisible());
        QCOMPARE(pane->emptyText()->text(),
                 QStringLiteral("No reminder lists found. Add a source with tasks in the "
                                "Calendars pane."));
        QVERIFY(!pane->offText()->isVisible());
        QVERIFY(pane->leadPicker()->isEnabled());

        pane->enableToggle()->click();
        QCOMPARE(stored(QStringLiteral("remindersEnabled")).toBool(), false);
        QTRY_VERIFY(pane->offText()->isVisible());
        QVERIFY(!pane->emptyText()->isVisible());
    }

    void listsLoadOnlyOnceSwitchedOn()
    {
        addFiveLists();
        RemindersPane *pane = shownPane();
        QVERIFY(pane);
        // Off: nothing read.
        QVERIFY(pane->lists().isEmpty());

        QSignalSpy loaded(pane, &RemindersPane::listsLoaded);
        pane->enableToggle()->click();
        QTRY_COMPARE(loaded.size(), 1);
        QTRY_VERIFY(pane->listArea()->isVisible());
        QCOMPARE(pane->rows().size(), 5);
        // By account, then title, by code point.
        QCOMPARE(titles(pane->rows()),
                 (QStringList {"Books", "Errands", "Garden", "Work tasks", "Tasks"}));
        QCOMPARE(pane->countLabel()->text(), QStringLiteral("All 5 enabled"));

        // Off and on again asks again and reads again.
        pane->enableToggle()->click();
        pane->enableToggle()->click();
        // The spy still holds the first signal, so 2 means exactly one more load.
        QTRY_COMPARE(loaded.size(), 2);
        QCOMPARE(pane->rows().size(), 5);
    }

    void countsSearchAndButtons()
    {
        addFiveLists();
        // Set before the pane is built, so the pane reads the lists without a click on its toggle.
        preferences().setRemindersEnabled(true);
        RemindersPane *pane = shownPane();
        QVERIFY(pane);
        QCOMPARE(pane->rows().size(), 5);
        QCOMPARE(pane->countLabel()->text(), QStringLiteral("All 5 enabled"));

        // The title first, then the account.
        pane->searchField()->setText(QStringLiteral("WORK"));
        QCOMPARE(titles(pane->shownRows()), (QStringList {"Work tasks"}));
        pane->searchField()->setText(QStringLiteral("NEXTCLOUD"));
        QCOMPARE(titles(pane->shownRows()), (QStringList {"Tasks"}));

        // One off from "all": the other four, hidden ones too, stay on.
        ReminderListRow *tasks = pane->shownRows().first();
        tasks->toggle()->click();
        QTRY_COMPARE(pane->countLabel()->text(), QStringLiteral("4 of 5 enabled"));
        // "All" has no stored set to take one from, so the first switch-off has to write the
        // remaining identifiers out: 5 - 1 = 4.
        const QStringList kept = stored(QStringLiteral("enabledReminderListIDs")).toStringList();
        QCOMPARE(kept.size(), 4);
        QVERIFY(!kept.contains(tasks->list().calendarIdentifier));

        // The search still shows only "Tasks", yet the button reaches all five lists.
        pane->disableAllButton()->click();
        QTRY_COMPARE(pane->countLabel()->text(), QStringLiteral("0 of 5 enabled"));
        // An empty list is stored, not a missing key. A missing key would read as "all enabled",
        // the opposite of what was asked.
        QVERIFY(stored(QStringLiteral("enabledReminderListIDs")).isValid());
        // The first of all rows is "Books", which the search hides, so this also shows that hidden
        // rows are kept up to date.
        QVERIFY(!pane->rows().first()->toggle()->isChecked());

        // With a search active: every list, stored as absent.
        pane->enableAllButton()->click();
        QVERIFY(!stored(QStringLiteral("enabledReminderListIDs")).isValid());
        QTRY_COMPARE(pane->countLabel()->text(), QStringLiteral("All 5 enabled"));
        QVERIFY(pane->rows().first()->toggle()->isChecked());

        // Gone lists still count in the first number.
        preferences().setEnabledReminderListIDs(QSet<QString> {"gone-1", "gone-2"});
        QTRY_COMPARE(pane->countLabel()->text(), QStringLiteral("2 of 5 enabled"));
    }

    void leadPicker()
    {
        // 45 seconds lies between the offered 0 and 60, so no entry of the picker stands for it.
        preferences().setReminderLeadTimeSeconds(45);
        RemindersPane *pane = shownPane();
        QVERIFY(pane);
        QComboBox *picker = pane->leadPicker();
        QStringList labels;
        QList<qint64> seconds;
        for (int i = 0; i < picker->count(); ++i) {
            labels << picker->itemText(i);
            seconds << picker->itemData(i).toLongLong();
        }
        QCOMPARE(labels,
                 (QStringList {"At due time", "1 min early", "5 min early", "10 min early",
                               "15 min early"}));
        // The item data holds seconds while the labels speak of minutes: "5 min early" is 5 * 60 =
        // 300.
        QCOMPARE(seconds, (QList<qint64> {0, 60, 300, 600, 900}));
        // Off: greyed out; a value set elsewhere shows nothing and stays.
        QVERIFY(!picker->isEnabled());
        QCOMPARE(picker->currentIndex(), -1);
        QCOMPARE(stored(QStringLiteral("reminderLeadTimeSeconds")).toLongLong(), 45);

        pane->enableToggle()->click();
        QTRY_VERIFY(picker->isEnabled());
        picker->setCurrentIndex(2);
        // QComboBox emits activated() for a user's choice and not for setCurrentIndex(), so the
        // test sends it by hand. Index 2 is the entry with 300.
        Q_EMIT picker->activated(2);
        QCOMPARE(stored(QStringLiteral("reminderLeadTimeSeconds")).toLongLong(), 300);
        pane->enableToggle()->click();
        QTRY_VERIFY(!picker->isEnabled());
        // Greyed out, the picker still shows the last choice, unlike the unlisted 45 above, which
        // left it blank.
        QCOMPARE(picker->currentText(), QStringLiteral("5 min early"));
    }

    void requestOutlivingThePaneTouchesNothing()
    {
        // The only source answers when told, so the access request waits for it.
        std::promise<void> answer;
        const std::shared_future<void> answered = answer.get_future().share();
        LoopbackHttpServer server;
        server.server().Get(
            "/tasks.ics", [answered](const httplib::Request &, httplib::Response &response) {
                // Runs on a thread of the server, so waiting here holds back the answer without
                // stopping the test's event loop.
                answered.wait();
                response.set_content(taskFile("Late").toStdString(), "text/calendar");
            });
        QVERIFY(server.start());
        // A promise takes a value once and throws on a second try. The flag lets the test release
        // by hand and the guard call the same function again on the way out.
        bool released = false;
        auto release = [&] {
            if (!released)
                answer.set_value();
            released = true;
        };
        // A QVERIFY that fails returns early. The guard then frees the waiting handler before the
        // server is destroyed.
        const auto releaseOnExit = qScopeGuard(release);
        QVERIFY(database()
                    .addSource(CalendarSource::Kind::url, server.url(QStringLiteral("/tasks.ics")))
                    .ok());

        // The real window is used here, as it is the change of category that destroys the pane
        // while its request is open.
        SettingsWindowController controller(m_services->eventStore, m_services->audio,
                                            m_services->consumers, m_services->apiServer);
        controller.show();
        QVERIFY(QTest::qWaitForWindowExposed(controller.window()));
        SettingsView *view = controller.view();
        view->select(SettingsCategory::reminders);
        // A QPointer turns null when the pane is deleted, so the test can ask about it afterwards
        // without touching freed memory.
        QPointer<RemindersPane> pane = qobject_cast<RemindersPane *>(view->pane());
        QVERIFY(pane);
        QSignalSpy loaded(pane.get(), &RemindersPane::listsLoaded);
        pane->enableToggle()->click();
        // Shows that the request is really pending; otherwise the pane would not be outlived by
        // anything.
        QVERIFY(database().isLoading());
        QCOMPARE(loaded.size(), 0);

        view->select(SettingsCategory::timing);
        QVERIFY(qobject_cast<TimingPane *>(view->pane()));
        // No event loop has run since the selection, so the pane is deleted at once and not by a
        // later event.
        QVERIFY(!pane);
        const QByteArray before = defaultsFile();
        // Two unreadable files would compare as equal, so the snapshot must hold something.
        QVERIFY(!before.isEmpty());

        // A request of our own, started after the pane's, ends after it.
        bool barrier = false;
        // The store and the flag come in as parameters, not captures. Parameters live in the
        // coroutine's frame, while captures live in the lambda object and could be gone when it
        // resumes.
        auto ours = [](EventStore &store, bool &done) -> QCoro::Task<> {
            co_await store.requestRemindersAccess();
            done = true;
        };
        ours(m_services->eventStore, barrier);
        release();
        QTRY_VERIFY_WITH_TIMEOUT(barrier, 10000);
        // The answer did arrive and its one list was loaded, so the request ran to its end without
        // the pane.
        QCOMPARE(m_services->eventStore.allReminderLists().size(), 1);
        QCOMPARE(defaultsFile(), before);
        QCOMPARE(stored(QStringLiteral("remindersEnabled")).toBool(), true);
    }
};

QTEST_MAIN(TestRemindersPane)
#include "tst_RemindersPane.moc"
