/*
 * Runs TrayController against a recording status item, a clock the test moves by hand, a private
 * D-Bus session and a faked audio capture, and checks the menus, titles and tool tips it
 * publishes. TrayRig wires these together; a test calls make first, then clicks rows through the
 * item or sets the coordinator's state, and reads back what the item received. The coordinator is
 * created on demand, by a row that needs it or by the test itself. Time passes when the clock is
 * advanced, while work that finishes through the event loop is awaited with the QTRY macros.
 */
#include "ConsoleCapture.h"
#include "CoordinatorRig.h"
#include "FakeCommand.h"
#include "FakeFileManager.h"
#include "PrivateSessionBus.h"
#include "RecordingStatusItem.h"
#include "calendar/EventScheduler.h"
#include "calendar/EventSource.h"
#include "platform/files/FileReveal.h"
#include "platform/paths/DataFolders.h"
#include "tray/TrayController.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>

using namespace quenrow;
using namespace std::chrono_literals;

namespace {

using Builder = StatusMenuBuilder;

// Covers the top level; a submenu's rows are compared by wrapping them in a StatusMenu of their
// own.
QStringList texts(const StatusMenu &menu)
{
    QStringList all;
    for (const StatusMenuRow &row : menu.rows())
        all.append(row.kind == StatusMenuRow::Kind::separator ? QStringLiteral("---") : row.text);
    return all;
}

// A calendar of the listed events.
class ListedEvents : public EventSource
{
public:
    explicit ListedEvents(Clock &clock)
        : m_clock(clock)
    { }

    // Keeps events that overlap the window from now to now plus the given seconds. One already
    // under way still counts until its end, and one starting exactly at the far edge does not. A
    // fraction of a second in the window is cut off.
    QList<CalendarEvent> upcomingEvents(double within) const override
    {
        ++reads;
        QList<CalendarEvent> result;
        for (const CalendarEvent &event : events)
            if (event.endDate > m_clock.now()
                && event.startDate < m_clock.now().addSecs(qint64(within)))
                result.append(event);
        return result;
    }
    QCoro::Task<QList<Reminder>> upcomingReminders(double) const override { co_return {}; }

    QList<CalendarEvent> events;
    // Mutable because the read is counted inside a const override.
    mutable int reads = 0;

private:
    // The same clock the scheduler is given, so advancing it moves the window here too. It is held
    // by reference and must outlive this source.
    Clock &m_clock;
};

// The id serves as the title as well, and the end is half an hour after the start.
CalendarEvent eventAt(const QString &id, const QDateTime &start, const QString &link)
{
    CalendarEvent event;
    event.eventIdentifier = id;
    event.title = id;
    event.startDate = start;
    event.endDate = start.addSecs(1800);
    event.url = QUrl(link);
    return event;
}

// The controller over the rig's coordinator, built only when a row needs it.
struct TrayRig
{
    test::CoordinatorRig rig;
    EventScheduler scheduler {rig.preferences, rig.clock};
    test::RecordingStatusItem item;
    test::PrivateSessionBus bus;
    std::unique_ptr<FileReveal> reveal;
    std::unique_ptr<TrayController> controller;
    int coordinatorsBuilt = 0;

    // Must succeed before anything else is used: when the bus does not start, reveal and
    // controller stay null. Tests therefore wrap the call in QVERIFY, which ends them on false.
    bool make()
    {
        if (!bus.start())
            return false;
        reveal = std::make_unique<FileReveal>(bus.connect());
        controller = std::make_unique<TrayController>(
            TrayController::Services {item, scheduler, rig.store, rig.preferences, rig.clock,
                                      *reveal, [this]() -> RecordingCoordinator & {
                                          // The first request builds the coordinator and attaches
                                          // it to the controller; later requests return the same
                                          // one. The counter lets a test prove that launching
                                          // alone builds nothing.
                                          if (!rig.coordinator) {
                                              ++coordinatorsBuilt;
                                              controller->attach(rig.make());
                                          }
                                          return *rig.coordinator;
                                      }});
        return true;
    }

    // The way in for tests that need the coordinator without clicking a row. It shares the
    // rig.coordinator check with the provider above, so whichever runs first does the building and
    // there is one coordinator per rig. The type returned here lets a test call setState directly.
    test::ExposedRecordingCoordinator &coordinator()
    {
        if (!rig.coordinator) {
            ++coordinatorsBuilt;
            controller->attach(rig.make());
        }
        return *rig.coordinator;
    }
};

} // namespace

class TestTrayController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // QSKIP in initTestCase skips the whole class, since each test starts a bus in make.
        if (!test::PrivateSessionBus::available())
            QSKIP("dbus-daemon is not installed");
        // The expected dates and times, such as "3/6/26 2:30 PM", are in US format, so the default
        // locale must not come from the machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void launchesIdleAndBuildsTheCoordinatorOnRecordNow()
    {
        TrayRig tray;
        QVERIFY(tray.make());
        QCOMPARE(tray.coordinatorsBuilt, 0);
        QVERIFY(texts(tray.item.menu())
                    .contains(QStringLiteral("◉ Record next meeting  (none scheduled)")));

        // Created after make, so the captured lines begin with the click.
        test::ConsoleCapture console;
        QVERIFY(tray.item.choose(Builder::recordNowRow));
        QCOMPARE(tray.coordinatorsBuilt, 1);
        QVERIFY(console.lines().contains(
            QStringLiteral("[Quenrow.Tray] handleRecordNow menu-item clicked; nextEvent=none")));
        // The recording starts asynchronously, so the state is polled rather than read once.
        QTRY_VERIFY(tray.rig.coordinator->state().is<RecordingState::Recording>());
        // One line, not merely some line: a click must lead to a single start even though the
        // coordinator is built and attached while it is being handled.
        QCOMPARE(console.lines()
                     .filter(QStringLiteral("startRecordingNow called, userInitiated=YES"))
                     .size(),
                 1);
        const QUuid meetingId =
            tray.rig.coordinator->state().as<RecordingState::Recording>()->meetingId;
        // The meeting is already in the store while the recording runs, and it has no calendar
        // event id because none was scheduled.
        const std::optional<Meeting> record = tray.rig.store.meeting(meetingId);
        QVERIFY(record);
        QVERIFY(!record->calendarEventId);
        QVERIFY(texts(tray.item.menu()).contains(QStringLiteral("Stop recording")));
        QVERIFY(tray.controller->isRefreshing());
    }

    void eventRowOpensOnlyASafeLink()
    {
        TrayRig tray;
        QVERIFY(tray.make());
        ListedEvents source(tray.rig.clock);
        const QDateTime now = tray.rig.clock.now();
        source.events = {eventAt("Standup", now.addSecs(1800), "https://meet.example.com/standup"),
                         eventAt("Files", now.addSecs(2400), "smb://files/share")};
        // Waits for the start to finish, so the rows for the two events exist before they are
        // looked up.
        QCoro::waitFor(tray.scheduler.start(source));
        QCOMPARE(tray.scheduler.todaysEvents().size(), 2);
        const QString safe = Builder::eventRowId(source.events.at(0));
        const QString unsafe = Builder::eventRowId(source.events.at(1));
        QVERIFY(tray.item.menu().find(safe)->text.endsWith(QStringLiteral("  Standup  ↗")));
        QVERIFY(!tray.item.menu().find(unsafe)->enabled);

        // Stands in for the system's xdg-open and logs the arguments of its runs, so no browser is
        // started.
        test::FakeCommand xdgOpen(QStringLiteral("xdg-open"));
        QVERIFY(xdgOpen.isValid());
        QVERIFY(tray.item.choose(safe));
        // choose reports false for a disabled row. The signal emitted next bypasses that check,
        // which is why the controller has to judge the link itself.
        QVERIFY(!tray.item.choose(unsafe));
        // Even a trigger that reaches the controller opens nothing for it.
        Q_EMIT tray.item.triggered(unsafe);
        // The comparison is with the full list of runs, so the smb link must not appear in it. The
        // command is a separate process, hence the polling.
        QTRY_COMPARE(xdgOpen.runs(), QList<QStringList> {{"https://meet.example.com/standup"}});
    }

    void recordingRowsReadTheCoordinatorsLiveValues()
    {
        TrayRig tray;
        QVERIFY(tray.make());
        auto &coordinator = tray.coordinator();
        // Set before the recording starts; the peak is set after it and reaches the coordinator
        // with a tick.
        tray.rig.fakeCapture.microphoneState = MicrophoneCaptureState::fallback;
        tray.rig.fakeCapture.systemState = SystemAudioCaptureState::starting;
        const QUuid meetingId = tray.rig.startRecording();
        QVERIFY(!meetingId.isNull());
        // The coordinator's next tick takes the capture's peak and health.
        tray.rig.fakeCapture.peak = 0.1f;
        tray.rig.clock.advance(RecordingCoordinator::tickInterval);
        QCOMPARE(coordinator.micLevel(), 0.1f);
        // As if the recording had begun 3725 s ago.
        coordinator.setState(
            RecordingState::recording(tray.rig.clock.now().addSecs(-3725), meetingId));
        const StatusMenu menu = tray.item.menu();
        const QStringList rows = texts(menu);
        const qsizetype first = rows.indexOf(QStringLiteral("● Recording · 62:05 · Mic ████▁▁▁▁"));
        QVERIFY2(first > 0, qPrintable(rows.join(u'\n')));
        QCOMPARE(rows.mid(first, 4),
                 (QStringList {"● Recording · 62:05 · Mic ████▁▁▁▁",
                               "  ◌ Starting system audio capture…",
                               "  ⚠ Selected microphone unavailable — using system input",
                               "Stop recording"}));
        QCOMPARE(menu.find(Builder::stopRow)->shortcut, std::optional(Qt::CTRL | Qt::Key_S));

        // The next refresh: the meter falls and the clock runs, nothing else moves.
        tray.rig.clock.advance(1s);
        const StatusMenu next = tray.item.menu();
        QVERIFY(next.hasSameStructure(menu));
        // Stricter than the structure check: the other rows must be equal in full, texts included.
        // For the clock row a difference is enough, as the test does not fix how fast the meter
        // falls.
        for (qsizetype i = 0; i < rows.size(); ++i)
            if (i != first)
                QCOMPARE(next.rows().at(i), menu.rows().at(i));
        QVERIFY(next.rows().at(first).text != menu.rows().at(first).text);
    }

    void refreshTimerFollowsTheState()
    {
        TrayRig tray;
        QVERIFY(tray.make());
        auto &coordinator = tray.coordinator();
        // Taken once the coordinator exists, so timers that run in the idle state are already
        // counted and the +1 below belongs to the refresh.
        const int idleTimers = tray.rig.clock.activeTimerCount();
        // setState skips the real start, so no capture delivers a peak and the meter stays at
        // eight low bars.
        coordinator.setState(
            RecordingState::recording(tray.rig.clock.now().addSecs(-3725), QUuid::createUuid()));
        QCOMPARE(tray.rig.clock.activeTimerCount(), idleTimers + 1);
        const StatusMenu first = tray.item.menu();
        QVERIFY(texts(first).contains(QStringLiteral("● Recording · 62:05 · Mic ▁▁▁▁▁▁▁▁")));

        const qsizetype menus = tray.item.menus.size();
        tray.rig.clock.advance(1s);
        // One second, one new menu: the item stores the menus it was given, and the length of that
        // list counts the rebuilds.
        QCOMPARE(tray.item.menus.size(), menus + 1);
        QVERIFY(tray.item.menu().hasSameStructure(first));
        QVERIFY(
            texts(tray.item.menu()).contains(QStringLiteral("● Recording · 62:06 · Mic ▁▁▁▁▁▁▁▁")));

        // Half a second into the timer's period the state changes to transcribing. The count of
        // timers stays the same, but that alone would also hold if the timer had been stopped and
        // started again.
        tray.rig.clock.advance(500ms);
        coordinator.setState(
            RecordingState::transcribing(QUuid::createUuid(), tray.rig.clock.now()));
        QCOMPARE(tray.rig.clock.activeTimerCount(), idleTimers + 1);
        // Counted after the state change, so a menu published by the change itself is left out. A
        // restarted timer would not be due until a full second after the change, and the 500 ms
        // below would bring no menu.
        const qsizetype beforeTick = tray.item.menus.size();
        tray.rig.clock.advance(500ms); // the same second goes on: the timer was kept
        QCOMPARE(tray.item.menus.size(), beforeTick + 1);

        // A finished recording has no running clock to show, so the timer goes and the count
        // returns to the idle figure.
        coordinator.setState(RecordingState::finished(QUuid::createUuid(), tray.rig.clock.now()));
        QCOMPARE(tray.rig.clock.activeTimerCount(), idleTimers);
        QVERIFY(!tray.controller->isRefreshing());
        QVERIFY(texts(tray.item.menu()).contains(QStringLiteral("✓ Transcript ready · View")));
    }

    void revealOfAFailedRecordingShowsItsFolder()
    {
        TrayRig tray;
        QVERIFY(tray.make());
        // Registers on the rig's private bus, so the reveal request reaches this fake and not the
        // desktop's own file manager.
        test::FakeFileManager fileManager(tray.bus);
        QVERIFY(fileManager.isRegistered());
        // The space in the name shows that the path is sent as an encoded URI: it must arrive as
        // "meeting%20one".
        const QString folder = tray.rig.home.root() + QStringLiteral("/meeting one");
        QVERIFY(QDir().mkpath(folder));
        TranscriptionFailureContext context;
        context.directory = folder;
        context.kind = RecordingFailureKind::captureIncomplete;
        context.message = QStringLiteral("The disk is full.");
        tray.coordinator().setState(RecordingState::transcriptionFailed(context));
        QVERIFY(tray.item.choose(Builder::revealFailedRow));
        // The request travels over D-Bus and arrives through the event loop, so the call count is
        // polled before the calls are read.
        QTRY_COMPARE(fileManager.calls.size(), 1);
        QCOMPARE(fileManager.calls.first().method, QStringLiteral("ShowFolders"));
        QCOMPARE(fileManager.calls.first().uris,
                 QStringList {QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded)});

        // The recent recordings' reveal opens the recordings folder, made when missing.
        Q_EMIT tray.item.triggered(Builder::revealRecordingsRow);
        QTRY_COMPARE(fileManager.calls.size(), 2);
        QCOMPARE(
            fileManager.calls.last().uris,
            QStringList {
                QUrl::fromLocalFile(DataFolders::recordingsRoot()).toString(QUrl::FullyEncoded)});
    }

    void startFailureRowAndTooltip()
    {
        TrayRig tray;
        QVERIFY(tray.make());
        int settingsOpened = 0;
        tray.controller->onOpenSettings = [&settingsOpened] { ++settingsOpened; };
        auto &coordinator = tray.coordinator();
        // A failed user start publishes its message; the rig's alert closes at once.
        tray.rig.fakeCapture.startFailure = CaptureFailure {
            CaptureFailure::Kind::microphonePermissionDenied, QString(100, u'm'), {}};
        // The second argument marks the start as one the user asked for, and such a failure is
        // what gets published as a message.
        QCoro::waitFor(coordinator.startRecordingNow(std::nullopt, true));
        QTRY_VERIFY(coordinator.captureStartFailureMessage().has_value());
        const QString message = *coordinator.captureStartFailureMessage();
        QCOMPARE(message, QString(100, u'm'));
        QCOMPARE(tray.item.menu().rows().first().text,
                 QStringLiteral("⚠ Recording did not start — ") + QString(63, u'm')
                     + QStringLiteral("… — dismiss"));
        QCOMPARE(tray.item.toolTips.last(), QStringList {message});
        QCOMPARE(tray.item.menu().rows().first().id, Builder::captureStartFailureRow);
        // Clicking the row dismisses the failure: the coordinator's message is cleared, and the
        // row and the tool tip go with it. Should the tool tip stay, it would describe a failure
        // the menu no longer shows.
        QVERIFY(tray.item.choose(Builder::captureStartFailureRow));
        QVERIFY(!coordinator.captureStartFailureMessage());
        QVERIFY(!tray.item.menu().find(Builder::captureStartFailureRow));
        QCOMPARE(tray.item.toolTips.last(), QStringList());

        QVERIFY(tray.item.choose(Builder::settingsRow));
        QCOMPARE(settingsOpened, 1);

        // No readable calendar: the warning leads the menu and opens the settings.
        tray.scheduler.setDenied();
        QCOMPARE(tray.item.menu().rows().first().id, Builder::noCalendarRow);
        QVERIFY(tray.item.choose(Builder::noCalendarRow));
        QCOMPARE(settingsOpened, 2);
    }

    void staleCalendarRowRetries()
    {
        TrayRig tray;
        QVERIFY(tray.make());
        ListedEvents source(tray.rig.clock);
        QCoro::waitFor(tray.scheduler.start(source));
        // Starting the scheduler reads the source as well, so the count is compared with this
        // value and not with zero.
        const int reads = source.reads;
        tray.rig.clock.advance(13h);
        const StatusMenu menu = tray.item.menu();
        QCOMPARE(menu.rows().at(0).text,
                 QStringLiteral("⚠︎ Calendar hasn't refreshed in 13h. Click to retry."));
        QCOMPARE(menu.rows().at(1).kind, StatusMenuRow::Kind::separator);
        // Thirteen hours passed without a read, which is what makes the data stale. It also shows
        // that displaying the warning does not refresh by itself.
        QCOMPARE(source.reads, reads);
        QVERIFY(tray.item.choose(Builder::staleWarningRow));
        // A click causes one read, and with fresh data the warning disappears. The retry is
        // asynchronous, so the count is polled.
        QTRY_COMPARE(source.reads, reads + 1);
        QVERIFY(!tray.item.menu().find(Builder::staleWarningRow));
    }

    void transcriptsRowsOpenTheTranscripts()
    {
        TrayRig tray;
        QVERIFY(tray.make());
        // Records what the controller asks to open, in order: a meeting id for one transcript,
        // nullopt for the list in general.
        QList<std::optional<QUuid>> opened;
        tray.controller->onOpenTranscripts = [&opened](const std::optional<QUuid> &meetingId) {
            opened.append(meetingId);
        };
        // With an empty store the submenu is left out altogether rather than shown empty.
        QVERIFY(!tray.item.menu().find(QStringLiteral("recent")));
        QVERIFY(tray.item.choose(Builder::openTranscriptsRow));
        QCOMPARE(opened, QList<std::optional<QUuid>> {std::nullopt});

        // Six recordings, one a day; the newest have a 40- and a 41-character title.
        QList<Meeting> newestFirst;
        for (int day = 1; day <= 6; ++day) {
            Meeting meeting;
            meeting.id = QUuid::createUuid();
            meeting.title = day == 6 ? QString(41, u'n')
                : day == 5           ? QString(40, u'f')
                                     : QStringLiteral("Sync %1").arg(day);
            meeting.startedAt = QDateTime(QDate(2026, 3, day), QTime(14, 30));
            QVERIFY(tray.rig.store.save(meeting));
            // Saved from oldest to newest but prepended, so index 0 is day 6 and index 1 is day 5.
            newestFirst.prepend(meeting);
        }
        const StatusMenuRow *recent = tray.item.menu().find(QStringLiteral("recent"));
        QVERIFY(recent);
        QCOMPARE(recent->text, QStringLiteral("Recent recordings"));
        QCOMPARE(recent->kind, StatusMenuRow::Kind::submenu);
        // The submenu stops at five recordings, so day 1 is missing. A title may have 40
        // characters: day 5 fits whole, and day 6 with 41 becomes 39 letters and "…". The two
        // commands follow a separator.
        QCOMPARE(texts(StatusMenu(recent->rows)),
                 (QStringList {"3/6/26 2:30 PM — " + QString(39, u'n') + u'…',
                               "3/5/26 2:30 PM — " + QString(40, u'f'), "3/4/26 2:30 PM — Sync 4",
                               "3/3/26 2:30 PM — Sync 3", "3/2/26 2:30 PM — Sync 2", "---",
                               "See all transcripts…", "Reveal in File Manager"}));
        // The recent rows stand last in the recording block, before the commands.
        const QStringList rows = texts(tray.item.menu());
        QCOMPARE(rows.at(rows.indexOf(QStringLiteral("Recent recordings")) + 1),
                 QStringLiteral("Open transcripts…"));

        // This row and the next lie inside the submenu, so choose has to reach nested rows too.
        QVERIFY(tray.item.choose(Builder::meetingRowId(newestFirst.at(1).id)));
        QVERIFY(tray.item.choose(Builder::seeAllTranscriptsRow));
        const QUuid finishedId = newestFirst.at(0).id;
        tray.coordinator().setState(RecordingState::finished(finishedId, tray.rig.clock.now()));
        QVERIFY(tray.item.choose(Builder::viewFinishedRow));
        // The whole list is compared, the first click included: general, the day 5 meeting,
        // general again, then the finished meeting. A click that opened twice or out of order
        // would show.
        QCOMPARE(opened,
                 (QList<std::optional<QUuid>> {std::nullopt, newestFirst.at(1).id, std::nullopt,
                                               finishedId}));
    }

    void titleFollowsTheCountdownWithoutARebuild()
    {
        TrayRig tray;
        QVERIFY(tray.make());
        tray.rig.preferences.setShowMenuBarText(true);
        ListedEvents source(tray.rig.clock);
        // Thirty minutes ahead, so after the 5 minutes below the event is still to come and the
        // countdown has moved.
        source.events = {eventAt("Standup", tray.rig.clock.now().addSecs(1800),
                                 "https://meet.example.com/standup")};
        QCoro::waitFor(tray.scheduler.start(source));
        const QString before = tray.item.title();
        // The leading space belongs to the title.
        QCOMPARE(before, u' ' + tray.scheduler.displayString());
        const qsizetype menus = tray.item.menus.size();
        tray.rig.clock.advance(5min);
        QVERIFY(tray.item.title() != before);
        QCOMPARE(tray.item.title(), u' ' + tray.scheduler.displayString());
        // The countdown changes the title alone. Publishing a menu for it as well would rebuild
        // rows that did not change.
        QCOMPARE(tray.item.menus.size(), menus);
    }

    void titleFollowsThePreferenceWithoutARebuild()
    {
        TrayRig tray;
        QVERIFY(tray.make());
        // The preference is off at first, and the title is then empty, without even the leading
        // space.
        QCOMPARE(tray.item.title(), QString());
        const qsizetype menus = tray.item.menus.size();
        tray.rig.preferences.setShowMenuBarText(true);
        // With no event to count down to, the text falls back to the application's name. The
        // change arrives as soon as the preference is set, with no advance of the clock.
        QCOMPARE(tray.item.title(), QStringLiteral(" Quenrow"));
        tray.rig.preferences.setShowMenuBarText(false);
        QCOMPARE(tray.item.title(), QString());
        QCOMPARE(tray.item.menus.size(), menus);
    }
};

QTEST_GUILESS_MAIN(TestTrayController)
#include "tst_TrayController.moc"
