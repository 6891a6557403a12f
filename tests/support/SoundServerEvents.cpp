/*
 * Waits for changes in a PulseAudio server by running the client library's main loop by hand on
 * the calling thread. The constructor waits for the socket file, connects until the server
 * accepts, then subscribes and waits for the acknowledgement. After that, each event only raises a
 * flag, and waitUntil answers it by checking the caller's condition again. The loop turns only
 * inside these calls, so the flag needs no lock.
 */
#include "SoundServerEvents.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>

#include <poll.h>
#include <pulse/pulseaudio.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace quenrow::test {

SoundServerEvents::SoundServerEvents(const QString &socketPath, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    m_loop = pa_mainloop_new();
    // A socket file can be there a moment before the server accepts on it.
    while (!deadline.hasExpired()) {
        if (!waitForFile(socketPath, int(deadline.remainingTime())))
            return;
        // A context that failed cannot be connected again, so each attempt starts with a new one.
        if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        m_context = pa_context_new(pa_mainloop_get_api(m_loop), "quenrow-test-events");
        const QByteArray server = "unix:" + QFile::encodeName(socketPath);
        // Without this flag the library might start a server of its own instead of reporting the
        // failure.
        if (pa_context_connect(m_context, server.constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            continue;
        const auto settled = [this] {
            const pa_context_state_t state = pa_context_get_state(m_context);
            // Settled means ready or failed; the connecting states in between count as good but
            // not ready.
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        };
        if (!iterateUntil(settled, deadline.remainingTime()))
            return;
        if (pa_context_get_state(m_context) == PA_CONTEXT_READY)
            break;
    }
    if (pa_context_get_state(m_context) != PA_CONTEXT_READY)
        return;

    pa_context_set_subscribe_callback(
        m_context,
        [](pa_context *, pa_subscription_event_type_t, uint32_t, void *self) {
            static_cast<SoundServerEvents *>(self)->m_changed = true;
        },
        this);
    // Stays -1 until the server replies, then becomes 1 for success or 0 for refusal.
    int acknowledged = -1;
    pa_operation *operation = pa_context_subscribe(
        m_context,
        pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE
                               | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT
                               | PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_MODULE
                               | PA_SUBSCRIPTION_MASK_SERVER),
        [](pa_context *, int success, void *result) { *static_cast<int *>(result) = success; },
        &acknowledged);
    if (operation) {
        iterateUntil([&acknowledged] { return acknowledged >= 0; }, deadline.remainingTime());
        pa_operation_unref(operation);
    }
    m_subscribed = acknowledged == 1;
}

SoundServerEvents::~SoundServerEvents()
{
    // The context is built on the loop's API, so it has to go before the loop.
    if (m_context) {
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    if (m_loop)
        pa_mainloop_free(m_loop);
}

// The second argument is a span in milliseconds from now, not a point in time. A condition that
// already holds returns true even with no time left.
bool SoundServerEvents::iterateUntil(const std::function<bool()> &done, qint64 deadlineMs)
{
    const QDeadlineTimer deadline(deadlineMs);
    while (!done()) {
        if (deadline.hasExpired() || !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
            return false;
        // The three calls make up one turn of the loop and must run in this order. The timeout is
        // in microseconds: 250 ms left becomes 250000.
        if (pa_mainloop_prepare(m_loop, int(deadline.remainingTime()) * 1000) < 0
            || pa_mainloop_poll(m_loop) < 0 || pa_mainloop_dispatch(m_loop) < 0)
            return false;
    }
    return true;
}

bool SoundServerEvents::waitUntil(const std::function<bool()> &holds, int timeoutMs)
{
    if (!m_subscribed)
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Changes during the check stay queued on the connection and wake the wait.
        m_changed = false;
        if (holds())
            return true;
        if (!iterateUntil([this] { return m_changed; }, deadline.remainingTime()))
            return holds();
    }
}

bool waitForFile(const QString &path, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // A folder not made yet is waited for first.
    const QString folder = QFileInfo(path).path();
    // Each missing parent is waited for in turn on the same deadline: for /run/a/b with only /run
    // present, first a, then b. The comparison ends the recursion at a path that is its own
    // parent, such as the root.
    if (folder != path && !QFileInfo::exists(folder)
        && !waitForFile(folder, int(deadline.remainingTime())))
        return false;
    const int watcher = ::inotify_init1(IN_CLOEXEC);
    if (watcher < 0)
        return false;
    // Watched before the check: a file made in between still wakes the wait.
    const bool watching =
        ::inotify_add_watch(watcher, QFile::encodeName(folder).constData(), IN_CREATE | IN_MOVED_TO)
        >= 0;
    bool found = QFileInfo::exists(path);
    // If the folder could not be watched, the single check above decides.
    while (watching && !found && !deadline.hasExpired()) {
        pollfd ready {watcher, POLLIN, 0};
        // Reading empties the queue so that the next poll sleeps again. The events are not parsed,
        // as one for another file merely costs an extra check.
        if (::poll(&ready, 1, int(deadline.remainingTime())) > 0) {
            char events[4096];
            (void)::read(watcher, events, sizeof events);
        }
        found = QFileInfo::exists(path);
    }
    ::close(watcher);
    return found;
}

} // namespace quenrow::test
