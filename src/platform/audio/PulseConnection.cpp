/*
 * Wraps a PulseAudio context, which runs on its own main loop thread, in blocking calls with a
 * time limit. open starts the loop and waits until the context is ready; sources and source send a
 * request and sleep in waitLocked until a callback has filled a struct on the caller's stack. The
 * loop's lock guards all that the two threads share: Locker takes it, and waiting gives it up so
 * that callbacks can run. Each opened connection must be closed with close before it is destroyed.
 */
#include "platform/audio/PulseConnection.h"

#include "BuildInfo.h"
#include "base/Logging.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/rtclock.h>
#include <pulse/thread-mainloop.h>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcSoundServer, "SoundServer")

namespace {

// Only wakes the waiter; waitLocked reads the new state itself.
void onContextState(pa_context *, void *userdata)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(userdata), 0);
}

// Lives on the stack of waitLocked, which frees the timer before it returns.
struct Expiry
{
    pa_threaded_mainloop *loop;
    bool expired = false;
};

// A wake-up does not tell its cause, so the flag records that time ran out.
void onExpired(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata)
{
    auto *expiry = static_cast<Expiry *>(userdata);
    expiry->expired = true;
    pa_threaded_mainloop_signal(expiry->loop, 0);
}

// Copies everything, as the server's data is valid only during the callback. monitorOfSink stays
// unset for a source that is not the monitor of an output.
SoundServerSource toSource(const pa_source_info &info)
{
    SoundServerSource source;
    source.index = info.index;
    source.name = QString::fromUtf8(info.name ? info.name : "");
    source.description = QString::fromUtf8(info.description ? info.description : "");
    source.sampleRate = info.sample_spec.rate;
    source.channels = info.sample_spec.channels;
    if (info.monitor_of_sink != PA_INVALID_INDEX)
        source.monitorOfSink = info.monitor_of_sink;
    return source;
}

// Collects two independent replies, so each has its own done flag and a failure in either sticks.
struct SourcesQuery
{
    pa_threaded_mainloop *loop;
    SoundServerSources result;
    bool serverDone = false;
    bool listDone = false;
    bool failed = false;
};

// A null info means the request failed. serverDone is set even so, or the waiter would sleep until
// its deadline.
void onServerInfo(pa_context *, const pa_server_info *info, void *userdata)
{
    auto *query = static_cast<SourcesQuery *>(userdata);
    if (info && info->default_source_name)
        query->result.defaultSourceName = QString::fromUtf8(info->default_source_name);
    if (info && info->server_name)
        query->result.serverName = QString::fromUtf8(info->server_name);
    query->failed = query->failed || !info;
    query->serverDone = true;
    pa_threaded_mainloop_signal(query->loop, 0);
}

// Runs once per source with eol 0, then a last time with eol positive at the end of the list or
// negative on an error.
void onSourceListEntry(pa_context *, const pa_source_info *info, int eol, void *userdata)
{
    auto *query = static_cast<SourcesQuery *>(userdata);
    if (eol == 0 && info) {
        query->result.sources.append(toSource(*info));
        return;
    }
    query->failed = query->failed || eol < 0;
    query->listDone = true;
    pa_threaded_mainloop_signal(query->loop, 0);
}

struct SourceQuery
{
    pa_threaded_mainloop *loop;
    std::optional<SoundServerSource> result;
    bool done = false;
};

// For an index the server does not know, only the closing call comes; result stays empty and
// source reports a failure.
void onSourceInfo(pa_context *, const pa_source_info *info, int eol, void *userdata)
{
    auto *query = static_cast<SourceQuery *>(userdata);
    if (eol == 0 && info) {
        query->result = toSource(*info);
        return;
    }
    query->done = true;
    pa_threaded_mainloop_signal(query->loop, 0);
}

} // namespace

// On the loop thread the lock is already held while callbacks run, and taking it there is not
// allowed, so m_loop stays null and both ends do nothing.
PulseConnection::Locker::Locker(PulseConnection &connection)
    : m_loop(connection.isLoopThread() ? nullptr : connection.m_loop)
{
    if (m_loop)
        pa_threaded_mainloop_lock(m_loop);
}

PulseConnection::Locker::~Locker()
{
    if (m_loop)
        pa_threaded_mainloop_unlock(m_loop);
}

Result<std::unique_ptr<PulseConnection>, SoundServerError>
PulseConnection::open(std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    std::unique_ptr<PulseConnection> connection(new PulseConnection);
    connection->m_loop = pa_threaded_mainloop_new();
    if (!connection->m_loop)
        return Failure(SoundServerError::fromCode(PA_ERR_INTERNAL));
    pa_threaded_mainloop_set_name(connection->m_loop, "quenrow-sound");

    pa_proplist *properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, BuildInfo::productName);
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, BuildInfo::applicationId);
    pa_proplist_sets(properties, PA_PROP_APPLICATION_VERSION, BuildInfo::version);
    connection->m_context = pa_context_new_with_proplist(
        pa_threaded_mainloop_get_api(connection->m_loop), BuildInfo::productName, properties);
    // The context has made its own copy of the properties.
    pa_proplist_free(properties);
    if (!connection->m_context) {
        // Clearing m_loop after freeing it keeps the destructor from reporting an unclosed
        // connection.
        pa_threaded_mainloop_free(connection->m_loop);
        connection->m_loop = nullptr;
        return Failure(SoundServerError::fromCode(PA_ERR_INTERNAL));
    }
    // Set before the thread starts, so no lock is needed yet and no state change is missed.
    pa_context_set_state_callback(connection->m_context, &onContextState, connection->m_loop);
    if (pa_threaded_mainloop_start(connection->m_loop) < 0) {
        // The thread never ran, so both objects are released directly instead of through close.
        pa_context_unref(connection->m_context);
        pa_threaded_mainloop_free(connection->m_loop);
        connection->m_loop = nullptr;
        connection->m_context = nullptr;
        return Failure(SoundServerError::fromCode(PA_ERR_INTERNAL));
    }

    // Carried out of the block so that the lock is gone before close runs, which takes it again
    // and then stops the loop.
    std::optional<SoundServerError> error;
    {
        Locker lock(*connection);
        pa_context *context = connection->m_context;
        // No autospawn: recording must never start a sound server of its own.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            error = SoundServerError::fromCode(pa_context_errno(context));
        } else if (!connection->waitLocked(
                       [context] { return pa_context_get_state(context) == PA_CONTEXT_READY; },
                       deadline)) {
            error = connection->failureLocked(deadline);
        }
    }
    if (error) {
        connection->close();
        return Failure(*error);
    }
    return connection;
}

Result<SoundServerSources, SoundServerError>
PulseConnection::querySources(std::chrono::milliseconds timeout)
{
    // One deadline covers both steps: with 2000 ms, an open that takes 500 ms leaves 1500 ms for
    // the query.
    const QDeadlineTimer deadline(timeout);
    auto connection = open(timeout);
    if (!connection)
        return Failure(connection.error());
    auto sources =
        (*connection)
            ->sources(std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0)));
    (*connection)->close();
    return sources;
}

// Frees nothing; the owner must have called close.
PulseConnection::~PulseConnection()
{
    if (m_loop)
        qCWarning(lcSoundServer) << "A sound-server connection was dropped without closing";
}

void PulseConnection::close()
{
    // A second call does nothing.
    if (!m_loop)
        return;
    // Stopping waits for the loop thread to end, which that thread cannot do for itself.
    Q_ASSERT(!isLoopThread());
    {
        Locker lock(*this);
        // Removed first, because disconnecting changes the state and would call it again.
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    // Must come after the lock is released: the loop thread needs it to finish.
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
    m_context = nullptr;
}

bool PulseConnection::isLoopThread() const
{
    return m_loop && pa_threaded_mainloop_in_thread(m_loop);
}

Result<SoundServerSources, SoundServerError>
PulseConnection::sources(std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    Locker lock(*this);
    // The callbacks write into this local, so both operations have to be released before it goes
    // out of scope.
    SourcesQuery query {m_loop, {}};
    pa_operation *server = pa_context_get_server_info(m_context, &onServerInfo, &query);
    pa_operation *list = pa_context_get_source_info_list(m_context, &onSourceListEntry, &query);
    // A null operation means the request could not be sent, so there is nothing to wait for.
    const bool answered = server && list
        && waitLocked([&query] { return query.serverDone && query.listDone; }, deadline);
    release(server);
    release(list);
    if (!answered || query.failed)
        return Failure(failureLocked(deadline));
    return query.result;
}

Result<SoundServerSource, SoundServerError>
PulseConnection::source(quint32 index, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    Locker lock(*this);
    SourceQuery query {m_loop, {}};
    pa_operation *operation =
        pa_context_get_source_info_by_index(m_context, index, &onSourceInfo, &query);
    const bool answered = operation && waitLocked([&query] { return query.done; }, deadline);
    release(operation);
    if (!answered || !query.result)
        return Failure(failureLocked(deadline));
    return *query.result;
}

void PulseConnection::release(pa_operation *operation)
{
    if (!operation)
        return;
    // Cancelling a request that is still running, as after a time-out, keeps its callback from
    // writing to a query that is gone.
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
}

// Sleeps until done holds, the context fails or the deadline passes, and returns what done says
// then. The caller holds the loop's lock, and done is evaluated under it.
bool PulseConnection::waitLocked(const std::function<bool()> &done, const QDeadlineTimer &deadline)
{
    const auto usable = [this] { return PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)); };
    if (done() || !usable() || deadline.hasExpired())
        return done();
    Expiry expiry {m_loop};
    // The division rounds down, so one microsecond is added to keep the timer from firing before
    // the deadline: 1500 ns becomes 2 µs. failureLocked relies on the deadline having passed to
    // report a time-out.
    const pa_usec_t left = pa_usec_t(deadline.remainingTimeNSecs() / 1000) + 1;
    pa_time_event *timer =
        pa_context_rttime_new(m_context, pa_rtclock_now() + left, &onExpired, &expiry);
    if (!timer)
        return done();
    // Any signal on the loop ends a wait, so the conditions are tested again each time.
    while (!done() && usable() && !expiry.expired)
        pa_threaded_mainloop_wait(m_loop);
    pa_threaded_mainloop_get_api(m_loop)->time_free(timer);
    return done();
}

// A time-out is reported only while the context is still good; if the connection broke, its error
// code says more, even after the deadline.
SoundServerError PulseConnection::failureLocked(const QDeadlineTimer &deadline) const
{
    const int error = pa_context_errno(m_context);
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)) && deadline.hasExpired())
        return SoundServerError::timedOut();
    return SoundServerError::fromCode(error);
}

// Wakes threads waiting on the loop; waitLocked then tests its conditions again.
void PulseConnection::signal()
{
    pa_threaded_mainloop_signal(m_loop, 0);
}

} // namespace quenrow
