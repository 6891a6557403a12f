/*
 * Plays scripted audio deliveries into a SystemAudioOutputHandler and checks what it writes,
 * counts, logs and reports. A script is a string in which each character is one buffer or a move
 * of the gate. Fixture ties the handler to a real wav file through a timeline, and to a monitor
 * whose lifecycle events land in an event log. Time comes from a manual clock, so a long silence
 * takes no real waiting.
 */
#include "LogCapture.h"
#include "SystemAudioLifecycleEventLog.h"
#include "base/ManualClock.h"
#include "capture/AudioFileWriter.h"
#include "capture/SystemAudioLifecycleMonitor.h"
#include "capture/SystemAudioOutputHandler.h"

#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace quenrow;
using namespace quenrow::test;
using namespace std::chrono_literals;

namespace {

constexpr double epoch = 1000.0;
// 4800 frames last 0.1 s at 48000 Hz, the same as the step between presentation times in
// scripted(), so consecutive buffers meet without gap or overlap.
constexpr qint64 bufferFrames = 4800;

// One buffer of a scripted delivery. Upper-case letters fail, each its own way:
// F no format, R a failed read, P samples that are not whole frames, C a rate
// nothing converts from. Lower case is audio: t a tone, s stereo tone, z digital
// silence. "|" moves the gate on to the next generation.
SystemAudioSampleBuffer scripted(QChar step, int position)
{
    const PcmFormat mono = PcmFormat::canonical();
    const PcmFormat stereo {48000.0, 2};
    SystemAudioSampleBuffer buffer;
    // P needs two channels: dropping one of its 9600 samples leaves 9599, which is not a whole
    // number of frames. In mono any count would be.
    buffer.format = step == u's' || step == u'P' ? stereo : mono;
    buffer.presentationSeconds = epoch + 0.1 * position;
    const int channels = buffer.format->channelCount;
    for (qint64 frame = 0; frame < bufferFrames; ++frame) {
        const auto value =
            step == u'z' ? qint16(0) : qint16(8000 * std::sin(2 * M_PI * 440 * frame / 48000.0));
        buffer.samples.insert(buffer.samples.end(), size_t(channels), value);
    }
    switch (step.unicode()) {
    case 'F':
        buffer.format.reset();
        break;
    case 'R':
        buffer.samples.clear();
        buffer.readError = QStringLiteral("Bad state");
        break;
    case 'P':
        buffer.samples.pop_back();
        break;
    case 'C':
        buffer.format = PcmFormat {44100.0, 1};
        break;
    default:
        break;
    }
    return buffer;
}

// The text a failure event must carry for each failing step. "Bad state" is the readError set in
// scripted(), so the two have to change together.
QString messageOf(QChar step)
{
    switch (step.unicode()) {
    case 'F':
        return QStringLiteral("Sound server audio format was unavailable.");
    case 'R':
        return QStringLiteral("Sound server audio extraction failed: Bad state");
    case 'P':
        return QStringLiteral("Sound server audio buffers could not be represented as PCM.");
    case 'C':
        return QStringLiteral("Sound server audio converter could not be created.");
    }
    return {};
}

// A handler writing into a real system.wav, with its gate and monitor.
struct Fixture
{
    // The order matters: the timeline takes the writer, and the handler takes the timeline and the
    // monitor. The handler is tied to the one generation begun here, so once the gate moves on,
    // whatever it is fed is stale.
    explicit Fixture(SystemAudioLifecycleMonitor::TopologyProvider provider = {})
    {
        auto writer = AudioFileWriter::create(
            QUrl::fromLocalFile(folder.filePath(QStringLiteral("system.wav"))),
            PcmFormat::canonical());
        fileWriter = writer.value();
        timeline = std::make_shared<CanonicalAudioTimelineWriter>(fileWriter,
                                                                  PcmFormat::canonical(), epoch);
        monitor =
            SystemAudioLifecycleMonitor::create(1, true, log.handler(), std::move(provider), clock);
        handler = std::make_unique<SystemAudioOutputHandler>(timeline, PcmFormat::canonical(), gate,
                                                             *gate->beginGeneration(), monitor);
    }
    // Closes the file while its temporary folder still exists; the members are destroyed only
    // after this body.
    ~Fixture() { fileWriter->close(); }

    // Each buffer takes up 0.1 s, failing ones too, so a failure leaves a hole in the timeline.
    // "|" takes no time: in "FF|tFF" the tone is at position 2.
    void play(const QString &script)
    {
        int position = 0;
        for (const QChar step : script) {
            if (step == u'|')
                gate->invalidateCurrentGeneration();
            else
                handler->stream(scripted(step, position++));
        }
    }

    QTemporaryDir folder;
    ManualClock clock;
    SystemAudioLifecycleEventLog log;
    std::shared_ptr<AudioFileWriter> fileWriter;
    std::shared_ptr<CanonicalAudioTimelineWriter> timeline;
    std::shared_ptr<CaptureGenerationGate> gate = std::make_shared<CaptureGenerationGate>();
    std::shared_ptr<SystemAudioLifecycleMonitor> monitor;
    std::unique_ptr<SystemAudioOutputHandler> handler;
};

} // namespace

class TestSystemAudioOutputHandler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A third failure with no commit in between ends the generation, and a committed buffer sets
    // the count back to zero. In "FRtPC" the count runs 1, 2, 0, 1, 2, so no failure is terminal.
    void thirdFailureInARowEndsTheGeneration_data()
    {
        QTest::addColumn<QString>("script");
        // "1" the first usable buffer, a letter the failure reported.
        QTest::addColumn<QString>("events");
        // terminal= of each failure logged.
        QTest::addColumn<QStringList>("streak");
        QTest::addColumn<int>("writes");

        const QString f = QStringLiteral("false");
        const QString t = QStringLiteral("true");
        QTest::newRow("two failures, a commit, two failures")
            << "FRtPC"
            << "1" << QStringList {f, f, f, f} << 1;
        QTest::newRow("three in a row") << "tFRP"
                                        << "1P" << QStringList {f, f, t} << 1;
        // R is the third failure and is the one reported. P after it adds no event, and the tone
        // is written but reports no first usable buffer.
        QTest::newRow("a fourth is only logged, later audio still written")
            << "CFRPt"
            << "R" << QStringList {f, f, t, f} << 1;
        // If the middle buffer did not commit, the F after it would be the third in a row and
        // terminal. The silence row works the same way.
        QTest::newRow("stereo is downmixed and commits") << "FFsFF"
                                                         << "1" << QStringList {f, f, f, f} << 1;
        QTest::newRow("silence commits too") << "FFzFF"
                                             << "1" << QStringList {f, f, f, f} << 1;
        // The tone after the gate moved is not written, and the two failures behind it are not
        // even logged, hence two entries for four failures.
        QTest::newRow("stale buffers neither count nor reset") << "FF|tFF"
                                                               << "" << QStringList {f, f} << 0;
    }

    void thirdFailureInARowEndsTheGeneration()
    {
        QFETCH(QString, script);
        QFETCH(QString, events);
        QFETCH(QStringList, streak);
        QFETCH(int, writes);

        LogCapture logs;
        Fixture fixture;
        fixture.play(script);

        QList<SystemAudioLifecycleEvent> expected;
        for (const QChar event : events) {
            if (event == u'1') {
                expected << SystemAudioLifecycleEvent::firstUsableBuffer();
            } else {
                expected << SystemAudioLifecycleEvent::failed(
                    {SystemAudioRuntimeFailure::Kind::processingFailed, messageOf(event),
                     SystemAudioStreamStopDisposition::unexpected});
            }
        }
        QCOMPARE(fixture.log.events(), expected);
        QCOMPARE(fixture.handler->writeCount(), qint64(writes));

        QStringList logged;
        for (const QString &message : logs.messages(QStringLiteral("SystemAudio"))) {
            if (message.startsWith(u"System-audio processing failure streak; terminal="))
                logged << message.section(u'=', 1);
        }
        QCOMPARE(logged, streak);

        // Everything committed sits on the timeline, in the track's format.
        QCOMPARE(fixture.timeline->acceptedAudioFrames(), writes * bufferFrames);
    }

    // The line is logged before the buffer at hand is written, so writes lags one behind
    // callbacks. The whole list is compared, so any further message in this category fails the
    // test.
    void debugLineCountsCallbacksAndWrites()
    {
        LogCapture logs;
        Fixture fixture;
        fixture.play(QString(250, u't'));
        QCOMPARE(logs.messages(QStringLiteral("SystemAudio")),
                 QStringList({QStringLiteral("System-audio callbacks=1 writes=0"),
                              QStringLiteral("System-audio callbacks=250 writes=249")}));
        QCOMPARE(fixture.handler->callbackCount(), 250);
    }

    void silenceIsUsableButNotSound_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("lost");
        QTest::newRow("digital silence") << "zzz" << false;
        QTest::newRow("a tone") << "zzt" << true;
    }

    // Both scripts make the stream usable, but only the tone counts as sound. So only "zzt" lets
    // the 50 s without buffers be taken for a loss, which adds the second event.
    void silenceIsUsableButNotSound()
    {
        QFETCH(QString, script);
        QFETCH(bool, lost);
        // A topology that always confirms a loss: only silence after real
        // audio lets the watchdog ask it.
        Fixture fixture([] {
            return SystemAudioAnchorTopologySnapshot {false, false, false, true};
        });
        fixture.monitor->armAfterStart();
        fixture.play(script);
        fixture.clock.advance(50s);
        const QList<SystemAudioLifecycleEvent> events = fixture.log.events();
        QVERIFY(!events.isEmpty());
        QCOMPARE(events.first(), SystemAudioLifecycleEvent::firstUsableBuffer());
        QCOMPARE(events.size(), lost ? 2 : 1);
    }
};

QTEST_GUILESS_MAIN(TestSystemAudioOutputHandler)
#include "tst_SystemAudioOutputHandler.moc"
