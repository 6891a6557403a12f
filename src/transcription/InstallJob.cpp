/*
 * Records the end of an install run and wakes the coroutines waiting for it.
 */
#include "transcription/InstallJob.h"

#include <qcoro/qcorosignal.h>

namespace quenrow {

void InstallJob::finish(std::exception_ptr failure)
{
    // Both fields are set before the signal, because a waiter woken by done() reads error next.
    error = std::move(failure);
    finished = true;
    Q_EMIT done();
}

QCoro::Task<> InstallJob::join(std::shared_ptr<InstallJob> job)
{
    auto ended = settle(job);
    co_await std::move(ended);
    if (job->error)
        std::rethrow_exception(job->error);
}

QCoro::Task<> InstallJob::settle(std::shared_ptr<InstallJob> job)
{
    if (job && !job->finished)
        co_await qCoro(job.get(), &InstallJob::done);
}

} // namespace quenrow
