/*
 * Drives AudioCaptureService through lost devices, streams and servers and checks its states, its
 * log lines and the recorded tracks. A test starts a PulseAudioServer with startServer(), fills
 * m_service from options() or pinnedOptions(), starts a capture, breaks something and waits for a
 * state. Timed tests subtract the capture's epoch from monotonic times to find the matching
 * stretch of mic.wav or system.wav; others replace the recovery clock, the device list or the
 * pinned-device check with fakes, so that a step comes on request. The log text is part of what is
 * tested. cleanup() takes down the service before the server.
 */
#include "CaptureTesting.h"
#include "FakeCapturePermissions.h"
#include "IsolatedHome.h"
#include "LogCapture.h"
#include "PulseAudioServer.h"
#include "RecordingClock.h"
#include "base/ManualClock.h"
#include "base/MonotonicTime.h"
#include "capture/AudioCaptureService.h"
#include "capture/CaptureCompletion.h"
#include "capture/MicrophoneEngine.h"
#include "capture/SystemAudioGeneration.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QtEndian>

#include <atomic>
#include <mutex>
#include <thread>

using namespace quenrow;
using namespace quenrow::test;
using namespace std::chrono_literals;

namespace {

using Options = AudioCaptureService::Options;
using MicState = MicrophoneCaptureState;
using SystemState = SystemAudioCaptureState;

// Unloading this module takes the "voice" microphone away and loading it again brings it back; the
// "micfeed" sink stays meanwhile.
const QString voiceModule = PulseAudioServer::voiceModules().last();
const QString micModule =
    QStringLiteral("module-null-source source_name=mic description=Microphone");

// The device-list watch as a test drives it: the changes come when it says.
struct FakeDeviceList
{
    std::mutex mutex;
    std::function<void()> changed;

    MicDeviceListObserver::Installer installer()
    {
        // The report is copied for change() before the original moves into the observer. A later
        // installation overwrites the copy, so change() reaches the latest observer's callback.
        return [this](std::function<void()> report) {
            {
                const std::lock_guard lock(mutex);
                changed = report;
            }
            return std::make_shared<MicDeviceListObserver>(std::move(report));
        };
    }
    void change()
    {
        // Called on a copy, outside the lock, so that a callback that installs a new observer
        // would not deadlock on the mutex. An observer must have been installed before: calling an
        // empty std::function throws.
        std::function<void()> report;
        {
            const std::lock_guard lock(mutex);
            report = changed;
        }
        report();
    }
};

// Pinned-device checks that wait until the test answers them, in order.
struct PendingChecks
{
    QList<std::shared_ptr<CaptureCompletion<bool>>> waiting;
    int asked = 0;
};

// The shared pointer is taken by value so that the coroutine's frame keeps the checks alive while
// it is suspended. The check numbered n by `asked` is answered through waiting.at(n - 1).
QCoro::Task<bool> pendingCheck(std::shared_ptr<PendingChecks> checks)
{
    auto answer = std::make_shared<CaptureCompletion<bool>>();
    checks->waiting.append(answer);
    ++checks->asked;
    co_return co_await CaptureCompletionAwaiter<bool>(answer, [] {});
}

// Pinned-device checks answered at once with `available`.
struct CountedChecks
{
    std::atomic<int> asked = 0;
    std::atomic<bool> available = true;
};

QCoro::Task<bool> countedCheck(std::shared_ptr<CountedChecks> checks)
{
    // Counted before the answer is read, so a test sets `available` first, then causes the check,
    // then waits for `asked` to rise.
    ++checks->asked;
    co_return checks->available.load();
}

int countOf(const LogCapture &log, const QString &line)
{
    // Matches the whole message, unlike countStartingWith(), which serves lines that end in a
    // varying error text or count.
    return int(log.messages(QStringLiteral("AudioCapture")).count(line));
}

int countStartingWith(const LogCapture &log, const QString &prefix)
{
    int count = 0;
    for (const QString &message : log.messages(QStringLiteral("AudioCapture")))
        count += message.startsWith(prefix) ? 1 : 0;
    return count;
}

// Lists why recoveries were started, in log order. "selected microphone disappeared; starting
// bounded microphone recovery" gives "selected microphone disappeared"; messages without that
// ending are passed over.
QStringList recoveryRequests(const LogCapture &log)
{
    QStringList reasons;
    const QString suffix = QStringLiteral("; starting bounded microphone recovery");
    for (const QString &message : log.messages(QStringLiteral("AudioCapture")))
        if (message.endsWith(suffix))
            reasons << message.chopped(suffix.size());
    return reasons;
}

// Every queued main-thread task posted before it has run.
void processQueuedTasks()
{
    bool reached = false;
    // Queued calls to the main thread run in the order they were posted, so this marker comes
    // after the work already waiting. Work that those tasks post in turn lands behind the marker
    // and needs another call.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(reached);
}

// The data size a track's header claims, or -1.
qint64 headerDataSize(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray header = file.read(44);
    if (header.size() < 44 || !header.startsWith("RIFF"))
        return -1;
    // In a 44-byte WAV header the last four bytes hold the size of the audio data, little-endian.
    // One second of 16-bit mono at 48 kHz makes it 96000.
    return qFromLittleEndian<quint32>(header.constData() + 40);
}

SystemAudioLifecycleEvent unexpectedStop()
{
    // Passed straight to handleSystemAudioEvent() by the tests, which need no real stream to
    // break. An unexpected stop is the kind that may be answered with a fresh stream.
    return SystemAudioLifecycleEvent::failed({SystemAudioRuntimeFailure::Kind::streamStopped,
                                              QStringLiteral("Connection terminated"),
                                              SystemAudioStreamStopDisposition::unexpected});
}

// Lines of `pactl list short source-outputs` recording from `source`.
QStringList outputsOn(const PulseAudioServer &server, const QString &source)
{
    const QString index = QString::number(server.sourceIndex(source));
    QStringList found;
    // The columns are separated by tabs: first the stream's own index, then the index of the
    // source it records, which is the one compared here. Callers take the first column when they
    // kill a stream.
    for (const QString &line : server.sourceOutputs())
        if (line.split(u'\t').value(1) == index)
            found << line;
    return found;
}

// Waits for `holds` on this thread alone: no queued main-thread work runs meanwhile.
bool waitWithoutEvents(const std::function<bool()> &holds, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The condition is asked before the deadline is looked at, so even a timeout of 0 gives it one
    // chance.
    while (!holds()) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

// Recovery of both tracks against private sound servers that lose devices,
// streams or themselves while a recording runs.
class TestCaptureRecovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_home = std::make_unique<IsolatedHome>();
        QVERIFY(m_sounds.isValid());
        // The two tones differ in pitch so that a track's frequency tells what it recorded: 440 Hz
        // for the microphone, 1000 Hz for the speakers. They last 60 s, longer than the tests that
        // listen to them record.
        QVERIFY(PulseAudioServer::writeTone(sound("voice.wav"), 60, 440, 0.5));
        QVERIFY(PulseAudioServer::writeTone(sound("speakers.wav"), 60, 1000, 0.5));
        QVERIFY(writeBursts(sound("bursts.wav"), 80));
    }

    // Runs after each test, also after one that failed halfway, so a capture may still be going.
    // It is stopped and the service destroyed while the test's server object still exists.
    void cleanup()
    {
        if (m_service && m_service->recordingDirectory())
            captureStopOf(*m_service);
        m_service.reset();
        // The exchange clears the flag as it reads it, so a server outlives a test only if that
        // test's startServer() asked for reuse.
        if (!std::exchange(m_keepServer, false)) {
            stopPlayers();
            m_server.reset();
        }
    }

    void cleanupTestCase()
    {
        // The last row of a table that shares its server leaves it running, so it is taken down
        // here, after its players.
        stopPlayers();
        m_server.reset();
        m_home.reset();
    }

    // Follows one outage on a timeline of monotonic readings: `killed`, `restarting` (just before
    // the restart), `restarted` (tones playing again), the moments of health and `stopAt`. The
    // states and log are checked first, then the same moments, less the epoch, select the
    // stretches of both tracks that must be silent or carry their tone.
    void bothTracksSurviveASoundServerRestart()
    {
        const LogCapture log;
        QVERIFY(startServer(PulseAudioServer::systemAudioSetup()));
        play(QStringLiteral("speakers"), "speakers.wav");
        m_service = std::make_unique<AudioCaptureService>(options());
        QCOMPARE(captureFailureOf(m_service->start(QUuid::createUuid(), false)), std::nullopt);
        const double epoch = captureEpoch(*m_service);
        waitForSeconds(5);

        const double killed = monotonicSeconds();
        m_server->kill();
        stopPlayers();
        // A two-second outage that both tracks have noticed.
        QTRY_VERIFY_WITH_TIMEOUT(monotonicSeconds() - killed >= 2
                                     && m_service->microphoneCaptureState() != MicState::healthy
                                     && m_service->systemAudioCaptureState()
                                         != SystemState::healthy,
                                 10000);
        const double restarting = monotonicSeconds();
        QVERIFY2(m_server->restart(), qPrintable(m_server->errorText()));
        // Started without play(), which would wait here until the sink has settled and so delay
        // the first look at the states past the moment they turn healthy.
        m_players.push_back(m_server->play(QStringLiteral("micfeed"), sound("voice.wav")));
        m_players.push_back(m_server->play(QStringLiteral("speakers"), sound("speakers.wav")));
        // Restarted once its tones play again: "voice" delivers nothing before.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->sinkInputCount(), 2, 5000);
        const double restarted = monotonicSeconds();

        // Each state's first reading of `healthy` after the restart, and when
        // the woken sinks play the tones without delay.
        double micHealthy = 0;
        double systemHealthy = 0;
        double settled = 0;
        // The checks below say which of the three did not come.
        (void)QTest::qWaitFor(
            [&] {
                // Zero stands for "not seen yet", so the first reading of each kind is kept and
                // later polls do not move it.
                if (micHealthy == 0 && m_service->microphoneCaptureState() == MicState::healthy)
                    micHealthy = monotonicSeconds();
                if (systemHealthy == 0
                    && m_service->systemAudioCaptureState() == SystemState::healthy)
                    systemHealthy = monotonicSeconds();
                if (settled == 0 && isSettled(QStringLiteral("micfeed"))
                    && isSettled(QStringLiteral("speakers")))
                    settled = monotonicSeconds();
                return micHealthy > 0 && systemHealthy > 0 && settled > 0;
            },
            8000);
        // Counted from `restarted`, not from the restart command, so the time the players need to
        // connect is not charged to the recovery.
        QVERIFY2(micHealthy > 0 && micHealthy - restarted <= 5,
                 qPrintable(QString::number(micHealthy - restarted)));
        QVERIFY2(systemHealthy > 0 && systemHealthy - restarted <= 5,
                 qPrintable(QString::number(systemHealthy - restarted)));
        QVERIFY(settled > 0);
        qInfo("restart after %.2f s; healthy after %.2f s (microphone), %.2f s (system); "
              "sinks settled after %.2f s",
              restarted - killed, micHealthy - restarted, systemHealthy - restarted,
              settled - restarted);
        // A fixed end ten seconds after the restart leaves several seconds of recovered sound to
        // measure, even if health took the full five.
        const double stopAt = restarted + 10;
        QTRY_VERIFY_WITH_TIMEOUT(monotonicSeconds() >= stopAt, 11000);
        const CaptureStopResult stopped = captureStopOf(*m_service);
        QVERIFY(stopped.directory);

        // One outage must give one recovery for each track, however many attempts it takes. A
        // count of two would mean that the same loss was handled twice.
        QCOMPARE(countOf(log,
                         QStringLiteral("microphone configuration changed; starting bounded "
                                        "microphone recovery")),
                 1);
        QVERIFY(countStartingWith(log, QStringLiteral("Microphone recovery route attempt ")) >= 1);
        QVERIFY(countStartingWith(log, QStringLiteral("Microphone capture recovered after ")) == 1);
        QCOMPARE(countStartingWith(log, QStringLiteral("System audio runtime failure: ")), 1);
        QCOMPARE(countOf(log, QStringLiteral("System audio fresh-stream recovery started")), 1);
        // Both tracks recovered: nothing ended early.
        QCOMPARE(countStartingWith(log, QStringLiteral("Capture ended early")), 0);

        // The tone can be expected only when the track is healthy and the sink plays without
        // delay, so the later of the two moments counts.
        const QString folder = stopped.directory->toLocalFile();
        const struct
        {
            QString path;
            double healthy;
            double frequency;
        } tracks[] = {{folder + QStringLiteral("/mic.wav"), qMax(micHealthy, settled), 440},
                      {folder + QStringLiteral("/system.wav"), qMax(systemHealthy, settled), 1000}};
        for (const auto &track : tracks) {
            // Skips 0.2 s after the kill, when sound already on its way may still arrive, and ends
            // before the restart. With the kill at 5.3 s of the recording and the restart at 7.4
            // s, it starts at 5.5 s and lasts 1.9 s.
            const double outageFrom = killed + 0.2 - epoch;
            const TrackStat outage =
                trackStat(track.path, outageFrom, restarting - epoch - outageFrom);
            // The peak must be exactly zero: the gap is filled with silence, which also keeps the
            // later sound at its right place in the file.
            QVERIFY2(outage.ok && outage.maximumAmplitude == 0,
                     qPrintable(track.path + outage.text));
            // The tone again from then on: a player starved on a loaded machine may
            // leave a short gap, which the mean level allows for.
            const double from = track.healthy + 1 - epoch;
            // A short look one second after recovery proves that the right tone is back by then;
            // the longer one below covers the rest.
            const TrackStat first = trackStat(track.path, from, 0.5);
            QVERIFY2(first.maximumAmplitude > 0.3
                         && qAbs(first.roughFrequency - track.frequency) < 20,
                     qPrintable(track.path + first.text));
            // Ends 0.3 s before the stop so as not to read past the end of the track. From 10 s
            // with the stop at 17 s, it measures 6.7 s.
            const TrackStat rest = trackStat(track.path, from, stopAt - 0.3 - epoch - from);
            QVERIFY2(rest.rmsAmplitude > 0.3 && qAbs(rest.roughFrequency - track.frequency) < 20,
                     qPrintable(track.path + rest.text));
        }
    }

    void bothTracksDegradeWhenTheServerStaysAway()
    {
        const LogCapture log;
        QVERIFY(startServer(PulseAudioServer::systemAudioSetup()));
        play(QStringLiteral("speakers"), "speakers.wav");
        // Records the length of the waits that the recovery starts, which shows the schedule
        // without timing it.
        RecordingClock waits;
        Options scaled = options();
        scaled.micRecoveryClock = &waits;
        scaled.micRecoveryDelays.clear();
        // A hundredth of the real schedule, whose waits run from 0.5 s to 16 s and add up to 31.5
        // s, far beyond the ten seconds allowed below. Scaled, they take 315 ms.
        for (const double delay : AudioCaptureService::defaultMicRecoveryDelays())
            scaled.micRecoveryDelays << delay * 0.01;
        m_service = std::make_unique<AudioCaptureService>(scaled);
        QCOMPARE(captureFailureOf(m_service->start(QUuid::createUuid(), false)), std::nullopt);
        waitForSeconds(2);

        const double killed = monotonicSeconds();
        m_server->kill();
        // The microphone degrades once its attempts are used up; system audio does so when the
        // setup of its one fresh stream times out, hence the longer limit.
        QTRY_COMPARE_WITH_TIMEOUT(m_service->microphoneCaptureState(), MicState::degraded, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(m_service->systemAudioCaptureState(), SystemState::degraded,
                                  13000);
        QVERIFY2(monotonicSeconds() - killed <= 12.0,
                 qPrintable(QString::number(monotonicSeconds() - killed)));
        QCOMPARE(
            countOf(log, QStringLiteral("Fresh system-audio generation setup/start timed out")), 1);

        // Seven passes of one attempt each, the sleeps between them scaled.
        QCOMPARE(waits.startedIntervals(),
                 (QList<std::chrono::milliseconds> {5ms, 10ms, 20ms, 40ms, 80ms, 160ms}));
        QStringList attempts;
        QString lastError;
        const QString prefix = QStringLiteral("Microphone recovery route attempt ");
        for (const QString &message : log.messages(QStringLiteral("AudioCapture"))) {
            if (!message.startsWith(prefix))
                continue;
            // The number is the first word after the prefix, so "Microphone recovery route attempt
            // 3 ..." yields "3".
            attempts << message.mid(prefix.size()).section(u' ', 0, 0);
            // Takes everything after the first " failed: ", so an error that contains those words
            // again stays whole. After the loop it holds the last attempt's error, which the
            // closing message must quote.
            lastError = message.section(QStringLiteral(" failed: "), 1);
        }
        QCOMPARE(attempts, (QStringList {"1", "2", "3", "4", "5", "6", "7"}));
        QVERIFY(!lastError.isEmpty());
        QCOMPARE(countOf(log,
                         QStringLiteral("Microphone recovery exhausted; system capture continues: ")
                             + lastError),
                 1);

        const CaptureStopResult stopped = captureStopOf(*m_service);
        // Stopping without a server must still succeed and leave both tracks usable.
        QVERIFY2(!stopped.error, qPrintable(stopped.error ? stopped.error->description() : ""));
        for (const QString &name : {QStringLiteral("mic.wav"), QStringLiteral("system.wav")}) {
            const QString path = stopped.directory->toLocalFile() + u'/' + name;
            // More than 96000 bytes is more than one second of sound. The size in the header must
            // also match the file, which shows that the header was brought up to date at the stop.
            QVERIFY(headerDataSize(path) > 2 * 48000);
            QCOMPARE(headerDataSize(path), QFileInfo(path).size() - 44);
            QVERIFY(trackStat(path, 0, 1).ok);
        }
    }

    void pinnedMicrophoneLeavesAndComesBack()
    {
        const LogCapture log;
        PulseAudioServer::Setup setup = PulseAudioServer::systemAudioSetup();
        // A second microphone, made the default, gives the recovery something to fall back to when
        // the pinned "voice" goes.
        setup.modules << micModule;
        setup.defaultSource = QStringLiteral("mic");
        QVERIFY(startServer(setup));
        play(QStringLiteral("speakers"), "speakers.wav");
        Options pinned = options();
        pinned.pinnedMicUID = [] { return std::optional<QString>(QStringLiteral("voice")); };
        m_service = std::make_unique<AudioCaptureService>(pinned);
        QCOMPARE(captureFailureOf(m_service->start(QUuid::createUuid(), false)), std::nullopt);
        QCOMPARE(m_service->microphoneCaptureState(), MicState::healthy);
        QTRY_COMPARE_WITH_TIMEOUT(outputsOn(*m_server, QStringLiteral("voice")).size(), 1, 5000);

        QVERIFY(m_server->unloadModule(voiceModule));
        QTRY_COMPARE_WITH_TIMEOUT(m_service->microphoneCaptureState(), MicState::fallback, 10000);
        // Two attempts: "voice" is gone, so the one that succeeds is on "mic", as the stream count
        // below confirms.
        QCOMPARE(
            countOf(log, QStringLiteral("Microphone capture recovered after 2 route attempt(s)")),
            1);
        const QStringList leaving = recoveryRequests(log);
        QCOMPARE(leaving.size(), 1);
        // The loss shows both in the device list and in the broken stream, and either may be
        // noticed first. Whichever it is starts the one recovery; the other must not start a
        // second.
        QVERIFY2(leaving.first() == QStringLiteral("selected microphone disappeared")
                     || leaving.first() == QStringLiteral("microphone configuration changed"),
                 qPrintable(leaving.first()));
        QTRY_COMPARE_WITH_TIMEOUT(outputsOn(*m_server, QStringLiteral("mic")).size(), 1, 5000);

        QVERIFY(m_server->loadModule(voiceModule));
        QTRY_COMPARE_WITH_TIMEOUT(m_service->microphoneCaptureState(), MicState::healthy, 10000);
        // In fallback the microphone already works, so it is the return of the pinned device that
        // starts this recovery, not a failure.
        QCOMPARE(recoveryRequests(log),
                 (QStringList {leaving.first(), QStringLiteral("selected microphone reappeared")}));
        QCOMPARE(
            countOf(log, QStringLiteral("Microphone capture recovered after 1 route attempt(s)")),
            1);
        QTRY_COMPARE_WITH_TIMEOUT(outputsOn(*m_server, QStringLiteral("voice")).size(), 1, 5000);
        // The stream on "mic" must end as the recording returns to "voice", or the recording would
        // hold two microphones.
        QTRY_COMPARE_WITH_TIMEOUT(outputsOn(*m_server, QStringLiteral("mic")).size(), 0, 5000);
    }

    void systemStreamKilledByTheUserIsNotRetried()
    {
        const LogCapture log;
        QVERIFY(startServer(PulseAudioServer::systemAudioSetup()));
        m_service = std::make_unique<AudioCaptureService>(options());
        const QUuid id = QUuid::createUuid();
        QCOMPARE(captureFailureOf(m_service->start(id, false)), std::nullopt);
        // The system track records the monitor source of the "speakers" sink, and exactly one
        // stream there means that it is the recording's own.
        const QStringList ours = outputsOn(*m_server, QStringLiteral("speakers.monitor"));
        QCOMPARE(ours.size(), 1);
        QVERIFY(m_server->killSourceOutput(ours.first().section(u'\t', 0, 0).toLongLong()));

        QTRY_COMPARE_WITH_TIMEOUT(m_service->systemAudioCaptureState(), SystemState::degraded,
                                  5000);
        // Reported again for the same stream: still handled once.
        const QUuid captureID = m_service->session()->systemAudioCapture->id;
        // This event, coming first, would start a retry. Here the capture has already failed, so
        // nothing may change: no second failure line, no spent retry and no new capture.
        m_service->handleSystemAudioEvent(id, captureID, unexpectedStop());
        processQueuedTasks();
        QCOMPARE(countStartingWith(log, QStringLiteral("System audio runtime failure: ")), 1);
        QCOMPARE(countOf(log, QStringLiteral("System audio runtime failure: Entity killed")), 1);
        QCOMPARE(m_service->systemAudioCaptureState(), SystemState::degraded);
        // A stream killed on purpose must not use up the single retry, and no recovery task may be
        // left behind.
        QVERIFY(!m_service->session()->systemAudioRecoveryBudget.hasSpentRetry);
        QVERIFY(!m_service->session()->systemAudioRecoveryTask);
        QCOMPARE(m_service->session()->systemAudioCapture->id, captureID);

        // The microphone goes on; at the stop each track is as long as what it took in.
        const qint64 micWanted = m_service->getSize().micBytes + 96000;
        QTRY_VERIFY_WITH_TIMEOUT(m_service->getSize().micBytes >= micWanted, 10000);
        const CaptureStopResult stopped = captureStopOf(*m_service);
        QVERIFY(!stopped.error);
        // Whole seconds as minutes and two-digit seconds, worked out from the file without its
        // 44-byte header: 480044 bytes give 480000 / 2 / 48000 = 5, written "0:05". The log line
        // must agree with the files themselves.
        const auto length = [&](const QString &name) {
            const qint64 seconds =
                (QFileInfo(stopped.directory->toLocalFile() + u'/' + name).size() - 44) / 2 / 48000;
            return QStringLiteral("%1:%2")
                .arg(seconds / 60)
                .arg(seconds % 60, 2, 10, QLatin1Char('0'));
        };
        QCOMPARE(countOf(log,
                         QStringLiteral("Capture ended early: microphone at %1, system audio "
                                        "at %2")
                             .arg(length(QStringLiteral("mic.wav")),
                                  length(QStringLiteral("system.wav")))),
                 1);
    }

    void systemAudioIsRetriedOncePerRecording()
    {
        const LogCapture log;
        QVERIFY(startServer(PulseAudioServer::systemAudioSetup()));
        m_service = std::make_unique<AudioCaptureService>(options());
        const QUuid id = QUuid::createUuid();
        QCOMPARE(captureFailureOf(m_service->start(id, false)), std::nullopt);
        const QUuid first = m_service->session()->systemAudioCapture->id;

        // The real stream is still running when its failure is reported, so the service has to
        // close it itself; the stream count further down checks that.
        m_service->handleSystemAudioEvent(id, first, unexpectedStop());
        // Read without serving events in between: the state must change within the call, not in a
        // queued task.
        QCOMPARE(m_service->systemAudioCaptureState(), SystemState::recovering);
        QTRY_COMPARE_WITH_TIMEOUT(m_service->systemAudioCaptureState(), SystemState::healthy,
                                  12000);
        QCOMPARE(countOf(log, QStringLiteral("System audio fresh-stream recovery started")), 1);
        const QUuid fresh = m_service->session()->systemAudioCapture->id;
        QVERIFY(fresh != first);
        // One stream of ours on the speakers: the failed one is gone.
        QTRY_COMPARE_WITH_TIMEOUT(outputsOn(*m_server, QStringLiteral("speakers.monitor")).size(),
                                  1, 5000);

        // The event has to carry the fresh capture's id; one with the first id would concern a
        // stream that is no longer in use. With the retry spent, the track degrades at once.
        m_service->handleSystemAudioEvent(id, fresh, unexpectedStop());
        QCOMPARE(m_service->systemAudioCaptureState(), SystemState::degraded);
        QVERIFY(!m_service->session()->systemAudioRecoveryTask);
        // Two failures but, by the count above, just one recovery started before the second of
        // them.
        QCOMPARE(countStartingWith(log, QStringLiteral("System audio runtime failure: ")), 2);
        QVERIFY(!captureStopOf(*m_service).error);
    }

    void stopDuringTheLongestWaitEndsTheRecoveryAtOnce()
    {
        const LogCapture log;
        QVERIFY(startServer({{QStringLiteral("module-null-sink sink_name=speakers"), micModule},
                             QStringLiteral("speakers"),
                             QStringLiteral("mic")}));
        // Time on this clock moves only through advance(), so waits that add up to many seconds
        // pass at once, and a wait that is not advanced does not end by itself.
        ManualClock waits;
        Options manual = options();
        manual.micRecoveryClock = &waits;
        m_service = std::make_unique<AudioCaptureService>(manual);
        QCOMPARE(captureFailureOf(m_service->start(QUuid::createUuid(), false)), std::nullopt);

        // No microphone is left: every attempt fails.
        QVERIFY(m_server->unloadModule(micModule));
        for (const auto wait : {500ms, 1000ms, 2000ms, 4000ms, 8000ms}) {
            // Waits until the recovery has armed the timer of this length before moving the clock;
            // advancing earlier would be lost on a timer not yet started.
            QTRY_COMPARE_WITH_TIMEOUT(waits.nextTimerIn(), std::optional(wait), 10000);
            waits.advance(wait);
        }
        QTRY_COMPARE_WITH_TIMEOUT(waits.nextTimerIn(), std::optional(16000ms), 10000);
        QCOMPARE(m_service->microphoneCaptureState(), MicState::recovering);
        // One attempt before the first wait and one after each of the five that were advanced make
        // six.
        QCOMPARE(countStartingWith(log, QStringLiteral("Microphone recovery route attempt ")), 6);

        QElapsedTimer stopping;
        stopping.start();
        const CaptureStopResult stopped = captureStopOf(*m_service);
        // Measured in real time. The 16 s wait on the manual clock cannot run out, so a quick stop
        // proves that it was cancelled.
        QVERIFY2(stopping.elapsed() < 1000, qPrintable(QString::number(stopping.elapsed())));
        QVERIFY(!stopped.error);
        QCOMPARE(countStartingWith(log, QStringLiteral("Microphone recovery exhausted")), 0);
        QCOMPARE(countStartingWith(log, QStringLiteral("Microphone recovery route attempt ")), 6);
        // A timer left over would be one that could still wake a recovery whose recording has
        // ended.
        QCOMPARE(waits.activeTimerCount(), 0);
    }

    // Loses the replacement stream in the gap between its start on the hardware queue and its
    // commit on the main thread. The gap is held open by not serving main-thread events, so
    // between the release of the queue and the loss no call may run the event loop.
    void replacementChangedBeforeCommitIsRetriedAtTheNextPass()
    {
        const LogCapture log;
        QVERIFY(startServer({{QStringLiteral("module-null-sink sink_name=speakers"), micModule},
                             QStringLiteral("speakers"),
                             QStringLiteral("mic")}));
        FakeDeviceList devices;
        ManualClock waits;
        Options manual = options();
        manual.micDeviceListObserverInstaller = devices.installer();
        manual.micRecoveryClock = &waits;
        // Two passes, each after a wait of 0.5 s: the first produces the replacement that is lost,
        // the second the one that stays.
        manual.micRecoveryDelays = {0.5, 0.5};
        m_service = std::make_unique<AudioCaptureService>(manual);
        QCOMPARE(captureFailureOf(m_service->start(QUuid::createUuid(), false)), std::nullopt);

        // The server ends the microphone's stream; the recovery waits for its first pass.
        QVERIFY(killOurStreamOn(QStringLiteral("mic")));
        QTRY_COMPARE_WITH_TIMEOUT(waits.nextTimerIn(), std::optional(500ms), 10000);
        QCOMPARE(m_service->microphoneCaptureState(), MicState::recovering);
        const std::shared_ptr<CaptureGenerationGate> gate = m_service->session()->micCallbackGate;
        // The number rises when the attempt begins its own generation, which tells the test that
        // the attempt is under way.
        const CaptureGenerationGate::Generation before = gate->generation();

        // The pass's attempt waits on the hardware queue until this thread stops
        // serving queued work: its result then waits for the commit.
        QSemaphore release;
        // A check that fails makes the test return early; the guard then frees the hardware queue,
        // which later tests need as well.
        const auto unblock = qScopeGuard([&release] { release.release(); });
        MicrophoneEngine::micHardwareQueue().async([&release] { release.acquire(); });
        waits.advance(500ms);
        // Serves events while it waits, so the recovery can get as far as the blocked queue. After
        // this the main thread must stay busy with the test alone.
        QTRY_VERIFY_WITH_TIMEOUT(gate->generation() > before, 5000);
        const CaptureGenerationGate::Generation replacement = gate->generation();
        release.release();
        // The empty block gets its turn behind the attempt's work, so the replacement has been
        // started when this returns, while its commit still waits for the main thread.
        MicrophoneEngine::micHardwareQueue().sync([] {});
        QVERIFY(gate->isCurrent(replacement));
        // The replacement, started and not yet committed, loses its stream.
        QVERIFY(killOurStreamOn(QStringLiteral("mic")));
        // A QTRY macro would serve events here and let the commit run before the loss has been
        // noticed.
        QVERIFY(waitWithoutEvents([&] { return !gate->isCurrent(replacement); }, 5000));

        // Disposed of; the next attempt waits for the next pass, not at once.
        const QString retrying =
            QStringLiteral("Microphone replacement changed before commit; retrying within the "
                           "bounded recovery window");
        QTRY_COMPARE_WITH_TIMEOUT(countOf(log, retrying), 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(waits.nextTimerIn(), std::optional(500ms), 5000);
        QCOMPARE(m_service->microphoneCaptureState(), MicState::recovering);
        // The lost replacement writes no line of this kind, yet it counts as an attempt, which is
        // why the success below is reported after two.
        QCOMPARE(countStartingWith(log, QStringLiteral("Microphone recovery route attempt ")), 0);

        waits.advance(500ms);
        QTRY_COMPARE_WITH_TIMEOUT(m_service->microphoneCaptureState(), MicState::healthy, 10000);
        QCOMPARE(
            countOf(log, QStringLiteral("Microphone capture recovered after 2 route attempt(s)")),
            1);
        QCOMPARE(countOf(log, retrying), 1);
        QTRY_COMPARE_WITH_TIMEOUT(outputsOn(*m_server, QStringLiteral("mic")).size(), 1, 5000);
        QVERIFY(!captureStopOf(*m_service).error);
    }

    void deviceListChangeWithoutPinnedMicrophone_data()
    {
        // Without a pinned device a change in the list matters only when the microphone has been
        // given up: a new device may then work. In the other states it must not disturb what is
        // running.
        QTest::addColumn<MicState>("state");
        QTest::addColumn<bool>("recovers");
        QTest::newRow("healthy") << MicState::healthy << false;
        QTest::newRow("fallback") << MicState::fallback << false;
        QTest::newRow("recovering") << MicState::recovering << false;
        QTest::newRow("degraded") << MicState::degraded << true;
    }

    void deviceListChangeWithoutPinnedMicrophone()
    {
        QFETCH(MicState, state);
        QFETCH(bool, recovers);
        const LogCapture log;
        QVERIFY(startServer(PulseAudioServer::systemAudioSetup(), Reuse::yes));
        FakeDeviceList devices;
        Options fake = options();
        fake.micDeviceListObserverInstaller = devices.installer();
        m_service = std::make_unique<AudioCaptureService>(fake);
        QCOMPARE(captureFailureOf(m_service->start(QUuid::createUuid(), false)), std::nullopt);

        // Sets the state directly instead of provoking it; the stream underneath stays as it was,
        // so a recovery in the "degraded" row succeeds at its first attempt.
        m_service->session()->micLifecycle.captureState = state;
        devices.change();
        // The reaction to the change may be queued for this thread. Without this, the rows that
        // expect no request could pass before it had run.
        processQueuedTasks();
        QCOMPARE(recoveryRequests(log),
                 recovers ? QStringList {QStringLiteral("microphone device list changed")}
                          : QStringList {});
        if (recovers) {
            QTRY_COMPARE_WITH_TIMEOUT(m_service->microphoneCaptureState(), MicState::healthy,
                                      10000);
            QCOMPARE(
                countOf(log,
                        QStringLiteral("Microphone capture recovered after 1 route attempt(s)")),
                1);
        } else {
            QCOMPARE(m_service->microphoneCaptureState(), state);
        }
    }

    void deviceListChangeWithPinnedMicrophone_data()
    {
        QTest::addColumn<MicState>("state");
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("deferred");
        const QString gone = QStringLiteral("selected microphone disappeared");
        const QString back = QStringLiteral("selected microphone reappeared");
        // An empty reason means that no recovery starts. One is wanted where the answer
        // contradicts the state: healthy on a missing device, or fallback with the device back. A
        // degraded track gets one either way. While a recovery runs, the answer is put off,
        // whatever it says.
        QTest::newRow("healthy, present") << MicState::healthy << true << QString() << false;
        QTest::newRow("healthy, missing") << MicState::healthy << false << gone << false;
        QTest::newRow("fallback, present") << MicState::fallback << true << back << false;
        QTest::newRow("fallback, missing") << MicState::fallback << false << QString() << false;
        QTest::newRow("degraded, present") << MicState::degraded << true << back << false;
        QTest::newRow("degraded, missing") << MicState::degraded << false << gone << false;
        QTest::newRow("recovering, present") << MicState::recovering << true << QString() << true;
        QTest::newRow("recovering, missing") << MicState::recovering << false << QString() << true;
    }

    void deviceListChangeWithPinnedMicrophone()
    {
        QFETCH(MicState, state);
        QFETCH(bool, available);
        QFETCH(QString, reason);
        QFETCH(bool, deferred);
        const LogCapture log;
        QVERIFY(startServer(PulseAudioServer::systemAudioSetup(), Reuse::yes));
        FakeDeviceList devices;
        const auto checks = std::make_shared<CountedChecks>();
        Options fake = pinnedOptions(devices);
        fake.pinnedMicAvailable = [checks](QString) { return countedCheck(checks); };
        m_service = std::make_unique<AudioCaptureService>(fake);
        QCOMPARE(captureFailureOf(m_service->start(QUuid::createUuid(), false)), std::nullopt);
        // The start's own look at the device list.
        QTRY_COMPARE(checks->asked.load(), 1);
        // Lets the answer to the first check take effect while the state is still the real one, so
        // it cannot be mistaken for the reaction to the row's own change.
        processQueuedTasks();

        // State and answer are both set before the change is reported, because the check reads
        // `available` as soon as it is asked.
        m_service->session()->micLifecycle.captureState = state;
        checks->available = available;
        devices.change();
        QTRY_COMPARE(checks->asked.load(), 2);
        // The count rises when the check is asked; its answer is handled afterwards, so the log is
        // read only once the queued work is done.
        processQueuedTasks();
        QCOMPARE(recoveryRequests(log), reason.isEmpty() ? QStringList {} : QStringList {reason});
        QCOMPARE(m_service->session()->micLifecycle.deferredPinnedReconciliation, deferred);
    }

    void deferredReconciliationRunsOnceAfterTheRecovery()
    {
        const LogCapture log;
        // "voice" is the only microphone: without it every attempt fails.
        QVERIFY(startServer(PulseAudioServer::systemAudioSetup()));
        FakeDeviceList devices;
        const auto checks = std::make_shared<CountedChecks>();
        ManualClock waits;
        Options fake = pinnedOptions(devices);
        fake.pinnedMicAvailable = [checks](QString) { return countedCheck(checks); };
        fake.micRecoveryClock = &waits;
        m_service = std::make_unique<AudioCaptureService>(fake);
        QCOMPARE(captureFailureOf(m_service->start(QUuid::createUuid(), false)), std::nullopt);
        QTRY_COMPARE(checks->asked.load(), 1);

        QVERIFY(m_server->unloadModule(voiceModule));
        // The timer shows that the first attempts have failed and that the recovery now rests, so
        // the change below is certain to arrive in the middle of it.
        QTRY_COMPARE_WITH_TIMEOUT(waits.nextTimerIn(), std::optional(500ms), 10000);
        QCOMPARE(m_service->microphoneCaptureState(), MicState::recovering);
        checks->available = false;
        devices.change();
        QTRY_COMPARE(checks->asked.load(), 2);
        processQueuedTasks();
        QVERIFY(m_service->session()->micLifecycle.deferredPinnedReconciliation);
        // Still the one request from the loss itself: the answer "missing" was noted and did not
        // start another recovery.
        QCOMPARE(recoveryRequests(log),
                 QStringList {QStringLiteral("microphone configuration changed")});

        QVERIFY(m_server->loadModule(voiceModule));
        // The deferred check asks anew after the recovery, so it must find the device present; the
        // old answer would wrongly call for another recovery.
        checks->available = true;
        waits.advance(500ms);
        QTRY_COMPARE_WITH_TIMEOUT(m_service->microphoneCaptureState(), MicState::healthy, 10000);
        // Two attempts failed while there was no microphone, and the third, after the 500 ms wait,
        // finds "voice" again.
        QCOMPARE(
            countOf(log, QStringLiteral("Microphone capture recovered after 3 route attempt(s)")),
            1);
        QTRY_COMPARE(checks->asked.load(), 3);
        // The second round gives work posted during the first its turn, so a further check that
        // should not happen would show in the count.
        processQueuedTasks();
        processQueuedTasks();
        QCOMPARE(checks->asked.load(), 3);
        QVERIFY(!m_service->session()->micLifecycle.deferredPinnedReconciliation);
        QCOMPARE(recoveryRequests(log).size(), 1);
    }

    // Three checks overlap two recordings: the first belongs to the start of recording one, the
    // second to its device change and the third to the start of recording two. The second is left
    // open across the stop and answered only when the next recording runs.
    void pinnedCheckOfAReplacedRecordingTouchesNeither()
    {
        const LogCapture log;
        QVERIFY(startServer(PulseAudioServer::systemAudioSetup()));
        FakeDeviceList devices;
        const auto checks = std::make_shared<PendingChecks>();
        Options fake = pinnedOptions(devices);
        fake.pinnedMicAvailable = [checks](QString) { return pendingCheck(checks); };
        m_service = std::make_unique<AudioCaptureService>(fake);
        QCOMPARE(captureFailureOf(m_service->start(QUuid::createUuid(), false)), std::nullopt);
        QTRY_COMPARE(checks->asked, 1);
        // Answered so that the first recording is settled and the check left open is the one
        // caused by the change.
        checks->waiting.at(0)->complete(true);

        devices.change();
        QTRY_COMPARE(checks->asked, 2);
        QVERIFY(!captureStopOf(*m_service).error);
        QCOMPARE(captureFailureOf(m_service->start(QUuid::createUuid(), false)), std::nullopt);
        QTRY_COMPARE(checks->asked, 3);

        // The first recording's check ends now: its device is gone.
        checks->waiting.at(1)->complete(false);
        // A "missing" answer in the healthy state would start a recovery if it were applied to the
        // new recording, so the empty list of requests below shows that it was dropped.
        processQueuedTasks();
        checks->waiting.at(2)->complete(true);
        processQueuedTasks();
        QCOMPARE(recoveryRequests(log), QStringList {});
        QCOMPARE(m_service->microphoneCaptureState(), MicState::healthy);
        QVERIFY(!m_service->session()->micLifecycle.deferredPinnedReconciliation);
    }

    // Both tracks record the same bursts, so a burst must start at the same place in each file.
    // After a microphone outage this holds only if the silence put in its place is as long as the
    // outage was.
    void tracksStayAlignedAfterAMicrophoneRecovery()
    {
        // The microphone hears the speakers.
        const QString hears =
            QStringLiteral("module-remap-source source_name=hears master=speakers.monitor");
        QVERIFY(startServer({{QStringLiteral("module-null-sink sink_name=speakers"), hears},
                             QStringLiteral("speakers"),
                             QStringLiteral("hears")}));
        m_players.push_back(m_server->play(QStringLiteral("speakers"), sound("bursts.wav")));
        QTRY_VERIFY_WITH_TIMEOUT(sinkLatency(*m_server, QStringLiteral("speakers")) >= 0
                                     && sinkLatency(*m_server, QStringLiteral("speakers")) < 0.05,
                                 5000);
        m_service = std::make_unique<AudioCaptureService>(options());
        QCOMPARE(captureFailureOf(m_service->start(QUuid::createUuid(), false)), std::nullopt);
        const double epoch = captureEpoch(*m_service);
        waitForSeconds(3);

        QVERIFY(m_server->unloadModule(hears));
        const double lost = monotonicSeconds();
        // The outage is measured in system sound: 1.2 s are 57600 samples, or 115200 bytes, beyond
        // this size.
        const qint64 systemAtLoss = m_service->getSize().systemBytes;
        QTRY_COMPARE_WITH_TIMEOUT(m_service->microphoneCaptureState(), MicState::recovering, 5000);
        // An outage of 1.2 s on the recording's own timeline: system.wav went on.
        QTRY_VERIFY_WITH_TIMEOUT(
            m_service->getSize().systemBytes >= systemAtLoss + 2 * qint64(1.2 * 48000), 5000);
        const double returning = monotonicSeconds();
        QVERIFY(m_server->loadModule(hears));
        // Set again because the server chose for itself when the source went away, and the
        // recording follows the default source.
        QVERIFY(m_server->setDefaultSource(QStringLiteral("hears")));
        QTRY_COMPARE_WITH_TIMEOUT(m_service->microphoneCaptureState(), MicState::healthy, 10000);
        const double recovered = monotonicSeconds();
        waitForSeconds(recovered - epoch + 5);
        const CaptureStopResult stopped = captureStopOf(*m_service);
        QVERIFY(stopped.directory);

        const QString mic = stopped.directory->toLocalFile() + QStringLiteral("/mic.wav");
        const QString system = stopped.directory->toLocalFile() + QStringLiteral("/system.wav");
        // The outage is silence in mic.wav while the speakers went on.
        const TrackStat outage = trackStat(mic, lost + 0.2 - epoch, returning - lost - 0.2);
        // With the loss at 3.4 s of the recording and the return at 4.7 s, the stretch starts at
        // 3.6 s and lasts 1.1 s.
        QVERIFY2(outage.ok && outage.maximumAmplitude == 0, qPrintable(outage.text));
        const TrackStat played = trackStat(system, lost + 0.2 - epoch, returning - lost - 0.2);
        QVERIFY2(played.maximumAmplitude > 0.3, qPrintable(played.text));

        const QList<double> heard = burstOnsets(mic);
        int compared = 0;
        double largest = 0;
        const QList<double> onsets = burstOnsets(system);
        for (const double onset : onsets) {
            // Bursts from before the recovery say nothing about it, and those within half a second
            // of the last one may lack a partner because the tracks need not end together.
            if (onset < recovered - epoch || onset > onsets.last() - 0.5)
                continue;
            // Starts far above the limit, so a microphone track without bursts fails. For a burst
            // at 9.000 s and microphone onsets at 8.000 s and 9.012 s, the nearest is 0.012 s
            // away.
            double nearest = 1e9;
            for (const double at : heard)
                nearest = qMin(nearest, qAbs(at - onset));
            largest = qMax(largest, nearest);
            ++compared;
        }
        qInfo("largest onset difference after the recovery: %.1f ms", largest * 1000);
        // Guards against a pass with nothing compared, in which the largest difference would still
        // be 0.
        QVERIFY2(compared >= 6, qPrintable(QString::number(compared)));
        QVERIFY2(largest <= 0.040, qPrintable(QString::number(largest)));
    }

private:
    // Whether a test leaves the server as it found it, for the next such test.
    enum class Reuse { no, yes };

    // A "micfeed" sink gets its tone at once: "voice" delivers nothing without it.
    // Until that tone is heard on time (about two seconds), the microphone is silent:
    // the rows of a table that only reads states share one server.
    bool startServer(PulseAudioServer::Setup setup, Reuse reuse = Reuse::no)
    {
        // Set before the early return below, so that a reused server is kept for the next row too.
        m_keepServer = reuse == Reuse::yes;
        // Reused only if it still runs and was built from an equal setup; otherwise the players
        // and the old server go before a new one starts.
        if (m_keepServer && m_server && m_server->isRunning() && m_serverSetup == setup)
            return true;
        stopPlayers();
        m_server.reset();
        m_serverSetup = setup;
        // Worked out here because the setup is moved into the server on the next line.
        const bool fed = setup.modules.contains(PulseAudioServer::voiceModules().first());
        m_server = std::make_unique<PulseAudioServer>(std::move(setup));
        if (!m_server->isRunning()) {
            qWarning("%s", qPrintable(m_server->errorText()));
            return false;
        }
        if (fed)
            play(QStringLiteral("micfeed"), "voice.wav");
        return true;
    }

    Options options()
    {
        Options options;
        // The service gets a pointer to this member, which outlives it: m_service is declared
        // later and so is destroyed first.
        options.permissions = &m_permissions;
        // An explicit "nothing pinned" keeps the tests independent of any stored setting.
        options.pinnedMicUID = [] { return std::optional<QString>(); };
        return options;
    }

    // The installer keeps a pointer to `devices`, so that object must exist whenever the service
    // installs its observer.
    Options pinnedOptions(FakeDeviceList &devices)
    {
        Options pinned = options();
        pinned.pinnedMicUID = [] { return std::optional<QString>(QStringLiteral("voice")); };
        pinned.micDeviceListObserverInstaller = devices.installer();
        return pinned;
    }

    // Until the sink has drained what it rendered ahead on waking, a new sound
    // is heard late.
    void play(const QString &sink, const char *file)
    {
        m_players.push_back(m_server->play(sink, sound(file)));
        QTRY_VERIFY_WITH_TIMEOUT(isSettled(sink), 5000);
    }
    bool isSettled(const QString &sink) const
    {
        const double latency = sinkLatency(*m_server, sink);
        // A negative latency is no usable reading, so it does not count as settled; neither does
        // 50 ms or more.
        return latency >= 0 && latency < 0.05;
    }

    void stopPlayers()
    {
        for (const auto &player : m_players) {
            player->kill();
            // Waits for the process to end, since destroying a QProcess that still runs makes Qt
            // warn and kill it.
            player->waitForFinished();
        }
        m_players.clear();
    }

    // Kills the one stream of ours that records `source`, as a mixer does.
    bool killOurStreamOn(const QString &source) const
    {
        const QStringList ours = outputsOn(*m_server, source);
        // False unless there is exactly one stream, so a test cannot go on after killing the wrong
        // one or none.
        return ours.size() == 1
            && m_server->killSourceOutput(ours.first().section(u'\t', 0, 0).toLongLong());
    }

    // Until both track files hold `seconds` of audio.
    void waitForSeconds(double seconds)
    {
        // Two bytes a sample at 48000 samples a second, plus the header: 5 s are 480044 bytes.
        // Sound arrives in real time, so the limit is that time plus ten seconds.
        const qint64 wanted = 44 + 2 * qint64(seconds * 48000);
        QTRY_VERIFY_WITH_TIMEOUT(m_service->getSize().micBytes >= wanted
                                     && m_service->getSize().systemBytes >= wanted,
                                 int(seconds * 1000) + 10000);
    }

    QString sound(const char *name) const { return m_sounds.filePath(QString::fromLatin1(name)); }

    // Members are destroyed in reverse order: the service first, then the players, the server and
    // at last the home directory.
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<PulseAudioServer> m_server;
    PulseAudioServer::Setup m_serverSetup;
    bool m_keepServer = false;
    QTemporaryDir m_sounds;
    FakeCapturePermissions m_permissions;
    std::vector<std::unique_ptr<QProcess>> m_players;
    std::unique_ptr<AudioCaptureService> m_service;
};

// Provides a QCoreApplication without a display, whose event loop the QTRY macros and
// processQueuedTasks() depend on.
QTEST_GUILESS_MAIN(TestCaptureRecovery)
#include "tst_CaptureRecovery.moc"
