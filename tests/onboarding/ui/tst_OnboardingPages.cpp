// The welcome, calendars, customize and things-to-know pages offscreen, over a
// real calendar database, a loopback subscription server and the test's own
// defaults file.

#include "CalendarTesting.h"
#include "FakeCapturePermissions.h"
#include "FakeSoundBackend.h"
#include "IsolatedHome.h"
#include "LoopbackHttpServer.h"
#include "TestPaths.h"
#include "alerts/AudioEngine.h"
#include "alerts/SoundLibrary.h"
#include "alerts/ui/StyleCard.h"
#include "base/ManualClock.h"
#include "calendar/EventStore.h"
#include "calendar/ui/CalendarDot.h"
#include "calendar/ui/CalendarSourceDialog.h"
#include "onboarding/ui/CalendarToggleRow.h"
#include "onboarding/ui/CalendarsStep.h"
#include "onboarding/ui/CustomizeStep.h"
#include "onboarding/ui/FYIStep.h"
#include "onboarding/ui/OnboardingView.h"
#include "onboarding/ui/OnboardingWindow.h"
#include "onboarding/ui/OnboardingWindowController.h"
#include "onboarding/ui/WelcomeStep.h"
#include "platform/calendar/CalendarDatabase.h"
#include "platform/calendar/CalendarSourceSettings.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notifications/NotificationHub.h"
#include "preferences/UserPreferences.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace quenrow;

namespace {

// One calendar with one event. Its own name, "Team feed", differs from the title typed in the
// dialog test, so the two can be told apart.
const QByteArray feed = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\n"
                        "X-WR-CALNAME:Team feed\r\nBEGIN:VEVENT\r\nUID:f1\r\n"
                        "DTSTAMP:20260101T000000Z\r\nSUMMARY:Sync\r\n"
                        "DTSTART:20260105T090000Z\r\nDTEND:20260105T093000Z\r\n"
                        "END:VEVENT\r\nEND:VCALENDAR\r\n";

// Builds a calendar without events, which is enough for it to be listed.
QByteArray calendarFile(const QString &name, const QString &colour)
{
    QByteArray text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nX-WR-CALNAME:"
        + name.toUtf8() + "\r\n";
    // An empty colour leaves the property out altogether, so the page has to fall back to a
    // default colour.
    if (!colour.isEmpty())
        text += "X-APPLE-CALENDAR-COLOR:" + colour.toUtf8() + "\r\n";
    return text + "END:VCALENDAR\r\n";
}

// Everything the onboarding window needs, built fresh for each test. Members are constructed from
// top to bottom and destroyed in reverse, so their order matters: the isolated home comes before
// anything that derives a path, the clock before the sounds, audio and event store that take it,
// and the controller last because it takes four of the members above.
struct Rig
{
    test::IsolatedHome home;
    ManualClock clock;
    UserDefaults defaults {home.configHome()
                           + QStringLiteral("/org.quenrow.Quenrow/defaults.json")};
    NotificationHub hub;
    UserPreferences preferences {defaults, hub};
    test::FakeSoundBackend sounds {clock};
    AudioEngine audio {sounds, preferences, clock};
    EventStore eventStore {clock};
    test::FakeCapturePermissions permissions;
    int completions = 0;
    OnboardingWindowController controller {eventStore, audio, preferences, permissions, [] {}};

    CalendarDatabase &database() { return eventStore.database(); }

    // Opens the window at the given step and counts each run of the finish callback in
    // completions. The view is fetched after show(), and the tests use it to reach the pages.
    OnboardingView *show(OnboardingStep step)
    {
        controller.show(step, [this] { ++completions; });
        return controller.view();
    }

    // What the next launch reads.
    QVariant stored(const QString &key) const
    {
        // Opens a second UserDefaults on the same path, so the value comes from what was written
        // out and not from the object that the pages write through. A key that is not stored gives
        // an invalid QVariant.
        return UserDefaults(defaults.filePath()).value(key);
    }

    static QByteArray sourcesFile()
    {
        // The path comes from CalendarSourceSettings and not from a Rig member, so the function
        // can be static. A missing file reads the same as an empty one.
        QFile file(CalendarSourceSettings::defaultPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// For comparing sets whose stored order does not matter. An invalid value also becomes an empty
// list, so a test that must tell "absent" from "empty" has to check isValid() itself.
QStringList sorted(const QVariant &value)
{
    QStringList list = value.toStringList();
    list.sort();
    return list;
}

QStringList entries(const QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

QStringList texts(const QList<QLabel *> &labels)
{
    QStringList result;
    for (const QLabel *label : labels)
        result << label->text();
    return result;
}

// Judges by channel ranges and not by one exact shade: (255, 59, 48) passes, while a grey of (200,
// 200, 200) fails on green and blue.
bool isRed(const QLabel *label)
{
    const QColor colour = label->palette().color(QPalette::WindowText);
    return colour.red() > 180 && colour.green() < 100 && colour.blue() < 100;
}

// Where a user's key press goes: the focused control, else the window.
QWidget *keyTarget(QWidget *window)
{
    // There may be no focus widget, or it may belong to another window; in both cases the key goes
    // to the window itself.
    QWidget *focus = QApplication::focusWidget();
    return focus && window->isAncestorOf(focus) ? focus : window;
}

} // namespace

// Drives the pages through their own buttons and then looks at the view, the event store and the
// defaults file. QTRY_ checks stand where the result arrives through the event loop; a plain
// QCOMPARE after a click demands that the change happened within that click.
class TestOnboardingPages : public QObject
{
    Q_OBJECT

private:
    // On the welcome page after a request that found nothing.
    static CalendarSourceDialog *openDialogAfterRefusal(Rig &rig, OnboardingView *view)
    {
        // Returns null at the first condition that does not hold, since QVERIFY uses a plain
        // return and cannot stand in a function with a result. Callers verify the pointer before
        // they use it.
        WelcomeStep *welcome = view->welcomePage();
        if (!QTest::qWaitForWindowExposed(rig.controller.window()))
            return nullptr;
        // The button must be hidden before the request; otherwise its visibility further down
        // would not prove that the refusal revealed it.
        if (welcome->addSourceButton()->isVisible())
            return nullptr;
        view->primaryButton()->click();
        // The request finishes on the event loop, so the labels are read only after the view has
        // stopped requesting.
        if (!QTest::qWaitFor([&] { return !view->requestingAccess(); }))
            return nullptr;
        if (!welcome->noCalendarLabel()->isVisible() || !welcome->addSourceButton()->isVisible())
            return nullptr;
        if (welcome->noCalendarLabel()->text()
            != QStringLiteral("No calendar found yet. Add one to continue."))
            return nullptr;
        // The click has to return with the dialog still open, because the caller goes on to drive
        // the dialog from the same function.
        welcome->addSourceButton()->click();
        CalendarSourceDialog *dialog = welcome->sourceDialog();
        if (!dialog || !QTest::qWaitForWindowExposed(dialog))
            return nullptr;
        return dialog;
    }

private Q_SLOTS:
    void welcomePageAddsAFolderAndMovesOn()
    {
        Rig rig;
        const QString folder = rig.home.root() + QStringLiteral("/vdir");
        test::copyFixture(QStringLiteral("vdir"), folder);
        OnboardingView *view = rig.show(OnboardingStep::welcome);
        QCOMPARE(texts(view->welcomePage()->bulletLabels()),
                 (QStringList {"Full-screen alerts on every display",
                               "A loud alert sound that repeats until you respond",
                               "Multi-stage alerts: 30 min, 5 min, and 1 min before",
                               "100% local. Your calendar never leaves your computer."}));
        CalendarSourceDialog *dialog = openDialogAfterRefusal(rig, view);
        QVERIFY(dialog);
        QVERIFY(dialog->isModal() || dialog->windowModality() == Qt::WindowModal);

        // Through the folder chooser, as a user picks it.
        dialog->folderButton()->click();
        QFileDialog *chooser = dialog->fileDialog();
        QVERIFY(chooser);
        QCOMPARE(chooser->fileMode(), QFileDialog::Directory);
        chooser->setDirectory(folder);
        // Becomes null when the dialog is destroyed, so the wait below proves that it was deleted
        // and not merely hidden.
        const QPointer<CalendarSourceDialog> alive = dialog;
        // accept() is protected in QFileDialog, so it is invoked by name through the meta-object.
        // No entry is selected, and the directory set above is what gets picked.
        QVERIFY(QMetaObject::invokeMethod(chooser, "accept"));
        QTRY_VERIFY(!alive);
        QCOMPARE(rig.database().sources().size(), 1);
        QCOMPARE(rig.database().sources().first().location, folder);

        // The same button that was refused earlier now finds calendars and moves on to the next
        // page.
        view->primaryButton()->click();
        QTRY_COMPARE(view->step(), OnboardingStep::calendars);
        const QList<CalendarInfo> listed = view->calendarsPage()->calendars();
        QVERIFY(!listed.isEmpty());
        // Compares whole lists, so the page must show the store's calendars in the store's order.
        QCOMPARE(listed, rig.eventStore.allCalendars());
        QCOMPARE(view->calendarsPage()->rows().size(), listed.size());
    }

    void dialogKeepsOnlyWhatCanBeRead_data()
    {
        // A path starting with a slash is looked up on the loopback server; anything else is typed
        // in as a complete address. An empty error column means that the subscription is expected
        // to succeed.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        QTest::newRow("not a subscription scheme")
            << "ftp://x"
            << "Only http, https and webcal addresses can be subscribed to.";
        QTest::newRow("not found on the server")
            << "/missing.ics"
            << "The calendar server answered with an error: not found on the server (HTTP 404).";
        QTest::newRow("served") << "/cal.ics" << QString();
    }

    void dialogKeepsOnlyWhatCanBeRead()
    {
        QFETCH(QString, path);
        QFETCH(QString, error);
        Rig rig;
        test::LoopbackHttpServer server;
        server.server().Get("/cal.ics", [](const httplib::Request &, httplib::Response &response) {
            response.set_content(feed.toStdString(), "text/calendar");
        });
        server.server().Get(
            "/missing.ics",
            [](const httplib::Request &, httplib::Response &response) { response.status = 404; });
        // No idle connection for the server's stop to wait out.
        server.server().set_keep_alive_max_count(1);
        QVERIFY(server.start());
        const QString address = path.startsWith(u'/') ? server.url(path) : path;
        // Taken before the dialog opens, to show later that a rejected scheme left the file's
        // bytes unchanged.
        const QByteArray sourcesBefore = Rig::sourcesFile();

        OnboardingView *view = rig.show(OnboardingStep::welcome);
        CalendarSourceDialog *dialog = openDialogAfterRefusal(rig, view);
        QVERIFY(dialog);
        QPointer<CalendarSourceDialog> alive = dialog;
        // With no address entered yet, there is nothing to subscribe to and the button stays
        // disabled.
        QVERIFY(!dialog->subscribeButton()->isEnabled());
        dialog->addressField()->setText(address);
        dialog->titleField()->setText(QStringLiteral("Team"));
        dialog->subscribeButton()->click();

        if (error.isEmpty()) {
            QTRY_VERIFY(!alive);
            QCOMPARE(rig.database().sources().size(), 1);
            // The typed title wins over the name "Team feed" that the calendar itself carries.
            QCOMPARE(rig.database().sources().first().title, QStringLiteral("Team"));
            QCOMPARE(test::titles(rig.eventStore.allCalendars()).size(), 1);
            return;
        }
        // Waits for both conditions: the label's text is only meaningful once the attempt has
        // ended and the message is on show.
        QTRY_VERIFY(!dialog->isBusy() && dialog->statusLabel()->isVisible());
        QCOMPARE(dialog->statusLabel()->text(), error);
        QVERIFY(isRed(dialog->statusLabel()));
        QVERIFY(dialog->isVisible());
        // After a failure the dialog stays open for another try, and neither a source nor a
        // calendar may be left behind.
        QVERIFY(rig.database().sources().isEmpty());
        QVERIFY(rig.eventStore.allCalendars().isEmpty());
        if (!path.startsWith(u'/'))
            QCOMPARE(Rig::sourcesFile(), sourcesBefore);
    }

    void calendarsPageWritesTheEnabledSet()
    {
        Rig rig;
        struct File
        {
            const char *name;
            const char *colour;
        };
        // Home has no colour, to reach the fallback, and the third name contains markup, to show
        // that titles are not interpreted.
        for (const File file : {File {"Work", "#FF2968"}, File {"Home", ""},
                                File {"<b>x</b>", "#1badf8"}, File {"Family", "#63da38"}}) {
            // toHtmlEscaped() replaces the angle brackets but keeps the slash, so the third file
            // lies one folder deeper than the others.
            const QString path = rig.home.root() + QStringLiteral("/cal/")
                + QString::fromUtf8(file.name).toHtmlEscaped() + QStringLiteral(".ics");
            test::writeFile(
                path, calendarFile(QString::fromUtf8(file.name), QString::fromUtf8(file.colour)));
            QVERIFY(rig.database().addSource(CalendarSource::Kind::file, path).ok());
        }
        // Without this wait the click on the primary button could come before the calendars are
        // known and leave the view on the welcome page.
        QVERIFY(test::waitUntilLoaded(rig.database()));
        OnboardingView *view = rig.show(OnboardingStep::welcome);
        view->primaryButton()->click();
        QTRY_COMPARE(view->step(), OnboardingStep::calendars);
        CalendarsStep *page = view->calendarsPage();
        QCOMPARE(page->rows().size(), 4);
        QCOMPARE(page->summaryLabel()->text(), QStringLiteral("All 4 enabled"));
        QStringList ids;
        for (const CalendarToggleRow *row : page->rows()) {
            QVERIFY(row->toggle()->isChecked());
            ids << row->calendar().calendarIdentifier;
            if (row->calendar().title == u"<b>x</b>") {
                QCOMPARE(row->titleLabel()->text(), QStringLiteral("<b>x</b>"));
                // Plain text format is required: with automatic detection, a QLabel would render
                // this title as bold text.
                QCOMPARE(row->titleLabel()->textFormat(), Qt::PlainText);
            }
            // A calendar without a colour gets the grey #8e8e93; the others use the colour from
            // their file.
            const QColor expected = row->calendar().title == u"Home"
                ? QColor(0x8e, 0x8e, 0x93)
                : QColor(row->calendar().colorName);
            QCOMPARE(row->dot()->colour(), expected);
        }

        // One off: the other three are stored.
        page->rows()[1]->toggle()->click();
        // ids follows the row order, so removing index 1 leaves the ids of rows 0, 2 and 3. These
        // are sorted because the stored order is not part of the check.
        QStringList others = ids;
        others.removeAt(1);
        others.sort();
        QCOMPARE(sorted(rig.stored(QStringLiteral("enabledCalendarIDs"))), others);
        QCOMPARE(page->summaryLabel()->text(), QStringLiteral("3 of 4 enabled"));
        QVERIFY(!page->rows()[1]->toggle()->isChecked());

        page->enableAllButton()->click();
        // Enabling all removes the key instead of storing four ids; an absent key is what reads as
        // "All 4 enabled".
        QVERIFY(!rig.stored(QStringLiteral("enabledCalendarIDs")).isValid());
        QCOMPARE(page->summaryLabel()->text(), QStringLiteral("All 4 enabled"));
        QVERIFY(page->rows()[1]->toggle()->isChecked());

        page->disableAllButton()->click();
        const QVariant none = rig.stored(QStringLiteral("enabledCalendarIDs"));
        // Disabling all stores an empty list. isValid() matters here, because an absent key would
        // also convert to an empty list while meaning the opposite.
        QVERIFY(none.isValid());
        QVERIFY(none.toStringList().isEmpty());
        QCOMPARE(page->summaryLabel()->text(), QStringLiteral("0 of 4 enabled"));
        for (const CalendarToggleRow *row : page->rows())
            QVERIFY(!row->toggle()->isChecked());

        // Two calendars go; the stored set still names three, one of them gone.
        rig.preferences.setEnabledCalendarIDs(QSet<QString> {ids[0], ids[1], ids[2]});
        const QList<CalendarSource> sources = rig.database().sources();
        for (const CalendarSource &source : sources.mid(0, 2))
            QVERIFY(rig.database().removeSource(source.identifier).ok());
        // Going back and forward makes the page list the calendars again; the page object stays
        // the same, so the earlier pointer is still used.
        view->backButton()->click();
        view->primaryButton()->click();
        QCOMPARE(view->step(), OnboardingStep::calendars);
        QCOMPARE(page->rows().size(), 2);
        // The first number counts stored ids and the second counts listed calendars, so the first
        // may be the larger one.
        QCOMPARE(page->summaryLabel()->text(), QStringLiteral("3 of 2 enabled"));
    }

    void customizePageStoresTheLongestLeadTime_data()
    {
        QTest::addColumn<QList<qint64>>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<qint64>("chosen");
        QTest::addColumn<QList<qint64>>("after");
        QTest::addColumn<QString>("shownAfter");
        // Replacing 1800 with 60 gives {60, 300, 60}; the preferences keep {300, 60}, without the
        // duplicate and with the longest first. The picker therefore ends on 5 minutes and not on
        // the minute that was picked.
        QTest::newRow("three stored")
            << QList<qint64> {1800, 300, 60} << "30 minutes before the meeting" << qint64(60)
            << QList<qint64> {300, 60} << "5 minutes before the meeting";
        QTest::newRow("none stored")
            << QList<qint64> {} << "1 minute before the meeting" << qint64(600)
            << QList<qint64> {600} << "10 minutes before the meeting";
        // 45 seconds matches no entry, so the picker starts with no selection and an empty text.
        QTest::newRow("not a choice") << QList<qint64> {45} << QString() << qint64(30)
                                      << QList<qint64> {30} << "30 seconds before the meeting";
    }

    void customizePageStoresTheLongestLeadTime()
    {
        QFETCH(QList<qint64>, stored);
        QFETCH(QString, shown);
        QFETCH(qint64, chosen);
        QFETCH(QList<qint64>, after);
        QFETCH(QString, shownAfter);
        Rig rig;
        // Set before the window is shown, so the picker has to start from the stored list.
        rig.preferences.setLeadTimesSeconds(stored);
        OnboardingView *view = rig.show(OnboardingStep::welcome);
        QComboBox *picker = view->customizePage()->leadPicker();
        QCOMPARE(entries(picker),
                 (QStringList {"30 seconds before the meeting", "1 minute before the meeting",
                               "2 minutes before the meeting", "5 minutes before the meeting",
                               "10 minutes before the meeting", "15 minutes before the meeting",
                               "30 minutes before the meeting", "1 hour before the meeting"}));
        QCOMPARE(picker->currentText(), shown);
        // Index -1 is how a QComboBox says that nothing is selected; it must occur exactly when no
        // text is expected.
        QCOMPARE(picker->currentIndex() == -1, shown.isEmpty());

        // Each entry carries its lead time in seconds as item data, so the row is found by value
        // and not by its label.
        const int index = picker->findData(QVariant(chosen));
        QVERIFY(index >= 0);
        picker->setCurrentIndex(index);
        // setCurrentIndex() does not emit activated(), which Qt reserves for a user's choice, so
        // the signal is sent by hand.
        Q_EMIT picker->activated(index);
        QVariantList expected;
        for (const qint64 value : after)
            expected << value;
        QCOMPARE(rig.stored(QStringLiteral("leadTimesSeconds")).toList(), expected);
        // The single-value key holds the first entry of the list, which is the longest lead time:
        // 300 for the stored {300, 60}.
        QCOMPARE(rig.stored(QStringLiteral("leadTimeSeconds")).toLongLong(), after.first());
        QCOMPARE(picker->currentText(), shownAfter);
    }

    void customizePageShowsAndStoresTheStyle()
    {
        Rig rig;
        rig.preferences.setAlertStyle(AlertStyle::glass);
        OnboardingView *view = rig.show(OnboardingStep::welcome);
        const QList<StyleCard *> cards = view->customizePage()->cards();
        QCOMPARE(cards.size(), 4);
        // Collects every checked card, so the comparison fails both for a wrong card and for a
        // second one.
        QList<AlertStyle> checked;
        for (const StyleCard *card : cards) {
            if (card->isChecked())
                checked << card->style();
        }
        QCOMPARE(checked, QList<AlertStyle> {AlertStyle::glass});

        cards[1]->click();
        QCOMPARE(cards[1]->style(), AlertStyle::daylight);
        // The style is stored by name and not by number.
        QCOMPARE(rig.stored(QStringLiteral("alertStyle")).toString(), QStringLiteral("daylight"));
        QVERIFY(cards[1]->isChecked());
        QVERIFY(!cards[2]->isChecked());
    }

    void thingsToKnowReadInOrderAndPreviewTheSound()
    {
        Rig rig;
        const QString sounds = SoundLibrary::customSoundsDir();
        // QFile::copy() does not create folders, so the sound folder has to exist first.
        QVERIFY(QDir().mkpath(sounds));
        QVERIFY(QFile::copy(test::fixturesDir() + QStringLiteral("/settings/ding.wav"),
                            sounds + QStringLiteral("/ding.wav")));
        // The prefix selects a file from the custom sounds folder; the backend then knows the
        // sound as "ding", without prefix or extension.
        rig.preferences.setSoundName(QStringLiteral("custom:ding.wav"));
        OnboardingView *view = rig.show(OnboardingStep::welcome);
        FYIStep *page = view->fyiPage();
        QCOMPARE(
            texts(page->rowTitles()),
            (QStringList {"Quenrow lives in your tray", "Up to 3 alerts per meeting",
                          "Work hours and Do Not Disturb aware", "40+ video services auto-detected",
                          "Record + transcribe meetings, 100% on your computer",
                          "Open API for the apps you actually use",
                          "Know when to pass the mic (optional)", "Settings sync between computers",
                          "Checks for updates daily",
                          "Free and open source (MIT licence), no telemetry"}));
        const QStringList details = texts(page->rowDetails());
        // One detail for each of the ten titles, so the indexes below line up with the title list.
        QCOMPARE(details.size(), 10);
        QCOMPARE(details[0], QStringLiteral("Click the icon for upcoming events and settings."));
        QCOMPARE(details[2],
                 QStringLiteral("Silence outside work hours, or while Do Not Disturb is on. "
                                "Settings → Rules and Behavior."));
        QCOMPARE(details[4],
                 QStringLiteral("Arm a meeting from the tray to capture mic + system audio and "
                                "get an on-device transcript when it ends. Nothing leaves the "
                                "machine."));
        QCOMPARE(details[7],
                 QStringLiteral("Sound, lead times, work hours, and rules sync through a folder "
                                "you choose in Settings → Behavior. Calendar choices stay on "
                                "this computer."));
        QCOMPARE(details[8],
                 QStringLiteral("Quenrow looks for a new version once a day and tells you when "
                                "one is out. It never installs anything by itself."));
        QCOMPARE(details[9],
                 QStringLiteral("The source code is public at quenrow.org/source. If Quenrow "
                                "earns your thanks, the Sponsor link is in Settings → About."));

        page->previewButton()->click();
        QCOMPARE(rig.sounds.plays(QStringLiteral("ding")).size(), 1);
        QCOMPARE(rig.sounds.playing(), QSet<QString> {QStringLiteral("ding")});
        // Again: the first stops and the sound starts over, one playback.
        page->previewButton()->click();
        QCOMPARE(rig.sounds.plays(QStringLiteral("ding")).size(), 2);
        // Two plays and one stop leave a single playback running. Without the stop, the second
        // click would lay one sound over the other.
        QCOMPARE(rig.sounds.stops(QStringLiteral("ding")).size(), 1);
        QCOMPARE(rig.sounds.playing(), QSet<QString> {QStringLiteral("ding")});
    }

    void returnWalksTheLastPagesAndFinishes()
    {
        Rig rig;
        test::copyFixture(QStringLiteral("vdir"), rig.home.root() + QStringLiteral("/vdir"));
        QVERIFY(
            rig.database()
                .addSource(CalendarSource::Kind::folder, rig.home.root() + QStringLiteral("/vdir"))
                .ok());
        OnboardingView *view = rig.show(OnboardingStep::welcome);
        OnboardingWindow *window = rig.controller.window();
        // Keyboard focus needs an active window; without it focusWidget() may be null and the key
        // would go to the window instead of the card.
        QVERIFY(QTest::qWaitForWindowActive(window));
        view->primaryButton()->click();
        QTRY_COMPARE(view->step(), OnboardingStep::calendars);
        // Two clicks, because the recording step lies between calendars and customize. Both steps
        // change within the click, so no waiting is needed.
        view->primaryButton()->click();
        view->primaryButton()->click();
        QCOMPARE(view->step(), OnboardingStep::customize);
        // The user picked a style first: the focus is on a card.
        view->customizePage()->cards()[3]->setFocus();
        view->customizePage()->cards()[3]->click();
        // The key goes to the focused card, which must not swallow it: Return has to reach the
        // primary action even from there.
        QTest::keyClick(keyTarget(window), Qt::Key_Return);
        QCOMPARE(view->step(), OnboardingStep::fyi);
        QCOMPARE(view->primaryButton()->text(), QStringLiteral("Get Started"));
        QTest::keyClick(keyTarget(window), Qt::Key_Return);
        // Exactly one call: the Return on the last page must not run the finish callback twice.
        QCOMPARE(rig.completions, 1);
        QVERIFY(rig.stored(QStringLiteral("didCompleteOnboarding")).toBool());
    }
};

QTEST_MAIN(TestOnboardingPages)
#include "tst_OnboardingPages.moc"
