#pragma once

#include "platform/speech/SpeechEngine.h"
#include "transcription/ModelInstaller.h"

namespace quenrow {

// Brings the streaming speaker-diarization model (Sortformer 4spk v2.1, the public fp32
// .nemo checkpoint) into the diarizer cache folder, as the speech installer does for its
// model. Unlike it, cancel() resets the state itself, and acquireInstall() starts a
// download without waiting for it. Main thread only.
class SortformerInstaller : public ModelInstaller
{
    Q_OBJECT

public:
    using State = ModelInstallState;
    using Progress = ModelInstallProgress;
    using InstallError = ModelInstallError;

    explicit SortformerInstaller(SpeechEngine &engine, QObject *parent = nullptr);

    static SortformerInstaller &shared();

    // Starts a download unless the model is installed or one runs; true only when it
    // started one. Does not wait for it.
    bool acquireInstall();
    // Cancels the running download, makes its later results void and publishes
    // notInstalled; nothing when none runs.
    void cancel();

    // The marker exists and the model file is a regular file of the expected size.
    static bool hasCompleteInstallOnDisk(const SpeechEngine &engine = SpeechEngine::shared());

    static QString networkUnavailableText(const QString &host);

protected:
    bool completeOnDisk() const override { return hasCompleteInstallOnDisk(m_engine); }
    void logEnsureInstalled() const override;
    QString alreadyRunningText() const override;
    QString phaseText(const SpeechDownloadProgress &progress) const override;
    QCoro::Task<> performDownload(std::shared_ptr<InstallJob> job) override;

private:
    static void writeInstallMarker(const QByteArray &sha256);
};

} // namespace quenrow
