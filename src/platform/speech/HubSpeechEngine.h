/*
 * Declares an engine that installs two checkpoints, one for speech and one for the diarizer,
 * through a single shared routine. The existence checks tell a caller whether a file is in place
 * without opening it, and the integrity check runs separately on a path the caller names.
 */
#pragma once

#include "platform/speech/ModelManifest.h"
#include "platform/speech/SpeechEngine.h"

namespace quenrow {

class Clock;
class UserDefaults;

// The speech engine of src/speech behind the model hub named in the user defaults.
class HubSpeechEngine : public SpeechEngine
{
public:
    // The model files can be replaced by the caller; left out, they come from the manifest.
    HubSpeechEngine(UserDefaults &defaults, Clock &clock,
                    ModelFile speechModel = ModelManifest::speechModel(),
                    ModelFile diarizerModel = ModelManifest::diarizerModel());

    QString hubHostName() const override;
    QCoro::Task<Result<Installed, SpeechEngineError>>
    downloadSpeechModel(QString folder, bool force, SpeechDownloadProgressHandler progress,
                        std::shared_ptr<CancelToken> cancel) override;
    // Takes the folder and adds the file name itself, whereas diarizerModelExists expects the full
    // path of the file.
    bool speechModelExists(const QString &folder) const override;
    QCoro::Task<Result<Installed, SpeechEngineError>>
    fetchAndLoadDiarizer(QString cacheFolder, SpeechDownloadProgressHandler progress,
                         std::shared_ptr<CancelToken> cancel) override;
    bool diarizerModelExists(const QString &modelFile) const override;
    QCoro::Task<Result<void, QString>> verifyIntegrity(QString modelFile) override;

    const ModelFile &speechModel() const { return m_speechModel; }
    const ModelFile &diarizerModel() const { return m_diarizerModel; }

private:
    // Selects both the manifest entry and the model class used for the trial load.
    enum class Kind { speech, diarizer };

    QCoro::Task<Result<Installed, SpeechEngineError>>
    fetchAndLoad(Kind kind, QString modelFile, bool force, SpeechDownloadProgressHandler progress,
                 std::shared_ptr<CancelToken> cancel);
    bool fileComplete(const QString &path, const ModelFile &file) const;

    UserDefaults &m_defaults;
    Clock &m_clock;
    ModelFile m_speechModel;
    ModelFile m_diarizerModel;
};

} // namespace quenrow
