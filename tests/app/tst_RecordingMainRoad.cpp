/*
 * Fills the rig's capture, transcriber, API server and webhook slots with adapters around real
 * services, then drives the coordinator from start to stop. A tone played on the private sound
 * server provides audio, the scripted engine answers by chunk file name, and a loopback HTTP
 * server counts the webhook posts. Audio arrives in real time while the rig's clock is moved by
 * the test, so the wait between start and stop has to serve both. The checks follow the meeting
 * through the coordinator's state, the files in its folder and the stored record.
 */
#include "ConsoleCapture.h"
#include "CoordinatorRig.h"
#include "FakeCapturePermissions.h"
#include "FakeSecretStore.h"
#include "LogCapture.h"
#include "LoopbackHttpServer.h"
#include "PulseAudioServer.h"
#include "ScriptedRecognitionEngine.h"
#include "TrackFiles.h"
#include "api/ConsumerStore.h"
#include "api/LocalAPIServer.h"
#include "api/WebhookDispatcher.h"
#include "app/AudioCaptureAdapter.h"
#include "app/LocalAPIServerAdapter.h"
#include "app/TranscriberAdapter.h"
#include "app/WebhookDispatcherAdapter.h"
#include "base/Uuid.h"
#include "capture/AudioCaptureService.h"
#include "platform/paths/DataFolders.h"
#include "platform/speech/HubSpeechEngine.h"
#include "recording/RecordingCoordinator.h"
#include "transcription/ParakeetInstaller.h"
#include "transcription/TranscriberService.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

using namespace quenrow;
using namespace quenrow::test;
using namespace std::chrono_literals;

// One recording from the start command to its transcript, with real capture on a
// private sound server, the real store, transcriber, API server and webhooks; only
// the recogniser is scripted.
class tst_RecordingMainRoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startRecordsUntilStopAndTranscribes();
};

void tst_RecordingMainRoad::startRecordsUntilStopAndTranscribes()
{
    // Declared first because the services below are built on its store, clock and defaults; it is
    // destroyed last and so outlives them.
    CoordinatorRig rig;
    PulseAudioServer sound(PulseAudioServer::captureSetup());
    QVERIFY2(sound.isRunning(), qPrintable(sound.errorText()));
    QTemporaryDir sounds;
    const QString tone = sounds.filePath(QStringLiteral("tone.wav"));
    QVERIFY(PulseAudioServer::writeTone(tone, 30, 440, 0.5));
    // Held by a unique_ptr so that a failed check, which returns early, still ends the player:
    // QProcess kills a running process in its destructor.
    const std::unique_ptr<QProcess> player = sound.play(QStringLiteral("speakers"), tone);

    FakeCapturePermissions permissions;
    AudioCaptureService::Options options;
    options.permissions = &permissions;
    options.pinnedMicUID = [] { return std::optional<QString>(); };
    AudioCaptureService capture(options);
    AudioCaptureAdapter captureAdapter(capture);

    // The speech model "installed", recognised by the scripted engine.
    HubSpeechEngine hubEngine(rig.defaults, rig.clock);
    // The transcriber asks through a lambda whether the install on disk is complete, so the
    // folder, the marker and the model file are laid out first. Their contents are placeholders,
    // since the scripted engine does the recognising.
    QDir().mkpath(DataFolders::installedModelDirectory());
    TrackFiles::writeBytes(DataFolders::modelInstallMarkerFile(), "{}");
    TrackFiles::writeBytes(DataFolders::installedModelDirectory() + u'/'
                               + hubEngine.speechModel().fileName,
                           "weights");
    ScriptedRecognitionEngine engine;
    engine.answer(QStringLiteral("mic-c0.wav"), ScriptedRecognitionEngine::words("Hi", 0.0, 0.2));
    engine.answer(QStringLiteral("system-c0.wav"),
                  ScriptedRecognitionEngine::words("Hello there", 0.1, 0.6));
    TranscriberService transcriber(
        engine, [&hubEngine] { return ParakeetInstaller::hasCompleteInstallOnDisk(hubEngine); });
    TranscriberAdapter transcriberAdapter(transcriber);

    // One paired application, listening on loopback.
    FakeSecretStore secrets;
    ConsumerStore consumers(secrets, rig.clock);
    consumers.load();
    LocalAPIServer server(rig.store, consumers, rig.clock);
    WebhookDispatcher dispatcher(consumers, rig.clock);
    LocalAPIServerAdapter serverAdapter(server);
    WebhookDispatcherAdapter dispatcherAdapter(dispatcher);
    LoopbackHttpServer receiver;
    // Atomic because the request handler runs on a thread of the HTTP server while the test reads
    // the count on its own.
    std::atomic_int deliveries {0};
    // The route is registered before start(), so no request can arrive while it is absent.
    receiver.server().Post(".*",
                           [&deliveries](const httplib::Request &, httplib::Response &response) {
                               ++deliveries;
                               response.status = 204;
                           });
    QVERIFY(receiver.start());
    // The address is set on a local copy of the consumer, so update() is needed to bring it into
    // the store that the dispatcher was given.
    Consumer app = consumers.createConsumer(QStringLiteral("Notes app"), false);
    app.webhookURL = QUrl(receiver.url(QStringLiteral("/hook")));
    consumers.update(app);

    // The slots are set before make() builds the coordinator. They hold plain pointers, so the
    // adapters stay owned by this function.
    rig.capture = &captureAdapter;
    rig.transcriber = &transcriberAdapter;
    rig.apiServer = &serverAdapter;
    rig.webhooks = &dispatcherAdapter;
    RecordingCoordinator &coordinator = rig.make();
    qint64 largestPublished = 0;
    // Keeps the largest size seen on either track over all publications, so the wait below ends as
    // soon as one track reaches its mark.
    connect(&coordinator, &RecordingCoordinator::currentSizesChanged, this,
            [&largestPublished](const CaptureSizes &sizes) {
                largestPublished = std::max({largestPublished, sizes.micBytes, sizes.systemBytes});
            });

    // Compared exactly with the recording's start, which works because the clock is not advanced
    // between this reading and the start command.
    const QDateTime startedAt = rig.clock.now();
    LogCapture log;
    ConsoleCapture console;
    QCoro::waitFor(coordinator.startRecordingNow(std::nullopt, true));
    const auto *recording = coordinator.state().as<RecordingState::Recording>();
    // as<>() gives null when the coordinator is in another state, so this check must come before
    // the pointer is used.
    QVERIFY2(recording, qPrintable(console.lines().join(u'\n')));
    QCOMPARE(recording->startedAt, startedAt);
    // Copied out now, because the pointer belongs to the Recording state and the stop moves the
    // coordinator on to another one.
    const QUuid meetingId = recording->meetingId;
    const QString folder = DataFolders::recordingsDirectory(meetingId);
    QCOMPARE(capture.recordingDirectory()->toLocalFile(), folder);

    // Reads the file as raw JSON and not through the store, so the written keys themselves are
    // checked: empty notes and deliveredTo are present, while a calendar event and an end time
    // that do not exist yet have no key.
    QFile file(folder + QStringLiteral("/meeting.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    const QString title = json.value(QStringLiteral("title")).toString();
    QCOMPARE(title, RecordingCoordinator::defaultTitle(startedAt));
    QVERIFY(title.startsWith(QStringLiteral("Meeting on ")));
    QCOMPARE(json.value(QStringLiteral("notes")), QJsonValue(QString()));
    QCOMPARE(json.value(QStringLiteral("deliveredTo")), QJsonValue(QJsonArray()));
    QVERIFY(!json.contains(QStringLiteral("calendarEventId")));
    QVERIFY(!json.contains(QStringLiteral("endedAt")));
    // Exactly one such line is expected for the start, with no scheduled end because it was given
    // std::nullopt.
    QCOMPARE(log.messages(QStringLiteral("RecordingCoordinator"))
                 .filter(QStringLiteral("Auto-stop enabled: scheduledEnd=none "))
                 .size(),
             1);

    // The ticker publishes what capture wrote; stop once it shows real audio.
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Each poll moves the rig's clock by 250 ms so the ticker can fire, while qWaitFor
            // runs the event loop and real audio keeps arriving. The mark of 10000 bytes lies just
            // above the 9,999-byte microphone track that tst_RecordingStopServices sees discarded
            // as empty.
            rig.clock.advance(250ms);
            return largestPublished >= 10000;
        },
        20000));
    // Blocks until the whole stop has run, transcription and webhooks included, so the checks
    // below need no waiting of their own.
    QCoro::waitFor(coordinator.stopRecording());

    const auto *finished = coordinator.state().as<RecordingState::Finished>();
    QVERIFY2(finished, qPrintable(coordinator.state().describe()));
    QCOMPARE(finished->meetingId, meetingId);
    for (const char *name : {"mic.wav", "system.wav", "transcript.json"})
        QVERIFY2(QFileInfo(folder + u'/' + QLatin1String(name)).size() > 0, name);
    const std::optional<Meeting> record = rig.store.meeting(meetingId);
    QVERIFY(record);
    QVERIFY(record->endedAt);
    QCOMPARE(record->transcriptEngine, std::optional(QStringLiteral("parakeet-tdt-0.6b-v3")));
    // The receiver's 204 counts as a delivery, so the application's id is in the record. The count
    // below shows that a single post was enough.
    QCOMPARE(record->deliveredTo, QStringList {Uuid::toString(app.id)});
    QCOMPARE(deliveries.load(), 1);
    // Ended before the function returns, since the sound server it plays to is one of the locals
    // about to be destroyed.
    player->kill();
    player->waitForFinished();
}

QTEST_GUILESS_MAIN(tst_RecordingMainRoad)
#include "tst_RecordingMainRoad.moc"
