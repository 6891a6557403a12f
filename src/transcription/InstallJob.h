#pragma once

#include "platform/speech/CancelToken.h"

#include <QObject>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>

namespace quenrow {

// One run of an installer's download: joinable by any number of callers, cancelled
// through its token, and remembered with the generation that created it.
class InstallJob : public QObject
{
    Q_OBJECT

public:
    explicit InstallJob(quint64 generation)
        : generation(generation)
    { }

    const quint64 generation;
    const std::shared_ptr<CancelToken> cancel = CancelToken::create();
    bool finished = false;
    std::exception_ptr error;

    void finish(std::exception_ptr failure);

    // Waits for the end of `job` and passes its failure on.
    static QCoro::Task<> join(std::shared_ptr<InstallJob> job);
    // Waits for the end of `job` without looking at its outcome; nothing when null.
    static QCoro::Task<> settle(std::shared_ptr<InstallJob> job);

Q_SIGNALS:
    void done();
};

} // namespace quenrow
