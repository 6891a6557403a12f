#pragma once

#include "base/QueuedHandOver.h"

#include <QObject>
#include <QThread>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace quenrow {

// Wakes a coroutine on the main thread once a worker thread is done. The worker posts
// to it, so the wake-up cannot come before the coroutine waits.
class OffThreadSignal : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void done();
};

// Runs `work` on a thread of its own; the caller resumes on its own thread afterwards.
template<typename T>
QCoro::Task<T> runOffThread(std::function<T()> work)
{
    OffThreadSignal signal;
    auto result = std::make_shared<std::optional<T>>();
    std::unique_ptr<QThread> thread(QThread::create([work = std::move(work), result, &signal] {
        result->emplace(work());
        QMetaObject::invokeMethod(&signal, handedOver([&signal] { Q_EMIT signal.done(); }),
                                  Qt::QueuedConnection);
    }));
    thread->start();
    co_await qCoro(&signal, &OffThreadSignal::done);
    thread->wait();
    co_return std::move(**result);
}

} // namespace quenrow
