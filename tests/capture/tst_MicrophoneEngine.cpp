/*
 * Drives MicrophoneEngine against a private sound server and checks the setups it returns, the
 * samples it writes, the peak it keeps and the route changes it reports. A Track holds the file,
 * timeline, gate and lane that one build writes through, and a Changes collects the engine
 * identities passed to the callback. init() makes "mic" the default source and gives the test a
 * new Track and Changes; cleanup() disposes of the capture and waits until the server lists none
 * of our streams. The server and the tone playing into "micfeed" are shared by the whole run, so
 * the test that kills the server has to stay last.
 */
#include "LogCapture.h"
#include "PulseAudioServer.h"
#include "TaskResult.h"
#include "VoiceFeed.h"
#include "base/ManualClock.h"
#include "base/MonotonicTime.h"
#include "capture/AudioFileWriter.h"
#include "capture/MicrophoneEngine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <qcoro/qcorotask.h>

#include <memory>

using namespace quenrow;
using namespace quenrow::test;

namespace {

// One microphone track as a recording holds it: the file, its timeline, the
// gate and the processing lane.
class Track
{
public:
    // A constructor cannot return the error, so when the file cannot be created both m_file and
    // timeline stay null. Check isOpen() before calling build(), which hands the timeline on
    // unchecked.
    Track()
    {
        auto created = AudioFileWriter::create(QUrl::fromLocalFile(path()), PcmFormat::canonical());
        if (!created)
            return;
        m_file = *created;
        timeline = std::make_shared<CanonicalAudioTimelineWriter>(m_file, PcmFormat::canonical(),
                                                                  monotonicSeconds());
    }

    bool isOpen() const { return m_folder.isValid() && m_file; }
    QString path() const { return m_folder.filePath(QStringLiteral("mic.wav")); }

    QCoro::Task<Result<MicCaptureSetup, MicStartError>>
    build(const MicRouteAttempt &intent, MicrophoneEngine::ConfigurationChanged changed,
          Clock &clock = Clock::system())
    {
        // Dereferenced unchecked, so build() counts on the gate granting a generation. The tests
        // call it only on a track that has not been stopped; a retry takes a new Track.
        const auto generation = *gate->beginGeneration();
        // The work runs on the hardware queue and may outlast the caller's full expression, so the
        // intent and the shared pointers are captured by value. Only the clock is held by
        // reference: it must outlive the capture built on it.
        return MicrophoneEngine::performMicHardware([intent, generation, changed,
                                                     timeline = timeline, gate = gate, lane = lane,
                                                     returnedAt = buildReturnedAt, &clock] {
            auto result = MicrophoneEngine::buildAndStartMic(
                intent, PcmFormat::canonical(), timeline, gate, lane, generation, changed, clock);
            // Stored whether the build succeeded or failed. Until the first build returns the
            // value is 0, which stopDuringTheReadinessWaitEndsIt() reads as "still building".
            returnedAt->store(monotonicSeconds());
            return result;
        });
    }

    // Stops the track as a recording's stop does: gate, lane, engine, file.
    // Safe to call twice.
    void finish(const std::optional<MicCaptureSetup> &setup)
    {
        // The file is closed last because buffers still queued on the lane reach it through the
        // timeline; the drain lets them land first. A caller that finishes early must also reset
        // its setup: the second call then gets an empty optional and does not dispose of the same
        // engine again.
        gate->beginStopping();
        QCoro::waitFor(lane->drain());
        if (setup) {
            QCoro::waitFor(MicrophoneEngine::performMicHardwareNoThrow(
                [setup] { MicrophoneEngine::disposeMicCapture(*setup); }));
        }
        if (m_file)
            m_file->close();
    }

    // The 16-bit samples of the closed file.
    QList<qint16> samples() const
    {
        // Skips the 44-byte WAV header and copies the rest as mono 16-bit samples, so a file of
        // 96044 bytes gives 48000 samples, one second of track. An unreadable file gives an empty
        // list. Call it after finish(), when nothing is being written any more.
        QFile file(path());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = file.readAll().mid(44);
        QList<qint16> samples(bytes.size() / 2);
        memcpy(samples.data(), bytes.constData(), size_t(samples.size()) * 2);
        return samples;
    }

    std::shared_ptr<CanonicalAudioTimelineWriter> timeline;
    std::shared_ptr<CaptureGenerationGate> gate = std::make_shared<CaptureGenerationGate>();
    std::shared_ptr<CaptureProcessingLane> lane = std::make_shared<CaptureProcessingLane>();
    // When the last build returned on the hardware queue, on monotonicSeconds().
    std::shared_ptr<std::atomic<double>> buildReturnedAt = std::make_shared<std::atomic<double>>();

private:
    QTemporaryDir m_folder;
    std::shared_ptr<AudioFileWriter> m_file;
};

// Route changes reported to the recovery logic.
class Changes
{
public:
    // The callback keeps a bare pointer to this object, so a Changes must outlive each engine
    // built with it. cleanup() disposes of the engine before the next init() replaces m_changes.
    // The mutex lets an engine report from another thread while the test polls seen().
    MicrophoneEngine::ConfigurationChanged callback()
    {
        return [this](MicEngineHandle::Identity engine) {
            const QMutexLocker lock(&m_mutex);
            m_engines << engine;
        };
    }
    QList<MicEngineHandle::Identity> seen()
    {
        const QMutexLocker lock(&m_mutex);
        return m_engines;
    }

private:
    QMutex m_mutex;
    QList<MicEngineHandle::Identity> m_engines;
};

// Empty on success, because error() may be read only when the build failed. That makes it usable
// as a QVERIFY2 message, which is evaluated in both cases.
QString describe(const Result<MicCaptureSetup, MicStartError> &setup)
{
    return setup ? QString() : setup.error().description();
}

// One row for each recording stream. The text before a row's first tab is the stream's index,
// which routeChangesReachRecovery() cuts out to kill the stream.
QStringList ourStreams(const PulseAudioServer &server)
{
    return server.clientSourceOutputs();
}

// `sox <file> -n trim <start> 1 stat`: the named values of its report.
QHash<QString, double> soxStat(const QString &path, double start, double length = 1)
{
    QProcess sox;
    sox.start(QStringLiteral("sox"),
              {path, QStringLiteral("-n"), QStringLiteral("trim"), QString::number(start),
               QString::number(length), QStringLiteral("stat")});
    // A sox that is missing or hangs gives an empty hash. Looking up a value in it yields 0, which
    // fails the amplitude and frequency checks instead of passing them by accident.
    if (!sox.waitForFinished(10000))
        return {};
    QHash<QString, double> values;
    static const QRegularExpression line(QStringLiteral("^(.+?):\\s+(\\S+)$"),
                                         QRegularExpression::MultilineOption);
    // The stat effect writes its report to standard error, not to standard output. Names in it are
    // padded with runs of spaces, so simplified() folds "RMS     amplitude" into the key "RMS
    // amplitude".
    const QString report = QString::fromLocal8Bit(sox.readAllStandardError());
    for (auto match = line.globalMatch(report); match.hasNext();) {
        const auto found = match.next();
        values.insert(found.captured(1).simplified(), found.captured(2).toDouble());
    }
    return values;
}

} // namespace

// Microphones of a private server: the null source "mic" and "voice", which
// carries what the test plays into the sink "micfeed".
class TestMicrophoneEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        PulseAudioServer::Setup setup = PulseAudioServer::captureSetup();
        setup.modules << PulseAudioServer::voiceModules();
        m_server = std::make_unique<PulseAudioServer>(setup);
        QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorText()));
        QVERIFY(m_files.isValid());
        // Looked up once, since the diagnostics log names devices by index and the test has to
        // build the same text.
        m_mic = m_server->sourceIndex(QStringLiteral("mic"));
        // One feed for every test: it plays longer than they all run.
        const QString tone = m_files.filePath(QStringLiteral("tone.wav"));
        QVERIFY(PulseAudioServer::writeTone(tone, 300, 440, 0.5));
        m_feed = m_server->play(QStringLiteral("micfeed"), tone);
        QVERIFY(feedReachesVoice());
    }

    void init()
    {
        QVERIFY(m_server->setDefaultSource(QStringLiteral("mic")));
        m_track = std::make_unique<Track>();
        QVERIFY(m_track->isOpen());
        m_changes = std::make_unique<Changes>();
        // The peak belongs to the process, not to a track. Reading it resets it, so a loud earlier
        // test cannot satisfy the peak check of the next one.
        MicrophoneEngine::consumeMicPeak();
    }

    // Runs after failed tests too, so it has to cope with whatever state they left. m_setup is
    // engaged only if a capture still needs disposing of. Both sources are resumed because some
    // tests stall them, and a source left stalled would starve the next build.
    void cleanup()
    {
        m_track->finish(m_setup);
        m_setup.reset();
        for (const QString &source : {QStringLiteral("mic"), QStringLiteral("voice")})
            m_server->resumeSource(source);
        // The server may drop a stream a little after the engine is disposed of. Later tests
        // expect exactly one stream or none, so a leftover would be counted as theirs.
        QTRY_VERIFY(ourStreams(*m_server).isEmpty());
    }

    void cleanupTestCase()
    {
        if (m_feed) {
            m_feed->kill();
            m_feed->waitForFinished(5000);
        }
        m_server.reset();
    }

    void automaticBuildRecordsTheDefaultMicrophone()
    {
        QVERIFY(m_server->setDefaultSource(QStringLiteral("voice")));
        QMutex mutex;
        qint64 sinkFrames = 0;
        // The sink refers to the local mutex and counter. The guard below is declared after them
        // and so runs before they are destroyed, which removes the sink even when a failed check
        // returns early.
        const QUuid sink = MicrophoneEngine::addMicSink([&](const PcmBuffer &buffer) {
            const QMutexLocker lock(&mutex);
            sinkFrames += buffer.frameLength();
        });
        const auto removeSink = qScopeGuard([sink] { MicrophoneEngine::removeMicSink(sink); });

        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(build(MicRouteAttempt::automatic()));
        QVERIFY2(elapsed.elapsed() < 1000, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(m_setup->route, MicBoundRoute::automatic(QStringLiteral("voice")));

        const QStringList ours = m_server->clientSourceOutputDetails();
        QCOMPARE(ours.size(), 1);
        QVERIFY2(ours.first().contains(QStringLiteral("application.id = \"org.quenrow.Quenrow\"")),
                 qPrintable(ours.first()));
        QVERIFY2(ours.first().contains(QStringLiteral("media.name = \"Quenrow microphone\"")),
                 qPrintable(ours.first()));
        QVERIFY2(!ours.first().contains(QStringLiteral("media.role")), qPrintable(ours.first()));

        // Three seconds of frames leave room for silence before the tone and for the one-second
        // window that is measured from its onset.
        QTRY_VERIFY_WITH_TIMEOUT(m_track->timeline->scheduledFrames() > 3 * 48000, 10000);
        // Finishing here drains the lane, so sinkFrames can be read below without the mutex and
        // compared with the closed file. The reset keeps cleanup() from disposing of the setup
        // twice.
        m_track->finish(m_setup);
        m_setup.reset();

        QVERIFY(MicrophoneEngine::consumeMicPeak() > 0.4f);
        QCOMPARE(MicrophoneEngine::consumeMicPeak(), 0.0f);
        const QList<qint16> samples = m_track->samples();
        QCOMPARE(sinkFrames, qint64(samples.size()));

        // The track may begin with silence, which would spoil the measurements. The tone peaks
        // near 16384, so the first sample beyond 4000 marks its start. An onset at sample 24000
        // makes sox begin at 0.5 s. If no sample is loud enough, the index equals the size and the
        // next check fails.
        const qsizetype onset =
            std::distance(samples.cbegin(),
                          std::find_if(samples.cbegin(), samples.cend(),
                                       [](qint16 sample) { return std::abs(sample) > 4000; }));
        QVERIFY(onset < samples.size());
        const auto stat = soxStat(m_track->path(), double(onset) / 48000);
        // A sine with a peak of 0.5 has an RMS of about 0.35, so 0.1 tolerates gaps in the feed
        // but not silence.
        QVERIFY(stat.value(QStringLiteral("RMS amplitude")) > 0.1);
        // A feed that stutters under load puts a click into a window; the tone must be
        // clean in at least one of four quarter seconds.
        QStringList frequencies;
        bool clean = false;
        // With an onset at 0.5 s the windows begin at 0.5, 0.75, 1.0 and 1.25 s, and the loop ends
        // at the first clean one. The frequencies tried are kept for the failure message.
        for (int quarter = 0; quarter < 4 && !clean; ++quarter) {
            const double frequency =
                soxStat(m_track->path(), double(onset) / 48000 + quarter * 0.25, 0.25)
                    .value(QStringLiteral("Rough frequency"));
            frequencies << QString::number(frequency);
            clean = std::abs(frequency - 440) <= 10;
        }
        QVERIFY2(clean, qPrintable(frequencies.join(u' ')));
    }

    void diagnosticsNameTheDevices_data()
    {
        QTest::addColumn<QString>("pinned");
        QTest::addColumn<QString>("requested");
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("setStatus");
        QTest::newRow("automatic") << QString() << QStringLiteral("system-default")
                                   << QStringLiteral("mic") << QStringLiteral("not-requested");
        QTest::newRow("pinned") << QStringLiteral("voice") << QStringLiteral("voice")
                                << QStringLiteral("voice") << QStringLiteral("0");
    }

    void diagnosticsNameTheDevices()
    {
        QFETCH(QString, pinned);
        QFETCH(QString, requested);
        QFETCH(QString, actual);
        QFETCH(QString, setStatus);
        QVERIFY(build(pinned.isEmpty() ? MicRouteAttempt::automatic()
                                       : MicRouteAttempt::pinned(pinned)));
        // Installed after the build, because the comparison below demands exactly one message and
        // would also see those logged while building.
        LogCapture log;
        MicrophoneEngine::logMicDeviceDiagnostics(*m_setup->engine, QStringLiteral("start"),
                                                  QStringLiteral("success"));
        // The rows name devices, while the log prints server indices. "system-default" is no
        // device and passes through unchanged. The default stays "mic" in both rows, even when
        // "voice" is pinned, because init() set it.
        const auto index = [this](const QString &name) {
            return name == QStringLiteral("system-default")
                ? name
                : QString::number(m_server->sourceIndex(name));
        };
        QCOMPARE(log.messages(QStringLiteral("AudioCapture")),
                 QStringList {
                     QStringLiteral("Mic start success: requested=%1 default=%2 "
                                    "actual=%3 setStatus=%4 getStatus=0")
                         .arg(index(requested), QString::number(m_mic), index(actual), setStatus)});
    }

    void withoutAMicrophoneNothingRecordsTheSpeakers_data()
    {
        QTest::addColumn<MicRouteAttempt>("intent");
        QTest::newRow("automatic") << MicRouteAttempt::automatic();
        QTest::newRow("fallback") << MicRouteAttempt::fallback(QStringLiteral("mic"));
    }

    void withoutAMicrophoneNothingRecordsTheSpeakers()
    {
        QFETCH(MicRouteAttempt, intent);
        // A server of its own whose only source is a sink's monitor, and the default.
        PulseAudioServer speakersOnly({{QStringLiteral("module-null-sink sink_name=speakers")},
                                       {},
                                       QStringLiteral("speakers.monitor")});
        QVERIFY2(speakersOnly.isRunning(), qPrintable(speakersOnly.errorText()));
        Track track;
        QVERIFY(track.isOpen());
        const auto setup = waitForResult(track.build(intent, m_changes->callback()));
        // cleanup() knows only m_track, so this local track is finished here, ahead of the checks
        // that may return early. A failed build leaves no setup to dispose of.
        track.finish(std::nullopt);
        QVERIFY(!setup);
        QCOMPARE(setup.error().toCaptureError().description(),
                 QStringLiteral("Microphone capture failed: No such entity"));
        QVERIFY(ourStreams(speakersOnly).isEmpty());
    }

    // A pinned microphone that is absent must not be replaced by the default one: the build fails
    // with an error naming the requested id, and no stream is left on the server.
    void absentPinnedMicrophoneFailsAtOnce()
    {
        const auto setup = waitForResult(m_track->build(
            MicRouteAttempt::pinned(QStringLiteral("absent-uid")), m_changes->callback()));
        QVERIFY(!setup);
        QCOMPARE(setup.error().toCaptureError().description(),
                 QStringLiteral("The selected microphone is not available (absent-uid). "
                                "Reconnect it or choose another microphone in Quenrow Settings."));
        QVERIFY(ourStreams(*m_server).isEmpty());
    }

    void routeChangesReachRecovery_data()
    {
        QTest::addColumn<QString>("startDefault");
        QTest::addColumn<QString>("pinned");
        // Empty: kill the stream.
        QTest::addColumn<QString>("newDefault");
        QTest::addColumn<bool>("changed");
        QTest::newRow("pinned stays on its device")
            << QStringLiteral("voice") << QStringLiteral("voice") << QStringLiteral("mic") << false;
        QTest::newRow("unpinned moved by the server")
            << QStringLiteral("mic") << QString() << QStringLiteral("voice") << true;
        QTest::newRow("unpinned moved onto a monitor")
            << QStringLiteral("voice") << QString() << QStringLiteral("speakers.monitor") << true;
        QTest::newRow("killed") << QStringLiteral("voice") << QString() << QString() << true;
    }

    void routeChangesReachRecovery()
    {
        QFETCH(QString, startDefault);
        QFETCH(QString, pinned);
        QFETCH(QString, newDefault);
        QFETCH(bool, changed);
        QVERIFY(m_server->setDefaultSource(startDefault));
        QVERIFY(build(pinned.isEmpty() ? MicRouteAttempt::automatic()
                                       : MicRouteAttempt::pinned(pinned)));
        // On PipeWire the session manager moves streams after the server has
        // answered; the probe is the barrier there (see PulseAudioServer).
        std::unique_ptr<QProcess> probe;
        // Seeing the probe on the old default first shows that it is running and placed. Its later
        // arrival on the new default can then stand for the move being done.
        if (m_server->isPipeWire() && !newDefault.isEmpty()) {
            probe = m_server->startDefaultProbe();
            QVERIFY(m_server->waitForProbeOn(startDefault));
        }
        const auto stopProbe = qScopeGuard([&probe] {
            if (probe) {
                probe->kill();
                probe->waitForFinished(5000);
            }
        });
        if (newDefault.isEmpty()) {
            const QStringList ours = ourStreams(*m_server);
            QCOMPARE(ours.size(), 1);
            QVERIFY(m_server->killSourceOutput(ours.first().section(u'\t', 0, 0).toLongLong()));
        } else {
            QVERIFY(m_server->setDefaultSource(newDefault));
            if (probe)
                QVERIFY(m_server->waitForProbeOn(newDefault));
        }
        // A round trip on the stream's own connection: the server has told the
        // stream everything about the change before it answers.
        QVERIFY(m_setup->engine->connection->sources(std::chrono::seconds(2)));

        // Comparing whole lists also catches a change reported twice or by another engine. For the
        // pinned row the expected list is empty and matches at once, so the round trip above is
        // essential: without it a wrong report still on its way would go unnoticed.
        const QList<MicEngineHandle::Identity> expected =
            changed ? QList {m_setup->engine->identity()} : QList<MicEngineHandle::Identity> {};
        QTRY_COMPARE_WITH_TIMEOUT(m_changes->seen(), expected, 5000);
        // After its first buffer, a changed engine writes no more.
        QCOMPARE(m_track->gate->isCurrent(m_setup->generation), !changed);
        if (!changed)
            QCOMPARE(m_setup->engine->stream->device().name, pinned);
    }

    void suspensionIsAStallNotARouteChange()
    {
        // A member and not a local, because the setup keeps using the clock until cleanup()
        // disposes of it, after this function's locals are gone.
        ManualClock &clock = m_watchdogClock;
        QVERIFY(m_server->setDefaultSource(QStringLiteral("voice")));
        auto setup = waitForResult(
            m_track->build(MicRouteAttempt::automatic(), m_changes->callback(), clock));
        QVERIFY2(setup, qPrintable(describe(setup)));
        m_setup = setup.value();
        QVERIFY(m_server->stallSource(QStringLiteral("voice")));
        // Barriers: the stream has heard of the suspension and handed on all it
        // read before, and the lane has committed it; no buffer comes after.
        // On PipeWire the source's node is paused instead, which the stream
        // never hears of: the watchdog alone finds the stall there.
        QVERIFY(m_setup->engine->connection->sources(std::chrono::seconds(2)));
        QCoro::waitFor(m_track->lane->drain());
        QVERIFY(m_changes->seen().isEmpty());

        // The manual clock moves only through advance(), so the stall is timed without real
        // waiting. After 4 s nothing may be reported and the generation is still current; at 5 s
        // in total the engine is reported once and its generation ends. The checks do not poll, so
        // the report has to arrive within advance() itself.
        m_setup->monitor->armAfterCommit();
        clock.advance(std::chrono::seconds(4));
        QVERIFY(m_changes->seen().isEmpty());
        QVERIFY(m_track->gate->isCurrent(m_setup->generation));
        clock.advance(std::chrono::seconds(1));
        QCOMPARE(m_changes->seen(), QList {m_setup->engine->identity()});
        QVERIFY(!m_track->gate->isCurrent(m_setup->generation));
    }

    void stopDuringTheReadinessWaitEndsIt()
    {
        if (m_server->isPipeWire())
            QSKIP("PipeWire starts a suspended or paused source again for a new stream: no "
                  "source there stays silent for one.");
        QVERIFY(m_server->stallSource(QStringLiteral("mic")));
        // The attempt waits 1 s of wall time for a first buffer. A loaded machine
        // can list the server's streams only after that wait has ended by
        // itself: such a missed window is tried again with a fresh track.
        std::optional<Result<MicCaptureSetup, MicStartError>> setup;
        // Negative means no usable attempt yet. A build that returned at 10.00 with the stop at
        // 10.05 gives -0.05: it ended by itself, so the loop tries again. One that returned at
        // 10.08 gives 0.03 and is accepted.
        double failedAfter = -1;
        for (int attempt = 0; attempt < 5 && failedAfter < 0; ++attempt) {
            if (attempt > 0) {
                // The old gate is already stopping, so a retry needs a new Track. The old stream
                // must be gone first, or the wait for one stream below would be met by it.
                m_track->finish(std::nullopt);
                QTRY_VERIFY(ourStreams(*m_server).isEmpty());
                m_track = std::make_unique<Track>();
            }
            auto building = m_track->build(MicRouteAttempt::automatic(), m_changes->callback());
            // The second condition ends the wait when the build has already returned and its
            // stream may never be seen.
            QTRY_VERIFY(ourStreams(*m_server).size() == 1 || *m_track->buildReturnedAt > 0);
            const double stoppedAt = monotonicSeconds();
            m_track->gate->beginStopping();
            setup = waitForResult(std::move(building));
            // Measured where the attempt ends, not where this thread's event
            // loop gets round to the answer.
            failedAfter = *m_track->buildReturnedAt - stoppedAt;
        }
        // Half the readiness wait leaves room for a loaded machine.
        QVERIFY2(failedAfter >= 0 && failedAfter < 0.5, qPrintable(QString::number(failedAfter)));
        QVERIFY(!*setup);
        // A stop ends the wait with the same error as a timeout, so only the time measured above
        // tells the two apart.
        QCOMPARE(setup->error().description(), MicRouteError::firstBufferTimedOut().description());
        QTRY_VERIFY(ourStreams(*m_server).isEmpty());
        QVERIFY(m_changes->seen().isEmpty());
    }

    // Last: it kills the server.
    void noServerFailsWithinASecondAndStartsNone()
    {
        // The feed loses its server here and is not started again, so a test placed after this one
        // would find no tone on "voice".
        m_server->kill();
        QElapsedTimer elapsed;
        elapsed.start();
        const auto setup =
            waitForResult(m_track->build(MicRouteAttempt::automatic(), m_changes->callback()));
        QVERIFY(elapsed.elapsed() < 1000);
        QVERIFY(!setup);
        QCOMPARE(setup.error().toCaptureError().description(),
                 QStringLiteral("Microphone capture failed: Connection refused"));
        // PulseAudio's client library can start a daemon when it finds no server; the build must
        // not cause that.
        QVERIFY(m_server->strayDaemons().isEmpty());
        // cleanup() still resumes sources and lists streams, so it needs a server that answers.
        QVERIFY(m_server->restart());
    }

private:
    // Builds on the track; the setup is disposed in cleanup().
    bool build(const MicRouteAttempt &intent)
    {
        // On failure m_setup is left empty and cleanup() has nothing to dispose of; the reason
        // goes to the log, since the caller sees only false.
        auto setup = waitForResult(m_track->build(intent, m_changes->callback()));
        if (!setup) {
            qWarning() << "build failed:" << describe(setup);
            return false;
        }
        m_setup = std::move(setup).value();
        return true;
    }

    std::unique_ptr<PulseAudioServer> m_server;
    QTemporaryDir m_files;
    qint64 m_mic = -1;
    std::unique_ptr<Track> m_track;
    // Holds a value only while a capture is waiting to be disposed of. Tests that finish the track
    // themselves reset it.
    std::optional<MicCaptureSetup> m_setup;
    std::unique_ptr<QProcess> m_feed;
    // Outlives every setup's watchdog.
    ManualClock m_watchdogClock;
    std::unique_ptr<Changes> m_changes;
};

QTEST_GUILESS_MAIN(TestMicrophoneEngine)
#include "tst_MicrophoneEngine.moc"
