#pragma once

#include "platform/speech/SpeechDownloadProgress.h"
#include "transcription/InstallJob.h"
#include "transcription/ModelInstallState.h"

#include <QObject>
#include <qcoro/qcorotask.h>

#include <map>
#include <memory>

namespace quenrow {

class SpeechEngine;

// What both model installers share: the published state, one download at a time that
// any number of callers can join, and the generation that keeps a download which is no
// longer the current one (cancelled, or replaced) from touching the state. A new
// download waits for the end of the one before it, so two never write into the model
// folder at once. Main thread only.
class ModelInstaller : public QObject
{
    Q_OBJECT
    Q_PROPERTY(quenrow::ModelInstallState state READ state NOTIFY stateChanged)

public:
    ModelInstallState state() const { return m_state; }
    // The download in progress, if any (the sheet's and the tests' view of `task`).
    bool hasRunningDownload() const { return m_task != nullptr; }
    quint64 generation() const { return m_generation; }
    // Lets tests start near the top of the range.
    void setGeneration(quint64 generation) { m_generation = generation; }

    // Returns once the model is installed: at once when it is, else by joining the
    // running download or starting one. Throws ModelInstallError.
    QCoro::Task<> ensureInstalled();
    // Runs one download to its end; refuses while one runs. Throws ModelInstallError.
    QCoro::Task<> startDownload();

Q_SIGNALS:
    void stateChanged(const quenrow::ModelInstallState &state);

protected:
    ModelInstaller(SpeechEngine &engine, ModelInstallState initial, QObject *parent);

    virtual bool completeOnDisk() const = 0;
    // The installer's own log line on entering ensureInstalled(); none by default.
    virtual void logEnsureInstalled() const { }
    virtual QString alreadyRunningText() const = 0;
    virtual QString phaseText(const SpeechDownloadProgress &progress) const = 0;
    // The download itself; publishes through setState() with the job's generation.
    virtual QCoro::Task<> performDownload(std::shared_ptr<InstallJob> job) = 0;

    // Increases the generation and starts a download; the caller may join it.
    std::shared_ptr<InstallJob> launch();
    // Waits until the download before `job` (a cancelled one still finishing) has ended.
    QCoro::Task<> waitForPrevious(std::shared_ptr<InstallJob> job);
    // Publishes only while `generation` is the current one.
    void setState(const ModelInstallState &state, quint64 generation);
    void publish(const ModelInstallState &state);
    // Hands reports to the main thread, where they count only while their download is
    // the current one and still running.
    SpeechDownloadProgressHandler progressHandler(quint64 generation);

    SpeechEngine &m_engine;
    std::shared_ptr<InstallJob> m_task; // the running download, nil when none runs
    quint64 m_generation = 0;

private:
    QCoro::Task<> run(std::shared_ptr<InstallJob> job, std::shared_ptr<InstallJob> previous);
    void observe(const SpeechDownloadProgress &progress, quint64 generation);

    ModelInstallState m_state;
    std::shared_ptr<InstallJob> m_latest; // the newest download, running or not
    std::map<InstallJob *, std::shared_ptr<InstallJob>> m_previous;
};

} // namespace quenrow
