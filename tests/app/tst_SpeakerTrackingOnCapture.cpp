#include "CaptureTesting.h"
#include "CoordinatorRig.h"
#include "FakeCapturePermissions.h"
#include "LogCapture.h"
#include "PulseAudioServer.h"
#include "TaskResult.h"
#include "TestPaths.h"
#include "app/AudioCaptureAdapter.h"
#include "app/SpeakerTrackerAdapter.h"
#include "capture/AudioCaptureService.h"
#include "platform/speech/OnDeviceDiarizerEngine.h"
#include "speakers/MonologueDetector.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>

using namespace quenrow;
using namespace quenrow::test;

namespace {

const QString fixtureDir = quenrow::test::fixturesDir() + QStringLiteral("/speech/sortformer");

// The diarizer fixture's two voices, six times louder (clipped): the tiny checkpoint
// tells speakers apart in the app's preset only at that level.
bool writeLoudVoices(const QString &path)
{
    QFile in(fixtureDir + QStringLiteral("/input.wav"));
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = in.readAll();
    const qsizetype data = bytes.indexOf("data");
    if (data < 0)
        return false;
    for (qsizetype at = data + 8; at + 1 < bytes.size(); at += 2) {
        const int loud =
            std::clamp(qFromLittleEndian<qint16>(bytes.constData() + at) * 6, -32767, 32767);
        qToLittleEndian<qint16>(qint16(loud), bytes.data() + at);
    }
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
}

} // namespace

// The recording coordinator with the real tracker on the tiny diarizer checkpoint,
// fed by real capture from a private sound server whose microphone plays two voices.
class tst_SpeakerTrackingOnCapture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void speakerTurnsOfTheMicrophoneReachTheDetector()
    {
        PulseAudioServer server(PulseAudioServer::systemAudioSetup());
        QVERIFY2(server.isRunning(), qPrintable(server.errorText()));
        // An idle null sink's monitor delivers nothing: both play silence throughout.
        QTemporaryDir sounds;
        const QString silence = sounds.filePath(QStringLiteral("silence.wav"));
        QVERIFY(PulseAudioServer::writeSilence(silence, 60));
        const QString voices = sounds.filePath(QStringLiteral("voices.wav"));
        QVERIFY(writeLoudVoices(voices));
        const std::unique_ptr<QProcess> quietMic = server.play(QStringLiteral("micfeed"), silence);
        const std::unique_ptr<QProcess> quietSpeakers =
            server.play(QStringLiteral("speakers"), silence);
        QTRY_COMPARE_WITH_TIMEOUT(server.sinkInputCount(), 2, 10000);
        // A woken sink first drains what it rendered ahead; only then does it flow.
        const auto settled = [&server](const QString &sink) {
            const double latency = sinkLatency(server, sink);
            return latency >= 0 && latency < 0.05;
        };
        QTRY_VERIFY_WITH_TIMEOUT(
            settled(QStringLiteral("micfeed")) && settled(QStringLiteral("speakers")), 10000);

        FakeCapturePermissions permissions;
        AudioCaptureService::Options options;
        options.permissions = &permissions;
        options.pinnedMicUID = [] { return std::optional<QString>(); };
        AudioCaptureService service(options);
        AudioCaptureAdapter capture(service);
        // Stopped on every path, so the tracks close as a recording's do.
        const auto closeCapture = qScopeGuard([&capture] {
            if (capture.recordingDirectory())
                (void)test::waitForResult(capture.stop());
        });

        OnDeviceDiarizerEngine engine(2);
        SpeakerTrackerAdapterFactory trackers([&engine] {
            SpeakerTracker::Services services;
            services.engine = &engine;
            services.modelInstalled = [] { return true; };
            services.modelFile = []() -> Result<QString, QString> {
                return fixtureDir + QStringLiteral("/tiny-sortformer.nemo");
            };
            return services;
        });
        // Last, so the coordinator goes before the services it holds.
        CoordinatorRig rig;
        rig.capture = &capture;
        rig.trackerFactory = &trackers;
        rig.preferences.setMonologueNudgeEnabled(true);

        LogCapture log;
        ExposedRecordingCoordinator &coordinator = rig.make();
        coordinator.prepareSpeakerTracker();
        const std::shared_ptr<SpeakerTracking> tracking = coordinator.liveSpeakerTracker();
        QVERIFY(tracking);
        SpeakerTracker &tracker = static_cast<SpeakerTrackerAdapter &>(*tracking).tracker();
        const std::optional<CaptureFailure> failed =
            QCoro::waitFor(capture.start(QUuid::createUuid(), false));
        QVERIFY2(!failed, qPrintable(failed ? failed->description : QString()));
        QTRY_VERIFY_WITH_TIMEOUT(tracker.isRunning(), 30000);

        const std::unique_ptr<QProcess> player = server.play(QStringLiteral("micfeed"), voices);
        QTRY_VERIFY_WITH_TIMEOUT(player->state() == QProcess::NotRunning, 60000);
        QCOMPARE(player->exitCode(), 0);
        const auto emitted = [&log] {
            return !log.messages(QStringLiteral("SpeakerTracker"))
                        .filter(QRegularExpression(
                            QStringLiteral("^SpeakerChange emit speakerId=\\d$")))
                        .isEmpty();
        };
        QTRY_VERIFY_WITH_TIMEOUT(emitted(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(coordinator.monologueDetector().state().kind
                                     != MonologueDetector::State::Kind::idle,
                                 10000);

        // The tracker's timeline grows over three diarizer chunks of attached capture,
        // and not over as much detached capture with the voices playing again.
        // history() waits for what was queued before it, so both ends are settled.
        const auto lastTime = [&tracker] {
            const QList<SpeakerTracker::HistoryEntry> history = tracker.history();
            return history.isEmpty() ? -1.0 : history.last().time;
        };
        const auto captureFor = [&capture](double seconds) {
            const qint64 micBytes = capture.getSize().micBytes;
            return QTest::qWaitFor(
                [&] { return capture.getSize().micBytes >= micBytes + qint64(seconds * 96000); },
                30000);
        };
        const double chunks = 3 * speech::StreamingSettings::live().chunkLength * 0.08;
        const double attachedFrom = lastTime();
        QVERIFY(captureFor(chunks));
        const double attachedTo = lastTime();
        QVERIFY2(attachedTo > attachedFrom,
                 qPrintable(QStringLiteral("%1 -> %2").arg(attachedFrom).arg(attachedTo)));

        coordinator.detachSpeakerTrackerSink();
        const double detachedAt = lastTime();
        const std::unique_ptr<QProcess> again = server.play(QStringLiteral("micfeed"), voices);
        QVERIFY(captureFor(chunks));
        QCOMPARE(lastTime(), detachedAt);
        QVERIFY(tracker.isRunning());
        again->kill();
        again->waitForFinished();

        QVERIFY(test::waitForResult(capture.stop()).ok());
        coordinator.tearDownSpeakerTracker();
        QVERIFY(!tracker.isRunning());
    }
};

QTEST_GUILESS_MAIN(tst_SpeakerTrackingOnCapture)
#include "tst_SpeakerTrackingOnCapture.moc"
