/*
 * Runs the launch and quit detectors over one process watcher, with a made-up process list and a
 * clock moved by hand. A test changes the list, then polls: the clock moves one interval, the
 * watcher lists the processes, and the event loop delivers the callbacks that count launches and
 * quits. Nothing is noticed before such a poll. Each test builds its own rig, so counters,
 * settings and processes start afresh.
 */
#include "IsolatedHome.h"
#include "base/ManualClock.h"
#include "calendar/JoinDetector.h"
#include "calendar/MeetingAppTerminationDetector.h"
#include "calendar/MeetingAppWatcher.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notifications/NotificationHub.h"
#include "preferences/UserPreferences.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

using namespace quenrow;
using namespace quenrow::test;
using namespace std::chrono_literals;

namespace {

using Process = ProcessSource::Process;

class FakeProcessSource : public ProcessSource
{
public:
    QList<Process> runningProcesses() override
    {
        // Counted so that a test can show that one interval costs one listing, however often the
        // watcher was started.
        ++listings;
        return processes;
    }

    void launch(Process process)
    {
        // Pid and start time grow with each launch, to 1001 and 10010 first, then 1002 and 10020.
        // A restarted application thus differs from the one before it although its name is the
        // same.
        process.pid = ++m_lastPid;
        process.startTime = quint64(m_lastPid) * 10;
        processes << process;
    }
    void quit(const QString &name)
    {
        // Takes away all processes of that name, where `quitOne()` takes the first and leaves the
        // rest.
        processes.removeIf([&](const Process &p) { return p.name == name; });
    }
    void quitOne(const QString &name)
    {
        const auto it = std::find_if(processes.begin(), processes.end(),
                                     [&](const Process &p) { return p.name == name; });
        if (it != processes.end())
            processes.erase(it);
    }

    QList<Process> processes;
    int listings = 0;

private:
    qint64 m_lastPid = 1000;
};

Process named(const QString &name, const QString &desktopFileId = {}, const QString &flatpakId = {})
{
    // The zeros are placeholders for pid and start time; `launch()` fills them in.
    return Process {0, 0, name, desktopFileId, flatpakId};
}

// The two detectors over one watcher, with the counts of their callbacks.
struct Rig
{
    Rig()
        : defaults(home.configHome() + QStringLiteral("/defaults.json"))
        , preferences(defaults, hub)
        , watcher(source, clock)
        , join(watcher, preferences)
        , termination(watcher)
    {
        // Both callbacks capture `this`, so a rig has to stay where it was built and cannot be
        // copied or moved.
        join.onMeetingAppLaunched = [this] { ++launches; };
        termination.onMeetingAppTerminated = [this] { ++quits; };
    }

    void start()
    {
        join.start();
        termination.start();
    }

    // One look at the processes, then the callbacks it scheduled.
    void poll()
    {
        clock.advance(MeetingAppWatcher::pollInterval);
        QCoreApplication::processEvents();
    }

    // Members are built in this order and destroyed in reverse: `defaults` takes its path from
    // `home`, the watcher uses `source` and `clock`, and the detectors use the watcher. Keep each
    // below what it refers to.
    IsolatedHome home;
    UserDefaults defaults;
    NotificationHub hub;
    UserPreferences preferences;
    ManualClock clock;
    FakeProcessSource source;
    MeetingAppWatcher watcher;
    JoinDetector join;
    MeetingAppTerminationDetector termination;
    int launches = 0;
    int quits = 0;
};

} // namespace

class TestMeetingAppWatcher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void launchesAndQuits_data()
    {
        QTest::addColumn<Process>("process");
        QTest::addColumn<bool>("smartSilence");
        QTest::addColumn<int>("launches");
        QTest::addColumn<int>("quits");

        QTest::newRow("Zoom, smart silence on") << named("zoom") << true << 1 << 1;
        // The setting holds back launches alone; the quit is still reported.
        QTest::newRow("Zoom, smart silence off") << named("zoom") << false << 0 << 1;
        QTest::newRow("Slack in Flatpak")
            << named("slack", {}, "com.slack.Slack") << true << 1 << 1;
        QTest::newRow("Teams by its desktop entry")
            << named("electron", "teams-for-linux.desktop") << true << 1 << 1;
        QTest::newRow("unlisted application")
            << named("gedit", "org.gnome.gedit.desktop") << true << 0 << 0;
        // Process names are compared with letter case, so `Slack` is not the listed `slack`.
        QTest::newRow("name in other letter case") << named("Slack") << true << 0 << 0;
        // Identifiers must match whole: a longer one that begins like a listed one does not count.
        QTest::newRow("unlisted Flatpak")
            << named("zoom-ish", {}, "us.zoom.Zoomer") << true << 0 << 0;
    }

    void launchesAndQuits()
    {
        QFETCH(Process, process);
        QFETCH(bool, smartSilence);
        QFETCH(int, launches);
        QFETCH(int, quits);

        Rig rig;
        rig.preferences.setSmartSilenceOnJoin(smartSilence);
        rig.start();
        rig.source.launch(process);
        QCOMPARE(rig.launches, 0); // noticed at the next look only
        rig.poll();
        QCOMPARE(rig.launches, launches);
        QCOMPARE(rig.quits, 0);
        // A second look at an unchanged list must not report the same application again.
        rig.poll();
        QCOMPARE(rig.launches, launches);

        rig.source.quit(process.name);
        rig.poll();
        QCOMPARE(rig.quits, quits);
        QCOMPARE(rig.launches, launches);
    }

    void smartSilenceIsReadAtEachLaunch()
    {
        Rig rig;
        rig.start();
        rig.preferences.setSmartSilenceOnJoin(false);
        rig.source.launch(named("zoom"));
        rig.poll();
        rig.preferences.setSmartSilenceOnJoin(true);
        rig.source.launch(named("slack"));
        rig.poll();
        // Zoom started while the setting was off and Slack after it was on. The count is 1, so the
        // missed launch is not made up for later.
        QCOMPARE(rig.launches, 1);
    }

    // What the first listing finds is the starting point, not news, but its end is still reported.
    void applicationsRunningAtStartAreNotLaunches()
    {
        Rig rig;
        rig.source.launch(named("zoom"));
        rig.start();
        rig.poll();
        QCOMPARE(rig.launches, 0);
        rig.source.quit(QStringLiteral("zoom"));
        rig.poll();
        QCOMPARE(rig.quits, 1);
    }

    void anApplicationIsAllItsProcesses()
    {
        Rig rig;
        rig.start();
        rig.source.launch(named("zoom"));
        rig.source.launch(named("ZoomLauncher", "Zoom.desktop"));
        rig.source.launch(named("zoom"));
        rig.poll();
        QCOMPARE(rig.launches, 1);

        // One `zoom` process is left after these two lines, and that is enough for the application
        // to count as running.
        rig.source.quitOne(QStringLiteral("zoom"));
        rig.source.quit(QStringLiteral("ZoomLauncher"));
        rig.poll();
        QCOMPARE(rig.quits, 0);
        rig.source.quit(QStringLiteral("zoom"));
        rig.poll();
        QCOMPARE(rig.quits, 1);

        // Two services at once: one report each.
        rig.source.launch(named("zoom"));
        rig.source.launch(named("slack"));
        rig.poll();
        // One launch from before plus one for each of the two services.
        QCOMPARE(rig.launches, 3);
    }

    void restartBetweenTwoLooksIsAQuitAndALaunch()
    {
        Rig rig;
        rig.start();
        rig.source.launch(named("slack"));
        rig.poll();
        rig.source.quit(QStringLiteral("slack"));
        rig.source.launch(named("slack"));
        rig.poll();
        // Both looks find one process named `slack`; it is the new pid and start time that give
        // the restart away.
        QCOMPARE(rig.quits, 1);
        QCOMPARE(rig.launches, 2);
    }

    void startingTwiceKeepsOneWatcher()
    {
        Rig rig;
        rig.start();
        rig.start();
        rig.watcher.start();
        QVERIFY(rig.watcher.isWatching());
        // Four calls to start, direct or through the detectors, must share one timer. With more, a
        // poll would list the processes repeatedly and could report a launch twice.
        QCOMPARE(rig.clock.activeTimerCount(), 1);
        const int listings = rig.source.listings;
        rig.source.launch(named("zoom"));
        rig.poll();
        QCOMPARE(rig.source.listings, listings + 1);
        QCOMPARE(rig.launches, 1);
        rig.source.quit(QStringLiteral("zoom"));
        rig.poll();
        QCOMPARE(rig.quits, 1);
    }

    void detectorsOnlyCallWhenStartedAndSet()
    {
        Rig rig;
        rig.watcher.start(); // watching, but neither detector started
        rig.source.launch(named("zoom"));
        rig.poll();
        rig.source.quit(QStringLiteral("zoom"));
        rig.poll();
        QCOMPARE(rig.launches, 0);
        QCOMPARE(rig.quits, 0);

        rig.start();
        // A detector with no callback set stays quiet even though it is started and sees the
        // launch.
        rig.join.onMeetingAppLaunched = nullptr;
        rig.source.launch(named("zoom"));
        rig.poll();
        QCOMPARE(rig.launches, 0);
    }

    void watchesFromTheFirstPollEveryTwoSeconds()
    {
        Rig rig;
        rig.start();
        rig.source.launch(named("zoom"));
        // Fixes the interval at 2000 ms. The other tests advance by `pollInterval` itself and
        // would not notice if it changed.
        rig.clock.advance(1999ms);
        QCoreApplication::processEvents();
        QCOMPARE(rig.launches, 0);
        rig.clock.advance(1ms);
        QCoreApplication::processEvents();
        QCOMPARE(rig.launches, 1);
    }
};

QTEST_GUILESS_MAIN(TestMeetingAppWatcher)
#include "tst_MeetingAppWatcher.moc"
