#pragma once

#include <QMutex>

#include <functional>
#include <map>
#include <memory>

namespace quenrow {

// A shared flag that asks long work to stop. Any thread may cancel or ask; callbacks
// run once, on the cancelling thread (at once when registered after the cancel).
class CancelToken
{
public:
    static std::shared_ptr<CancelToken> create() { return std::make_shared<CancelToken>(); }

    void cancel();
    bool isCancelled() const;

    int onCancel(std::function<void()> callback);
    void removeCallback(int id);

private:
    mutable QMutex m_mutex;
    bool m_cancelled = false;
    int m_nextId = 0;
    std::map<int, std::function<void()>> m_callbacks;
};

} // namespace quenrow
