#pragma once

#include "platform/speech/SpeechEngine.h"
#include "transcription/ModelInstaller.h"

namespace quenrow {

// Brings the speech model (Parakeet TDT 0.6B v3, the public fp32 .nemo checkpoint) into
// the models folder: the engine fetches and loads it, the integrity pass reads it once,
// and a JSON marker beside it says the install is complete. Main thread only.
class ParakeetInstaller : public ModelInstaller
{
    Q_OBJECT

public:
    using State = ModelInstallState;
    using Progress = ModelInstallProgress;
    using InstallError = ModelInstallError;

    explicit ParakeetInstaller(SpeechEngine &engine, QObject *parent = nullptr);

    static ParakeetInstaller &shared();

    // Stops the running download, if any; the download publishes its own end.
    void cancel();

    // The marker exists and the engine finds the model file in the model folder.
    static bool hasCompleteInstallOnDisk(const SpeechEngine &engine = SpeechEngine::shared());

    static QString networkUnavailableText(const QString &host);

protected:
    bool completeOnDisk() const override { return hasCompleteInstallOnDisk(m_engine); }
    QString alreadyRunningText() const override;
    QString phaseText(const SpeechDownloadProgress &progress) const override;
    QCoro::Task<> performDownload(std::shared_ptr<InstallJob> job) override;

private:
    static void writeInstallMarker(const QByteArray &sha256);
};

} // namespace quenrow
