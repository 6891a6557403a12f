#include "capture/AudioFileWriteFailureSignal.h"

namespace quenrow {

AudioFileWriteFailureSignal::AudioFileWriteFailureSignal(Handler handler)
    : m_handler(std::move(handler))
{ }

void AudioFileWriteFailureSignal::report(const QUrl &url, const CaptureErrorSnapshot &error)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_state)
            return;
        m_state = true;
    }
    // Called outside the lock: the handler may take locks of its own.
    if (m_handler)
        m_handler(url, error);
}

} // namespace quenrow
