#pragma once

#include "base/Result.h"
#include "platform/speech/SpeechDownloadProgress.h"
#include "platform/speech/SpeechEngineError.h"

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace quenrow {

class CancelToken;

// What the model installers need of the on-device speech engine: fetching each model
// from the model hub, loading it once to prove it works, the on-disk checks and the
// integrity pass. Main thread only; the work itself runs on threads of its own, and
// progress reports arrive on those threads.
class SpeechEngine
{
public:
    struct Installed
    {
        QString modelFile;
        QByteArray sha256; // lower-case hex of the file
    };

    virtual ~SpeechEngine() = default;

    // The host name of the model hub, as messages name it.
    virtual QString hubHostName() const = 0;

    // Fetches the speech model into `folder` (a complete file there is kept unless
    // `force`) and loads it. A file the engine refuses is deleted.
    virtual QCoro::Task<Result<Installed, SpeechEngineError>>
    downloadSpeechModel(QString folder, bool force, SpeechDownloadProgressHandler progress,
                        std::shared_ptr<CancelToken> cancel) = 0;
    // The speech model's file is in `folder` with the expected size (no hashing).
    virtual bool speechModelExists(const QString &folder) const = 0;

    // The same for the streaming diarizer, below the diarizer cache folder.
    virtual QCoro::Task<Result<Installed, SpeechEngineError>>
    fetchAndLoadDiarizer(QString cacheFolder, SpeechDownloadProgressHandler progress,
                         std::shared_ptr<CancelToken> cancel) = 0;
    virtual bool diarizerModelExists(const QString &modelFile) const = 0;

    // Reads a checkpoint completely: the CRC-32 of every member and every weight finite.
    // Fails with the engine's own message.
    virtual QCoro::Task<Result<void, QString>> verifyIntegrity(QString modelFile) = 0;

    // The engine over the configured hub, created on first use.
    static SpeechEngine &shared();
};

} // namespace quenrow
