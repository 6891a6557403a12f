#pragma once

#include "capture/CaptureErrorSnapshot.h"

#include <QUrl>

#include <functional>
#include <mutex>

namespace quenrow {

// Hands the first write failure of one track file to its handler, once; later
// reports are dropped. Reports may come from any thread.
class AudioFileWriteFailureSignal
{
public:
    using Handler = std::function<void(const QUrl &url, const CaptureErrorSnapshot &error)>;

    explicit AudioFileWriteFailureSignal(Handler handler);

    void report(const QUrl &url, const CaptureErrorSnapshot &error);

private:
    std::mutex m_mutex;
    bool m_state = false;
    const Handler m_handler;
};

} // namespace quenrow
