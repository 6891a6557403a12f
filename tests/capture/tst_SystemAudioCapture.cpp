/*
 * Records what a private PulseAudio server plays and judges the capture by the finished WAV, which
 * sox measures, and by the lifecycle events it sent. Sound goes from a player process through a
 * sink's monitor into the capture, then through the timeline writer into the file writer, both
 * made afresh by init(). Events arrive through the handler set in arguments() and collect in a
 * list guarded by a mutex. A test that measures the track has to call startCapture(), wait for
 * enough track time, and call finishCapture() before it runs sox, because the file is complete
 * only after that.
 */
#include "LogCapture.h"
#include "PulseAudioServer.h"
#include "base/ManualClock.h"
#include "base/MonotonicTime.h"
#include "capture/AudioFileWriter.h"
#include "capture/CaptureOperationError.h"
#include "capture/SystemAudioCapture.h"
#include "capture/SystemAudioGeneration.h"
#include "capture/SystemAudioLifecycleMonitor.h"
#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseRecordStream.h"

#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <qcoro/qcorotask.h>

#include <atomic>

using namespace quenrow;
using namespace quenrow::test;
using namespace std::chrono_literals;

namespace {

// What `sox <file> -n <effects> stat` says about part of a track.
struct TrackStat
{
    // Stays false when sox fails, and the numbers then stay 0. A check for silence has to look at
    // this first, or a failed run would pass as a silent track.
    bool ok = false;
    double maximumAmplitude = 0;
    double roughFrequency = 0;
    QString text;
};

// Gives sox no output file (-n) and reads the report of the stat effect, which sox prints on
// standard error rather than standard output. The effects run before stat, so they choose which
// part of the track is measured.
TrackStat statOf(const QString &path, const QStringList &effects)
{
    const QStringList arguments =
        QStringList {path, QStringLiteral("-n")} + effects + QStringList {QStringLiteral("stat")};
    QProcess sox;
    sox.start(QStringLiteral("sox"), arguments);
    TrackStat stat;
    // Also taken when sox cannot be started, since waitForFinished() then returns false. The text
    // stays empty in these cases.
    if (!sox.waitForFinished(10000) || sox.exitCode() != 0)
        return stat;
    stat.text = QString::fromLocal8Bit(sox.readAllStandardError());
    const auto field = [&stat](const QString &name) {
        const QRegularExpression line(name + QStringLiteral(":\\s*(-?[0-9.]+)"));
        return line.match(stat.text).captured(1).toDouble();
    };
    stat.maximumAmplitude = field(QStringLiteral("Maximum amplitude"));
    stat.roughFrequency = field(QStringLiteral("Rough\\s+frequency"));
    stat.ok = true;
    return stat;
}

// Takes the task by value so that it lives in the coroutine's own frame. The result is only a
// reference and has to outlive the coroutine; finish() sees to that by waiting before it returns.
QCoro::Task<> keep(auto task, auto &result)
{
    result.emplace(co_await std::move(task));
}

// Runs a task to its end, for results that have no empty state.
template<typename T>
T finish(QCoro::Task<T> task)
{
    std::optional<T> result;
    // waitFor() runs an event loop until keep() has ended, so the optional is filled when it is
    // dereferenced below.
    QCoro::waitFor(keep(std::move(task), result));
    return std::move(*result);
}

// From `from` seconds into the track to its end.
TrackStat statFrom(const QString &path, double from)
{
    return statOf(path, {QStringLiteral("trim"), QString::number(from, 'f', 3)});
}

// The first second of sound: when it plays depends on how fast the player starts.
TrackStat statOfFirstSound(const QString &path)
{
    // Drops everything until the level has stayed above 1% for 0.05 s, then skips another 0.1 s
    // and keeps one second. The measured part is therefore 0.1 s to 1.1 s after the onset, and the
    // track must hold at least that much sound.
    return statOf(path,
                  {QStringLiteral("silence"), QStringLiteral("1"), QStringLiteral("0.05"),
                   QStringLiteral("1%"), QStringLiteral("trim"), QStringLiteral("0.1"),
                   QStringLiteral("1")});
}

} // namespace

// System audio against a private sound server: "speakers" is the default
// output, "voice" (fed through "micfeed") the default source.
class TestSystemAudioCapture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_server = std::make_unique<PulseAudioServer>(PulseAudioServer::systemAudioSetup());
        QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorText()));
        QVERIFY(m_sounds.isValid());
        // The output plays 440 Hz and the microphone 1000 Hz, so the frequency found in a track
        // tells which of the two was recorded.
        QVERIFY(PulseAudioServer::writeTone(tone(), 30, 440, 0.5));
        QVERIFY(PulseAudioServer::writeTone(voice(), 30, 1000, 0.5));
        QVERIFY(PulseAudioServer::writeSilence(silence(), 30));
    }

    void init()
    {
        QVERIFY(m_folder.isValid());
        m_path = m_folder.filePath(QStringLiteral("system.wav"));
        auto writer = AudioFileWriter::create(QUrl::fromLocalFile(m_path), PcmFormat::canonical());
        QVERIFY(writer);
        m_fileWriter = writer.value();
        // Second 0 of the track is this moment on the monotonic clock. Tests turn clock times into
        // track positions by subtracting it, so the timeline writer must get the same value.
        m_epoch = monotonicSeconds();
        m_timeline = std::make_shared<CanonicalAudioTimelineWriter>(
            m_fileWriter, PcmFormat::canonical(), m_epoch);
        m_gate = std::make_shared<CaptureGenerationGate>();
        const QMutexLocker lock(&m_mutex);
        m_events.clear();
    }

    // Runs after failed tests too, where an early return may have left a capture and players
    // behind. The capture goes first because it still writes through the timeline into the file.
    // After finishCapture() m_capture is already empty and the disposal is skipped.
    void cleanup()
    {
        if (m_capture)
            QCoro::waitFor(SystemAudioCapture::disposeSystemAudioCapture(m_capture));
        m_capture.reset();
        stopPlayers();
        if (m_fileWriter)
            m_fileWriter->close();
        m_fileWriter.reset();
        m_timeline.reset();
    }

    void cleanupTestCase() { m_server.reset(); }

    void whatTheOutputPlaysReachesTheTrack()
    {
        QVERIFY(startCapture());
        // Digital silence first: an idle null sink's monitor may say nothing.
        m_players.push_back(m_server->play(QStringLiteral("speakers"), silence()));
        QTRY_VERIFY_WITH_TIMEOUT(!events().isEmpty(), 5000);
        QCOMPARE(events(), QList {SystemAudioLifecycleEvent::firstUsableBuffer()});

        stopPlayers();
        // Taken before the player starts. Waiting until 3 s after it leaves almost two seconds for
        // the player's start on top of the 1.1 s that statOfFirstSound() needs.
        const double toneStart = monotonicSeconds();
        m_players.push_back(m_server->play(QStringLiteral("speakers"), tone()));
        QVERIFY(waitForTrackTime(toneStart + 3));
        QVERIFY(finishCapture());

        QCOMPARE(events(), QList {SystemAudioLifecycleEvent::firstUsableBuffer()});
        const TrackStat stat = statOfFirstSound(m_path);
        QVERIFY2(stat.ok, qPrintable(stat.text));
        // The tone was written at amplitude 0.5, so 0.3 leaves room for some loss of level while
        // still ruling out a nearly silent track.
        QVERIFY2(stat.maximumAmplitude > 0.3, qPrintable(stat.text));
        QVERIFY2(qAbs(stat.roughFrequency - 440) <= 10, qPrintable(stat.text));
    }

    // Moves the stream twice: once because the default output changes, once because the output it
    // records from disappears. The tone must be in the track after the first move, and nothing but
    // zeros after the second.
    void streamFollowsTheDefaultOutput()
    {
        const QString second = QStringLiteral("module-null-sink sink_name=speakers2");
        QVERIFY(m_server->loadModule(second));
        QVERIFY(startCapture());
        QVERIFY(isOn(QStringLiteral("speakers.monitor")));

        QVERIFY(m_server->setDefaultSink(QStringLiteral("speakers2")));
        QTRY_VERIFY_WITH_TIMEOUT(isOn(QStringLiteral("speakers2.monitor")), 1000);
        const double toneStart = monotonicSeconds();
        m_players.push_back(m_server->play(QStringLiteral("speakers2"), tone()));
        QVERIFY(waitForTrackTime(toneStart + 3));
        // Ended first, or the server would move it onto "speakers" with its sink.
        stopPlayers();

        // PulseAudio rescues our stream onto the default source, a microphone
        // that is playing now: none of it may reach the track. PipeWire moves
        // it onto the new default output's monitor itself, often before we
        // look: that counts as following.
        m_players.push_back(m_server->play(QStringLiteral("micfeed"), voice()));
        m_players.push_back(m_server->play(QStringLiteral("speakers"), silence()));
        const double unloaded = monotonicSeconds();
        QVERIFY(m_server->unloadModule(second));
        QTRY_VERIFY_WITH_TIMEOUT(isOn(QStringLiteral("speakers.monitor")), 1000);
        // The move back is awaited before the default is set by hand, so this call cannot be what
        // caused it.
        QVERIFY(m_server->setDefaultSink(QStringLiteral("speakers")));
        QVERIFY(waitForTrackTime(unloaded + 2.5));
        QVERIFY(finishCapture());

        QCOMPARE(events(), QList {SystemAudioLifecycleEvent::firstUsableBuffer()});
        const TrackStat followed = statOfFirstSound(m_path);
        QVERIFY2(qAbs(followed.roughFrequency - 440) <= 10, qPrintable(followed.text));
        // Converts the clock time of the unload into a track position and starts 0.2 s later. If
        // the unload came 5 s after the epoch, sox measures from 5.2 s to the end, which the wait
        // above puts at 7.5 s or later.
        const TrackStat afterwards = statFrom(m_path, unloaded - m_epoch + 0.2);
        QVERIFY2(afterwards.ok, qPrintable(afterwards.text));
        QCOMPARE(afterwards.maximumAmplitude, 0.0);
    }

    void streamWithNowhereToGoFailsAndKeepsTheMicrophoneOut()
    {
        // The only output goes away; the server rescues our stream onto a
        // microphone that always sounds, and no other output's monitor exists.
        // PipeWire leaves the stream unlinked instead, silent for good: we end
        // it all the same, with the same error, when its output is gone.
        const QString output = QStringLiteral("module-null-sink sink_name=speakers");
        // startCapture() takes no server, so the test depends on the capture reaching this one
        // while m_server is still running. It is local and gone before cleanup() runs, which is
        // why the players and the capture are finished inside the test.
        PulseAudioServer lonely(
            {{output, QStringLiteral("module-sine-source source_name=sine frequency=1000")},
             QStringLiteral("speakers"),
             QStringLiteral("sine")});
        QVERIFY2(lonely.isRunning(), qPrintable(lonely.errorText()));
        QVERIFY(startCapture());
        m_players.push_back(lonely.play(QStringLiteral("speakers"), silence()));
        QTRY_VERIFY_WITH_TIMEOUT(!events().isEmpty(), 5000);

        QVERIFY(lonely.unloadModule(output));
        const auto failed = SystemAudioLifecycleEvent::failed(
            {SystemAudioRuntimeFailure::Kind::streamStopped, QStringLiteral("No such entity"),
             SystemAudioStreamStopDisposition::unexpected});
        QTRY_COMPARE(events(), QList({SystemAudioLifecycleEvent::firstUsableBuffer(), failed}));
        // The failure has been reported, but the stream is still open on the server. Without this
        // the silence checked at the end could simply come from a stream that had been closed.
        QCOMPARE(lonely.clientSourceOutputs().size(), 1);

        // Another stream on the microphone: once it has half a second, ours,
        // still open on the same source, has had as much.
        auto connection = PulseConnection::open(2s);
        QVERIFY(connection);
        // Declared before the listener because its callback writes here by reference, and atomic
        // so that the callback may run on another thread.
        std::atomic<qint64> heard = 0;
        auto listener = PulseRecordStream::open(
            **connection, {QStringLiteral("listener"), QStringLiteral("sine"), true},
            {[&heard](std::span<const qint16> samples, double) { heard += qint64(samples.size()); },
             {}},
            2s);
        QVERIFY(listener);
        QTRY_VERIFY(heard >= 24000);
        (*listener)->close();
        (*connection)->close();

        stopPlayers();
        QVERIFY(finishCapture());
        const TrackStat track = statFrom(m_path, 0);
        QVERIFY2(track.ok, qPrintable(track.text));
        QCOMPARE(track.maximumAmplitude, 0.0);
    }

    // The server has a microphone but no sink. The start must fail with an error instead of
    // falling back to the microphone, and must leave no stream behind.
    void withoutAnOutputThereIsNothingToRecord()
    {
        PulseAudioServer bare(
            {{QStringLiteral("module-null-source source_name=mic")}, {}, QStringLiteral("mic")});
        QVERIFY2(bare.isRunning(), qPrintable(bare.errorText()));
        const auto started =
            finish(SystemAudioCapture::makeAndStartSystemAudioCapture(arguments()));
        QVERIFY(!started);
        QCOMPARE(started.error().message,
                 QStringLiteral("The system reported no shareable audio content."));
        QVERIFY(bare.clientSourceOutputs().isEmpty());
    }

    // The cause column selects the branch taken in the test. Where reported is false, disposition
    // and message are filled in only to complete the row and are not compared.
    void stopsAreReportedOnceWithTheirCause_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<bool>("reported");
        QTest::addColumn<SystemAudioStreamStopDisposition>("disposition");
        QTest::addColumn<QString>("message");
        QTest::newRow("killed in a mixer")
            << "kill-source-output" << true << SystemAudioStreamStopDisposition::userStopped
            << "Entity killed";
        QTest::newRow("killed while we stop it")
            << "intentional stop" << false << SystemAudioStreamStopDisposition::unexpected << "";
        // Last: the daemon comes back afterwards.
        QTest::newRow("sound server gone")
            << "kill daemon" << true << SystemAudioStreamStopDisposition::unexpected
            << "Connection terminated";
    }

    void stopsAreReportedOnceWithTheirCause()
    {
        QFETCH(QString, cause);
        QFETCH(bool, reported);
        QFETCH(SystemAudioStreamStopDisposition, disposition);
        QFETCH(QString, message);

        QVERIFY(startCapture());
        if (cause == u"kill daemon") {
            m_server->kill();
        } else {
            // The monitor has to know that the stop is intended before the server's notice
            // arrives, so this comes before the kill.
            if (cause == u"intentional stop")
                m_capture->monitor->beginIntentionalStop();
            const QStringList outputs = ours();
            QCOMPARE(outputs.size(), 1);
            QVERIFY(m_server->killSourceOutput(outputs.first().section(u'\t', 0, 0).toLongLong()));
            QTRY_VERIFY(ours().isEmpty());
            // A round trip on the stream's own connection: the server told us
            // about the kill before it answers.
            QVERIFY(PulseOutputMonitorStream::defaultOutput(*m_capture->connection, 2s));
        }
        const auto failures = [this] {
            QList<SystemAudioLifecycleEvent> failed = events();
            // Nothing is played here, so a first buffer may or may not have come in. Removing that
            // event leaves a list that holds failures only, and comparing it whole also catches a
            // failure reported twice.
            failed.removeAll(SystemAudioLifecycleEvent::firstUsableBuffer());
            return failed;
        };
        if (reported) {
            QTRY_VERIFY(!failures().isEmpty());
            QCOMPARE(failures(),
                     QList {SystemAudioLifecycleEvent::failed(
                         {SystemAudioRuntimeFailure::Kind::streamStopped, message, disposition})});
        } else {
            QVERIFY(failures().isEmpty());
        }
        if (cause == u"kill daemon") {
            // Disposed of while the server is still down, so teardown must also work without a
            // connection. The exchange empties m_capture, which keeps cleanup() from disposing of
            // it again, and the restart gives later tests their server back.
            QCoro::waitFor(
                SystemAudioCapture::disposeSystemAudioCapture(std::exchange(m_capture, {})));
            QVERIFY2(m_server->restart(), qPrintable(m_server->errorText()));
        }
    }

    void startAnsweredLateIsUndone()
    {
        ManualClock clock;
        auto built = finish(SystemAudioCapture::makeSystemAudioCapture(arguments(&clock)));
        QVERIFY(built);
        m_capture = built.value();

        // The server takes its time; our deadline passes meanwhile.
        m_server->freeze();
        // Not awaited yet: a QCoro task starts running at the call, so the start can set its
        // deadline on the manual clock before that clock jumps 10 s. Awaiting it first would mean
        // waiting for a frozen server with a clock that stands still. The thaw comes after the
        // outcome, so the answer cannot beat the deadline.
        auto starting = SystemAudioCapture::startSystemAudio(m_capture, {}, clock);
        clock.advance(10s);
        const BoundedCaptureOperationOutcome outcome = QCoro::waitFor(std::move(starting));
        m_server->thaw();
        QCOMPARE(outcome.kind, BoundedCaptureOperationOutcome::Kind::timedOut);
        QCOMPARE(captureOperationError(outcome, QStringLiteral("start")).message,
                 QStringLiteral("The sound server start timed out."));

        // Once the late answer is in, the stream it opened is gone again.
        QCoro::waitFor(SystemAudioCapture::drainSystemAudioQueue(m_capture));
        QTRY_VERIFY(ours().isEmpty());
        QVERIFY(m_capture->stream->isClosed());
    }

private:
    QString tone() const { return m_sounds.filePath(QStringLiteral("tone.wav")); }
    QString voice() const { return m_sounds.filePath(QStringLiteral("voice.wav")); }
    QString silence() const { return m_sounds.filePath(QStringLiteral("silence.wav")); }

    SystemAudioCaptureArguments arguments(Clock *clock = &Clock::system())
    {
        SystemAudioCaptureArguments arguments;
        arguments.sessionID = QUuid::createUuid();
        // Dereferenced directly, so the gate must grant a generation here. init() makes a new gate
        // for each test and data row, and a test calls arguments() once.
        arguments.gateGeneration = *m_gate->beginGeneration();
        arguments.callbackGate = m_gate;
        arguments.timelineWriter = m_timeline;
        // Holds a plain pointer to the test object and takes the lock because events may come from
        // another thread than the one reading them.
        arguments.eventHandler = [this](const QUuid &, const SystemAudioLifecycleEvent &event) {
            const QMutexLocker lock(&m_mutex);
            m_events.append(event);
        };
        arguments.clock = clock;
        return arguments;
    }

    bool startCapture()
    {
        auto started = finish(SystemAudioCapture::makeAndStartSystemAudioCapture(arguments()));
        if (!started) {
            qWarning() << "system audio did not start:" << started.error().message;
            return false;
        }
        m_capture = started.value();
        m_capture->monitor->armAfterStart();
        return true;
    }

    // Stops and disposes of the stream, then completes the track file.
    bool finishCapture()
    {
        // The order matters: the gate is told of the stop, then the stream is disposed of, and
        // only then is the file closed, so that no stream is left to write into a closed file.
        // close() yields something true on an error, hence the negation.
        m_gate->beginStopping();
        QCoro::waitFor(SystemAudioCapture::disposeSystemAudioCapture(std::exchange(m_capture, {})));
        return !m_fileWriter->close();
    }

    // Until the track holds audio up to `seconds` on the monotonic clock.
    bool waitForTrackTime(double seconds)
    {
        // The track runs at 48000 frames a second. With an epoch of 100 s, 144000 scheduled frames
        // reach 103 s. The wait keeps the event loop running and gives up after 10 s.
        const auto reached = [&] {
            return m_epoch + double(m_timeline->scheduledFrames()) / 48000 >= seconds;
        };
        return QTest::qWaitFor(reached, 10000);
    }

    QList<SystemAudioLifecycleEvent> events() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_events;
    }

    // Our stream as `pactl list short source-outputs` shows it.
    QStringList ours() const { return m_server->clientSourceOutputs(); }
    // The listing is separated by tabs: field 0 is the stream's index, which the kill test uses,
    // and field 1 the index of its source. More than one stream counts as a failure, so a
    // duplicate is not overlooked.
    bool isOn(const QString &source) const
    {
        const QStringList outputs = ours();
        return outputs.size() == 1
            && outputs.first().section(u'\t', 1, 1).toLongLong() == m_server->sourceIndex(source);
    }

    // Waits for each process to end after killing it, because tests unload sinks or start other
    // sounds right afterwards and an old player must not still be heard.
    void stopPlayers()
    {
        for (const auto &player : m_players) {
            player->kill();
            player->waitForFinished(5000);
        }
        m_players.clear();
    }

    std::unique_ptr<PulseAudioServer> m_server;
    QTemporaryDir m_sounds;
    QTemporaryDir m_folder;
    QString m_path;
    double m_epoch = 0;
    std::shared_ptr<AudioFileWriter> m_fileWriter;
    std::shared_ptr<CanonicalAudioTimelineWriter> m_timeline;
    std::shared_ptr<CaptureGenerationGate> m_gate;
    std::shared_ptr<SystemAudioGeneration> m_capture;
    std::vector<std::unique_ptr<QProcess>> m_players;
    // Guards m_events; mutable so that the const events() can lock it and return a copy.
    mutable QMutex m_mutex;
    QList<SystemAudioLifecycleEvent> m_events;
};

QTEST_GUILESS_MAIN(TestSystemAudioCapture)
#include "tst_SystemAudioCapture.moc"
