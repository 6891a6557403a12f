/*
 * Drives the voice enrollment controller through its phases with a hand-moved clock and a fake
 * microphone, while the store, preferences and model installer are real ones working in temporary
 * places. A Rig holds these parts, hands them to the controller and records each phase it signals.
 * Tests move the clock to run the countdown and the take, let the fake recorder report from
 * another thread, and then compare phases, log lines and stored files. The download tests use a
 * local model hub, and wait on the event loop because installer progress and recorder reports
 * arrive there later.
 */
#include "IsolatedHome.h"
#include "LogCapture.h"
#include "TestModelHub.h"
#include "TinyModels.h"
#include "base/ManualClock.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notifications/NotificationHub.h"
#include "platform/speech/HubSpeechEngine.h"
#include "platform/speech/ModelHub.h"
#include "preferences/UserPreferences.h"
#include "speakers/VoiceEnrollmentController.h"
#include "transcription/SortformerInstaller.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <thread>

using namespace quenrow;
using namespace quenrow::test;
using namespace std::chrono_literals;
using Phase = VoiceEnrollmentSheetPhase;
using RecorderError = EnrollmentRecording::RecorderError;

namespace {

// A sine wave rather than a constant, so that comparing samples after a save also shows whether
// they kept their order and place.
std::vector<float> voice(size_t count, float amplitude)
{
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = amplitude * float(std::sin(double(i) * 0.01));
    return samples;
}

// A microphone that the test speaks for: it reports what the test calls and answers
// the stop with `stopResult`.
class FakeRecorder : public EnrollmentRecording
{
public:
    Result<void, RecorderError> start(const std::optional<QString> &deviceUID,
                                      Callbacks given) override
    {
        ++starts;
        // A refused start is still counted in `starts`, but leaves `startedWith` and the callbacks
        // as they were.
        if (startFailure)
            return Failure {*startFailure};
        startedWith = deviceUID;
        callbacks = std::move(given);
        return {};
    }
    Result<std::vector<float>, RecorderError> stop() override
    {
        ++stops;
        return stopResult;
    }
    void cancel() override
    {
        ++cancels;
        // The callbacks are dropped here, so a test that wants to send a late report must copy
        // them before it cancels.
        callbacks = {};
    }

    // From a thread of its own, as the real recorder's queue does.
    void report(double seconds, float level)
    {
        // The join means both callbacks have returned when report() does. The controller's phase
        // may still lag behind, since the values have to cross to the main thread, so tests wait
        // for it with QTRY macros.
        std::thread([this, seconds, level] {
            callbacks.onDuration(seconds);
            callbacks.onLevel(level);
        }).join();
    }

    std::optional<RecorderError> startFailure;
    // Twelve seconds at 48 kHz, the length of a full take, unless a test puts a shorter result or
    // a failure here.
    Result<std::vector<float>, RecorderError> stopResult = voice(576000, 0.5f);
    Callbacks callbacks;
    // The outer optional is empty until a start succeeds; the inner one is empty when that start
    // named no device.
    std::optional<std::optional<QString>> startedWith;
    int starts = 0;
    int stops = 0;
    int cancels = 0;
};

// Removals or writes of the store fail with an I/O error on request.
class FaultyFiles : public VoiceEnrollmentFiles
{
public:
    bool failRemove = false;
    bool failWrite = false;

    QString remove(const QString &path) override
    {
        // The failing branch returns before the base class is called, so the file stays on disk
        // just as it would after a real I/O error.
        return failRemove ? QStringLiteral("Input/output error")
                          : VoiceEnrollmentFiles::remove(path);
    }
    QString write(const QString &path, const QByteArray &data) override
    {
        return failWrite ? QStringLiteral("No space left on device")
                         : VoiceEnrollmentFiles::write(path, data);
    }
};

// The parts are declared in the order they depend on each other: the preferences, engine,
// installer and store refer to members above them, and the controller comes after them all, so it
// is destroyed before anything it uses.
struct Rig
{
    IsolatedHome home;
    UserDefaults defaults {home.configHome() + QStringLiteral("/defaults.json")};
    NotificationHub notifications;
    UserPreferences preferences {defaults, notifications};
    ManualClock clock;
    TestModelHub hub;
    HubSpeechEngine engine {defaults, clock, TinyModels::speechFile(), TinyModels::diarizerFile()};
    SortformerInstaller installer {engine};
    QTemporaryDir folder;
    std::shared_ptr<FaultyFiles> files = std::make_shared<FaultyFiles>();
    VoiceEnrollmentStore store {[this]() -> Result<QString, QString> { return folder.path(); },
                                files};
    // Owned by the controller once make() has run, so it is valid as long as that controller lives
    // and null before.
    FakeRecorder *recorder = nullptr;
    std::function<bool()> modelInstalled = [] { return true; };
    std::unique_ptr<VoiceEnrollmentController> controller;
    QList<Phase> phases;

    Rig() { TinyModels::serveOn(hub); }

    // Builds the controller from the rig's parts. A test that replaces `modelInstalled` does so
    // first, because the function is handed over here. The raw pointer to the fake is taken before
    // ownership moves away.
    VoiceEnrollmentController &make()
    {
        auto fake = std::make_unique<FakeRecorder>();
        recorder = fake.get();
        controller =
            std::make_unique<VoiceEnrollmentController>(VoiceEnrollmentController::Services {
                store, installer, preferences, clock, modelInstalled, std::move(fake)});
        // Connected after construction, so `phases` begins with the first change that a test
        // causes itself.
        QObject::connect(controller.get(), &VoiceEnrollmentController::phaseChanged,
                         [this](const Phase &phase) { phases << phase; });
        return *controller;
    }

    // The model as this rig's engine finds it.
    void checkTheInstall()
    {
        // Replaces the constant answer with a look at the disk, so that a finished download
        // changes what the controller sees.
        modelInstalled = [this] { return SortformerInstaller::hasCompleteInstallOnDisk(engine); };
    }
    void serveModels()
    {
        // The address is asked for once the hub runs, and reaches the engine's side through the
        // defaults that the rig shares with it.
        hub.start();
        defaults.setValue(ModelHub::baseURLKey, hub.baseURL());
    }

    // Counts down and starts the take.
    void countDown()
    {
        controller->start();
        // Three one-second ticks take the count from 3 to the recorder's start, so the controller
        // is in recording afterwards, or in failed if the fake refuses.
        clock.advance(3s);
    }
};

QStringList controllerLog(const LogCapture &log)
{
    return log.messages(QStringLiteral("VoiceEnrollmentController"));
}

// Everything queued for the main thread before this call has run when it returns.
void drainMainThread()
{
    bool reached = false;
    // Queued calls of equal priority run in the order they were posted, so once this one has run,
    // those posted earlier have too. The call is queued explicitly because a direct one would run
    // at once and prove nothing.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(reached);
}

// Runs an install task to its end and turns the thrown error into a value: nullopt means it
// succeeded. Exceptions of other types are not caught here.
std::optional<ModelInstallError> installOutcome(QCoro::Task<> task)
{
    // The task is a parameter and not a capture, because parameters are kept in the coroutine's
    // own frame while captures live in the lambda object, which may be gone when the coroutine
    // resumes.
    auto caught = [](QCoro::Task<> running) -> QCoro::Task<std::optional<ModelInstallError>> {
        std::optional<ModelInstallError> error;
        try {
            co_await std::move(running);
        } catch (const ModelInstallError &thrown) {
            error = thrown;
        }
        co_return error;
    };
    return QCoro::waitFor(caught(std::move(task)));
}

// The texts of the install phases with neighbouring repeats folded. Several progress values under
// "Preparing…" followed by one "Downloading 0 of 1 file" give two steps, so the tests don't depend
// on how often progress is reported.
QStringList installSteps(const QList<Phase> &phases)
{
    QStringList steps;
    for (const Phase &phase : phases) {
        if (phase.kind == Phase::Kind::installingSortformer
            && (steps.isEmpty() || steps.last() != phase.text))
            steps << phase.text;
    }
    return steps;
}

} // namespace

namespace QTest {
// Lets a failed QCOMPARE print both phases. It has to stand before the first comparison of phases,
// and the text is a qstrdup copy because Qt Test frees it with delete[].
template<>
char *toString(const Phase &phase)
{
    return qstrdup(qPrintable(phase.describe()));
}
} // namespace QTest

// Each test builds a Rig of its own, so no clock time, enrollment or recorded phase carries over
// from one to the next.
class tst_VoiceEnrollmentController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void takeIsCountedDownRecordedAndSaved()
    {
        Rig rig;
        rig.preferences.setMicDeviceUID(QStringLiteral("usb-headset"));
        LogCapture log;
        VoiceEnrollmentController &controller = rig.make();
        controller.refresh();
        QCOMPARE(controller.phase(), Phase::intro(false));

        controller.start();
        QCOMPARE(controller.phase(), Phase::countdown(3));
        // The ticks are checked on both sides of the edge: at 999 ms the count is still 3, at 1000
        // ms it is 2.
        rig.clock.advance(999ms);
        QCOMPARE(controller.phase(), Phase::countdown(3));
        rig.clock.advance(1ms);
        QCOMPARE(controller.phase(), Phase::countdown(2));
        rig.clock.advance(1s);
        QCOMPARE(controller.phase(), Phase::countdown(1));
        // The microphone stays untouched until the count has run out, here after 2 of its 3
        // seconds.
        QCOMPARE(rig.recorder->starts, 0);
        rig.clock.advance(1s);
        QCOMPARE(controller.phase(), Phase::recording(0, 0));
        QCOMPARE(rig.recorder->startedWith, std::optional(QStringLiteral("usb-headset")));

        rig.recorder->report(4.2, 0.5f);
        QTRY_COMPARE(controller.phase(), Phase::recording(4.2, 0.5f));
        // The reported 4.2 s don't shorten the take. It ends by the controller's clock, 12000 ms
        // after the recording began, and waiting for the report above took no time on that clock.
        rig.clock.advance(11999ms);
        QCOMPARE(controller.phase().kind, Phase::Kind::recording);
        rig.clock.advance(1ms);
        QCOMPARE(controller.phase(), Phase::saved());

        // One report makes two phases, because duration and level arrive by separate callbacks:
        // first 4.2 s with the old level 0, then 4.2 s with 0.5.
        const QList<Phase> expected {
            Phase::intro(false),         Phase::countdown(3),    Phase::countdown(2),
            Phase::countdown(1),         Phase::recording(0, 0), Phase::recording(4.2, 0),
            Phase::recording(4.2, 0.5f), Phase::analyzing(),     Phase::saved()};
        QCOMPARE(rig.phases, expected);
        QCOMPARE(rig.recorder->stops, 1);
        QVERIFY(rig.store.hasEnrollment());
        QVERIFY(QFile::exists(
            rig.folder.filePath(QString::fromLatin1(VoiceEnrollmentStore::markerFileName))));
        QCOMPARE(rig.store.loadAudio().value()->size(), size_t(576000));
        // The preference follows the save without the test refreshing it.
        QVERIFY(rig.preferences.didEnrollVoice());
        QCOMPARE(controllerLog(log),
                 (QStringList {QStringLiteral("VoiceEnrollmentController.start"),
                               QStringLiteral("enrollment saved: 576000 samples")}));
    }

    void startActsOnlyInIntro()
    {
        Rig rig;
        bool installed = false;
        rig.modelInstalled = [&installed] { return installed; };
        VoiceEnrollmentController &controller = rig.make();
        controller.refresh();
        QCOMPARE(controller.phase(), Phase::needsSortformer());
        // The capture starts after refresh(), so that it holds only what start() logs.
        LogCapture log;
        controller.start();
        QCOMPARE(controller.phase(), Phase::needsSortformer());
        QVERIFY(controllerLog(log).isEmpty());

        // During the countdown a second start neither restarts nor logs.
        installed = true;
        // The flag alone moves nothing: refresh() asks for the model again and leads from
        // needsSortformer to the intro.
        controller.refresh();
        controller.start();
        // One second in, the count shows 2. Had the second start() begun again, it would show 3.
        rig.clock.advance(1s);
        controller.start();
        QCOMPARE(controller.phase(), Phase::countdown(2));
        QCOMPARE(controllerLog(log).count(QStringLiteral("VoiceEnrollmentController.start")), 1);
        // Nor does refresh() reset a running step.
        controller.refresh();
        QCOMPARE(controller.phase(), Phase::countdown(2));
    }

    void failedTakeKeepsThePreviousEnrollment_data()
    {
        QTest::addColumn<bool>("tooShort");
        QTest::addColumn<QString>("message");
        QTest::newRow("under 3 s")
            << true << QStringLiteral("Recording was only 2.0 s — enrollment needs at least 3 s.");
        QTest::newRow("the write fails") << false << QStringLiteral("No space left on device");
    }

    void failedTakeKeepsThePreviousEnrollment()
    {
        QFETCH(bool, tooShort);
        QFETCH(QString, message);

        Rig rig;
        const std::vector<float> previous = voice(48000 * 4, 0.25f);
        QVERIFY(rig.store.save(previous, 48000).ok());
        VoiceEnrollmentController &controller = rig.make();
        controller.refresh();
        QCOMPARE(controller.phase(), Phase::intro(true));
        // The two rows fail at different points: the first when the recorder is stopped, before
        // there is anything to save, the second when the store writes the new take over an
        // existing enrollment.
        if (tooShort)
            rig.recorder->stopResult =
                Failure {RecorderError {RecorderError::Kind::tooShort, 2.0, {}}};
        else
            rig.files->failWrite = true;
        LogCapture log;
        rig.countDown();
        rig.clock.advance(12s);

        QVERIFY2(controller.phase().kind == Phase::Kind::failed
                     && controller.phase().text.contains(message),
                 qPrintable(controller.phase().describe()));
        QVERIFY(controllerLog(log).contains(QStringLiteral("enrollment save failed: ")
                                            + controller.phase().text));
        rig.files->failWrite = false;
        const auto kept = rig.store.loadAudio();
        QVERIFY(kept.ok() && kept.value());
        QCOMPARE(kept.value()->size(), previous.size());
        // A spread of samples is enough here. The tolerance is one 16-bit step, about 0.00003,
        // because the store rounds what it saves; the failed take has twice the amplitude and
        // would fall outside it.
        for (size_t i = 0; i < previous.size(); i += 997)
            QVERIFY(std::abs(kept.value()->at(i) - previous[i]) <= 1.0f / 32767.0f);

        // "Try again" counts down afresh.
        controller.cancel();
        // start() acts in the intro, so cancel() has to lead the failed phase back there first.
        controller.start();
        QCOMPARE(controller.phase(), Phase::countdown(3));
    }

    void recorderRefusingToStartFailsSilently()
    {
        Rig rig;
        VoiceEnrollmentController &controller = rig.make();
        rig.recorder->startFailure = RecorderError {RecorderError::Kind::noInputDevice, 0, {}};
        LogCapture log;
        // The failure shows up only at the end of the countdown, since the recorder isn't asked to
        // start before.
        rig.countDown();
        QCOMPARE(controller.phase(),
                 Phase::failed(QStringLiteral("No microphone is available on this computer.")));
        QCOMPARE(controllerLog(log),
                 QStringList {QStringLiteral("VoiceEnrollmentController.start")});
        // No recording timer runs.
        rig.clock.advance(12s);
        QCOMPARE(rig.recorder->stops, 0);
    }

    void cancellingTheCountdownRecordsNothing()
    {
        Rig rig;
        VoiceEnrollmentController &controller = rig.make();
        controller.start();
        // At 2.5 s the count shows 1 and the recorder would start half a second later.
        rig.clock.advance(std::chrono::milliseconds(2500));
        controller.cancel();
        QCOMPARE(controller.phase(), Phase::intro(false));
        // Long enough for the rest of the countdown and a whole take, had a timer survived the
        // cancel.
        rig.clock.advance(std::chrono::seconds(20));
        QCOMPARE(rig.recorder->starts, 0);
        QCOMPARE(controller.phase(), Phase::intro(false));
    }

    void cancellingTheTakeSavesNothing()
    {
        Rig rig;
        VoiceEnrollmentController &controller = rig.make();
        rig.countDown();
        QCOMPARE(controller.phase().kind, Phase::Kind::recording);
        // Copied now because the fake's cancel() empties its own callbacks.
        const auto late = rig.recorder->callbacks;
        controller.cancel();
        QCOMPARE(controller.phase(), Phase::intro(false));
        QCOMPARE(rig.recorder->cancels, 1);
        // A report still on its way to the main thread changes nothing.
        std::thread([late] { late.onDuration(5.0); }).join();
        drainMainThread();
        QCOMPARE(controller.phase(), Phase::intro(false));
        // The timer that ends a take must be gone as well; if it still ran, it would stop the
        // recorder and save.
        rig.clock.advance(12s);
        QCOMPARE(rig.recorder->stops, 0);
        QVERIFY(!rig.store.hasEnrollment());
    }

    void clearingTheEnrollment_data()
    {
        QTest::addColumn<bool>("removalFails");
        QTest::newRow("cleared") << false;
        QTest::newRow("the removal fails") << true;
    }

    void clearingTheEnrollment()
    {
        QFETCH(bool, removalFails);
        Rig rig;
        QVERIFY(rig.store.save(voice(48000 * 4, 0.25f), 48000).ok());
        // The preferences keep their own state of the enrollment. The sample was saved straight to
        // the store, so they have to be told to look.
        rig.preferences.refreshVoiceEnrollmentState(rig.store);
        QVERIFY(rig.preferences.didEnrollVoice());
        VoiceEnrollmentController &controller = rig.make();
        // Switched on after the save above, so that only the clearing meets the error.
        rig.files->failRemove = removalFails;
        controller.clearEnrollment();
        if (removalFails) {
            QCOMPARE(controller.phase().kind, Phase::Kind::failed);
            QVERIFY2(controller.phase().text.contains(QStringLiteral("Input/output error")),
                     qPrintable(controller.phase().text));
            // After a failed removal the store and the preferences still agree that there is an
            // enrollment.
            QVERIFY(rig.store.hasEnrollment());
            QVERIFY(rig.preferences.didEnrollVoice());
        } else {
            QCOMPARE(controller.phase(), Phase::intro(false));
            QVERIFY(!rig.store.hasEnrollment());
            QVERIFY(!rig.preferences.didEnrollVoice());
        }
    }

    void installedModelNeedsNoDownload()
    {
        Rig rig;
        rig.serveModels();
        rig.checkTheInstall();
        VoiceEnrollmentController &controller = rig.make();
        controller.refresh();
        QCOMPARE(controller.phase(), Phase::needsSortformer());
        // Installed meanwhile by someone else.
        QCOMPARE(installOutcome(rig.installer.ensureInstalled()), std::nullopt);
        // Forgets the requests of the install just made, so that anything logged from here on
        // comes from the controller's call.
        rig.hub.clearLog();

        controller.downloadSortformer();
        // Checked with no event loop in between: the controller finds the model on disk and goes
        // to the intro within the call.
        QCOMPARE(controller.phase(), Phase::intro(false));
        QVERIFY(!rig.installer.hasRunningDownload());
        drainMainThread();
        QCOMPARE(rig.hub.log(), QStringList());
        QCOMPARE(controller.phase(), Phase::intro(false));
    }

    void downloadFollowsTheInstall()
    {
        Rig rig;
        rig.serveModels();
        rig.checkTheInstall();
        VoiceEnrollmentController &controller = rig.make();
        controller.refresh();
        LogCapture log;
        controller.downloadSortformer();
        // This phase is set within the call, before the installer has had a turn of the event
        // loop.
        QCOMPARE(controller.phase(), Phase::installingSortformer(0, QStringLiteral("Preparing…")));
        QVERIFY(controller.ownsSortformerInstall());
        QTRY_COMPARE_WITH_TIMEOUT(controller.phase(), Phase::intro(false), 30000);

        const QStringList steps = installSteps(rig.phases);
        // An index above 0 means the text was found and came after "Preparing…"; indexOf gives -1
        // when it is missing. value(0) gives an empty text for an empty list, so the check fails
        // without a crash.
        QVERIFY2(steps.value(0) == QStringLiteral("Preparing…")
                     && steps.indexOf(QStringLiteral("Downloading 0 of 1 file")) > 0,
                 qPrintable(steps.join(u'|')));
        QVERIFY(!controller.ownsSortformerInstall());
        QVERIFY(SortformerInstaller::hasCompleteInstallOnDisk(rig.engine));
        QVERIFY(controllerLog(log).contains(
            QStringLiteral("VoiceEnrollmentController.downloadSortformer")));
        // A later state of the installer no longer reaches the ended subscription.
        rig.phases.clear();
        QCOMPARE(installOutcome(rig.installer.ensureInstalled()), std::nullopt);
        drainMainThread();
        QCOMPARE(rig.phases, QList<Phase>());
    }

    void joinedInstallGoesOnWhenCancelled()
    {
        Rig rig;
        rig.serveModels();
        rig.checkTheInstall();
        rig.hub.setBehaviour(TestModelHub::Behaviour::slow);
        VoiceEnrollmentController &controller = rig.make();
        controller.refresh();
        // The model-install sheet's download.
        QVERIFY(rig.installer.acquireInstall());
        // Waits for a file body to be under way, so the controller meets a download that is really
        // running.
        QTRY_VERIFY(rig.hub.bodiesStarted() > 0);

        controller.downloadSortformer();
        // The install was begun elsewhere, so the controller follows it without owning it, and its
        // cancel below only stops following.
        QVERIFY(!controller.ownsSortformerInstall());
        QTRY_VERIFY(controller.phase().kind == Phase::Kind::installingSortformer
                    && controller.phase().text.startsWith(QStringLiteral("Downloading")));
        LogCapture log;
        controller.cancelSortformerDownload();
        QVERIFY(controllerLog(log).contains(
            QStringLiteral("VoiceEnrollmentController.cancelSortformerDownload owns=false")));
        QCOMPARE(controller.phase(), Phase::needsSortformer());
        QVERIFY(rig.installer.hasRunningDownload());
        // Its further progress no longer moves the sheet.
        const int reports = rig.phases.size();
        // Without one more state change from the installer, an unchanged number of phases would
        // prove nothing.
        QSignalSpy progress(&rig.installer, &ModelInstaller::stateChanged);
        QTRY_VERIFY(progress.size() > 0);
        drainMainThread();
        QCOMPARE(rig.phases.size(), reports);
        // Ends the slow download that the controller rightly left running, before the rig is taken
        // down.
        rig.installer.cancel();
    }
};

QTEST_GUILESS_MAIN(tst_VoiceEnrollmentController)
#include "tst_VoiceEnrollmentController.moc"
