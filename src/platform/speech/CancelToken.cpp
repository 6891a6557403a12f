/*
 * One mutex guards the flag and the callbacks, so a callback is either stored before the cancel or
 * run at once after it.
 */
#include "platform/speech/CancelToken.h"

namespace quenrow {

void CancelToken::cancel()
{
    std::map<int, std::function<void()>> callbacks;
    {
        QMutexLocker lock(&m_mutex);
        if (m_cancelled)
            return;
        m_cancelled = true;
        callbacks.swap(m_callbacks);
    }
    // Run unlocked: QMutex is not recursive, so a callback using this token would deadlock.
    for (auto &[id, callback] : callbacks)
        callback();
}

bool CancelToken::isCancelled() const
{
    QMutexLocker lock(&m_mutex);
    return m_cancelled;
}

int CancelToken::onCancel(std::function<void()> callback)
{
    {
        QMutexLocker lock(&m_mutex);
        if (!m_cancelled) {
            const int id = m_nextId++;
            m_callbacks.emplace(id, std::move(callback));
            return id;
        }
    }
    callback();
    return -1;
}

void CancelToken::removeCallback(int id)
{
    QMutexLocker lock(&m_mutex);
    // Ids start at 0, so -1 matches nothing.
    m_callbacks.erase(id);
}

} // namespace quenrow
