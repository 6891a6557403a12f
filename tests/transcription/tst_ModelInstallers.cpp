/*
 * Runs both model installers from start to end against a local test hub and an isolated home,
 * checking published states, files on disk, install markers and the hub's request log. The
 * installers talk to a DelayingEngine, which forwards to the real HubSpeechEngine but can hold
 * back progress reports, pause an integrity pass or deny that a model exists. A test sets the
 * hub's behaviour first, starts ensureInstalled() and then collects the result through outcome(),
 * which turns a thrown ModelInstallError into a value. A test that changes the expected model
 * files or plants an install on disk must call rebuild() afterwards, so that fresh engines and
 * installers work from them.
 */
#include "IsolatedHome.h"
#include "LogCapture.h"
#include "TestModelHub.h"
#include "TestPaths.h"
#include "TinyModels.h"
#include "base/Iso8601.h"
#include "base/ManualClock.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/paths/DataFolders.h"
#include "platform/speech/FileDownload.h"
#include "platform/speech/HubSpeechEngine.h"
#include "platform/speech/ModelHub.h"
#include "speech/NemoArchive.h"
#include "transcription/ParakeetInstaller.h"
#include "transcription/SortformerInstaller.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTest>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <atomic>
#include <chrono>

using namespace quenrow;
using namespace quenrow::test;
using Behaviour = TestModelHub::Behaviour;
using Code = ModelInstallError::Code;
using StateKind = ModelInstallState::Kind;

Q_DECLARE_METATYPE(Behaviour)

namespace {

// A file that cannot be opened reads as empty, so comparing the result with a model's bytes also
// fails when the file is missing.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, because QFile::open() does not create them.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

QByteArray sha256(const QByteArray &bytes)
{
    return TinyModels::sha256(bytes);
}

// The bytes an intact install must leave on disk. Digests, sizes and cut points in the tests are
// computed from them instead of being written out as numbers.
const QByteArray &speechBytes = TinyModels::speechBytes();
const QByteArray &diarizerBytes = TinyModels::diarizerBytes();

// The speech engine with its progress reports held back until released, as a busy
// main thread would deliver them: late.
class DelayingEngine : public SpeechEngine
{
public:
    // Keeps only a reference, so the inner engine has to outlive every call made through this one.
    explicit DelayingEngine(SpeechEngine &inner)
        : m_inner(inner)
    { }

    // Set this before an install starts to catch all its reports. Releasing does not clear it:
    // later reports are held again until the next releaseReports().
    bool holdReports = false;

    void releaseReports()
    {
        // The list is swapped out under the lock but run after the lock is gone. QMutex is not
        // recursive, so a callback that led to another report would otherwise block on it.
        QList<std::function<void()>> reports;
        {
            QMutexLocker lock(&m_mutex);
            reports.swap(m_held);
        }
        for (auto &report : reports)
            report();
    }

    QString hubHostName() const override { return m_inner.hubHostName(); }
    QCoro::Task<Result<Installed, SpeechEngineError>>
    downloadSpeechModel(QString folder, bool force, SpeechDownloadProgressHandler progress,
                        std::shared_ptr<CancelToken> cancel) override
    {
        return m_inner.downloadSpeechModel(folder, force, wrap(progress), cancel);
    }
    bool speechModelExists(const QString &folder) const override
    {
        // With reportModelMissing set, the answer is no without asking the inner engine. The
        // download itself still runs and writes its file, which is what the "missing after
        // download" rows need.
        return !reportModelMissing && m_inner.speechModelExists(folder);
    }
    QCoro::Task<Result<Installed, SpeechEngineError>>
    fetchAndLoadDiarizer(QString cacheFolder, SpeechDownloadProgressHandler progress,
                         std::shared_ptr<CancelToken> cancel) override
    {
        return m_inner.fetchAndLoadDiarizer(cacheFolder, wrap(progress), cancel);
    }
    bool diarizerModelExists(const QString &modelFile) const override
    {
        return !reportModelMissing && m_inner.diarizerModelExists(modelFile);
    }
    // The engine finds no model where the download put it.
    bool reportModelMissing = false;
    // Holds the next integrity pass until released, so a test can act while the install
    // is verifying, however fast the machine.
    std::atomic<bool> holdNextIntegrity = false;
    // Stays true once set, so it releases the waiting pass and does not have to be reset for
    // passes that do not wait.
    std::atomic<bool> releaseIntegrity = false;

    QCoro::Task<Result<void, QString>> verifyIntegrity(QString modelFile) override
    {
        // exchange() reads and clears the flag in one step, so just one pass is held and the next
        // goes straight through. Waiting with co_await suspends this coroutine instead of blocking
        // the thread, which leaves the event loop free for the test to cancel and restart
        // meanwhile.
        if (holdNextIntegrity.exchange(false)) {
            while (!releaseIntegrity)
                co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        }
        auto pass = m_inner.verifyIntegrity(modelFile);
        co_return co_await std::move(pass);
    }

private:
    // Decorates a progress handler. Handler and report are captured by value because a held report
    // runs long after the engine's call has returned. Checking the flag and appending under the
    // same lock as the swap in releaseReports() means a report is either in the list being
    // released or kept for the next release. The lambda also captures this, so the engine must
    // outlive the downloads that report through it.
    SpeechDownloadProgressHandler wrap(SpeechDownloadProgressHandler progress)
    {
        return [this, progress](const SpeechDownloadProgress &report) {
            QMutexLocker lock(&m_mutex);
            if (holdReports)
                m_held.append([progress, report] { progress(report); });
            else
                progress(report);
        };
    }

    SpeechEngine &m_inner;
    QMutex m_mutex;
    // Reports in the order they arrived; releaseReports() runs them in that order. Guarded by
    // m_mutex.
    QList<std::function<void()>> m_held;
};

// One isolated home, a hub serving both tiny checkpoints, the engine over it (with the
// files' sizes and digests as the manifest) and both installers.
struct Fixture
{
    // Members are built in this order and destroyed in reverse. The home comes first because the
    // defaults take their path from it, and the installers come after the engines they are built
    // on, so they are gone before those engines are.
    IsolatedHome home;
    TestModelHub hub;
    UserDefaults defaults {home.configHome() + QStringLiteral("/defaults.json")};
    ManualClock clock;
    ModelFile speechFile = TinyModels::speechFile();
    ModelFile diarizerFile = TinyModels::diarizerFile();
    std::unique_ptr<HubSpeechEngine> hubEngine;
    std::unique_ptr<DelayingEngine> engine;
    std::unique_ptr<ParakeetInstaller> parakeet;
    std::unique_ptr<SortformerInstaller> sortformer;
    QList<ModelInstallState> parakeetStates;
    QList<ModelInstallState> sortformerStates;

    // The hub is running before its address is read, and the address is stored before the first
    // engine is made.
    Fixture()
    {
        TinyModels::serveOn(hub);
        hub.start();
        defaults.setValue(ModelHub::baseURLKey, hub.baseURL());
        rebuild();
    }

    // Replaces engines and installers as after a restart of the program, while home, hub, defaults
    // and clock stay. The installers are dropped first because they are built on the engine that
    // is about to be replaced. The recorded state lists are not cleared, so they still hold what
    // earlier installers published.
    void rebuild()
    {
        sortformer.reset();
        parakeet.reset();
        hubEngine = std::make_unique<HubSpeechEngine>(defaults, clock, speechFile, diarizerFile);
        engine = std::make_unique<DelayingEngine>(*hubEngine);
        parakeet = std::make_unique<ParakeetInstaller>(*engine);
        sortformer = std::make_unique<SortformerInstaller>(*engine);
        // Connected after construction, so the lists hold changes only. The state an installer
        // begins with has to be read from state(). The lambdas capture this, so a Fixture must
        // stay where it was created.
        QObject::connect(parakeet.get(), &ModelInstaller::stateChanged,
                         [this](const ModelInstallState &state) { parakeetStates << state; });
        QObject::connect(sortformer.get(), &ModelInstaller::stateChanged,
                         [this](const ModelInstallState &state) { sortformerStates << state; });
    }

    ModelInstaller &installer(bool diarizer)
    {
        // The two installers are different types, so one branch is cast to the shared base; the
        // other then converts to it and the result is a reference, not a copy.
        return diarizer ? static_cast<ModelInstaller &>(*sortformer) : *parakeet;
    }
    QList<ModelInstallState> &states(bool diarizer)
    {
        return diarizer ? sortformerStates : parakeetStates;
    }
    // For the diarizer the folder lookup already yields the file; for speech it yields a folder,
    // to which the file name is added.
    QString modelFile(bool diarizer) const
    {
        return diarizer ? DataFolders::installedDiarizerModelFile()
                        : DataFolders::installedModelDirectory() + u'/' + speechFile.fileName;
    }
    QString markerFile(bool diarizer) const
    {
        return diarizer ? DataFolders::diarizerInstallMarkerFile()
                        : DataFolders::modelInstallMarkerFile();
    }
    // Asks the static checks, which get only the engine, so the answer does not depend on what an
    // installer object remembers.
    bool completeOnDisk(bool diarizer) const
    {
        return diarizer ? SortformerInstaller::hasCompleteInstallOnDisk(*engine)
                        : ParakeetInstaller::hasCompleteInstallOnDisk(*engine);
    }
};

// Runs an install to its end: the error it threw, if any. (QCoro::waitFor() would wait
// for ever on a task that throws.)
std::optional<ModelInstallError> outcome(QCoro::Task<> task)
{
    // The task is moved into the coroutine's parameter, which lives in the coroutine frame and so
    // survives each suspension. The lambda captures nothing, so it does not matter that the
    // closure itself may be gone by then. Only ModelInstallError is caught; a different exception
    // would still escape into waitFor().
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

// The download texts in order, with neighbouring repeats merged, since many reports differ only in
// their fraction. Two states "Downloading 0 of 1" at 0.1 and 0.2 give one entry, but a text that
// comes back after another one is listed again.
QStringList phases(const QList<ModelInstallState> &states)
{
    QStringList texts;
    for (const auto &state : states) {
        if (state.kind == StateKind::downloading
            && (texts.isEmpty() || texts.last() != state.progress.phase))
            texts << state.progress.phase;
    }
    return texts;
}

// Everything queued for the main thread before this call has run when it returns.
void drainMainThread(QObject *context)
{
    // Queued calls to one thread run in the order they were posted, so once this one has set the
    // flag, those posted earlier have run too. QTRY_VERIFY keeps the event loop turning until
    // then. The context must live on the main thread for this to hold.
    bool reached = false;
    QMetaObject::invokeMethod(
        context, [&reached] { reached = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(reached);
}

// The installers' texts for a progress report.
struct PhaseTexts : ParakeetInstaller
{
    using ParakeetInstaller::ParakeetInstaller;
    using ParakeetInstaller::phaseText;
};
// The using declarations make phaseText() public for the test and take over the constructor that
// accepts an engine.
struct DiarizerPhaseTexts : SortformerInstaller
{
    using SortformerInstaller::phaseText;
    using SortformerInstaller::SortformerInstaller;
};

// Ways to make an install fail after it has begun: a file where the models folder goes, a folder
// where the marker file goes, or an engine that denies having the model.
enum class Refusal { modelsFolder, marker, modelMissing };

} // namespace

// Lets Refusal be used as a test data column. The macro has to stand at global scope, hence after
// the unnamed namespace is closed.
Q_DECLARE_METATYPE(Refusal)

class ModelInstallersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void installPublishesItsStepsAndMarker_data();
    void installPublishesItsStepsAndMarker();
    void installFailures_data();
    void installFailures();
    void retryResumesWhereTheConnectionDropped();
    void silentHubFailsAfterSixtyVirtualSeconds();
    void startWhileRunningIsRefused_data();
    void startWhileRunningIsRefused();
    void cancelThenRetryNeverOverlapsAndIgnoresLateReports();
    void diarizerCancelResetsStateAtOnce();
    void diarizerDownloadCompletingAfterCancelStaysVoid();
    void diarizerAcquireInstallAndGenerationWrap();
    void completeInstallOnDisk_data();
    void completeInstallOnDisk();
    void diskRefusalsFailTheInstall_data();
    void diskRefusalsFailTheInstall();
    void phaseTexts_data();
    void phaseTexts();
};

void ModelInstallersTest::installPublishesItsStepsAndMarker_data()
{
    QTest::addColumn<bool>("diarizer");
    QTest::addColumn<QStringList>("expectedPhases");
    QTest::addColumn<QJsonObject>("expectedMarker"); // without installedAt

    QTest::newRow("speech model")
        << false
        << QStringList {QStringLiteral("Preparing…"),
                        QStringLiteral("Listing files…"),
                        QStringLiteral("Downloading 0 of 1"),
                        QStringLiteral("Downloading 1 of 1"),
                        QStringLiteral("Compiling parakeet-tdt-0.6b-v3.nemo…"),
                        QStringLiteral("Verifying…")}
        << QJsonObject {{QStringLiteral("encoderPrecision"), QStringLiteral("fp32")},
                        {QStringLiteral("folderName"), QStringLiteral("parakeet-tdt-0.6b-v3")},
                        {QStringLiteral("sha256"), QString::fromLatin1(sha256(speechBytes))},
                        {QStringLiteral("version"), QStringLiteral("v3")}};
    // The two installers differ in more than their names: the diarizer's count carries the word
    // "file", and its marker uses the keys "precision" and "variant" where the speech model's uses
    // "encoderPrecision" and "version".
    QTest::newRow("diarizer")
        << true
        << QStringList {QStringLiteral("Preparing…"),
                        QStringLiteral("Listing files…"),
                        QStringLiteral("Downloading 0 of 1 file"),
                        QStringLiteral("Downloading 1 of 1 file"),
                        QStringLiteral("Compiling diar_streaming_sortformer_4spk-v2.1.nemo…"),
                        QStringLiteral("Verifying…")}
        << QJsonObject {{QStringLiteral("folderName"),
                         QStringLiteral("diar_streaming_sortformer_4spk-v2.1")},
                        {QStringLiteral("precision"), QStringLiteral("fp32")},
                        {QStringLiteral("sha256"), QString::fromLatin1(sha256(diarizerBytes))},
                        {QStringLiteral("variant"), QStringLiteral("v2.1")}};
}

void ModelInstallersTest::installPublishesItsStepsAndMarker()
{
    QFETCH(bool, diarizer);
    QFETCH(QStringList, expectedPhases);
    QFETCH(QJsonObject, expectedMarker);

    Fixture f;
    QCOMPARE(f.installer(diarizer).state(), ModelInstallState::notInstalled());
    const auto error = outcome(f.installer(diarizer).ensureInstalled());
    QVERIFY2(!error, error ? qPrintable(error->description()) : "");

    const auto &states = f.states(diarizer);
    // The first state is published before the engine has listed anything, and nothing may come
    // between "Verifying…" at 0.98 and installed.
    QCOMPARE(states.first(), ModelInstallState::downloading(0, QStringLiteral("Preparing…")));
    QCOMPARE(states.last(), ModelInstallState::installed());
    QCOMPARE(states.at(states.size() - 2),
             ModelInstallState::downloading(0.98, QStringLiteral("Verifying…")));
    QCOMPARE(phases(states), expectedPhases);
    // Progress may stand still but never go back, across the changes from listing to downloading
    // to compiling as well.
    double fraction = 0;
    for (const auto &state : states) {
        if (state.kind != StateKind::downloading)
            continue;
        QVERIFY(state.progress.fractionCompleted >= fraction);
        fraction = state.progress.fractionCompleted;
    }

    QCOMPARE(readFile(f.modelFile(diarizer)), diarizer ? diarizerBytes : speechBytes);
    // The install time changes with each run, so take() removes it for a check of its own: UTC,
    // and readable as ISO 8601. What is left must match exactly, so an additional key in the
    // marker fails the test.
    QJsonObject marker = QJsonDocument::fromJson(readFile(f.markerFile(diarizer))).object();
    const QString installedAt = marker.take(QStringLiteral("installedAt")).toString();
    QVERIFY2(installedAt.endsWith(u'Z') && Iso8601::parse(installedAt), qPrintable(installedAt));
    QCOMPARE(marker, expectedMarker);
    QVERIFY(f.completeOnDisk(diarizer));

    // Installed and complete: nothing is fetched again, also by a new instance.
    f.hub.clearLog();
    f.rebuild();
    // This instance has downloaded nothing, so its installed state can only come from the marker
    // and model on disk.
    QCOMPARE(f.installer(diarizer).state(), ModelInstallState::installed());
    QVERIFY(!outcome(f.installer(diarizer).ensureInstalled()));
    QCOMPARE(f.hub.log(), QStringList());
}

void ModelInstallersTest::installFailures_data()
{
    QTest::addColumn<bool>("diarizer");
    QTest::addColumn<QString>("hubBase"); // empty: the test hub
    QTest::addColumn<QByteArray>("served"); // empty: the intact file
    QTest::addColumn<bool>("withDigest");
    QTest::addColumn<Code>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("logLine");

    // One changed bit leaves the length as it was, so a size check cannot notice it and the digest
    // has to.
    QByteArray flipped = speechBytes;
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x01);
    // The checkpoint's first weight bytes: the file still parses and loads.
    QByteArray damagedTensor = speechBytes;
    const auto archive = speech::NemoArchive::open(
        (quenrow::test::fixturesDir() + QStringLiteral("/speech/tiny-parakeet.nemo"))
            .toStdString());
    QVERIFY(archive.ok());
    // The offset is read from the fixture archive but used as an index into speechBytes, so the
    // two must hold the same bytes.
    const auto firstWeight = qsizetype(archive->tensors().begin()->second.fileOffset);
    damagedTensor[firstWeight] = char(damagedTensor[firstWeight] ^ 0x40);

    // The top-level domain .invalid is reserved and never resolves, so the lookup fails with or
    // without a network. The host name must turn up in the message.
    QTest::newRow("unresolvable hub")
        << false << "http://hub.invalid" << QByteArray() << true << Code::networkUnavailable
        << "No internet connection. Quenrow needs to reach hub.invalid to download the "
           "transcription model. Connect and try again."
        << "Parakeet download failed: no network";
    QTest::newRow("unresolvable hub, diarizer")
        << true << "http://hub.invalid" << QByteArray() << true << Code::networkUnavailable
        << "No internet connection. Quenrow needs to reach hub.invalid to download the "
           "speaker-diarization model. Connect and try again."
        << "Sortformer download failed: no network";
    QTest::newRow("one flipped byte")
        << false << "" << flipped << true << Code::underlying
        << "parakeet-tdt-0.6b-v3.nemo does not match its SHA-256 checksum; the download was "
           "deleted."
        << "";
    // With no digest to compare, the damaged download is accepted and only the later integrity
    // pass rejects it. That is why the code is verificationFailed here and underlying in the row
    // above.
    QTest::newRow("damaged weights behind an unknown digest")
        << false << "" << damagedTensor << false << Code::verificationFailed
        << "Downloaded model failed verification: "
        << "";
    QTest::newRow("not a checkpoint, diarizer")
        << true << "" << QByteArray(4096, 'x') << false << Code::underlying << ""
        << "";
}

void ModelInstallersTest::installFailures()
{
    QFETCH(bool, diarizer);
    QFETCH(QString, hubBase);
    QFETCH(QByteArray, served);
    QFETCH(bool, withDigest);
    QFETCH(Code, code);
    QFETCH(QString, message);
    QFETCH(QString, logLine);

    Fixture f;
    if (!hubBase.isEmpty())
        f.defaults.setValue(ModelHub::baseURLKey, hubBase);
    // A reference into the fixture, so the changes below reach the engine that rebuild() creates.
    ModelFile &file = diarizer ? f.diarizerFile : f.speechFile;
    if (!served.isEmpty()) {
        f.hub.serve(file.repository, file.fileName, served);
        // The expected size follows the served bytes. Otherwise the 4096-byte row could fail over
        // its length before its content is looked at.
        file.size = served.size();
    }
    if (!withDigest)
        file.sha256.clear();
    // Comes after the changes to address, size and digest, so that the installer under test is
    // made with them in place.
    f.rebuild();
    LogCapture log;

    const auto error = outcome(f.installer(diarizer).ensureInstalled());
    QVERIFY(error);
    QCOMPARE(error->code(), code);
    const ModelInstallState state = f.installer(diarizer).state();
    QCOMPARE(state.kind, StateKind::failed);
    QVERIFY2(state.message.startsWith(message), qPrintable(state.message));
    QVERIFY(!state.message.isEmpty());
    // For a failed verification only the state's text is checked; in the other cases the thrown
    // error and the published state must read the same.
    if (code != Code::verificationFailed)
        QCOMPARE(error->description(), state.message);
    if (!logLine.isEmpty())
        QVERIFY(log.contains(diarizer ? QStringLiteral("SortformerInstaller")
                                      : QStringLiteral("ParakeetInstaller"),
                             logLine));
    // These failures leave nothing behind: no marker that would claim an install, no model, and no
    // partial file for a later attempt to continue from. A dropped connection is different, as the
    // next test shows.
    QVERIFY(!QFile::exists(f.markerFile(diarizer)));
    QVERIFY(!QFile::exists(f.modelFile(diarizer)));
    QVERIFY(!QFile::exists(FileDownload::partPath(f.modelFile(diarizer))));
}

void ModelInstallersTest::retryResumesWhereTheConnectionDropped()
{
    Fixture f;
    f.hub.setBehaviour(Behaviour::closeAt40Percent);
    LogCapture log;
    auto error = outcome(f.parakeet->ensureInstalled());
    QVERIFY(error);
    // A cut connection is told as such, not as a missing network.
    QCOMPARE(error->code(), Code::underlying);
    // Integer arithmetic: a file of 1001 bytes would be cut at 4004 / 10 = 400. The hub has to
    // round the same way, or the text and the range below will not match.
    const QString cut = QStringLiteral("The connection closed before parakeet-tdt-0.6b-v3.nemo "
                                       "was complete (%1 of %2 bytes).")
                            .arg(speechBytes.size() * 4 / 10)
                            .arg(speechBytes.size());
    QCOMPARE(f.parakeet->state(), ModelInstallState::failed(cut));
    QVERIFY(log.contains(QStringLiteral("ParakeetInstaller"),
                         QStringLiteral("Parakeet download failed: ") + cut));

    // The same installer is used again without rebuild(), so a failed state must not stand in the
    // way of a new attempt.
    f.hub.setBehaviour(Behaviour::normal);
    error = outcome(f.parakeet->ensureInstalled());
    QVERIFY2(!error, error ? qPrintable(error->description()) : "");
    QCOMPARE(f.parakeet->state(), ModelInstallState::installed());
    // The log entry is compared as a whole. Byte positions count from zero, so after 400 received
    // bytes the request must ask for "bytes=400-", the first byte still missing, with an open end.
    QVERIFY(
        f.hub.log().contains(QStringLiteral("GET /store/parakeet-tdt-0.6b-v3.nemo Range: bytes=")
                             + QString::number(speechBytes.size() * 4 / 10) + u'-'));
    // The kept part and the resumed rest must join into the original, with no byte lost or doubled
    // at the cut.
    QCOMPARE(readFile(f.modelFile(false)), speechBytes);
}

void ModelInstallersTest::silentHubFailsAfterSixtyVirtualSeconds()
{
    Fixture f;
    f.hub.setBehaviour(Behaviour::stallAfterHeaders);
    // The task runs up to its first suspension and is then left pending, so the test can move the
    // clock while the download hangs.
    auto task = f.parakeet->ensureInstalled();
    // Time is advanced only once the hub has begun its answer, so the sixty seconds fall into the
    // silence after the headers. The clock is a manual one, so the test does not really wait a
    // minute.
    QTRY_COMPARE(f.hub.bodiesStarted(), 1);
    f.clock.advance(std::chrono::seconds(60));
    const auto error = outcome(std::move(task));
    QVERIFY(error);
    QCOMPARE(error->code(), Code::underlying);
    QCOMPARE(f.parakeet->state().kind, StateKind::failed);
    QVERIFY2(f.parakeet->state().message.contains(u"timed out"),
             qPrintable(f.parakeet->state().message));
}

void ModelInstallersTest::startWhileRunningIsRefused_data()
{
    QTest::addColumn<bool>("diarizer");
    QTest::addColumn<QString>("message");
    QTest::newRow("speech model") << false << "Download already in progress.";
    QTest::newRow("diarizer") << true << "Diarization model download already in progress.";
}

void ModelInstallersTest::startWhileRunningIsRefused()
{
    QFETCH(bool, diarizer);
    QFETCH(QString, message);

    Fixture f;
    // A slow body keeps the download running long enough for the calls below to meet it.
    f.hub.setBehaviour(Behaviour::slow);
    ModelInstaller &installer = f.installer(diarizer);
    auto running = installer.ensureInstalled();
    QTRY_VERIFY(f.hub.bodiesStarted() > 0);
    const ModelInstallState before = installer.state();
    // startDownload() refuses while a download runs, whereas ensureInstalled() joins it. The
    // refusal is only thrown to its caller; the state of the running download must stay untouched.
    const auto refused = outcome(installer.startDownload());
    QVERIFY(refused);
    QCOMPARE(refused->description(), message);
    QCOMPARE(installer.state(), before);
    // A second caller joins the running download instead.
    auto joined = installer.ensureInstalled();
    QVERIFY(!outcome(std::move(running)));
    QVERIFY(!outcome(std::move(joined)));
    QCOMPARE(installer.state(), ModelInstallState::installed());
    // The hub never saw two transfers of one file at a time, so the joined caller did not open its
    // own.
    QCOMPARE(f.hub.maxConcurrentPerFile(), 1);
}

void ModelInstallersTest::cancelThenRetryNeverOverlapsAndIgnoresLateReports()
{
    Fixture f;
    f.hub.setBehaviour(Behaviour::slow);
    // Set before the first start, so reports of the cancelled download and of its retry pile up
    // together.
    f.engine->holdReports = true;
    auto first = f.parakeet->ensureInstalled();
    QTRY_VERIFY(f.hub.bodiesStarted() > 0);
    f.parakeet->cancel();
    // cancel() frees the installer at once, without waiting for the transfer to wind down. The
    // retry can therefore be started on the next line, before the first task has been awaited.
    QVERIFY(!f.parakeet->hasRunningDownload());
    auto retry = f.parakeet->ensureInstalled();

    const auto cancelled = outcome(std::move(first));
    QVERIFY(cancelled);
    QCOMPARE(cancelled->code(), Code::userCancelled);
    QCOMPARE(cancelled->description(), QStringLiteral("Install cancelled."));
    const auto error = outcome(std::move(retry));
    QVERIFY2(!error, error ? qPrintable(error->description()) : "");
    QCOMPARE(f.parakeet->state(), ModelInstallState::installed());
    // Although the retry was requested straight after the cancel, its transfer did not overlap the
    // cancelled one on the hub.
    QCOMPARE(f.hub.maxConcurrentPerFile(), 1);

    // Reports of both downloads reach the main thread only now.
    f.engine->releaseReports();
    // Without this wait the next check could pass merely because the late reports had not arrived
    // yet.
    drainMainThread(f.parakeet.get());
    QCOMPARE(f.parakeet->state(), ModelInstallState::installed());
    QCOMPARE(f.parakeetStates.last(), ModelInstallState::installed());
}

void ModelInstallersTest::diarizerCancelResetsStateAtOnce()
{
    Fixture f;
    // Nothing running: nothing changes.
    f.sortformer->cancel();
    // Cancelling an idle installer neither raises the generation nor publishes a state.
    QCOMPARE(f.sortformer->generation(), quint64(0));
    QVERIFY(f.sortformerStates.isEmpty());

    f.hub.setBehaviour(Behaviour::slow);
    f.engine->holdReports = true;
    auto running = f.sortformer->ensureInstalled();
    QTRY_VERIFY(f.hub.bodiesStarted() > 0);
    f.sortformer->cancel();
    QCOMPARE(f.sortformer->state(), ModelInstallState::notInstalled());
    // The generation went from 0 to 1 at the start and to 2 at the cancel, so work begun under 1
    // can be told from current work.
    QCOMPARE(f.sortformer->generation(), quint64(2));

    const auto error = outcome(std::move(running));
    QVERIFY(error);
    QCOMPARE(error->code(), Code::userCancelled);
    // The held reports belong to the cancelled download and must not bring back a downloading
    // state.
    f.engine->releaseReports();
    drainMainThread(f.sortformer.get());
    QCOMPARE(f.sortformer->state(), ModelInstallState::notInstalled());
    QCOMPARE(f.sortformerStates.last(), ModelInstallState::notInstalled());
    QVERIFY(!QFile::exists(f.markerFile(true)));
}

void ModelInstallersTest::diarizerDownloadCompletingAfterCancelStaysVoid()
{
    Fixture f;
    f.engine->holdNextIntegrity = true;
    auto running = f.sortformer->ensureInstalled();
    // The engine has returned; the integrity pass runs. Cancel now, then start anew.
    QTRY_COMPARE(f.sortformer->state(),
                 ModelInstallState::downloading(0.98, QStringLiteral("Verifying…")));
    f.sortformer->cancel();
    // Nothing counts as running after the cancel, so a new install can be acquired while the old
    // one is still held in its integrity pass. The old one then finishes under a generation that
    // is no longer current.
    QVERIFY(f.sortformer->acquireInstall());
    const quint64 newer = f.sortformer->generation();
    f.engine->releaseIntegrity = true;

    // No error, although it was cancelled: the transfer was already complete and the pass succeeds
    // once released.
    QVERIFY(!outcome(std::move(running)));
    // The stale download wrote its marker but neither published nor cleared the new task.
    QVERIFY(QFile::exists(f.markerFile(true)));
    QVERIFY(f.sortformer->hasRunningDownload());
    QCOMPARE(f.sortformer->generation(), newer);
    // Joins the install acquired above and runs it to its end; only this one may publish installed
    // and clear the running task.
    QVERIFY(!outcome(f.sortformer->ensureInstalled()));
    QCOMPARE(f.sortformer->state(), ModelInstallState::installed());
    QVERIFY(!f.sortformer->hasRunningDownload());
}

void ModelInstallersTest::diarizerAcquireInstallAndGenerationWrap()
{
    Fixture f;
    // Starting from the largest value, the next start overflows. Unsigned arithmetic wraps to 0,
    // which must work as a generation like any other.
    f.sortformer->setGeneration(std::numeric_limits<quint64>::max());
    QVERIFY(f.sortformer->acquireInstall());
    QCOMPARE(f.sortformer->generation(), quint64(0));
    // Refused because the first acquire is still running.
    QVERIFY(!f.sortformer->acquireInstall());
    // Both calls attach to the acquired install instead of starting their own, which the single
    // GET in the hub's log confirms.
    auto first = f.sortformer->ensureInstalled();
    auto second = f.sortformer->ensureInstalled();
    QVERIFY(!outcome(std::move(first)));
    QVERIFY(!outcome(std::move(second)));
    QCOMPARE(f.sortformer->state(), ModelInstallState::installed());
    QCOMPARE(
        f.hub.log().count(QStringLiteral("GET /store/diar_streaming_sortformer_4spk-v2.1.nemo")),
        1);
    // Installed and complete on disk: nothing to acquire.
    QVERIFY(!f.sortformer->acquireInstall());
}

void ModelInstallersTest::completeInstallOnDisk_data()
{
    QTest::addColumn<bool>("diarizer");
    QTest::addColumn<bool>("marker");
    QTest::addColumn<QString>("model"); // "file", "short file", "folder" or ""
    QTest::addColumn<bool>("complete");

    // The same five cases for both models: marker and model file are each needed, and the model
    // must be a regular file of the expected size.
    for (const bool diarizer : {false, true}) {
        const char *name = diarizer ? "diarizer" : "speech model";
        QTest::addRow("%s: marker without model file", name) << diarizer << true << "" << false;
        QTest::addRow("%s: model file without marker", name)
            << diarizer << false << "file" << false;
        QTest::addRow("%s: file of the wrong size", name)
            << diarizer << true << "short file" << false;
        QTest::addRow("%s: folder where the file belongs", name)
            << diarizer << true << "folder" << false;
        QTest::addRow("%s: marker and file", name) << diarizer << true << "file" << true;
    }
}

void ModelInstallersTest::completeInstallOnDisk()
{
    QFETCH(bool, diarizer);
    QFETCH(bool, marker);
    QFETCH(QString, model);
    QFETCH(bool, complete);

    Fixture f;
    const QByteArray bytes = diarizer ? diarizerBytes : speechBytes;
    // An empty JSON object is enough: the marker has to exist, but its fields are not needed for
    // an install to count as complete.
    if (marker)
        writeFile(f.markerFile(diarizer), "{}");
    // The short file lacks just its last byte, the smallest difference a size check has to catch.
    if (model == u"file")
        writeFile(f.modelFile(diarizer), bytes);
    else if (model == u"short file")
        writeFile(f.modelFile(diarizer), bytes.left(bytes.size() - 1));
    else if (model == u"folder")
        QDir().mkpath(f.modelFile(diarizer));
    // The installers made by the constructor predate the planted files; fresh ones are needed for
    // state() to reflect them.
    f.rebuild();

    QCOMPARE(f.completeOnDisk(diarizer), complete);
    QCOMPARE(f.installer(diarizer).state().kind,
             complete ? StateKind::installed : StateKind::notInstalled);
    if (complete) {
        QVERIFY(!outcome(f.installer(diarizer).ensureInstalled()));
        // An install found complete on disk is accepted without a single request to the hub.
        QCOMPARE(f.hub.log(), QStringList());
    }
}

void ModelInstallersTest::diskRefusalsFailTheInstall_data()
{
    QTest::addColumn<bool>("diarizer");
    QTest::addColumn<Refusal>("refusal");
    QTest::addColumn<QString>("message"); // the failed state's text begins so

    QTest::newRow("models folder")
        << false << Refusal::modelsFolder << "Could not open models directory: ";
    QTest::newRow("diarizer cache folder")
        << true << Refusal::modelsFolder << "Could not open diarizer cache directory: ";
    QTest::newRow("install marker")
        << false << Refusal::marker << "Could not write install marker: ";
    QTest::newRow("install marker, diarizer")
        << true << Refusal::marker << "Could not write install marker: ";
    QTest::newRow("model missing after download")
        << false << Refusal::modelMissing << "Model files missing after download.";
    QTest::newRow("model missing after download, diarizer")
        << true << Refusal::modelMissing << "Diarization model files missing after download.";
}

// A disk that will not take the model fails the install with a text that says where;
// no marker claims an install that is not there.
void ModelInstallersTest::diskRefusalsFailTheInstall()
{
    QFETCH(bool, diarizer);
    QFETCH(Refusal, refusal);
    QFETCH(QString, message);

    Fixture f;
    const QString models = DataFolders::supportDirectory() + QStringLiteral("/models");
    const QString marker = f.markerFile(diarizer);
    switch (refusal) {
    case Refusal::modelsFolder:
        // A file where the folder goes.
        QVERIFY(QDir(models).removeRecursively());
        // With a regular file at this path, no folder can be created at it or below it, so both
        // installers fail before they have a place for the model.
        writeFile(models, "not a folder");
        break;
    case Refusal::marker:
        // A folder at the marker's path cannot be opened as a file for writing. The model itself
        // arrives, so the install fails only at its last step.
        QVERIFY(QDir().mkpath(marker));
        break;
    case Refusal::modelMissing:
        // Set on the live engine, and with no rebuild() afterwards, since that would create a new
        // engine with the flag off again.
        f.engine->reportModelMissing = true;
        break;
    }

    const auto error = outcome(f.installer(diarizer).ensureInstalled());
    QVERIFY(error);
    const ModelInstallState state = f.installer(diarizer).state();
    QCOMPARE(state.kind, StateKind::failed);
    QVERIFY2(state.message.startsWith(message) && state.message.size() >= message.size(),
             qPrintable(state.message));
    // A failed install must not stay registered as running, or a later attempt would be refused.
    QVERIFY(!f.installer(diarizer).hasRunningDownload());
    // Asks for a file rather than for mere existence, because in the marker case the test itself
    // has put a folder there.
    QVERIFY(!QFileInfo(marker).isFile());
    // The checks of the installed model never throw, and find none where nothing arrived.
    if (refusal != Refusal::marker)
        QVERIFY(!f.completeOnDisk(diarizer));
}

void ModelInstallersTest::phaseTexts_data()
{
    QTest::addColumn<bool>("diarizer");
    QTest::addColumn<int>("phase");
    QTest::addColumn<int>("completed");
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("text");

    // The phase travels through the table as an int and is cast back in the test, so the enum need
    // not be a column type.
    const int listing = int(SpeechDownloadProgress::Phase::listing);
    const int downloading = int(SpeechDownloadProgress::Phase::downloading);
    const int compiling = int(SpeechDownloadProgress::Phase::compiling);
    QTest::newRow("listing") << false << listing << 0 << 0 << "Listing files…";
    // A total of 0 means the number of files is not known yet, so the text leaves out the count
    // instead of showing "0 of 0".
    QTest::newRow("no file count yet") << false << downloading << 0 << 0 << "Fetching model files…";
    QTest::newRow("one file") << false << downloading << 0 << 1 << "Downloading 0 of 1";
    QTest::newRow("several files") << false << downloading << 2 << 5 << "Downloading 2 of 5";
    QTest::newRow("compiling") << false << compiling << 0 << 0 << "Compiling tiny…";
    QTest::newRow("diarizer, listing") << true << listing << 0 << 0 << "Listing files…";
    QTest::newRow("diarizer, no file count yet")
        << true << downloading << 0 << 0 << "Fetching diarization model files…";
    // The noun follows the total, not the completed count: "0 of 1 file" but "3 of 4 files". The
    // speech model's texts have no noun.
    QTest::newRow("diarizer, one file")
        << true << downloading << 0 << 1 << "Downloading 0 of 1 file";
    QTest::newRow("diarizer, several files")
        << true << downloading << 3 << 4 << "Downloading 3 of 4 files";
    QTest::newRow("diarizer, compiling") << true << compiling << 0 << 0 << "Compiling tiny…";
}

void ModelInstallersTest::phaseTexts()
{
    QFETCH(bool, diarizer);
    QFETCH(int, phase);
    QFETCH(int, completed);
    QFETCH(int, total);
    QFETCH(QString, text);

    // Needed only for an engine to construct the installers with; no download is started.
    Fixture f;
    SpeechDownloadProgress progress;
    progress.phase = SpeechDownloadProgress::Phase(phase);
    progress.completedFiles = completed;
    progress.totalFiles = total;
    progress.modelName = QStringLiteral("tiny");
    const QString shown = diarizer ? DiarizerPhaseTexts(*f.engine).phaseText(progress)
                                   : PhaseTexts(*f.engine).phaseText(progress);
    QCOMPARE(shown, text);
}

// Provides a QCoreApplication without a GUI. Its event loop drives the QTRY_ macros,
// QCoro::waitFor() and the queued calls these tests rely on.
QTEST_GUILESS_MAIN(ModelInstallersTest)
#include "tst_ModelInstallers.moc"
