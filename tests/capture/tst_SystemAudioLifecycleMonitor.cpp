/*
 * Checks the rules by which a stopped, broken or silent stream becomes a lifecycle event, and when
 * such a failure may be retried. No sound server is involved: the tests call the monitor directly,
 * an event log collects what its handler receives, and a ManualClock moves the time. The number of
 * active timers on that clock shows whether the monitor's watchdog is running. Display topology
 * matters because the watchdog reports a loss only if a long silence coincides with a snapshot
 * that confirms it.
 */
#include "SystemAudioLifecycleEventLog.h"
#include "base/ManualClock.h"
#include "capture/SystemAudioFailureAdmission.h"
#include "capture/SystemAudioLifecycleMonitor.h"
#include "capture/SystemAudioRecoveryBudget.h"

#include <QMutex>
#include <QTest>

#include <atomic>

using namespace quenrow;
using namespace quenrow::test;
using namespace std::chrono_literals;

using Disposition = SystemAudioStreamStopDisposition;
using FailureKind = SystemAudioRuntimeFailure::Kind;

// Lets the optional serve as a test data column. The macro specialises a Qt template, so it has to
// stand at global scope, outside the unnamed namespace, and ahead of the tests that fetch the
// type.
Q_DECLARE_METATYPE(std::optional<quenrow::SystemAudioAnchorTopologySnapshot>)

namespace {

// Four flags in a fixed order, which the compiler cannot check if two are swapped. The last one
// concerns displays other than the anchor: in the snapshot rows below it is true with an awake one
// beside the anchor and false when the other one sleeps.
SystemAudioAnchorTopologySnapshot topology(bool online, bool active, bool asleep, bool other)
{
    return {online, active, asleep, other};
}

// The domain and code together make this a stop by the user, so tests using it expect the
// userStopped disposition.
const CaptureErrorSnapshot killed {QStringLiteral("Quenrow.SoundServer"), -3817,
                                   QStringLiteral("Entity killed")};

} // namespace

class TestSystemAudioLifecycleMonitor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The last row repeats the mixer's code under another domain and must come out as unexpected:
    // the code has a meaning only together with its domain.
    void stopsAreClassifiedByDomainAndCode_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<qint64>("code");
        QTest::addColumn<Disposition>("disposition");
        const QString ours = QStringLiteral("Quenrow.SoundServer");
        QTest::newRow("stopped in a mixer") << ours << qint64(-3817) << Disposition::userStopped;
        QTest::newRow("access refused") << ours << qint64(-3801) << Disposition::permissionDenied;
        QTest::newRow("connection terminated") << ours << qint64(11) << Disposition::unexpected;
        QTest::newRow("mixer code of another domain")
            << QStringLiteral("POSIX") << qint64(-3817) << Disposition::unexpected;
    }

    void stopsAreClassifiedByDomainAndCode()
    {
        QFETCH(QString, domain);
        QFETCH(qint64, code);
        QFETCH(Disposition, disposition);
        QCOMPARE(classifySystemAudioStreamStop(domain, code), disposition);

        // Only a stop worth retrying spends the recording's one retry.
        SystemAudioLivenessState state;
        const auto failure = state.recordStreamStop({domain, code, QStringLiteral("stopped")});
        QVERIFY(failure);
        QCOMPARE(failure->disposition, disposition);
        SystemAudioRecoveryBudget budget;
        QCOMPARE(budget.claimRetry(*failure), disposition == Disposition::unexpected);
        // Refused for each row, but for two reasons: an unexpected stop has just used up the one
        // retry, while the other kinds were not granted it in the first place.
        QVERIFY(!budget.claimRetry(*failure));
    }

    // Claims are kept per generation: a second claim for the same ID is refused, while a new ID is
    // still admitted afterwards.
    void failureAdmissionClaimsEachGenerationOnce()
    {
        SystemAudioFailureAdmission admission;
        const QUuid first = QUuid::createUuid();
        QVERIFY(admission.claim(first));
        QVERIFY(!admission.claim(first));
        QVERIFY(admission.claim(QUuid::createUuid()));
    }

    // Without another display nothing counts as a loss. With one, an offline anchor is lost in
    // both columns. An anchor that is online counts as lost for the built-in display if it is
    // inactive or asleep, but for another display only if it is inactive while awake. So "active,
    // asleep" gives true and false.
    void topologyConfirmsLoss_data()
    {
        QTest::addColumn<SystemAudioAnchorTopologySnapshot>("snapshot");
        QTest::addColumn<bool>("builtinLoss");
        QTest::addColumn<bool>("otherLoss");
        QTest::newRow("offline") << topology(false, true, false, true) << true << true;
        QTest::newRow("offline, inactive, asleep")
            << topology(false, false, true, true) << true << true;
        QTest::newRow("active and awake") << topology(true, true, false, true) << false << false;
        QTest::newRow("active, asleep") << topology(true, true, true, true) << true << false;
        QTest::newRow("inactive, awake") << topology(true, false, false, true) << true << true;
        QTest::newRow("inactive, asleep") << topology(true, false, true, true) << true << false;
        QTest::newRow("offline, no other display")
            << topology(false, false, false, false) << false << false;
        QTest::newRow("asleep, no other display")
            << topology(true, true, true, false) << false << false;
    }

    void topologyConfirmsLoss()
    {
        QFETCH(SystemAudioAnchorTopologySnapshot, snapshot);
        QFETCH(bool, builtinLoss);
        QFETCH(bool, otherLoss);
        QCOMPARE(snapshot.confirmsLoss(true), builtinLoss);
        QCOMPARE(snapshot.confirmsLoss(false), otherLoss);
    }

    // The anchor has ID 7. If the list and the direct query disagree about it, there is no
    // snapshot at all, which is different from a snapshot saying offline. When both say it is
    // gone, even with an empty list, they agree, and the result is an offline snapshot.
    void anchorSnapshotNeedsBothSourcesToAgree_data()
    {
        QTest::addColumn<QList<SystemAudioDisplayTopologyEntry>>("entries");
        QTest::addColumn<bool>("directlyOnline");
        QTest::addColumn<std::optional<SystemAudioAnchorTopologySnapshot>>("snapshot");

        const SystemAudioDisplayTopologyEntry anchorAsleep {7, true, true, true};
        const SystemAudioDisplayTopologyEntry otherAwake {9, false, true, false};
        const SystemAudioDisplayTopologyEntry otherAsleep {9, false, true, true};
        QTest::newRow("listed but not online")
            << QList {anchorAsleep, otherAwake} << false
            << std::optional<SystemAudioAnchorTopologySnapshot>();
        QTest::newRow("online but not listed")
            << QList {otherAwake} << true << std::optional<SystemAudioAnchorTopologySnapshot>();
        QTest::newRow("listed and online") << QList {anchorAsleep, otherAwake} << true
                                           << std::optional(topology(true, true, true, true));
        QTest::newRow("gone, others asleep")
            << QList {otherAsleep} << false << std::optional(topology(false, false, false, false));
        QTest::newRow("no displays at all") << QList<SystemAudioDisplayTopologyEntry> {} << false
                                            << std::optional(topology(false, false, false, false));
    }

    void anchorSnapshotNeedsBothSourcesToAgree()
    {
        QFETCH(QList<SystemAudioDisplayTopologyEntry>, entries);
        QFETCH(bool, directlyOnline);
        QFETCH(std::optional<SystemAudioAnchorTopologySnapshot>, snapshot);
        QCOMPARE(SystemAudioDisplayTopology::anchorSnapshot(entries, 7, directlyOnline), snapshot);
        // Display 9 is ready for capture exactly when the list holds its awake entry. The asleep
        // entry differs only in the last flag and must keep it out.
        QCOMPARE(SystemAudioDisplayTopology::captureReadyDisplayIDs(entries).contains(9),
                 entries.contains(SystemAudioDisplayTopologyEntry {9, false, true, false}));
    }

    // A failure that comes before arming goes to the handler at once and a second time on arming,
    // so a handler has to cope with the same failure twice. Arming a monitor that has already
    // failed must not start the watchdog, hence the timer count of 0.
    void failureBeforeArmingIsReportedAgainOnArming()
    {
        ManualClock clock;
        SystemAudioLifecycleEventLog log;
        const auto monitor =
            SystemAudioLifecycleMonitor::create(1, false, log.handler(), {}, clock);
        monitor->streamDidStop(killed);
        const SystemAudioRuntimeFailure failure {
            FailureKind::streamStopped, QStringLiteral("Entity killed"), Disposition::userStopped};
        QCOMPARE(log.events(), QList {SystemAudioLifecycleEvent::failed(failure)});

        monitor->armAfterStart();
        QCOMPARE(log.events(),
                 QList({SystemAudioLifecycleEvent::failed(failure),
                        SystemAudioLifecycleEvent::failed(failure)}));
        QCOMPARE(clock.activeTimerCount(), 0);
        QVERIFY(monitor->isTerminal());
        QVERIFY(!monitor->canRemainActive());
        QCOMPARE(monitor->terminalFailure(), std::optional(failure));
    }

    // Each row is a script of calls and the complete list of events it may cause. After an
    // intentional stop or a first failure, later calls add nothing. In "stop, then processing
    // failure" even the first usable buffer goes unreported because it comes after the stop.
    void onlyTheFirstFailureIsReported_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<SystemAudioLifecycleEvent>>("events");

        const auto stopped = SystemAudioLifecycleEvent::failed({FailureKind::streamStopped,
                                                                QStringLiteral("Entity killed"),
                                                                Disposition::userStopped});
        const auto processing = SystemAudioLifecycleEvent::failed(
            {FailureKind::processingFailed, QStringLiteral("broken"), Disposition::unexpected});
        const auto first = SystemAudioLifecycleEvent::firstUsableBuffer();
        QTest::newRow("stop after the intentional stop")
            << QStringList {"arm", "intentional", "stop"} << QList<SystemAudioLifecycleEvent> {};
        QTest::newRow("first buffer once, also before arming")
            << QStringList {"buffer", "buffer", "arm", "buffer"} << QList {first};
        QTest::newRow("stop, then processing failure")
            << QStringList {"arm", "stop", "processing", "buffer"} << QList {stopped};
        QTest::newRow("processing failure, then stop")
            << QStringList {"arm", "buffer", "processing", "stop"} << QList {first, processing};
        // A second timer started by the second arming would outlive the stop and show up in the
        // timer count at the end of the test.
        QTest::newRow("arming twice starts nothing more")
            << QStringList {"arm", "arm", "stop"} << QList {stopped};
    }

    void onlyTheFirstFailureIsReported()
    {
        QFETCH(QStringList, steps);
        QFETCH(QList<SystemAudioLifecycleEvent>, events);
        ManualClock clock;
        SystemAudioLifecycleEventLog log;
        const auto monitor =
            SystemAudioLifecycleMonitor::create(1, false, log.handler(), {}, clock);
        for (const QString &step : std::as_const(steps)) {
            if (step == u"arm")
                monitor->armAfterStart();
            else if (step == u"intentional")
                monitor->beginIntentionalStop();
            else if (step == u"stop")
                monitor->streamDidStop(killed);
            else if (step == u"processing")
                monitor->recordProcessingFailure(QStringLiteral("broken"));
            else if (step == u"buffer")
                monitor->recordUsableBuffer(true);
        }
        QCOMPARE(log.events(), events);
        // The watchdog runs only while the generation can still fail.
        QCOMPARE(clock.activeTimerCount(), monitor->canRemainActive() ? 1 : 0);
    }

    // A loss needs all of these together: a topology provider, real audio at some time, at least
    // 45 s without it since, and a snapshot that confirms the loss. The rows take away one
    // condition at a time. 44 s and 50 s lie on either side of the limit, and 600 s of silence
    // from the start still does not count.
    void watchdogJudgesOnlyLongSilenceAfterRealAudio_data()
    {
        QTest::addColumn<bool>("provided");
        QTest::addColumn<std::optional<SystemAudioAnchorTopologySnapshot>>("topology");
        QTest::addColumn<bool>("realAudio");
        QTest::addColumn<int>("silenceSeconds");
        QTest::addColumn<bool>("lost");

        // The same flags as "active, asleep" in topologyConfirmsLoss_data(), which confirm a loss
        // only for a built-in display. The other snapshot differs just in being awake and confirms
        // none.
        const auto closedLid = std::optional(topology(true, true, true, true));
        const auto anchorFine = std::optional(topology(true, true, false, true));
        QTest::newRow("no display list on a sound server")
            << false << closedLid << true << 50 << false;
        QTest::newRow("anchor fine") << true << anchorFine << true << 50 << false;
        QTest::newRow("anchor gone") << true << closedLid << true << 50 << true;
        QTest::newRow("anchor gone, 44 s of silence") << true << closedLid << true << 44 << false;
        QTest::newRow("anchor gone, silent from the start")
            << true << closedLid << false << 600 << false;
        QTest::newRow("topology unreadable")
            << true << std::optional<SystemAudioAnchorTopologySnapshot>() << true << 50 << false;
    }

    void watchdogJudgesOnlyLongSilenceAfterRealAudio()
    {
        QFETCH(bool, provided);
        QFETCH(std::optional<SystemAudioAnchorTopologySnapshot>, topology);
        QFETCH(bool, realAudio);
        QFETCH(int, silenceSeconds);
        QFETCH(bool, lost);

        ManualClock clock;
        SystemAudioLifecycleEventLog log;
        // Counts the calls to the provider, so the test can tell a topology that was judged fine
        // from one that was not asked for.
        std::atomic<int> asked = 0;
        SystemAudioLifecycleMonitor::TopologyProvider provider;
        if (provided) {
            provider = [&asked, topology] {
                ++asked;
                return topology;
            };
        }
        const auto monitor =
            SystemAudioLifecycleMonitor::create(1, true, log.handler(), provider, clock);
        monitor->armAfterStart();
        monitor->recordUsableBuffer(realAudio);
        // Digital silence keeps the stream usable but does not renew the silence.
        clock.advance(3s);
        monitor->recordUsableBuffer(false);
        // Brings the time since the first buffer to exactly silenceSeconds, so a row with 50
        // advances 3 s and then 47 s.
        clock.advance(std::chrono::seconds(silenceSeconds) - 3s);

        const auto failure = SystemAudioLifecycleEvent::failed(
            {FailureKind::silentTopologyLoss,
             QStringLiteral("Sound server display anchor became unavailable after sustained "
                            "audio silence."),
             Disposition::unexpected});
        // Expected in each row, also when the first buffer was digital silence: such a buffer is
        // usable, it just does not count as real audio.
        auto expected = QList {SystemAudioLifecycleEvent::firstUsableBuffer()};
        if (lost)
            expected << failure;
        // The watchdog runs on the advancing thread: it has looked by now.
        QCOMPARE(log.events(), expected);
        QCOMPARE(clock.activeTimerCount(), lost ? 0 : 1);
        // The topology is read only once it can matter. At 44 s, or when there was no real audio
        // before, the provider has not been called even once.
        QCOMPARE(asked > 0, provided && realAudio && silenceSeconds >= 45);
        if (lost)
            QCOMPARE(monitor->terminalFailure(), failure.failure);

        // Real audio renews the silence; after a loss nothing more is judged.
        const int before = asked;
        monitor->recordUsableBuffer(true);
        clock.advance(40s);
        QCOMPARE(asked.load(), before);
        QCOMPARE(log.events(), expected);
    }

    // Dropping the last reference has to end the watchdog. If the timer itself kept the monitor
    // alive, reset() would leave it running and the count would stay at 1.
    void releasedMonitorStopsItsWatchdog()
    {
        ManualClock clock;
        SystemAudioLifecycleEventLog log;
        auto monitor = SystemAudioLifecycleMonitor::create(1, false, log.handler(), {}, clock);
        monitor->armAfterStart();
        QCOMPARE(clock.activeTimerCount(), 1);
        monitor.reset();
        QCOMPARE(clock.activeTimerCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSystemAudioLifecycleMonitor)
#include "tst_SystemAudioLifecycleMonitor.moc"
