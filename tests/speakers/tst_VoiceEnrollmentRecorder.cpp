/*
 * Runs the enrollment recorder against a real sound server started for the test, into which a
 * player feeds a steady tone. The server and the player are set up once and shared by the tests,
 * and each test makes its own recorder. A take runs from start() through callbacks on the
 * recorder's queue to stop() or cancel(), and the tests wait for reported seconds instead of
 * sleeping. They check length, loudness, chosen device and error texts; the last test puts the
 * controller and the store on top.
 */
#include "CaptureTesting.h"
#include "IsolatedHome.h"
#include "LogCapture.h"
#include "PulseAudioServer.h"
#include "TinyModels.h"
#include "base/ManualClock.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notifications/NotificationHub.h"
#include "platform/speech/HubSpeechEngine.h"
#include "preferences/UserPreferences.h"
#include "speakers/VoiceEnrollmentController.h"
#include "speakers/VoiceEnrollmentRecorder.h"
#include "transcription/SortformerInstaller.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cmath>

using namespace quenrow;
using namespace quenrow::test;

namespace {

// What a take reported through its callbacks, written on the recorder's queue.
struct Reports
{
    // Atomic because the recorder's queue writes them while the test thread polls them.
    std::atomic<double> seconds {0.0};
    std::atomic<float> loudest {0.0f};
    std::atomic<int> levels {0};

    VoiceEnrollmentRecorder::Callbacks callbacks()
    {
        // Both functions hold `this`, so a Reports object must outlive the recording it was given
        // to.
        return {[this](float level) {
                    ++levels;
                    // Comparing and then storing is two steps, which is enough because a single
                    // queue writes and the test only reads.
                    if (level > loudest)
                        loudest = level;
                },
                [this](double captured) { seconds = captured; }};
    }
};

QStringList recorderLog(const LogCapture &log)
{
    return log.messages(QStringLiteral("VoiceEnrollmentRecorder"));
}

} // namespace

// The recorder against a private sound server whose default input "voice" hears a
// 440 Hz tone at half scale.
class tst_VoiceEnrollmentRecorder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_server = std::make_unique<PulseAudioServer>(PulseAudioServer::systemAudioSetup());
        QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorText()));
        const QString tone = m_files.filePath(QStringLiteral("tone.wav"));
        QVERIFY(PulseAudioServer::writeTone(tone, 300, 440, 0.5));
        m_feed = m_server->play(QStringLiteral("micfeed"), tone);
        // Waits until the feed really plays with little delay, so that the first test doesn't
        // record the silence before the tone. A negative reading counts as not ready.
        QTRY_VERIFY_WITH_TIMEOUT(sinkLatency(*m_server, QStringLiteral("micfeed")) >= 0
                                     && sinkLatency(*m_server, QStringLiteral("micfeed")) < 0.05,
                                 10000);
    }

    void cleanupTestCase()
    {
        // The player goes first and is waited for, so that it has ended before its server does.
        m_feed->kill();
        m_feed->waitForFinished();
        m_server.reset();
    }

    void queueCarriesTheWholeApplicationIdentifier()
    {
        VoiceEnrollmentRecorder recorder;
        QCOMPARE(recorder.queueLabel(), QStringLiteral("org.quenrow.Quenrow.enrollment-recorder"));
        // Nothing recorded yet: no samples and no failure.
        const auto nothing = recorder.stop();
        QVERIFY(nothing.ok());
        QVERIFY(nothing.value().empty());
    }

    void threeSecondsAreEnough()
    {
        LogCapture log;
        VoiceEnrollmentRecorder recorder;
        Reports reports;
        QVERIFY(recorder.start(std::nullopt, reports.callbacks()).ok());
        QVERIFY(recorder.isCapturing());
        QTRY_VERIFY_WITH_TIMEOUT(reports.seconds >= 1.0, 10000);
        // A second start while recording changes nothing: the first take's callbacks
        // go on hearing it.
        Reports ignored;
        QVERIFY(recorder.start(std::nullopt, ignored.callbacks()).ok());
        QTRY_VERIFY_WITH_TIMEOUT(reports.seconds >= 3.0, 10000);

        const auto taken = recorder.stop();
        QVERIFY2(taken.ok(), qPrintable(taken.ok() ? QString() : taken.error().description()));
        const std::vector<float> &samples = taken.value();
        QVERIFY(samples.size() >= VoiceEnrollmentRecorder::MinimumSamples);
        // A sine at half scale has a peak of 0.5 and an RMS of about 0.354, so 0.3 lies below
        // both, yet far above silence.
        QVERIFY(reports.loudest > 0.3f);
        QCOMPARE(ignored.levels.load(), 0);
        // The tone at half scale, converted to full scale ±1.0. PipeWire mixes the stereo
        // feed down to the mono stream 3 dB louder than PulseAudio does.
        const float expected = PulseAudioServer::pipeWireSelected() ? 0.5f * std::sqrt(2.0f) : 0.5f;
        // Compared by magnitude, so that a trough of -0.5 counts as much as a crest of 0.5.
        const float peak =
            std::abs(*std::max_element(samples.begin(), samples.end(),
                                       [](float a, float b) { return std::abs(a) < std::abs(b); }));
        QVERIFY2(std::abs(peak - expected) < 0.1f, qPrintable(QString::number(peak)));

        QVERIFY(!recorder.isCapturing());
        // After a good take stop() can be called again and gives the same samples; it neither
        // empties them nor logs a second stop, as the counts below show.
        const auto again = recorder.stop();
        QVERIFY(again.ok());
        QCOMPARE(again.value(), samples);
        const QStringList lines = recorderLog(log);
        // One line for two calls of start(): the one made while recording logs nothing.
        QCOMPARE(lines.count(QStringLiteral("enrollment recorder started")), 1);
        QCOMPARE(lines
                     .filter(QRegularExpression(
                         QStringLiteral("^enrollment recorder stopped: \\d+\\.\\d{6}s "
                                        "captured$")))
                     .size(),
                 1);
    }

    void twoSecondsAreTooShort()
    {
        VoiceEnrollmentRecorder recorder;
        Reports reports;
        QVERIFY(recorder.start(std::nullopt, reports.callbacks()).ok());
        // Stopped at half a second of frames: a stall of 2.5 s before stop() could
        // still make the take long enough, not a busy moment.
        QTRY_VERIFY_WITH_TIMEOUT(reports.seconds >= 0.5, 10000);
        const auto taken = recorder.stop();
        QVERIFY(!taken.ok());
        QCOMPARE(taken.error().kind, VoiceEnrollmentRecorder::RecorderError::Kind::tooShort);
        // What the take counted, in its own words.
        QVERIFY2(taken.error().seconds >= reports.seconds && taken.error().seconds < 3.0,
                 qPrintable(QString::number(taken.error().seconds)));
        const QRegularExpressionMatch text =
            QRegularExpression(
                QStringLiteral("^Recording was only (\\d\\.\\d) s — enrollment needs "
                               "at least 3 s\\.$"))
                .match(taken.error().description());
        QVERIFY2(text.hasMatch(), qPrintable(taken.error().description()));
        // Rounding to one decimal moves the number by 0.05 at most: 0.54 s is shown as 0.5.
        QVERIFY(qAbs(text.captured(1).toDouble() - taken.error().seconds) <= 0.05);
        // The samples are gone.
        const auto after = recorder.stop();
        QVERIFY(after.ok());
        QVERIFY(after.value().empty());
    }

    void shortTextRoundsToOneDecimal()
    {
        // One frame short of 144000, which is 2.99998 s. The text shows 3.0 although the take is
        // still too short.
        const VoiceEnrollmentRecorder::RecorderError almost {
            VoiceEnrollmentRecorder::RecorderError::Kind::tooShort, 143999 / 48000.0, {}};
        QCOMPARE(almost.description(),
                 QStringLiteral("Recording was only 3.0 s — enrollment needs at least 3 s."));
    }

    void chosenDevice_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::newRow("the default") << QString();
        QTest::newRow("the voice itself") << QStringLiteral("voice");
        QTest::newRow("unknown") << QStringLiteral("no-such-microphone");
        // A monitor is no microphone: the default input instead.
        QTest::newRow("a monitor") << QStringLiteral("speakers.monitor");
    }

    void chosenDevice()
    {
        QFETCH(QString, uid);
        LogCapture log;
        // The remapped "voice" records the feed's monitor itself.
        const QStringList before = m_server->sourceOutputs();
        VoiceEnrollmentRecorder recorder;
        Reports reports;
        QVERIFY(
            recorder.start(uid.isEmpty() ? std::nullopt : std::optional(uid), reports.callbacks())
                .ok());
        QTRY_VERIFY_WITH_TIMEOUT(reports.seconds >= 0.5, 10000);
        // The tone reaches only "voice".
        QTRY_VERIFY_WITH_TIMEOUT(reports.loudest > 0.3f, 5000);
        QStringList ours = m_server->sourceOutputs();
        // Takes away one entry for each earlier line, so that a second stream with an equal line
        // would still be left over and counted.
        for (const QString &line : before)
            ours.removeOne(line);
        QCOMPARE(ours.size(), 1);
        // The second tab-separated field is the index of the source being recorded. All four rows
        // must end at "voice", the unknown name and the monitor included.
        QCOMPARE(ours[0].split(u'\t').value(1),
                 QString::number(m_server->sourceIndex(QStringLiteral("voice"))));
        recorder.cancel();
        QVERIFY(recorderLog(log).filter(QStringLiteral("device pin failed")).isEmpty());
        QVERIFY(recorderLog(log).contains(QStringLiteral("enrollment recorder cancelled")));
        // A cancelled take leaves nothing behind, and the following stop() reports no error for
        // it.
        const auto after = recorder.stop();
        QVERIFY(after.ok());
        QVERIFY(after.value().empty());
        // The server drops the stream a little after cancel() returns, so the list is polled until
        // it is back to what it was.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->sourceOutputs(), before, 5000);
    }

    void noMicrophoneOnTheServer()
    {
        // Only a null sink: its monitor is the one source.
        PulseAudioServer speakersOnly(PulseAudioServer::playbackSetup());
        QVERIFY2(speakersOnly.isRunning(), qPrintable(speakersOnly.errorText()));
        VoiceEnrollmentRecorder recorder;
        const auto started = recorder.start(std::nullopt);
        QVERIFY(!started.ok());
        QCOMPARE(started.error().description(),
                 QStringLiteral("No microphone is available on this computer."));
        QVERIFY(!recorder.isCapturing());
        // The refusal came without a stream being left open on the monitor.
        QVERIFY(speakersOnly.sourceOutputs().isEmpty());
    }

    // The whole take through the controller: its reports cross to the main thread, and
    // the 12 s on the controller's clock end it with what the microphone gave.
    void controllerSavesARealTake()
    {
        IsolatedHome home;
        UserDefaults defaults(home.configHome() + QStringLiteral("/defaults.json"));
        NotificationHub notifications;
        UserPreferences preferences(defaults, notifications);
        ManualClock clock;
        HubSpeechEngine engine(defaults, clock, TinyModels::speechFile(),
                               TinyModels::diarizerFile());
        SortformerInstaller installer(engine);
        QTemporaryDir folder;
        const VoiceEnrollmentStore store(
            [&folder]() -> Result<QString, QString> { return folder.path(); });
        // The last field, where a recorder could be handed in, stays empty: this take comes from
        // the sound server.
        VoiceEnrollmentController controller(
            {store, installer, preferences, clock, [] { return true; }, {}});
        float loudest = 0.0f;
        // Keeps the highest level of any phase, because the current phase shows just the latest
        // one.
        connect(&controller, &VoiceEnrollmentController::phaseChanged, this,
                [&loudest](const VoiceEnrollmentSheetPhase &phase) {
                    loudest = std::max(loudest, phase.peakLevel);
                });
        controller.refresh();
        controller.start();
        // The countdown runs on the manual clock and passes at once, while the recording that
        // follows takes real time.
        clock.advance(std::chrono::seconds(3));
        QCOMPARE(controller.phase().kind, VoiceEnrollmentSheetPhase::Kind::recording);
        // These seconds are counted from captured audio. 3.2 lies just above the 3 s minimum, so
        // the save below isn't refused as too short.
        QTRY_VERIFY_WITH_TIMEOUT(controller.phase().elapsedSeconds >= 3.2, 15000);
        QVERIFY(loudest > 0.3f);
        // Ends the take at once on the controller's clock, so the saved sample holds the few
        // seconds really heard and not twelve.
        clock.advance(std::chrono::seconds(12));
        QCOMPARE(controller.phase(), VoiceEnrollmentSheetPhase::saved());
        const auto saved = store.loadAudio();
        QVERIFY(saved.ok() && saved.value());
        QVERIFY(saved.value()->size() >= VoiceEnrollmentRecorder::MinimumSamples);
        QVERIFY(preferences.didEnrollVoice());
        QCOMPARE(store.loadMarker()->sampleRate, 48000.0);
    }

private:
    // Declared first and so destroyed last: the tone file stays until the player and the server
    // are gone.
    QTemporaryDir m_files;
    std::unique_ptr<PulseAudioServer> m_server;
    std::unique_ptr<QProcess> m_feed;
};

QTEST_GUILESS_MAIN(tst_VoiceEnrollmentRecorder)
#include "tst_VoiceEnrollmentRecorder.moc"
