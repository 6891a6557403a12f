/*
 * Fetches the speech model through the engine, checks it and records success in a JSON marker. The
 * work is one coroutine, performDownload, which goes from folder lookup through download,
 * existence check and integrity pass to the marker, publishing states on the way. Failures it
 * handles are both published as a state and thrown as ModelInstallError, so observers and the
 * awaiting caller each learn of them. The marker comes last, which lets hasCompleteInstallOnDisk
 * read its presence as a sign that the checks passed.
 */
#include "transcription/ParakeetInstaller.h"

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

QUENROW_LOGGING_CATEGORY(lcParakeetInstaller, "ParakeetInstaller")

namespace {

using Code = ModelInstallError::Code;

// The payload keeps the raw detail while the third field is the text for the user. host matters
// only for networkUnavailable; other codes ignore it.
ModelInstallError error(Code code, const QString &payload, const QString &host = {})
{
    switch (code) {
    case Code::verificationFailed:
        return {code, payload, QStringLiteral("Downloaded model failed verification: ") + payload};
    case Code::userCancelled:
        return {code, payload, QStringLiteral("Install cancelled.")};
    case Code::networkUnavailable:
        return {code, payload, ParakeetInstaller::networkUnavailableText(host)};
    case Code::underlying:
        break;
    }
    // An underlying error has no wording of its own, so the payload doubles as the description.
    return {code, payload, payload};
}

} // namespace

// The base class arguments are evaluated before the base exists, so the disk check has to be
// static and take the engine parameter; m_engine and completeOnDisk() are not usable yet.
ParakeetInstaller::ParakeetInstaller(SpeechEngine &engine, QObject *parent)
    : ModelInstaller(engine,
                     hasCompleteInstallOnDisk(engine) ? ModelInstallState::installed()
                                                      : ModelInstallState::notInstalled(),
                     parent)
{ }

ParakeetInstaller &ParakeetInstaller::shared()
{
    // Created on the first call and never deleted, so no destructor runs during program exit, when
    // other statics may already be gone.
    static auto *installer = new ParakeetInstaller(SpeechEngine::shared());
    return *installer;
}

QString ParakeetInstaller::networkUnavailableText(const QString &host)
{
    return QStringLiteral("No internet connection. Quenrow needs to reach ") + host
        + QStringLiteral(" to download the transcription model. Connect and try again.");
}

QString ParakeetInstaller::alreadyRunningText() const
{
    return QStringLiteral("Download already in progress.");
}

bool ParakeetInstaller::hasCompleteInstallOnDisk(const SpeechEngine &engine)
{
    // The folder lookups can throw. A folder that cannot be resolved counts as not installed,
    // which also keeps the constructor from throwing on it.
    try {
        if (!QFileInfo::exists(DataFolders::modelInstallMarkerFile()))
            return false;
        return engine.speechModelExists(DataFolders::installedModelDirectory());
    } catch (const FileSystemError &) {
        return false;
    }
}

void ParakeetInstaller::cancel()
{
    if (!m_task)
        return;
    // Cancel before the reset, since the token is reached through m_task. The coroutine holds its
    // own shared_ptr to the job and goes on until the engine reports the cancellation.
    m_task->cancel->cancel();
    m_task.reset();
}

QString ParakeetInstaller::phaseText(const SpeechDownloadProgress &progress) const
{
    using Phase = SpeechDownloadProgress::Phase;
    switch (progress.phase) {
    case Phase::listing:
        return QStringLiteral("Listing files…");
    case Phase::downloading:
        // Without a known total the counted text would read "Downloading 0 of 0".
        if (progress.totalFiles < 1)
            return QStringLiteral("Fetching model files…");
        return QStringLiteral("Downloading %1 of %2")
            .arg(progress.completedFiles)
            .arg(progress.totalFiles);
    case Phase::compiling:
        return QStringLiteral("Compiling ") + progress.modelName + QStringLiteral("…");
    }
    return {};
}

QCoro::Task<> ParakeetInstaller::performDownload(std::shared_ptr<InstallJob> job)
{
    // Passed with every state and to the progress handler, so that each update is tied to this job
    // and not to a later one.
    const quint64 g = job->generation;
    setState(ModelInstallState::downloading(0, QStringLiteral("Preparing…")), g);
    qCInfo(lcParakeetInstaller) << "Parakeet download starting";

    QString folder;
    try {
        // The returned path is dropped; a throw from this call is reported by the same catch as
        // one from the next.
        DataFolders::modelsParentDirectory();
        folder = DataFolders::installedModelDirectory();
    } catch (const FileSystemError &e) {
        const QString text = QStringLiteral("Could not open models directory: ") + e.description();
        setState(ModelInstallState::failed(text), g);
        throw error(Code::underlying, text);
    }

    // Temporaries stay out of co_await expressions: g++ 12 destroys some of them twice.
    auto previousEnded = waitForPrevious(job);
    // This wait must stay ahead of the engine call, because a job started right after cancel() may
    // find the earlier one still winding down in the same folder.
    co_await std::move(previousEnded);
    auto engineCall = m_engine.downloadSpeechModel(folder, false, progressHandler(g), job->cancel);
    const auto downloaded = co_await std::move(engineCall);
    if (!downloaded) {
        const SpeechEngineError &failure = downloaded.error();
        // Every case throws, so below this switch downloaded holds a value. A new kind must throw
        // too, or the code further down would dereference an error result.
        switch (failure.kind) {
        case SpeechEngineError::Kind::cancelled:
            qCInfo(lcParakeetInstaller) << "Parakeet download cancelled";
            // cancel() leaves the state alone, so the end of a cancelled download has to be
            // published here.
            setState(ModelInstallState::notInstalled(), g);
            throw error(Code::userCancelled, {});
        case SpeechEngineError::Kind::networkUnavailable: {
            qCCritical(lcParakeetInstaller) << "Parakeet download failed: no network";
            const auto networkError =
                error(Code::networkUnavailable, failure.description, m_engine.hubHostName());
            setState(ModelInstallState::failed(networkError.description()), g);
            throw networkError;
        }
        case SpeechEngineError::Kind::underlying:
            qCCritical(lcParakeetInstaller).noquote()
                << "Parakeet download failed:" << failure.description;
            setState(ModelInstallState::failed(failure.description), g);
            throw error(Code::underlying, failure.description);
        }
    }

    // Progress stays at 0.98 during the existence check, the integrity pass and the marker write;
    // only installed() completes it.
    setState(ModelInstallState::downloading(0.98, QStringLiteral("Verifying…")), g);
    try {
        folder = DataFolders::installedModelDirectory();
    } catch (const FileSystemError &e) {
        const QString text =
            QStringLiteral("Could not resolve model directory: ") + e.description();
        setState(ModelInstallState::failed(text), g);
        throw error(Code::underlying, text);
    }
    // Checked before the integrity pass so that an absent file is reported as missing, not as
    // damaged. The state gets the short text, while the thrown error describes itself as
    // "Downloaded model failed verification: modelsExist returned false".
    if (!m_engine.speechModelExists(folder)) {
        setState(ModelInstallState::failed(QStringLiteral("Model files missing after download.")),
                 g);
        throw error(Code::verificationFailed, QStringLiteral("modelsExist returned false"));
    }
    auto integrityPass = m_engine.verifyIntegrity(downloaded->modelFile);
    const auto intact = co_await std::move(integrityPass);
    if (!intact) {
        // A damaged file must not stay behind, where a later existence check could take it for a
        // usable model.
        QFile::remove(downloaded->modelFile);
        const auto damaged = error(Code::verificationFailed, intact.error());
        qCCritical(lcParakeetInstaller).noquote() << "Parakeet download failed:" << intact.error();
        setState(ModelInstallState::failed(damaged.description()), g);
        throw damaged;
    }
    try {
        // If the process ends before this point, the model file may be there without a marker, and
        // the next start treats it as not installed.
        writeInstallMarker(downloaded->sha256);
    } catch (const ModelInstallError &e) {
        setState(ModelInstallState::failed(QStringLiteral("Could not write install marker: ")
                                           + e.description()),
                 g);
        // Rethrows the original error; the "Could not write install marker" prefix appears only in
        // the published state.
        throw;
    }
    setState(ModelInstallState::installed(), g);
    qCInfo(lcParakeetInstaller) << "Parakeet install complete";
}

// Turns both a path failure and a write failure into ModelInstallError, the one type the caller
// catches.
void ParakeetInstaller::writeInstallMarker(const QByteArray &sha256)
{
    QString path;
    try {
        path = DataFolders::modelInstallMarkerFile();
    } catch (const FileSystemError &e) {
        throw error(Code::underlying, e.description());
    }
    // The hash bytes are copied one to one into characters with no hex conversion, so they must
    // already be text. The completeness check looks only at whether the marker exists, not at
    // these values.
    const QJsonObject marker {
        {QStringLiteral("encoderPrecision"), QStringLiteral("fp32")},
        {QStringLiteral("folderName"), QStringLiteral("parakeet-tdt-0.6b-v3")},
        {QStringLiteral("installedAt"), Iso8601::format(QDateTime::currentDateTimeUtc())},
        {QStringLiteral("sha256"), QString::fromLatin1(sha256)},
        {QStringLiteral("version"), QStringLiteral("v3")},
    };
    const auto written = AtomicFile::write(path, JsonWriter::pretty(marker));
    if (!written)
        throw error(Code::underlying, written.error().description());
}

} // namespace quenrow
