#pragma once

#include "transcription/ModelInstallPhase.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace quenrow {

class ParakeetInstaller;
class SortformerInstaller;

// The view through which the user installs the models recording needs: always the
// speech model, and the diarization model when it is required. It mirrors the two
// installers' states as one phase, starts the installs one after the other when asked,
// and hands back one Boolean through onDismiss (true only for "Continue" once installed).
// It never installs anything itself and never looks at the disk.
class ModelInstallSheet : public QWidget
{
    Q_OBJECT

public:
    ModelInstallSheet(ParakeetInstaller &installer, SortformerInstaller &sortformerInstaller,
                      bool requiresSortformer, std::function<void(bool)> onDismiss,
                      const QString &hubHost, QWidget *parent = nullptr);
    ~ModelInstallSheet() override;

    static ModelInstallPhase resolve(const ModelInstallState &parakeet,
                                     const ModelInstallState &sortformer, bool requiresSortformer,
                                     bool downloadInFlight)
    {
        return ModelInstallPhase::resolve(parakeet, sortformer, requiresSortformer,
                                          downloadInFlight);
    }

    ModelInstallPhase currentPhase() const;
    bool downloadInFlight() const { return m_downloadTask != nullptr; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    struct StartTask;

    void refresh();
    void rebuild(const ModelInstallPhase &phase);
    void fillIntro(QVBoxLayout *layout);
    void fillDownloading(QVBoxLayout *layout, const ModelInstallPhase &phase);
    void fillTransitioning(QVBoxLayout *layout);
    void fillInstalled(QVBoxLayout *layout);
    void fillFailed(QVBoxLayout *layout, const ModelInstallPhase &phase);
    void updateProgress(const ModelInstallProgress &progress);
    void trigger(ModelInstallPhase::Action action);
    void start();
    void cancelAll();

    ParakeetInstaller &m_installer;
    SortformerInstaller &m_sortformerInstaller;
    const bool m_requiresSortformer;
    const std::function<void(bool)> m_onDismiss;
    const QString m_hubHost;
    std::shared_ptr<StartTask> m_downloadTask;

    ModelInstallPhase m_shown;
    bool m_built = false;
    QVBoxLayout *m_stack = nullptr;
    QWidget *m_content = nullptr;
    QWidget *m_footer = nullptr;
    QLabel *m_percent = nullptr;
    QProgressBar *m_bar = nullptr;
    QLabel *m_phaseText = nullptr;
};

} // namespace quenrow
