/*
 * Takes a download from request to finished job. ensureInstalled() and startDownload() lead to
 * launch(), which creates the job and sets run() going; run() awaits the subclass's
 * performDownload() and finishes the job with whatever exception it caught. Progress takes a
 * separate path, queued by progressHandler() and filtered in observe().
 */
#include "transcription/ModelInstaller.h"

#include "base/QueuedHandOver.h"
#include "platform/speech/SpeechEngine.h"

#include <map>

namespace quenrow {

ModelInstaller::ModelInstaller(SpeechEngine &engine, ModelInstallState initial, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_state(std::move(initial))
{ }

QCoro::Task<> ModelInstaller::ensureInstalled()
{
    logEnsureInstalled();
    // The state alone is not enough: if the files are no longer complete on disk, a new download
    // follows.
    if (m_state.kind == ModelInstallState::Kind::installed && completeOnDisk())
        co_return;
    if (m_task) {
        // Temporaries stay out of co_await expressions: g++ 12 destroys some of them twice.
        auto joined = InstallJob::join(m_task);
        co_await std::move(joined);
        co_return;
    }
    co_await startDownload();
}

QCoro::Task<> ModelInstaller::startDownload()
{
    if (m_task) {
        const QString text = alreadyRunningText();
        throw ModelInstallError(ModelInstallError::Code::underlying, text, text);
    }
    auto joined = InstallJob::join(launch());
    co_await std::move(joined);
}

std::shared_ptr<InstallJob> ModelInstaller::launch()
{
    // From here on, state changes and queued reports carrying an older number are dropped.
    ++m_generation; // wraps at the top of its range
    auto job = std::make_shared<InstallJob>(m_generation);
    // m_latest outlives its download, so the previous job may have ended already, and on the first
    // launch it is null.
    auto previous = std::exchange(m_latest, job);
    // Set before run(), which starts at once and may end without suspending; set afterwards, a
    // finished job would be left as the running one.
    m_task = job;
    // The coroutine runs on by itself; callers join it through the job.
    [[maybe_unused]] auto running = run(job, std::move(previous));
    return job;
}

QCoro::Task<> ModelInstaller::run(std::shared_ptr<InstallJob> job,
                                  std::shared_ptr<InstallJob> previous)
{
    // Stored before performDownload() starts, because waitForPrevious() looks it up by job.
    m_previous[job.get()] = std::move(previous);
    std::exception_ptr failure;
    try {
        auto download = performDownload(job);
        co_await std::move(download);
    } catch (...) {
        // Nobody awaits run() itself, so the exception is kept for the job.
        failure = std::current_exception();
    }
    m_previous.erase(job.get());
    // A replaced download can end after its successor began and must not clear that one's job.
    if (m_task == job)
        m_task.reset();
    // Comes last, so a caller resumed by it no longer finds this job in m_task and may start
    // another.
    job->finish(failure);
}

QCoro::Task<> ModelInstaller::waitForPrevious(std::shared_ptr<InstallJob> job)
{
    const auto found = m_previous.find(job.get());
    if (found == m_previous.end())
        co_return;
    // The local pointer keeps the earlier job alive during the wait.
    auto previous = std::move(found->second);
    auto ended = InstallJob::settle(previous);
    co_await std::move(ended);
}

void ModelInstaller::setState(const ModelInstallState &state, quint64 generation)
{
    if (generation == m_generation)
        publish(state);
}

void ModelInstaller::publish(const ModelInstallState &state)
{
    // Stored before the signal, so a slot that calls state() gets the new value.
    m_state = state;
    Q_EMIT stateChanged(m_state);
}

SpeechDownloadProgressHandler ModelInstaller::progressHandler(quint64 generation)
{
    return [this, generation](const SpeechDownloadProgress &progress) {
        // The report is copied into the queued call, along with the generation it was made for, so
        // it can still be judged when it runs later.
        QMetaObject::invokeMethod(
            this, handedOver([this, progress, generation] { observe(progress, generation); }),
            Qt::QueuedConnection);
    };
}

void ModelInstaller::observe(const SpeechDownloadProgress &progress, quint64 generation)
{
    // A report that comes after its download ended (or was replaced) would bring back
    // a progress bar with nothing behind it.
    if (generation != m_generation || !m_latest || m_latest->generation != generation
        || m_latest->finished)
        return;
    publish(ModelInstallState::downloading(progress.fractionCompleted, phaseText(progress)));
}

} // namespace quenrow
