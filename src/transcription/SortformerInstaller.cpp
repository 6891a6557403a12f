/*
 * Fetches the diarization model through the engine, verifies it and leaves a JSON marker for later
 * starts. acquireInstall() launches the work and cancel() abandons it, while performDownload
 * carries it from folder lookup to marker as a coroutine. They share m_task, the running job, and
 * m_generation, the number that tells current updates from outdated ones. A cancelled job may
 * still run for a while, but its states carry the old number and no longer count.
 */
#include "transcription/SortformerInstaller.h"

#include "base/AtomicFile.h"
#include "base/FileSystemError.h"
#include "base/Iso8601.h"
#include "base/JsonWriter.h"
#include "base/Logging.h"
#include "platform/paths/DataFolders.h"
#include "platform/speech/CancelToken.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcSortformerInstaller, "SortformerInstaller")

namespace {

using Code = ModelInstallError::Code;

// Only networkUnavailable uses host. The payload travels unchanged next to the user's text, so a
// caller can log the detail without parsing the sentence.
ModelInstallError error(Code code, const QString &payload, const QString &host = {})
{
    switch (code) {
    case Code::verificationFailed:
        return {code, payload,
                QStringLiteral("Downloaded diarization model failed verification: ") + payload};
    case Code::userCancelled:
        return {code, payload, QStringLiteral("Install cancelled.")};
    case Code::networkUnavailable:
        return {code, payload, SortformerInstaller::networkUnavailableText(host)};
    case Code::underlying:
        break;
    }
    return {code, payload, payload};
}

} // namespace

// The initial state comes from disk, through the static check, because virtual calls and m_engine
// are not available while the base arguments are evaluated.
SortformerInstaller::SortformerInstaller(SpeechEngine &engine, QObject *parent)
    : ModelInstaller(engine,
                     hasCompleteInstallOnDisk(engine) ? ModelInstallState::installed()
                                                      : ModelInstallState::notInstalled(),
                     parent)
{ }

SortformerInstaller &SortformerInstaller::shared()
{
    // Deliberately left undeleted: the instance lives until the process ends and takes no part in
    // static destruction.
    static auto *installer = new SortformerInstaller(SpeechEngine::shared());
    return *installer;
}

QString SortformerInstaller::networkUnavailableText(const QString &host)
{
    return QStringLiteral("No internet connection. Quenrow needs to reach ") + host
        + QStringLiteral(" to download the speaker-diarization model. Connect and try again.");
}

QString SortformerInstaller::alreadyRunningText() const
{
    return QStringLiteral("Diarization model download already in progress.");
}

bool SortformerInstaller::hasCompleteInstallOnDisk(const SpeechEngine &engine)
{
    // A lookup that throws means the same as a missing marker. The marker alone is not enough
    // either, since the model file may have been removed after it was written.
    try {
        if (!QFileInfo::exists(DataFolders::diarizerInstallMarkerFile()))
            return false;
        return engine.diarizerModelExists(DataFolders::installedDiarizerModelFile());
    } catch (const FileSystemError &) {
        return false;
    }
}

void SortformerInstaller::logEnsureInstalled() const
{
    // noquote() keeps QDebug from wrapping the QString in quotation marks.
    qCInfo(lcSortformerInstaller).noquote()
        << QStringLiteral("SortformerInstaller.ensureInstalled called (state=%1)")
               .arg(state().description());
}

bool SortformerInstaller::acquireInstall()
{
    // The state alone can be out of date when files were deleted while the program ran, so the
    // disk is asked as well. If it disagrees, a new download starts.
    if (state().kind == ModelInstallState::Kind::installed && completeOnDisk())
        return false;
    // A job in progress is left to finish; the caller gets false, just as when the model is
    // installed.
    if (m_task)
        return false;
    launch();
    return true;
}

void SortformerInstaller::cancel()
{
    if (!m_task)
        return;
    // The token is reached through m_task, so it is triggered before the reset.
    m_task->cancel->cancel();
    m_task.reset();
    // Raised before publishing: if the job carried generation 3, the counter is now 4 and its late
    // progress or failure no longer applies. publish() takes no generation, so notInstalled is
    // announced regardless.
    ++m_generation;
    publish(ModelInstallState::notInstalled());
}

QString SortformerInstaller::phaseText(const SpeechDownloadProgress &progress) const
{
    using Phase = SpeechDownloadProgress::Phase;
    switch (progress.phase) {
    case Phase::listing:
        return QStringLiteral("Listing files…");
    case Phase::downloading:
        // Covers a total that is not known yet, which would otherwise show as "0 of 0 files".
        if (progress.totalFiles < 1)
            return QStringLiteral("Fetching diarization model files…");
        // The third argument is the plural ending: "Downloading 0 of 1 file", but "Downloading 1
        // of 4 files".
        return QStringLiteral("Downloading %1 of %2 file%3")
            .arg(progress.completedFiles)
            .arg(progress.totalFiles)
            .arg(progress.totalFiles == 1 ? QString() : QStringLiteral("s"));
    case Phase::compiling:
        return QStringLiteral("Compiling ") + progress.modelName + QStringLiteral("…");
    }
    return {};
}

QCoro::Task<> SortformerInstaller::performDownload(std::shared_ptr<InstallJob> job)
{
    // Copied once and used for every state below, so that after cancel() raises m_generation this
    // job still reports under its old number.
    const quint64 g = job->generation;
    setState(ModelInstallState::downloading(0, QStringLiteral("Preparing…")), g);
    qCInfo(lcSortformerInstaller).noquote()
        << QStringLiteral("Sortformer download starting (gen %1)").arg(g);

    QString cacheFolder;
    try {
        cacheFolder = DataFolders::installedDiarizerCacheDirectory();
    } catch (const FileSystemError &e) {
        const QString text =
            QStringLiteral("Could not open diarizer cache directory: ") + e.description();
        setState(ModelInstallState::failed(text), g);
        throw error(Code::underlying, text);
    }

    // Temporaries stay out of co_await expressions: g++ 12 destroys some of them twice.
    auto previousEnded = waitForPrevious(job);
    // Must come before the engine call. cancel() clears m_task at once, so a new job can be
    // launched while the cancelled one is still using the cache folder.
    co_await std::move(previousEnded);
    auto engineCall = m_engine.fetchAndLoadDiarizer(cacheFolder, progressHandler(g), job->cancel);
    const auto fetched = co_await std::move(engineCall);
    if (!fetched) {
        const SpeechEngineError &failure = fetched.error();
        // No case falls out of this switch, and the later use of fetched->sha256 depends on that;
        // a new kind needs its own throw.
        switch (failure.kind) {
        case SpeechEngineError::Kind::cancelled:
            // cancel() has already published notInstalled.
            qCInfo(lcSortformerInstaller).noquote()
                << QStringLiteral("Sortformer download cancelled (gen %1)").arg(g);
            throw error(Code::userCancelled, {});
        case SpeechEngineError::Kind::networkUnavailable: {
            qCCritical(lcSortformerInstaller) << "Sortformer download failed: no network";
            // Built once so that the published state and the thrown error name the same host in
            // the same words.
            const auto networkError =
                error(Code::networkUnavailable, failure.description, m_engine.hubHostName());
            setState(ModelInstallState::failed(networkError.description()), g);
            throw networkError;
        }
        case SpeechEngineError::Kind::underlying:
            qCCritical(lcSortformerInstaller).noquote()
                << "Sortformer download failed:" << failure.description;
            setState(ModelInstallState::failed(failure.description), g);
            throw error(Code::underlying, failure.description);
        }
    }

    setState(ModelInstallState::downloading(0.98, QStringLiteral("Verifying…")), g);
    QString modelFile;
    try {
        // This is the path hasCompleteInstallOnDisk looks at, so the file verified here is the one
        // a later start will find.
        modelFile = DataFolders::installedDiarizerModelFile();
    } catch (const FileSystemError &e) {
        const QString text =
            QStringLiteral("Could not resolve diarizer model directory: ") + e.description();
        setState(ModelInstallState::failed(text), g);
        throw error(Code::underlying, text);
    }
    // Runs before the integrity pass to tell a missing file from a damaged one. The thrown error
    // names the file, the published state does not.
    if (!m_engine.diarizerModelExists(modelFile)) {
        setState(ModelInstallState::failed(
                     QStringLiteral("Diarization model files missing after download.")),
                 g);
        throw error(Code::verificationFailed,
                    QFileInfo(modelFile).fileName() + QStringLiteral(" missing at expected path"));
    }
    auto integrityPass = m_engine.verifyIntegrity(modelFile);
    const auto intact = co_await std::move(integrityPass);
    if (!intact) {
        // Removed so that the existence check cannot accept the damaged file later on.
        QFile::remove(modelFile);
        const auto damaged = error(Code::verificationFailed, intact.error());
        qCCritical(lcSortformerInstaller).noquote()
            << "Sortformer download failed:" << intact.error();
        setState(ModelInstallState::failed(damaged.description()), g);
        throw damaged;
    }
    // Written whatever the generation: the file on disk is complete either way.
    try {
        writeInstallMarker(fetched->sha256);
    } catch (const ModelInstallError &e) {
        setState(ModelInstallState::failed(QStringLiteral("Could not write install marker: ")
                                           + e.description()),
                 g);
        // The caller receives the original error, without the prefix put into the state.
        throw;
    }
    // When cancel() came during the integrity pass, this update is outdated and the state stays
    // notInstalled, although the marker and the model are on disk.
    setState(ModelInstallState::installed(), g);
    qCInfo(lcSortformerInstaller) << "Sortformer install complete";
}

// Both ways to fail leave as ModelInstallError, so performDownload needs a single catch around the
// call.
void SortformerInstaller::writeInstallMarker(const QByteArray &sha256)
{
    QString path;
    try {
        path = DataFolders::diarizerInstallMarkerFile();
    } catch (const FileSystemError &e) {
        throw error(Code::underlying, e.description());
    }
    // sha256 is taken as Latin-1 text, one character for each byte, so the engine has to deliver
    // it in printable form.
    const QJsonObject marker {
        {QStringLiteral("folderName"), QStringLiteral("diar_streaming_sortformer_4spk-v2.1")},
        {QStringLiteral("installedAt"), Iso8601::format(QDateTime::currentDateTimeUtc())},
        {QStringLiteral("precision"), QStringLiteral("fp32")},
        {QStringLiteral("sha256"), QString::fromLatin1(sha256)},
        {QStringLiteral("variant"), QStringLiteral("v2.1")},
    };
    // The write reports failure through its result and not by throwing, so it has to be tested
    // here; otherwise the install would be published as complete without a marker.
    const auto written = AtomicFile::write(path, JsonWriter::pretty(marker));
    if (!written)
        throw error(Code::underlying, written.error().description());
}

} // namespace quenrow
