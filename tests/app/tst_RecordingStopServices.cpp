// The stop road of the recording coordinator over the real services the app gives it,
// through the app's own adapters: the loopback API server with its webhooks, and final
// transcription.
#include "CoordinatorRig.h"
#include "FakeSecretStore.h"
#include "LogCapture.h"
#include "LoopbackHttpServer.h"
#include "MeetingRecords.h"
#include "ScriptedRecognitionEngine.h"
#include "TrackFiles.h"
#include "api/ConsumerStore.h"
#include "api/LocalAPIServer.h"
#include "api/WebhookDispatcher.h"
#include "app/LocalAPIServerAdapter.h"
#include "app/TranscriberAdapter.h"
#include "app/WebhookDispatcherAdapter.h"
#include "base/Uuid.h"
#include "meetings/Meeting.h"
#include "platform/paths/DataFolders.h"
#include "platform/speech/HubSpeechEngine.h"
#include "recording/RecordingCoordinator.h"
#include "transcription/ParakeetInstaller.h"
#include "transcription/TranscriberService.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <mutex>

using namespace quenrow;
using namespace quenrow::test;
using namespace std::chrono_literals;

namespace {

using Rig = CoordinatorRig;

// Both tracks well over the empty-recording limit.
void writeFullTracks(const QString &directory)
{
    // The bytes are zero throughout, without a WAV header, so these files suit only a test whose
    // transcriber is the rig's fake. There the size is what counts.
    for (const QString &name : {QStringLiteral("mic.wav"), QStringLiteral("system.wav")})
        TrackFiles::writeBytes(directory + u'/' + name, QByteArray(96044, '\0'));
}

void stop(RecordingCoordinator &coordinator)
{
    // Runs the event loop until the stop task has completed, so callers can check the final state
    // on the next line.
    QCoro::waitFor(coordinator.stopRecording());
}

// A paired application's webhook endpoint on loopback, answering with `status`.
class Receiver
{
public:
    // The handler captures `this`, so a Receiver must stay where it was built; its mutex member
    // already rules out copying and moving.
    explicit Receiver(int status)
    {
        m_http.server().Post(
            ".*", [this, status](const httplib::Request &request, httplib::Response &response) {
                // Handlers run on a thread of the HTTP server. Both lists grow under one lock, so
                // entry n of each belongs to the same request.
                std::lock_guard lock(m_mutex);
                m_bodies << QByteArray::fromStdString(request.body);
                // Notes whether a signature header came with the request, not what it contained.
                m_signed << !request.get_header_value("X-Quenrow-Signature").empty();
                response.status = status;
            });
    }
    bool start() { return m_http.start(); }
    QString url() const { return m_http.url(QStringLiteral("/hook")); }
    // Returns a copy taken under the lock, so the caller can read it while further requests
    // arrive.
    QList<QByteArray> bodies() const
    {
        std::lock_guard lock(m_mutex);
        return m_bodies;
    }
    QList<bool> signedRequests() const
    {
        std::lock_guard lock(m_mutex);
        return m_signed;
    }

private:
    LoopbackHttpServer m_http;
    // Mutable so that the const getters can lock it.
    mutable std::mutex m_mutex;
    QList<QByteArray> m_bodies;
    QList<bool> m_signed;
};

} // namespace

class tst_RecordingStopServices : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void webhooksReachPairedApplications_data();
    void webhooksReachPairedApplications();
    void realTranscriberFinishesOrCleansUp_data();
    void realTranscriberFinishesOrCleansUp();
};

void tst_RecordingStopServices::webhooksReachPairedApplications_data()
{
    // The second application answers 500 in each row, so firstStatus alone decides how many
    // deliveries are recorded: one for 204, none for 500.
    QTest::addColumn<int>("firstStatus");
    QTest::addColumn<bool>("empty");

    QTest::newRow("one accepts, one fails") << 204 << false;
    QTest::newRow("both fail") << 500 << false;
    QTest::newRow("an empty recording tells nobody") << 204 << true;
}

void tst_RecordingStopServices::webhooksReachPairedApplications()
{
    QFETCH(int, firstStatus);
    QFETCH(bool, empty);

    // Capture and transcription stay the rig's fakes here; the API server, the dispatcher and the
    // consumer store are the real ones.
    Rig rig;
    FakeSecretStore secrets;
    ConsumerStore consumers(secrets, rig.clock);
    consumers.load();
    LocalAPIServer server(rig.store, consumers, rig.clock);
    WebhookDispatcher dispatcher(consumers, rig.clock);
    LocalAPIServerAdapter serverAdapter(server);
    WebhookDispatcherAdapter dispatcherAdapter(dispatcher);
    rig.apiServer = &serverAdapter;
    rig.webhooks = &dispatcherAdapter;
    Receiver first(firstStatus);
    Receiver second(500);
    QVERIFY(first.start());
    QVERIFY(second.start());
    // Pairs an application and gives it an address. The returned copy carries the id that is later
    // looked for in deliveredTo.
    const auto pair = [&consumers](const QString &name, const QString &url) {
        Consumer consumer = consumers.createConsumer(name, false);
        consumer.webhookURL = QUrl(url);
        consumers.update(consumer);
        return consumer;
    };
    const Consumer firstApp = pair(QStringLiteral("First"), first.url());
    pair(QStringLiteral("Second"), second.url());

    ExposedRecordingCoordinator &coordinator = rig.make();
    const QUuid meetingId = rig.startRecording();
    // Skipping this leaves the recording without audio, which sends the stop down the road for
    // empty recordings.
    if (!empty)
        writeFullTracks(*rig.fakeCapture.directory);
    // Counts store changes only from the moment the fake transcriber has been called, so saves
    // made while starting and closing the recording are left out.
    int savesAfterTranscription = 0;
    connect(&rig.store, &MeetingStore::meetingsChanged, this, [&] {
        if (rig.fakeTranscriber.transcribeCalls > 0)
            ++savesAfterTranscription;
    });
    // Checked before the stop, so that a running server afterwards can only have been started by
    // it.
    QVERIFY(!server.isRunning());
    stop(coordinator);

    if (empty) {
        // An empty recording ends in idle instead of Finished. The server is never started for it,
        // so no endpoint file appears and neither receiver hears of the meeting.
        QCOMPARE(coordinator.state(), RecordingState::idle());
        QVERIFY(!server.isRunning());
        QVERIFY(!QFileInfo::exists(DataFolders::endpointFile()));
        QVERIFY(first.bodies().isEmpty());
        QVERIFY(second.bodies().isEmpty());
        return;
    }
    QVERIFY(coordinator.state().is<RecordingState::Finished>());
    QVERIFY(server.isRunning());
    QVERIFY(QFileInfo::exists(DataFolders::endpointFile()));
    // The application that answers 500 is held to the same count: it gets one signed post naming
    // the meeting, and no second attempt by the time the stop has completed.
    for (const Receiver *receiver : {&first, &second}) {
        QCOMPARE(receiver->bodies().size(), 1);
        QCOMPARE(receiver->signedRequests(), QList<bool> {true});
        QVERIFY(receiver->bodies().first().contains(Uuid::toString(meetingId).toLatin1()));
    }
    // Only an accepted post puts an id in the record. With 204 the list holds the first
    // application alone; with 500 it stays empty.
    const QStringList delivered =
        firstStatus == 204 ? QStringList {Uuid::toString(firstApp.id)} : QStringList {};
    QCOMPARE(test::storedMeetingRecord(meetingId)->deliveredTo, delivered);
    // One change follows transcription in both rows. A delivery to record adds a second, and when
    // nobody accepted there is no extra save.
    QCOMPARE(savesAfterTranscription, delivered.isEmpty() ? 1 : 2);
}

void tst_RecordingStopServices::realTranscriberFinishesOrCleansUp_data()
{
    QTest::addColumn<double>("micSeconds");
    QTest::addColumn<int>("micExtraBytes");
    QTest::addColumn<bool>("kept");

    QTest::newRow("two seconds of speech") << 2.0 << 0 << true;
    // The microphone track is 44 header bytes, 0.1 s at 96,000 bytes per second, which is 9,600,
    // and 355 extra bytes: 9,999 in all. The system track is a header with no samples.
    QTest::newRow("9,999 bytes and a bare system track") << 0.1 << 355 << false;
}

void tst_RecordingStopServices::realTranscriberFinishesOrCleansUp()
{
    QFETCH(double, micSeconds);
    QFETCH(int, micExtraBytes);
    QFETCH(bool, kept);

    // The other half of the stop road: the transcriber is real, capture is still the rig's fake,
    // and the API server and webhook slots are left as the rig sets them.
    Rig rig;
    HubSpeechEngine hubEngine(rig.defaults, rig.clock);
    QDir().mkpath(DataFolders::installedModelDirectory());
    TrackFiles::writeBytes(DataFolders::modelInstallMarkerFile(), "{}");
    TrackFiles::writeBytes(DataFolders::installedModelDirectory() + u'/'
                               + hubEngine.speechModel().fileName,
                           "weights");
    ScriptedRecognitionEngine engine;
    // Only the microphone gets an answer, because the system track written below has no samples to
    // recognise.
    engine.answer(QStringLiteral("mic-c0.wav"), ScriptedRecognitionEngine::words("Hi", 0.0, 0.2));
    TranscriberService transcriber(
        engine, [&hubEngine] { return ParakeetInstaller::hasCompleteInstallOnDisk(hubEngine); });
    TranscriberAdapter adapter(transcriber);
    rig.transcriber = &adapter;
    ExposedRecordingCoordinator &coordinator = rig.make();
    const QUuid meetingId = rig.startRecording();
    const QString directory = *rig.fakeCapture.directory;
    // Written after the start, because the meeting's folder is known only once capture has been
    // given one.
    TrackFiles::writeTrack(directory + QStringLiteral("/mic.wav"), micSeconds, micExtraBytes);
    TrackFiles::writeBytes(directory + QStringLiteral("/system.wav"),
                           TrackFiles::header(48000, 1, 16, 0));
    // Guards the sizes the two rows rest on: 44 + 2.0 × 96,000 = 192,044 bytes for the kept one
    // and 9,999 for the other. A change in the track writer would show here and not as a puzzling
    // stop.
    QCOMPARE(QFileInfo(directory + QStringLiteral("/mic.wav")).size(),
             kept ? qint64(192044) : qint64(9999));
    // Moves the clock off the start time, so the end and transcription times checked below cannot
    // be mistaken for it.
    rig.clock.advance(5s);
    LogCapture log;
    stop(coordinator);

    if (!kept) {
        // Cleaning up leaves nothing of the meeting: the state returns to idle, the folder is
        // removed and the store no longer knows the id.
        QCOMPARE(coordinator.state(), RecordingState::idle());
        QVERIFY(!QDir(directory).exists());
        QVERIFY(!rig.store.meeting(meetingId));
        QVERIFY(log.contains(QStringLiteral("RecordingCoordinator"),
                             QStringLiteral("Cleaning up empty recording %1: no meaningful "
                                            "audio captured")
                                 .arg(Uuid::toString(meetingId))));
        return;
    }
    // A single call, for the microphone chunk; the bare system track never reaches the recogniser.
    QCOMPARE(engine.calls.size(), 1);
    QCOMPARE(coordinator.state(), RecordingState::finished(meetingId, rig.clock.now()));
    QVERIFY(QFileInfo(directory + QStringLiteral("/transcript.json")).size() > 0);
    const std::optional<Meeting> record = test::storedMeetingRecord(meetingId);
    QVERIFY(record);
    QCOMPARE(record->transcriptEngine,
             std::optional<QString>(QStringLiteral("parakeet-tdt-0.6b-v3")));
    // The clock stands still during the stop, so the end, the transcription and the Finished state
    // carry the same instant and can be compared exactly.
    QCOMPARE(record->transcribedAt, std::optional<QDateTime>(rig.clock.now()));
    QCOMPARE(record->endedAt, std::optional<QDateTime>(rig.clock.now()));
}

QTEST_GUILESS_MAIN(tst_RecordingStopServices)
#include "tst_RecordingStopServices.moc"
