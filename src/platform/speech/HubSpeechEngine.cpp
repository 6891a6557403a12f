/*
 * Installs a model checkpoint: takes the file already on disk or fetches it from the configured
 * hub, then proves it usable by loading it once. Both public download methods only work out a path
 * and pass it to fetchAndLoad, which hands hashing, fetching and loading to worker threads and
 * picks up on the caller's thread after each. The cancel token is looked at again between these
 * steps. The loaded model is dropped, and the caller gets the path and the SHA-256.
 */
#include "platform/speech/HubSpeechEngine.h"

#include "base/Clock.h"
#include "base/Logging.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/speech/CancelToken.h"
#include "platform/speech/FileDownload.h"
#include "platform/speech/ModelHub.h"
#include "platform/speech/OffThread.h"
#include "platform/speech/Sha256.h"
#include "speech/CheckpointIntegrity.h"
#include "speech/SortformerModel.h"
#include "speech/SpeechModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcSpeechEngine, "SpeechEngine")

namespace {

// The download takes the bar to here; loading the checkpoint takes the rest.
constexpr double downloadShare = 0.95;

using Phase = SpeechDownloadProgress::Phase;

// Carries the verdict of a trial load back from the worker thread. The model itself is not part of
// it.
struct LoadOutcome
{
    bool ok = false;
    QString error;
    QByteArray sha256;
};

// Reads through one buffer of 1 MiB, so memory use does not grow with the file. A file that cannot
// be opened or read gives an empty array, while a file of zero bytes gives the digest of no data.
QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    Sha256 hash;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 length = file.read(buffer.data(), buffer.size());
        if (length < 0)
            return {};
        if (length == 0)
            break;
        // Only the first `length` bytes are hashed: a read may fill less than the buffer, and the
        // rest is uninitialized or left from the read before.
        hash.addData(QByteArrayView(buffer.constData(), length));
    }
    return hash.hexResult();
}

} // namespace

SpeechEngine &SpeechEngine::shared()
{
    // Built on the first call and not deleted here, so the reference stays valid even while other
    // statics are being destroyed at exit.
    static auto *engine = new HubSpeechEngine(UserDefaults::standard(), Clock::system());
    return *engine;
}

// Both references are kept, so the defaults and the clock must outlive the engine.
HubSpeechEngine::HubSpeechEngine(UserDefaults &defaults, Clock &clock, ModelFile speechModel,
                                 ModelFile diarizerModel)
    : m_defaults(defaults)
    , m_clock(clock)
    , m_speechModel(std::move(speechModel))
    , m_diarizerModel(std::move(diarizerModel))
{ }

QString HubSpeechEngine::hubHostName() const
{
    return ModelHub::hostName(m_defaults);
}

// Looks at the size only, never at the content. Without an expected size, any regular file counts
// as complete; with one of 1000 bytes, a file of 999 does not.
bool HubSpeechEngine::fileComplete(const QString &path, const ModelFile &file) const
{
    const QFileInfo info(path);
    return info.isFile() && (!file.size || info.size() == *file.size);
}

bool HubSpeechEngine::speechModelExists(const QString &folder) const
{
    return fileComplete(folder + u'/' + m_speechModel.fileName, m_speechModel);
}

bool HubSpeechEngine::diarizerModelExists(const QString &modelFile) const
{
    return fileComplete(modelFile, m_diarizerModel);
}

QCoro::Task<Result<SpeechEngine::Installed, SpeechEngineError>>
HubSpeechEngine::downloadSpeechModel(QString folder, bool force,
                                     SpeechDownloadProgressHandler progress,
                                     std::shared_ptr<CancelToken> cancel)
{
    return fetchAndLoad(Kind::speech, folder + u'/' + m_speechModel.fileName, force,
                        std::move(progress), std::move(cancel));
}

QCoro::Task<Result<SpeechEngine::Installed, SpeechEngineError>>
HubSpeechEngine::fetchAndLoadDiarizer(QString cacheFolder, SpeechDownloadProgressHandler progress,
                                      std::shared_ptr<CancelToken> cancel)
{
    return fetchAndLoad(Kind::diarizer,
                        cacheFolder + u'/' + ModelManifest::diarizerRelativePath(m_diarizerModel),
                        false, std::move(progress), std::move(cancel));
}

// The parameters are taken by value because the coroutine suspends, and references to the caller's
// temporaries would dangle by then. `cancel` is used without a check and must not be null.
QCoro::Task<Result<SpeechEngine::Installed, SpeechEngineError>>
HubSpeechEngine::fetchAndLoad(Kind kind, QString modelFile, bool force,
                              SpeechDownloadProgressHandler progress,
                              std::shared_ptr<CancelToken> cancel)
{
    using ErrorKind = SpeechEngineError::Kind;
    const ModelFile file = kind == Kind::speech ? m_speechModel : m_diarizerModel;
    const auto cancelled = [] {
        return Failure {SpeechEngineError {ErrorKind::cancelled, QStringLiteral("Cancelled.")}};
    };

    if (cancel->isCancelled())
        co_return cancelled();
    progress({0, Phase::listing, 0, 0, {}});
    // Succeeds as well when the folder is already there. It has to come before the download, which
    // writes its part file beside the target.
    if (!QDir().mkpath(QFileInfo(modelFile).absolutePath())) {
        co_return Failure {SpeechEngineError {
            ErrorKind::underlying,
            QStringLiteral("Could not create the folder for %1.").arg(file.fileName)}};
    }

    QByteArray digest;
    if (!force && fileComplete(modelFile, file)) {
        // A file already in place (an earlier install, or one put there by hand).
        // Temporaries stay out of co_await expressions: g++ 12 destroys some of them twice.
        auto hashing = runOffThread<QByteArray>([modelFile] { return sha256Of(modelFile); });
        digest = co_await std::move(hashing);
        qCInfo(lcSpeechEngine).noquote()
            << file.fileName << "already present, SHA-256" << QString::fromLatin1(digest);
    } else {
        progress({0, Phase::downloading, 0, 1, {}});
        const FileDownload::Request request {ModelHub::fileURL(ModelHub::baseURL(m_defaults), file),
                                             modelFile, file.size, file.sha256, file.maximumSize};
        // FileDownload calls this on its own thread, while the other progress calls here come from
        // the coroutine. The handler must therefore cope with both.
        auto download =
            FileDownload::run(request, m_clock, cancel, [progress](qint64 received, qint64 total) {
                // An unknown total arrives as -1 and leaves the bar at 0. Otherwise 500 of 1000
                // bytes give a share of 0.5 and a bar at 0.475; the cap keeps surplus bytes from
                // pushing it past 0.95.
                const double share = total > 0 ? double(received) / double(total) : 0;
                progress({downloadShare * std::min(share, 1.0), Phase::downloading, 0, 1, {}});
            });
        auto fetched = co_await std::move(download);
        if (!fetched)
            co_return Failure {fetched.error()};
        digest = fetched->sha256;
        progress({downloadShare, Phase::downloading, 1, 1, {}});
    }
    // Hashing does not watch the token, so a cancel made meanwhile is noticed here, before the
    // costly load begins.
    if (cancel->isCancelled())
        co_return cancelled();

    progress({downloadShare, Phase::compiling, 1, 1, file.fileName});
    // The captures are copies because the lambda runs on another thread. Nothing passes it the
    // token, so a load that has begun runs to its end.
    auto loading = runOffThread<LoadOutcome>([kind, modelFile] {
        const std::string path = modelFile.toStdString();
        const auto error = [](const speech::SpeechError &e) {
            return LoadOutcome {false, QString::fromStdString(e.description()), {}};
        };
        if (kind == Kind::speech) {
            auto model = speech::SpeechModel::load(path);
            return model ? LoadOutcome {true, {}, {}} : error(model.error());
        }
        auto model = speech::SortformerModel::load(path);
        return model ? LoadOutcome {true, {}, {}} : error(model.error());
    });
    const LoadOutcome loaded = co_await std::move(loading);
    // This covers a file found in place as well as one just fetched. With it gone, fileComplete
    // turns false and even an unforced call downloads.
    if (!loaded.ok) {
        // A file the engine refuses is of no use to anyone: the next attempt fetches anew.
        QFile::remove(modelFile);
        co_return Failure {SpeechEngineError {ErrorKind::underlying, loaded.error}};
    }
    // The file stays on disk, so a later unforced call finds it and skips the download.
    if (cancel->isCancelled())
        co_return cancelled();
    co_return Installed {modelFile, digest};
}

QCoro::Task<Result<void, QString>> HubSpeechEngine::verifyIntegrity(QString modelFile)
{
    auto checking = runOffThread<QString>([modelFile] {
        const auto result = speech::CheckpointIntegrity::verify(modelFile.toStdString());
        // The worker returns a single string in which empty means the check passed, so a failure
        // needs a description that is not empty. Unlike a failed load, a failed check leaves the
        // file where it is.
        return result ? QString() : QString::fromStdString(result.error().description());
    });
    const QString error = co_await std::move(checking);
    if (error.isEmpty())
        co_return Success {};
    co_return Failure {error};
}

} // namespace quenrow
