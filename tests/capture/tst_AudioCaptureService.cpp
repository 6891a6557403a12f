/*
 * Records through the capture service from a private sound server and checks the WAV files,
 * states, errors and streams left behind. The server and two generated sounds serve the whole
 * class, while permissions, recordings, players and service are renewed around each test.
 * Coroutine wrappers turn a thrown capture error into a value, so a test can run a start to its
 * end, or leave it suspended while it moves a clock, freezes the server or ends a stream. What the
 * server lists is polled with a time limit, since it drops streams and clients a little after the
 * service lets go.
 */
#include "CaptureTesting.h"
#include "FakeCapturePermissions.h"
#include "FaultyWaveFileIo.h"
#include "IsolatedHome.h"
#include "LogCapture.h"
#include "PulseAudioServer.h"
#include "base/ManualClock.h"
#include "base/MonotonicTime.h"
#include "capture/AudioCaptureService.h"
#include "capture/MicRouteError.h"
#include "capture/SystemAudioGeneration.h"
#include "platform/paths/DataFolders.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QtEndian>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <unistd.h>

using namespace quenrow;
using namespace quenrow::test;
using namespace std::chrono_literals;

namespace {

using Kind = AudioCaptureError::Kind;
using Authorization = CapturePermissions::MicrophoneAuthorization;

// QCoro tasks run as soon as they are called, up to their first wait, so calling this already
// begins the recording. `error` is written through a reference and has to outlive the task. Other
// exception types pass through.
QCoro::Task<> catching(QCoro::Task<> task, std::optional<AudioCaptureError> &error)
{
    try {
        co_await std::move(task);
    } catch (const AudioCaptureError &thrown) {
        error = thrown;
    }
}

// Runs a start or any other throwing task to its end; answers what it threw.
std::optional<AudioCaptureError> failureOf(QCoro::Task<> task)
{
    std::optional<AudioCaptureError> error;
    // Runs an event loop until the task ends, so queued calls and timers are served meanwhile.
    QCoro::waitFor(catching(std::move(task), error));
    return error;
}

// A finished stop sets one of the two. While both are empty the stop is still running, which
// `stopGivesUpOnAStreamThatDoesNotStop()` relies on.
struct StopResult
{
    std::optional<QUrl> directory;
    std::optional<AudioCaptureError> error;
};

QCoro::Task<> stopping(QCoro::Task<QUrl> task, StopResult &result)
{
    try {
        result.directory = co_await std::move(task);
    } catch (const AudioCaptureError &thrown) {
        result.error = thrown;
    }
}

StopResult stopOf(AudioCaptureService &service)
{
    StopResult result;
    QCoro::waitFor(stopping(service.stop(), result));
    return result;
}

// Reads a process's output into `seen` until it holds `text`, or time runs out.
bool readUntil(QProcess &process, QByteArray &seen, const QByteArray &text, int timeoutMs = 10000)
{
    // The event loop runs meanwhile: the capture's own clean-up needs it.
    return QTest::qWaitFor(
        [&] {
            // New output is added to the old, so text read earlier can satisfy the search. A
            // caller that wants news clears `seen` first.
            seen += process.readAllStandardOutput();
            return seen.contains(text);
        },
        timeoutMs);
}

QString uuidText(const QUuid &uuid)
{
    // Recording folders and log lines carry the id in this form: upper case, without braces.
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

QStringList recordingFolders()
{
    // A root folder that does not exist gives an empty list too, so a test need not tell it from
    // an empty one.
    return QDir(DataFolders::recordingsRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

// Our streams recording from `source`, as `pactl list short source-outputs` lines.
QStringList streamsOn(const PulseAudioServer &server, const QString &source)
{
    const QString index = QString::number(server.sourceIndex(source));
    QStringList found;
    // The columns are separated by tabs: the first is the stream's own index, the second the index
    // of the source it records from.
    for (const QString &line : server.clientSourceOutputs())
        if (line.section(u'\t', 1, 1) == index)
            found << line;
    return found;
}

bool killStreamOn(const PulseAudioServer &server, const QString &source)
{
    const QStringList streams = streamsOn(server, source);
    // With no stream or several on the source the test is not at the moment it expects, so nothing
    // is killed and the caller's check fails.
    return streams.size() == 1
        && server.killSourceOutput(streams.first().section(u'\t', 0, 0).toLongLong());
}

// This process's connections to the server, as `pactl list short clients` lines.
QStringList ourConnections(const PulseAudioServer &server)
{
    // The third column holds the client's program name. Comparing it with our own leaves out the
    // players and `pactl` itself, which is a client while it makes the list.
    const QString binary = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QStringList found;
    const QString listed =
        server.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("clients")});
    for (const QString &line : listed.split(u'\n', Qt::SkipEmptyParts))
        if (line.section(u'\t', 2, 2) == binary)
            found << line;
    return found;
}

// Counts the calls that capture callbacks queue to the application object, as
// the main thread runs them: before commit, only the streams' own reports.
class MainThreadReports : public QObject
{
public:
    MainThreadReports() { QCoreApplication::instance()->installEventFilter(this); }
    ~MainThreadReports() override { QCoreApplication::instance()->removeEventFilter(this); }
    int delivered() const { return m_delivered; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A queued call reaches its receiver as a `MetaCall` event, so counting these counts the
        // reports. Returning false passes the event on, and the call still runs.
        if (watched == QCoreApplication::instance() && event->type() == QEvent::MetaCall)
            ++m_delivered;
        return false;
    }

private:
    int m_delivered = 0;
};

// A device-list watch whose first set-up waits on the hardware queue until the
// test lets it go: the moment between a started microphone and the commit.
struct HeldDeviceWatch
{
    // `entered` tells the test that the set-up has arrived, and `release` lets it go on. The test
    // has to release it even when a check fails, or the start could not end.
    QSemaphore entered;
    QSemaphore release;
    std::atomic<bool> held = false;
    std::shared_ptr<MicDeviceListObserver> observer;

    MicDeviceListObserver::Installer installer()
    {
        return [this](std::function<void()> changed) {
            auto made = std::make_shared<MicDeviceListObserver>(std::move(changed));
            // `exchange` answers the old value, so the first installation alone waits. A later
            // start with the same installer goes straight through.
            if (!held.exchange(true)) {
                // Kept so that the test can ask after the failed start whether the observer was
                // removed.
                observer = made;
                entered.release();
                release.acquire();
            }
            return made;
        };
    }
};

// `pactl subscribe` as it runs: the server's events in order, one a line.
class ServerEventLog
{
public:
    // The process is started but not waited for. Events can be missed until `listen()` has
    // succeeded, so call that before anything worth counting.
    explicit ServerEventLog(const PulseAudioServer &server)
        : m_server(server)
    {
        // Line by line: pactl leaves a pipe's buffering to the C library.
        m_process.start(
            QStringLiteral("stdbuf"),
            {QStringLiteral("-oL"), QStringLiteral("pactl"), QStringLiteral("subscribe")});
    }
    ~ServerEventLog()
    {
        // Left alone, `pactl subscribe` runs on without end, so it is killed and then waited for
        // before its `QProcess` goes.
        m_process.kill();
        m_process.waitForFinished();
    }

    // Listening once it reports a change made after it started; forgets that change.
    bool listen()
    {
        if (!m_process.waitForStarted())
            return false;
        // A started process may not be subscribed yet, so the sink is toggled until a change shows
        // up. With 50 tries of up to 200 ms, that is about ten seconds of waiting at most.
        for (int tries = 0; tries < 50 && !m_seen.contains("on sink #"); ++tries) {
            m_server.pactl({QStringLiteral("set-sink-mute"), QStringLiteral("speakers"),
                            QStringLiteral("toggle")});
            readUntil(m_process, m_seen, "on sink #", 200);
        }
        // The sink sounds again for the tests after this one.
        m_server.pactl(
            {QStringLiteral("set-sink-mute"), QStringLiteral("speakers"), QStringLiteral("0")});
        // The answer has to be taken before the text is cleared, and clearing keeps the toggles
        // out of later counts.
        const bool listening = m_seen.contains("on sink #");
        m_seen.clear();
        return listening;
    }
    // Everything the server did before this call has been read: nothing but the
    // marker loads a module.
    bool catchUp()
    {
        // `pactl` prints the index of the module it loads, for example 23. Events arrive in order,
        // so once `'new' on module #23` is read, whatever came before it has been read too.
        const QString module =
            m_server
                .pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                        QStringLiteral("sink_name=marker")})
                .trimmed();
        if (module.isEmpty())
            return false;
        const bool read = readUntil(m_process, m_seen, "'new' on module #" + module.toLatin1());
        // Unloaded again, so that the marker sink does not stay on the server for later tests.
        m_server.pactl({QStringLiteral("unload-module"), module});
        return read;
    }
    // Counts what has been read so far; call `catchUp()` first to have the events up to now
    // included.
    qsizetype count(const QByteArray &event) const { return m_seen.count(event); }

private:
    const PulseAudioServer &m_server;
    QProcess m_process;
    QByteArray m_seen;
};

} // namespace

// The capture service against a private sound server: "speakers" is the default
// output, the silent null source "mic" the default input.
class TestAudioCaptureService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_home = std::make_unique<IsolatedHome>();
        m_server = std::make_unique<PulseAudioServer>(PulseAudioServer::captureSetup());
        QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorText()));
        QVERIFY(m_sounds.isValid());
        // 440 is the frequency that the first test looks for in system.wav. Both sounds are made
        // once and played by several tests.
        QVERIFY(PulseAudioServer::writeTone(tone(), 30, 440, 0.5));
        QVERIFY(PulseAudioServer::writeSilence(silence(), 30));
    }

    void init()
    {
        // The service gets a pointer to this member, so it is reset in place and its address stays
        // the same.
        m_permissions = FakeCapturePermissions();
        // Tests compare the full list of recording folders, so one left from the test before would
        // fail them.
        QDir(DataFolders::recordingsRoot()).removeRecursively();
    }

    void cleanup()
    {
        // A failed check returns from the test at once, so this is where its players and its
        // recording are ended. The service goes last, after its recording has been stopped.
        for (const auto &player : m_players) {
            player->kill();
            player->waitForFinished();
        }
        m_players.clear();
        if (m_service && m_service->recordingDirectory())
            stopOf(*m_service);
        m_service.reset();
    }

    void cleanupTestCase()
    {
        // The server is ended before the home it was started in goes away.
        m_server.reset();
        m_home.reset();
    }

    void startThenStopWritesTwoAlignedTracks()
    {
        const LogCapture log;
        // A player that wakes an idle null sink finds up to 2 s rendered ahead,
        // which drains in real time: only then is a new player heard at once.
        m_players.push_back(m_server->play(QStringLiteral("speakers"), silence()));
        QTRY_VERIFY_WITH_TIMEOUT(sinkLatency(QStringLiteral("speakers")) < 0.05, 5000);
        // The sound server's own answer to the permission question.
        m_service = std::make_unique<AudioCaptureService>(options(nullptr));
        const QUuid id = QUuid::createUuid();
        QCOMPARE(failureOf(m_service->start(id, false)), std::nullopt);

        const QString folder = DataFolders::recordingsRoot() + u'/' + uuidText(id);
        QCOMPARE(m_service->recordingDirectory(), QUrl::fromLocalFile(folder));
        QCOMPARE(m_service->microphoneCaptureState(), MicrophoneCaptureState::healthy);
        QCOMPARE(m_service->systemAudioCaptureState(), SystemAudioCaptureState::healthy);
        const double epoch = captureEpoch();

        // Leaves a second without sound at the start of the track, for the check that nothing is
        // heard before the tone.
        QTRY_VERIFY_WITH_TIMEOUT(monotonicSeconds() >= epoch + 1.0, 2000);
        const double toneStart = monotonicSeconds();
        m_players.push_back(m_server->play(QStringLiteral("speakers"), tone()));
        // 44 bytes of header, then two bytes a frame at 48000 frames a second, up to 1.5 s after
        // the tone began. A tone played 1.0 s after the epoch asks for 44 + 2 * 120000 = 240044
        // bytes, past the last stretch measured below.
        const qint64 wanted = 44 + 2 * qint64((toneStart - epoch + 1.5) * 48000);
        QTRY_VERIFY_WITH_TIMEOUT(m_service->getSize().systemBytes >= wanted
                                     && m_service->getSize().micBytes >= wanted,
                                 10000);

        // Copied now because the service forgets its folder when it stops.
        const QUrl before = *m_service->recordingDirectory();
        const StopResult stopped = stopOf(*m_service);
        QVERIFY2(!stopped.error, qPrintable(stopped.error ? stopped.error->description() : ""));
        QCOMPARE(stopped.directory, before);
        QCOMPARE(m_service->recordingDirectory(), std::nullopt);
        QCOMPARE(m_service->getSize(), CaptureSizes {});
        QCOMPARE(m_service->microphoneCaptureState(), MicrophoneCaptureState::healthy);
        QCOMPARE(m_service->systemAudioCaptureState(), SystemAudioCaptureState::healthy);
        const QString micPath = folder + QStringLiteral("/mic.wav");
        const QString systemPath = folder + QStringLiteral("/system.wav");
        QCOMPARE(QDir(folder).entryList(QDir::Files), (QStringList {"mic.wav", "system.wav"}));

        QVERIFY(log.contains(
            QStringLiteral("AudioCapture"),
            QStringLiteral("Recording started %1 backend=libpulse").arg(uuidText(id))));
        // The timeline counts must equal the frames in the files. The audio counts depend on what
        // the streams delivered, so they are merely required to be above zero.
        const QRegularExpression stoppedLine(
            QStringLiteral("^Recording stopped %1 micTimelineFrames=(\\d+) micAudioFrames=(\\d+) "
                           "systemTimelineFrames=(\\d+) systemAudioFrames=(\\d+)$")
                .arg(uuidText(id)));
        QRegularExpressionMatch match;
        for (const QString &line : log.messages(QStringLiteral("AudioCapture")))
            if (const auto found = stoppedLine.match(line); found.hasMatch())
                match = found;
        QVERIFY(match.hasMatch());
        // Leaves out the 44 header bytes and divides by two bytes a frame: 240044 bytes are 120000
        // frames.
        QCOMPARE(match.captured(1).toLongLong(), (QFileInfo(micPath).size() - 44) / 2);
        QCOMPARE(match.captured(3).toLongLong(), (QFileInfo(systemPath).size() - 44) / 2);
        QVERIFY(match.captured(2).toLongLong() > 0);
        QVERIFY(match.captured(4).toLongLong() > 0);

        // The tone starts in system.wav no earlier than it was played and at
        // most 250 ms later; the microphone hears nothing meanwhile.
        const double onset = toneStart - epoch;
        // The delay is printed for the reader of the test log; the checks below decide.
        if (const QList<double> heard = burstOnsets(systemPath); !heard.isEmpty())
            qInfo("tone heard in system.wav %.1f ms after it was played",
                  (heard.first() - onset) * 1000);
        const TrackStat beforeTone = trackStat(systemPath, 0, onset);
        QVERIFY2(beforeTone.ok && beforeTone.maximumAmplitude < 0.01, qPrintable(beforeTone.text));
        // A 50 ms stretch that starts 250 ms after the tone was played. Sound in it bounds the
        // delay, as the quiet stretch before bounds it from the other side.
        const TrackStat atOnset = trackStat(systemPath, onset + 0.25, 0.05);
        QVERIFY2(atOnset.maximumAmplitude > 0.3, qPrintable(atOnset.text));
        const TrackStat tone = trackStat(systemPath, onset + 0.3, 0.5);
        QVERIFY2(qAbs(tone.roughFrequency - 440) <= 10, qPrintable(tone.text));
        // The same stretch in the other track. The `mic` source is not fed by the speakers, so any
        // tone here would mean that the tracks were mixed up.
        const TrackStat mic = trackStat(micPath, onset + 0.3, 0.5);
        QVERIFY2(mic.ok && mic.maximumAmplitude < 0.01, qPrintable(mic.text));
    }

    void bothTracksHearTheSameSoundAtTheSameTime()
    {
        // The microphone hears the speakers.
        PulseAudioServer echo(
            {{QStringLiteral("module-null-sink sink_name=speakers"),
              QStringLiteral("module-remap-source source_name=hears master=speakers.monitor")},
             QStringLiteral("speakers"),
             QStringLiteral("hears")});
        QVERIFY2(echo.isRunning(), qPrintable(echo.errorText()));
        // 100 ms of 1 kHz every 500 ms, already playing when the recording starts.
        const QString bursts = m_sounds.filePath(QStringLiteral("bursts.wav"));
        // 0.1 s of sound and 0.4 s of silence, repeated 39 times after the first, give 40 bursts
        // in 20 s. That outlasts the six seconds recorded below.
        QVERIFY(QProcess::execute(
                    QStringLiteral("sox"),
                    {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
                     QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                     QStringLiteral("16"), bursts, QStringLiteral("synth"), QStringLiteral("0.1"),
                     QStringLiteral("sine"), QStringLiteral("1000"), QStringLiteral("vol"),
                     QStringLiteral("0.5"), QStringLiteral("pad"), QStringLiteral("0"),
                     QStringLiteral("0.4"), QStringLiteral("repeat"), QStringLiteral("39")})
                == 0);
        m_players.push_back(echo.play(QStringLiteral("speakers"), bursts));
        // The class's own `sinkLatency()` asks the shared server, so the free function is called
        // here. It can answer below zero, which must not pass for a short delay.
        QTRY_VERIFY_WITH_TIMEOUT(::sinkLatency(echo, QStringLiteral("speakers")) >= 0
                                     && ::sinkLatency(echo, QStringLiteral("speakers")) < 0.05,
                                 5000);

        m_service = std::make_unique<AudioCaptureService>(options(&m_permissions));
        const QUuid id = QUuid::createUuid();
        QCOMPARE(failureOf(m_service->start(id, false)), std::nullopt);
        // Six seconds on both tracks, 576044 bytes each. At two bursts a second that is about
        // twelve, which leaves room above the eight required below.
        const qint64 wanted = 44 + 2 * 48000 * 6;
        QTRY_VERIFY_WITH_TIMEOUT(m_service->getSize().systemBytes >= wanted
                                     && m_service->getSize().micBytes >= wanted,
                                 15000);
        const StopResult stopped = stopOf(*m_service);
        QVERIFY(stopped.directory);
        // `echo` is destroyed when this function returns, before `cleanup()` runs, so its player
        // is ended here.
        for (const auto &player : m_players)
            player->kill();

        const QString folder = stopped.directory->toLocalFile();
        const QList<double> system = burstOnsets(folder + QStringLiteral("/system.wav"));
        const QList<double> mic = burstOnsets(folder + QStringLiteral("/mic.wav"));
        QVERIFY2(system.size() >= 8 && mic.size() >= 8,
                 qPrintable(QStringLiteral("%1 %2").arg(system.size()).arg(mic.size())));
        // Only where both tracks were recording: one stream's first buffer may come a
        // burst after the other's, and the stop ends the two streams moments apart.
        const double from = qMax(system.first(), mic.first()) - 0.04;
        // The margin equals the allowed difference, so a first or last pair a little apart is
        // still compared. With first onsets at 1.20 s and 1.22 s the range starts at 1.18 s and
        // includes both.
        const double to = qMin(system.last(), mic.last()) + 0.04;
        double largest = 0;
        int compared = 0;
        for (const double onset : system) {
            if (onset < from || onset > to)
                continue;
            ++compared;
            // Bursts are paired by time, not by position, because one track may begin a burst
            // earlier. A burst missing from the middle of mic.wav shows up as a difference of
            // about half a second.
            double nearest = 1e9;
            for (const double heard : mic)
                nearest = qMin(nearest, qAbs(heard - onset));
            largest = qMax(largest, nearest);
        }
        qInfo("largest onset difference between the tracks: %.1f ms", largest * 1000);
        QVERIFY2(largest <= 0.040, qPrintable(QString::number(largest)));
        // Without this a narrow common range could pass with hardly anything compared.
        QVERIFY(compared >= 8);
        // Every burst of one track is one of the other, but for one at each end.
        QVERIFY2(qAbs(system.size() - mic.size()) <= 2,
                 qPrintable(QStringLiteral("%1 %2").arg(system.size()).arg(mic.size())));
    }

    void destroyingARecordingServiceClosesItsStreamsAndTracks()
    {
        m_service = std::make_unique<AudioCaptureService>(options(&m_permissions));
        QCOMPARE(failureOf(m_service->start(QUuid::createUuid(), false)), std::nullopt);
        const QString folder = m_service->recordingDirectory()->toLocalFile();
        // One stream for the microphone and one for the system audio.
        QCOMPARE(m_server->clientSourceOutputs().size(), 2);
        // Audio is flowing on both streams when the service goes.
        m_players.push_back(m_server->play(QStringLiteral("speakers"), tone()));
        // At least one second of sound in each file: 96044 bytes.
        QTRY_VERIFY_WITH_TIMEOUT(m_service->getSize().systemBytes >= 44 + 2 * 48000
                                     && m_service->getSize().micBytes >= 44 + 2 * 48000,
                                 10000);

        // Destroyed without a stop, so the destructor alone has to close the streams and complete
        // the files.
        m_service.reset();
        // Closed, not left running with callbacks into what the service freed.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->clientSourceOutputs(), QStringList {}, 5000);
        // Both tracks were completed: their headers count every frame on disk.
        for (const QString &name : {QStringLiteral("mic.wav"), QStringLiteral("system.wav")}) {
            QFile track(folder + u'/' + name);
            QVERIFY(track.open(QIODevice::ReadOnly));
            const QByteArray header = track.read(44);
            QCOMPARE(header.size(), 44);
            // WAV sizes are 32-bit little-endian numbers. Offset 40 holds the bytes of sound,
            // offset 4 the file size less its first eight bytes: a file of 96044 bytes says 96000
            // and 96036.
            const auto field = [&header](int offset) {
                return qFromLittleEndian<quint32>(header.constData() + offset);
            };
            const QString sizes = QStringLiteral("%1: %2 bytes, header %3 and %4")
                                      .arg(name)
                                      .arg(track.size())
                                      .arg(field(4))
                                      .arg(field(40));
            QVERIFY2(track.size() >= 44 + 2 * 48000, qPrintable(sizes));
            QVERIFY2(field(40) == track.size() - 44 && field(4) == track.size() - 8,
                     qPrintable(sizes));
        }
        // Another service records at once: the old one left nothing behind.
        m_service = std::make_unique<AudioCaptureService>(options(&m_permissions));
        QCOMPARE(failureOf(m_service->start(QUuid::createUuid(), false)), std::nullopt);
        QVERIFY(!stopOf(*m_service).error);
    }

    void secondStartOrEarlyStopIsRefused()
    {
        m_service = std::make_unique<AudioCaptureService>(options(&m_permissions));
        const QUuid first = QUuid::createUuid();
        std::optional<AudioCaptureError> firstError;
        // Started, suspended in its system-audio set-up.
        auto starting = catching(m_service->start(first, false), firstError);

        const QUuid second = QUuid::createUuid();
        // The service has to mark itself busy before its first wait, or this second start would
        // run beside the suspended one.
        const auto whileStarting = failureOf(m_service->start(second, false));
        QVERIFY(whileStarting);
        QCOMPARE(whileStarting->description(), "A recording is already in progress.");
        // A start that is still under way is no recording yet, so it cannot be stopped.
        const StopResult stopWhileStarting = stopOf(*m_service);
        QVERIFY(stopWhileStarting.error);
        QCOMPARE(stopWhileStarting.error->description(), "No recording is in progress.");

        QCoro::waitFor(std::move(starting));
        QCOMPARE(firstError, std::nullopt);
        const auto whileRecording = failureOf(m_service->start(second, false));
        QVERIFY(whileRecording);
        QCOMPARE(whileRecording->kind(), Kind::alreadyRecording);
        // The folder of the first recording stands alone, so the refused starts made none.
        QCOMPARE(recordingFolders(), QStringList {uuidText(first)});

        QVERIFY(!stopOf(*m_service).error);
        const StopResult stopWhenIdle = stopOf(*m_service);
        QVERIFY(stopWhenIdle.error);
        QCOMPARE(stopWhenIdle.error->kind(), Kind::notRecording);
        QCOMPARE(recordingFolders(), QStringList {uuidText(first)});
    }

    void refusedPermissionEndsTheStartBeforeAnyFolder_data()
    {
        QTest::addColumn<Authorization>("microphone");
        QTest::addColumn<bool>("grantsMicrophone");
        QTest::addColumn<bool>("screenCapture");
        QTest::addColumn<bool>("requestScreenCapture");
        QTest::addColumn<bool>("grantsScreenCapture");
        QTest::addColumn<QString>("message");
        // How often the user is asked. A settled answer must not lead to another question.
        QTest::addColumn<int>("microphoneRequests");
        QTest::addColumn<int>("screenCaptureRequests");

        const QString microphone =
            QStringLiteral("Microphone permission is required to capture your voice.");
        const QString screen = QStringLiteral(
            "Screen Recording permission is required to capture the meeting's audio.");
        // Denied and restricted are final answers: the start fails without asking, and the screen
        // question is not reached.
        QTest::newRow("microphone denied")
            << Authorization::denied << true << true << true << true << microphone << 0 << 0;
        QTest::newRow("microphone restricted")
            << Authorization::restricted << true << true << true << true << microphone << 0 << 0;
        QTest::newRow("microphone refused when asked")
            << Authorization::notDetermined << false << true << true << true << microphone << 1
            << 0;
        // The second argument of `start()` says whether the service may ask for screen capture.
        // Here it may not, so the missing permission fails the start with no request.
        QTest::newRow("screen capture missing, asking not allowed")
            << Authorization::authorized << true << false << false << true << screen << 0 << 0;
        // Both questions are asked here, so a granted microphone request leads on to the screen
        // question.
        QTest::newRow("screen capture refused when asked")
            << Authorization::notDetermined << true << false << true << false << screen << 1 << 1;
        // Even a fresh grant ends this start: the message asks the user to reopen the application
        // first.
        QTest::newRow("screen capture granted when asked")
            << Authorization::authorized << true << false << true << true
            << QStringLiteral(
                   "Screen Recording access was granted. Quit and reopen Quenrow before recording.")
            << 0 << 1;
    }

    void refusedPermissionEndsTheStartBeforeAnyFolder()
    {
        QFETCH(Authorization, microphone);
        QFETCH(bool, grantsMicrophone);
        QFETCH(bool, screenCapture);
        QFETCH(bool, requestScreenCapture);
        QFETCH(bool, grantsScreenCapture);
        QFETCH(QString, message);
        QFETCH(int, microphoneRequests);
        QFETCH(int, screenCaptureRequests);

        m_permissions.microphoneStatus = microphone;
        m_permissions.grantsMicrophoneRequest = grantsMicrophone;
        m_permissions.screenCaptureGranted = screenCapture;
        m_permissions.grantsScreenCaptureRequest = grantsScreenCapture;
        m_service = std::make_unique<AudioCaptureService>(options(&m_permissions));

        const auto error = failureOf(m_service->start(QUuid::createUuid(), requestScreenCapture));
        QVERIFY(error);
        QCOMPARE(error->description(), message);
        QCOMPARE(m_permissions.microphoneRequests, microphoneRequests);
        QCOMPARE(m_permissions.screenCaptureRequests, screenCaptureRequests);
        QCOMPARE(recordingFolders(), QStringList {});
        QCOMPARE(m_service->recordingDirectory(), std::nullopt);
        // Nothing was left half started: the next start goes through.
        m_permissions = FakeCapturePermissions();
        // This recording is left running; `cleanup()` stops it.
        QCOMPARE(failureOf(m_service->start(QUuid::createUuid(), false)), std::nullopt);
    }

    void missingPinnedMicrophoneFallsBackToTheDefaultInput()
    {
        const LogCapture log;
        Options pinned = options(&m_permissions);
        // An identifier that no source on the server has.
        pinned.pinnedMicUID = [] { return std::optional<QString>(QStringLiteral("absent-uid")); };
        m_service = std::make_unique<AudioCaptureService>(pinned);
        QCOMPARE(failureOf(m_service->start(QUuid::createUuid(), false)), std::nullopt);

        // The recording goes on with the default input, and the state shows that it is not the
        // microphone the user chose.
        QCOMPARE(m_service->microphoneCaptureState(), MicrophoneCaptureState::fallback);
        const QString unavailable =
            AudioCaptureError::selectedMicrophoneUnavailable(QStringLiteral("absent-uid"))
                .description();
        QVERIFY(log.contains(
            QStringLiteral("AudioCapture"),
            QStringLiteral("Selected microphone could not start; using visible system-input "
                           "fallback: ")
                + unavailable));
        QVERIFY(!stopOf(*m_service).error);
        // The fallback belonged to the recording; stopping puts the state back.
        QCOMPARE(m_service->microphoneCaptureState(), MicrophoneCaptureState::healthy);
    }

    void systemAudioSetupPastItsDeadlineFailsTheStart()
    {
        // The service is a member and outlives this local clock, so the test stops and destroys
        // the service itself at the end.
        ManualClock clock;
        Options bounded = options(&m_permissions);
        bounded.clock = &clock;
        m_service = std::make_unique<AudioCaptureService>(bounded);

        // Every client and stream the server takes in and lets go from here on.
        QProcess events;
        // Line by line: pactl leaves a pipe's buffering to the C library.
        events.start(QStringLiteral("stdbuf"),
                     {QStringLiteral("-oL"), QStringLiteral("pactl"), QStringLiteral("subscribe")});
        QVERIFY(events.waitForStarted());
        QByteArray seen;
        // Listening once it reports a change made after it started.
        for (int tries = 0; tries < 50 && !seen.contains("on sink #"); ++tries) {
            m_server->pactl({QStringLiteral("set-sink-mute"), QStringLiteral("speakers"),
                             QStringLiteral("toggle")});
            readUntil(events, seen, "on sink #", 200);
        }
        QVERIFY(seen.contains("on sink #"));
        seen.clear();

        // The server answers late; the start's deadline passes meanwhile.
        m_server->freeze();
        std::optional<AudioCaptureError> error;
        // The start runs up to its wait on the frozen server within this call, so the deadline is
        // already set on the clock when the next line moves it.
        auto starting = catching(m_service->start(QUuid::createUuid(), false), error);
        clock.advance(10s);
        QCoro::waitFor(std::move(starting));
        // Thawed after the start has failed, so that the server's answers find a set-up nobody
        // waits for any more.
        m_server->thaw();
        QVERIFY(error);
        QCOMPARE(error->description(),
                 "System audio capture failed: The sound server setup/start timed out.");
        QCOMPARE(recordingFolders(), QStringList {});
        QCOMPARE(m_service->recordingDirectory(), std::nullopt);

        // The set-up's connection, let in late, is closed again with whatever it
        // opened, and the next start works.
        QVERIFY2(readUntil(events, seen, "'new' on client #"), seen.constData());
        // Takes the index of the first client announced since `seen` was cleared, so that the
        // `remove` looked for next is that of the same client.
        const QString late = QRegularExpression(QStringLiteral("'new' on client #(\\d+)"))
                                 .match(QString::fromLatin1(seen))
                                 .captured(1);
        QVERIFY2(readUntil(events, seen, "'remove' on client #" + late.toLatin1()),
                 seen.constData());
        const QRegularExpression opened(QStringLiteral("'new' on source-output #(\\d+)"));
        // The late set-up may or may not have opened a stream, so no match is fine here, but a
        // stream that was opened has to be closed. The loop walks a copy of the text, so `seen`
        // can grow meanwhile.
        for (auto it = opened.globalMatch(QString::fromLatin1(seen)); it.hasNext();) {
            const QByteArray removed =
                "'remove' on source-output #" + it.next().captured(1).toLatin1();
            QVERIFY2(readUntil(events, seen, removed), seen.constData());
        }
        events.kill();
        events.waitForFinished();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->sourceOutputs(), QStringList {}, 5000);
        QCOMPARE(failureOf(m_service->start(QUuid::createUuid(), false)), std::nullopt);
        // Before the clock goes.
        QVERIFY(!stopOf(*m_service).error);
        m_service.reset();
    }

    void stopGivesUpOnAStreamThatDoesNotStop()
    {
        const LogCapture log;
        ManualClock clock;
        // Nothing fails in this test; the file layer just gives it a hook at the moment mic.wav is
        // closed.
        const auto micIo = std::make_shared<FaultyWaveFileIo>();
        Options held = options(&m_permissions);
        held.clock = &clock;
        held.micFileOptions.io = micIo;
        m_service = std::make_unique<AudioCaptureService>(held);
        QCOMPARE(failureOf(m_service->start(QUuid::createUuid(), false)), std::nullopt);
        const QUrl folder = *m_service->recordingDirectory();

        // Once stop has drained the stream's queue and is closing mic.wav, the queue
        // is held: the stream's own stop, queued behind, is never acknowledged.
        const std::shared_ptr<SystemAudioGeneration> capture =
            m_service->session()->systemAudioCapture;
        QSemaphore release;
        std::atomic<bool> closing = false;
        // The order matters. Held earlier, the queue would block the draining that comes before
        // the files are closed; held later, the stream's own stop might already have run.
        micIo->runBeforeSync([capture, &release, &closing] {
            capture->audioQueue.async([&release] { release.acquire(); });
            closing = true;
        });
        StopResult stopped;
        auto stoppingTask = stopping(m_service->stop(), stopped);
        // Closing the files and starting the stream's stop follow at once.
        QTRY_VERIFY_WITH_TIMEOUT(closing.load(), 10000);

        // One millisecond short of the five seconds that stop waits for the stream.
        clock.advance(4999ms);
        // Queued calls run in order, so once this marker is set, whatever the clock's step queued
        // before it has run too. The stop is then still waiting, not merely unserved.
        bool marker = false;
        QMetaObject::invokeMethod(
            this, [&marker] { marker = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(marker);
        QVERIFY(!stopped.directory && !stopped.error);
        clock.advance(1ms);
        QCoro::waitFor(std::move(stoppingTask));
        // The files were complete before the stream held things up, so giving up on it is logged
        // and the stop succeeds.
        QVERIFY2(!stopped.error, qPrintable(stopped.error ? stopped.error->description() : ""));
        QCOMPARE(stopped.directory, folder);
        QVERIFY(log.contains(
            QStringLiteral("AudioCapture"),
            QStringLiteral("System-audio stop was nonfatal after WAV close: timedOut")));
        QCOMPARE(m_service->recordingDirectory(), std::nullopt);

        // The late stop still closes the stream.
        release.release();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->sourceOutputs(), QStringList {}, 5000);
        // The service still points at the local clock, so it goes first.
        m_service.reset();
    }

    void serverRefusingUsDeniesTheMicrophone()
    {
        PulseAudioServer::Setup setup = PulseAudioServer::captureSetup();
        // Makes this a second server that turns our connection away; the shared one still runs
        // beside it.
        setup.refusesClients = true;
        if (::geteuid() != 0)
            QSKIP("A server that refuses us runs as another user, which needs root.");
        if (PulseAudioServer::pipeWireSelected())
            QSKIP("pipewire-pulse lets in every client of its own user; the refusal is "
                  "PulseAudio's.");
        const PulseAudioServer refusing(setup);
        QVERIFY2(refusing.isRunning(), qPrintable(refusing.errorText()));

        // The system's own answer is derived from the server: a refused connection reads as a
        // denied microphone.
        QCOMPARE(QCoro::waitFor(CapturePermissions::system().microphoneAuthorization()),
                 Authorization::denied);
        // Without a permission object the service asks the system itself, so the start meets the
        // same refusal.
        m_service = std::make_unique<AudioCaptureService>(options(nullptr));
        const auto error = failureOf(m_service->start(QUuid::createUuid(), false));
        QVERIFY(error);
        QCOMPARE(error->description(), "Microphone permission is required to capture your voice.");
        QCOMPARE(recordingFolders(), QStringList {});
    }

    void trackWriteFailureBeforeCommitWinsAndKeepsTheFolder()
    {
        // Only the header fits: the microphone's first buffer cannot be written,
        // so its attempt also fails, waiting for a buffer that never commits.
        const auto io = std::make_shared<FaultyWaveFileIo>();
        io->setDiskFullAt(44);
        Options full = options(&m_permissions);
        // The microphone's file alone is limited, so system.wav can be written as usual.
        full.micFileOptions.io = io;
        m_service = std::make_unique<AudioCaptureService>(full);
        const QUuid id = QUuid::createUuid();

        const auto error = failureOf(m_service->start(id, false));
        QVERIFY(error);
        // Two errors compete here, the full disk and the microphone that did not start in time.
        // The write error is the cause, so it is the one reported.
        QCOMPARE(error->description(), "Could not write mic.wav: No space left on device");
        // Unlike the other failed starts below, this one keeps its folder.
        QCOMPARE(recordingFolders(), QStringList {uuidText(id)});
        const QDir folder(DataFolders::recordingsRoot() + u'/' + uuidText(id));
        QCOMPARE(folder.entryList(QDir::Files), (QStringList {"mic.wav", "system.wav"}));
        QCOMPARE(m_service->recordingDirectory(), std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->sourceOutputs(), QStringList {}, 5000);
    }

    void failureJustBeforeCommitUndoesTheStart_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("message");
        // The server ends one of the two streams once the microphone has started.
        QTest::newRow("microphone route changed")
            << QStringLiteral("mic")
            << AudioCaptureError::micEngineFailed(MicRouteError::configurationChangedBeforeCommit())
                   .description();
        // This is the sound server's own wording for a stream that was killed from outside.
        QTest::newRow("system-audio stream ended")
            << QStringLiteral("speakers.monitor")
            << QStringLiteral("System audio capture failed: Entity killed");
    }

    void failureJustBeforeCommitUndoesTheStart()
    {
        QFETCH(QString, source);
        QFETCH(QString, message);
        m_players.push_back(m_server->play(QStringLiteral("speakers"), silence()));
        HeldDeviceWatch watch;
        Options held = options(&m_permissions);
        held.micDeviceListObserverInstaller = watch.installer();
        m_service = std::make_unique<AudioCaptureService>(held);
        // Created before the start, so that no report is missed. It counts queued calls to the
        // application object, not just the service's.
        MainThreadReports reports;
        const QUuid id = QUuid::createUuid();
        std::optional<AudioCaptureError> error;
        auto starting = catching(m_service->start(id, false), error);
        bool started = false;
        // A check that fails midway still lets the start end before the service goes.
        const auto finish = qScopeGuard([&] {
            watch.release.release();
            // A task that has been waited for was moved from, so `started` keeps it from being
            // awaited twice. The extra release does no harm: it leaves a spare permit.
            if (!started)
                QCoro::waitFor(std::move(starting));
        });

        // Looks at the semaphore without taking from it while the event loop runs. From here on
        // the microphone has started and the commit is held back.
        QTRY_VERIFY_WITH_TIMEOUT(watch.entered.available() > 0, 10000);
        QCOMPARE(ourConnections(*m_server).size(), 2);
        // The system stream's first buffer is the one report before the failure.
        QTRY_COMPARE_WITH_TIMEOUT(reports.delivered(), 1, 10000);
        // Ends the stream on the server's side, as if its device had gone, without touching the
        // other one.
        QVERIFY(killStreamOn(*m_server, source));
        // The ended stream reports after it is marked stale or failed for the start.
        QTRY_VERIFY_WITH_TIMEOUT(reports.delivered() > 1, 10000);
        // Only now can the start reach its commit, where it has to notice what happened while it
        // was held.
        watch.release.release();
        QCoro::waitFor(std::move(starting));
        started = true;

        QVERIFY(error);
        QCOMPARE(error->description(), message);
        QCOMPARE(m_service->recordingDirectory(), std::nullopt);
        // The sound recorded up to then is dropped together with its folder.
        QCOMPARE(recordingFolders(), QStringList {});
        QVERIFY(watch.observer && watch.observer->isRemoved());
        // The stream that still ran is closed with the other, and both connections.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->clientSourceOutputs(), QStringList {}, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(ourConnections(*m_server), QStringList {}, 5000);
        // The installer has already waited once, so it does not hold this start. `cleanup()` stops
        // the recording.
        QCOMPARE(failureOf(m_service->start(QUuid::createUuid(), false)), std::nullopt);
    }

    void microphoneThatNeverDeliversEndsTheStart_data()
    {
        QTest::addColumn<bool>("chosen");
        QTest::addColumn<QString>("uid");
        // How many microphone streams the start should open, one for each attempt.
        QTest::addColumn<int>("micStreams");
        // The settings' "system default" is no choice: one attempt on the default input.
        QTest::newRow("no microphone chosen") << false << QString() << 1;
        QTest::newRow("system default chosen") << true << QString() << 1;
        // The chosen microphone, then the default input in its place.
        QTest::newRow("microphone chosen") << true << QStringLiteral("mic") << 2;
    }

    void microphoneThatNeverDeliversEndsTheStart()
    {
        QFETCH(bool, chosen);
        QFETCH(QString, uid);
        QFETCH(int, micStreams);
        if (m_server->isPipeWire())
            QSKIP("PipeWire starts a paused source again for a new stream: no source there "
                  "stays silent for one.");
        const LogCapture log;
        Options pinned = options(&m_permissions);
        pinned.pinnedMicUID = [chosen, uid] {
            // No value means that nothing was chosen, and an empty text is the settings' system
            // default. Both lead to a single attempt, as the first two rows show.
            return chosen ? std::optional(uid) : std::optional<QString>();
        };
        m_service = std::make_unique<AudioCaptureService>(pinned);
        ServerEventLog events(*m_server);
        // The counts below need every stream from the start on, so the log has to be listening
        // before anything is opened.
        QVERIFY(events.listen());
        // The source stays on the server and can be opened, but it delivers nothing, so the wait
        // for the first buffer runs out.
        QVERIFY(m_server->stallSource(QStringLiteral("mic")));
        // The server is shared by the class. Resuming in a guard gives later tests a working
        // microphone even if a check fails here.
        const auto resume = qScopeGuard([this] { m_server->resumeSource(QStringLiteral("mic")); });

        const QUuid id = QUuid::createUuid();
        std::optional<AudioCaptureError> error;
        auto starting = catching(m_service->start(id, false), error);
        const QDir folder(DataFolders::recordingsRoot() + u'/' + uuidText(id));
        // Both files are seen while the start is under way, which shows that the folder existed
        // and was removed later. The result is checked after the start has ended, since a check
        // that returned earlier would leave the suspended task with a reference to `error`.
        const bool bothFiles = QTest::qWaitFor([&] {
            return folder.entryList(QDir::Files) == QStringList {"mic.wav", "system.wav"};
        });
        QCoro::waitFor(std::move(starting));
        QVERIFY(bothFiles);

        QVERIFY(error);
        QCOMPARE(
            error->description(),
            AudioCaptureError::micEngineFailed(MicRouteError::firstBufferTimedOut()).description());
        QCOMPARE(recordingFolders(), QStringList {});
        QCOMPARE(m_service->recordingDirectory(), std::nullopt);
        // One stream for the system audio and one for each microphone attempt.
        QVERIFY(events.catchUp());
        // With a chosen microphone that makes 3: the system audio, the chosen input and the
        // default one. Otherwise it is 2.
        QCOMPARE(events.count("'new' on source-output #"), 1 + micStreams);
        // A second attempt is the fallback, and says so.
        const QString fallback = QStringLiteral(
            "Selected microphone could not start; using visible system-input fallback: ");
        QStringList fallbacks;
        for (const QString &message : log.messages(QStringLiteral("AudioCapture")))
            if (message.startsWith(fallback))
                fallbacks << message;
        // The line names the reason the first attempt failed, which is the same timeout that ends
        // the second.
        QCOMPARE(fallbacks,
                 micStreams == 1
                     ? QStringList {}
                     : QStringList {fallback + MicRouteError::firstBufferTimedOut().description()});
        QTRY_COMPARE_WITH_TIMEOUT(m_server->clientSourceOutputs(), QStringList {}, 5000);
    }

    void stopReportsATrackThatCouldNotBeClosed_data()
    {
        QTest::addColumn<bool>("micFails");
        QTest::addColumn<bool>("systemFails");
        QTest::addColumn<QString>("reported");
        // With both failing, mic.wav is the one reported.
        QTest::newRow("both") << true << true << "Could not write mic.wav: Input/output error";
        QTest::newRow("mic.wav alone")
            << true << false << "Could not write mic.wav: Input/output error";
        QTest::newRow("system.wav alone")
            << false << true << "Could not write system.wav: Input/output error";
    }

    void stopReportsATrackThatCouldNotBeClosed()
    {
        QFETCH(bool, micFails);
        QFETCH(bool, systemFails);
        QFETCH(QString, reported);
        // Each file has its own layer, so a row can fail one file or both.
        const auto micIo = std::make_shared<FaultyWaveFileIo>();
        const auto systemIo = std::make_shared<FaultyWaveFileIo>();
        Options faulty = options(&m_permissions);
        faulty.micFileOptions.io = micIo;
        faulty.systemFileOptions.io = systemIo;
        m_service = std::make_unique<AudioCaptureService>(faulty);
        QCOMPARE(failureOf(m_service->start(QUuid::createUuid(), false)), std::nullopt);

        // The files fail to reach the disk as they are closed.
        if (micFails)
            micIo->failSyncWith(EIO);
        if (systemFails)
            systemIo->failSyncWith(EIO);
        const StopResult stopped = stopOf(*m_service);
        QVERIFY(stopped.error);
        QCOMPARE(stopped.error->description(), reported);
        // A failed close still ends the recording: folder and sizes are cleared, and a second stop
        // finds nothing to stop instead of trying again.
        QCOMPARE(m_service->recordingDirectory(), std::nullopt);
        QCOMPARE(m_service->getSize(), CaptureSizes {});
        const StopResult again = stopOf(*m_service);
        QVERIFY(again.error);
        QCOMPARE(again.error->kind(), Kind::notRecording);
        // A file that does not exist counts as empty.
        QCOMPARE(AudioCaptureService::fileSize(QUrl::fromLocalFile(m_sounds.filePath("none"))), 0);
    }

    void trackWriteFailureIsReportedOnceWhileRecording_data()
    {
        QTest::addColumn<bool>("mic");
        QTest::newRow("system.wav") << false;
        QTest::newRow("mic.wav") << true;
    }

    void trackWriteFailureIsReportedOnceWhileRecording()
    {
        QFETCH(bool, mic);
        const LogCapture log;
        const auto io = std::make_shared<FaultyWaveFileIo>();
        Options faulty = options(&m_permissions);
        (mic ? faulty.micFileOptions : faulty.systemFileOptions).io = io;
        m_service = std::make_unique<AudioCaptureService>(faulty);
        // The id is kept with the text, to check that the failure is reported for the recording it
        // belongs to.
        QList<std::pair<QUuid, QString>> reports;
        m_service->onRuntimeCaptureFailure = [&reports](const QUuid &id,
                                                        const AudioCaptureError &error) {
            reports.append({id, error.description()});
        };
        const QUuid id = QUuid::createUuid();
        QCOMPARE(failureOf(m_service->start(id, false)), std::nullopt);
        QCOMPARE(m_service->currentWriteFailure(), std::nullopt);

        // One write fails, not all that follow. A single lost write is enough to report the
        // failure and mark the track.
        io->failNextWrites({EIO});
        // The microphone's track is written all the time; the system's once it hears sound.
        m_players.push_back(m_server->play(QStringLiteral("speakers"), tone()));
        QTRY_COMPARE_WITH_TIMEOUT(reports.size(), 1, 10000);
        const QString message =
            QStringLiteral("Could not write %1: ").arg(mic ? "mic.wav" : "system.wav");
        QCOMPARE(reports.first().first, id);
        QVERIFY2(reports.first().second.startsWith(message), qPrintable(reports.first().second));
        // Only the track that failed is degraded; the other keeps its healthy state.
        QCOMPARE(m_service->systemAudioCaptureState(),
                 mic ? SystemAudioCaptureState::healthy : SystemAudioCaptureState::degraded);
        QCOMPARE(m_service->microphoneCaptureState(),
                 mic ? MicrophoneCaptureState::degraded : MicrophoneCaptureState::healthy);
        QVERIFY(log.contains(QStringLiteral("AudioCapture"),
                             QStringLiteral("Durable audio write failed; stopping recording: ")
                                 + reports.first().second));
        // The failure also stays readable after the callback, until the recording is stopped or
        // inspected.
        QCOMPARE(m_service->currentWriteFailure()->description(), reports.first().second);

        // Once stop has begun the same report changes nothing.
        const QString trackPath = m_service->recordingDirectory()->toLocalFile()
            + (mic ? QStringLiteral("/mic.wav") : QStringLiteral("/system.wav"));
        // Taken before the stop, so that any line the late report adds would show in the
        // comparison below.
        const int logged = log.messages(QStringLiteral("AudioCapture")).size();
        StopResult stopped;
        // Runs the stop up to its first wait, so the service knows it is stopping when the next
        // call arrives.
        auto stoppingTask = stopping(m_service->stop(), stopped);
        // Called directly to stand for a write error that arrives late from the file's side.
        m_service->handleFileWriteFailure(id, QUrl::fromLocalFile(trackPath),
                                          {QStringLiteral("test"), 5, QStringLiteral("late")});
        QCOMPARE(reports.size(), 1);
        QCOMPARE(log.messages(QStringLiteral("AudioCapture")).size(), logged);
        QCoro::waitFor(std::move(stoppingTask));
        QCOMPARE(reports.size(), 1);
    }

private:
    using Options = AudioCaptureService::Options;

    // Options for a plain recording: no microphone chosen, the defaults for the rest. Null for
    // `permissions` makes the service use the sound server's answer; the tests that pass the fake
    // decide the answers themselves.
    Options options(CapturePermissions *permissions)
    {
        Options options;
        options.permissions = permissions;
        options.pinnedMicUID = [] { return std::optional<QString>(); };
        return options;
    }

    // The capture epoch on CLOCK_MONOTONIC, from the wall-clock time taken just before it.
    double captureEpoch() const
    {
        const double now = monotonicSeconds();
        const QDateTime wallNow = QDateTime::currentDateTimeUtc();
        // The session stores a wall-clock time, so its age is subtracted from the monotonic time.
        // Started 2.5 s ago with the clock at 100.0, the epoch is 97.5. This needs a running
        // session.
        return now - m_service->session()->startedAt.msecsTo(wallNow) / 1000.0;
    }

    double sinkLatency(const QString &sink) const
    {
        const double latency = ::sinkLatency(*m_server, sink);
        // An answer below zero means no usable latency. Turned into a huge number it fails the `<
        // 0.05` check, so the caller goes on waiting.
        return latency < 0 ? 1e9 : latency;
    }
    QString tone() const { return m_sounds.filePath(QStringLiteral("tone.wav")); }
    QString silence() const { return m_sounds.filePath(QStringLiteral("silence.wav")); }

    // Destroyed in reverse order: players and service go before the permissions, the server and
    // the home that they use.
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<PulseAudioServer> m_server;
    QTemporaryDir m_sounds;
    FakeCapturePermissions m_permissions;
    std::unique_ptr<AudioCaptureService> m_service;
    std::vector<std::unique_ptr<QProcess>> m_players;
};

QTEST_GUILESS_MAIN(TestAudioCaptureService)
#include "tst_AudioCaptureService.moc"
