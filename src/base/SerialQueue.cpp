/*
 * Feeds one worker thread from a deque guarded by a mutex: async() appends a block and wakes the
 * thread, and loop() takes blocks from the front and runs them with the mutex released, so a block
 * may itself submit more work. drain() queues an empty block, whose turn comes after everything
 * submitted earlier.
 */
#include "base/SerialQueue.h"

#include "BuildInfo.h"

#include <pthread.h>

namespace quenrow {

SerialQueue::SerialQueue(QString label)
    : m_label(std::move(label))
{
    m_thread = std::thread([this] { loop(); });
    // Thread names hold 15 bytes; the end of a label is the part that tells queues apart.
    const QByteArray name = m_label.toUtf8().right(15);
    pthread_setname_np(m_thread.native_handle(), name.constData());
}

SerialQueue::~SerialQueue()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

QString SerialQueue::labelFor(const QString &suffix)
{
    QString prefix = QString::fromLatin1(BuildInfo::applicationId);
    prefix.truncate(prefix.lastIndexOf(u'.'));
    return prefix + suffix;
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}

void SerialQueue::async(std::function<void()> work)
{
    {
        const std::lock_guard lock(m_mutex);
        m_blocks.push_back(std::move(work));
    }
    m_wake.notify_one();
}

QCoro::Task<> SerialQueue::drain()
{
    co_await RunAwaiter<void>(this, [] {});
}

void SerialQueue::loop()
{
    for (;;) {
        std::function<void()> block;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_blocks.empty(); });
            // Stopping alone does not end the loop: the thread returns only once the deque is
            // empty too, so blocks queued before destruction still run.
            if (m_blocks.empty())
                return;
            block = std::move(m_blocks.front());
            m_blocks.pop_front();
        }
        block();
    }
}

} // namespace quenrow
