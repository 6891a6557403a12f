/*
 * Turns the sound server's subscription events into calls of one callback on a serial queue.
 * Callbacks on the connection's loop thread just set a flag and queue a block or set a deadline;
 * the callback, and the closing and reopening of a failed connection, run on the queue. m_mutex
 * guards the link and the three flags, and is let go before a connection is closed or the callback
 * runs. stop() sets m_stopped, closes the link, then drains the queue, where blocks look at
 * m_stopped before they act.
 */
#include "platform/audio/PulseSourceWatch.h"

#include "platform/audio/PulseConnection.h"

#include <pulse/context.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

namespace quenrow {

// One connection and what its loop-thread callbacks need; closed before freed.
struct PulseSourceWatch::Link
{
    PulseSourceWatch *watch = nullptr;
    std::unique_ptr<PulseConnection> connection;
};

namespace {

// Filled in by onSubscribed on the loop thread while connect() waits; `done` tells an answer, even
// a refusal, from a wait that ran out.
struct Subscription
{
    pa_threaded_mainloop *loop;
    bool done = false;
    bool succeeded = false;
};

void onSubscribed(pa_context *, int success, void *userdata)
{
    auto *subscription = static_cast<Subscription *>(userdata);
    subscription->done = true;
    subscription->succeeded = success != 0;
    pa_threaded_mainloop_signal(subscription->loop, 0);
}

} // namespace

PulseSourceWatch::PulseSourceWatch(const QString &queueLabel, std::function<void()> changed,
                                   Clock &clock)
    : m_changed(std::move(changed))
    , m_clock(clock)
    , m_queue(queueLabel)
{ }

Result<std::shared_ptr<PulseSourceWatch>, SoundServerError>
PulseSourceWatch::start(const QString &queueLabel, std::function<void()> changed, Clock &clock)
{
    std::shared_ptr<PulseSourceWatch> watch(
        new PulseSourceWatch(queueLabel, std::move(changed), clock));
    // Set before connect(): a state callback during it may already reach scheduleReconnect(),
    // which copies this pointer.
    watch->m_self = watch;
    auto link = watch->connect();
    if (!link) {
        watch->stop();
        return Failure(link.error());
    }
    const std::lock_guard lock(watch->m_mutex);
    watch->m_link = std::move(link).value();
    return watch;
}

PulseSourceWatch::~PulseSourceWatch()
{
    stop();
}

void PulseSourceWatch::stop()
{
    std::unique_ptr<Link> link;
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopped)
            return;
        m_stopped = true;
        // Taken out here and closed outside the mutex, since a loop callback waiting for m_mutex
        // could hold up the close.
        link = std::move(m_link);
    }
    // After the close no loop callback runs; after the drain no block does.
    if (link)
        link->connection->close();
    m_queue.drainBlocking();
}

Result<std::unique_ptr<PulseSourceWatch::Link>, SoundServerError> PulseSourceWatch::connect()
{
    auto opened = PulseConnection::open(PulseConnection::queryTimeout);
    if (!opened)
        return Failure(opened.error());
    auto link = std::make_unique<Link>();
    link->watch = this;
    link->connection = std::move(opened).value();
    PulseConnection &connection = *link->connection;
    const QDeadlineTimer deadline(PulseConnection::queryTimeout);
    bool subscribed = false;
    SoundServerError error;
    {
        PulseConnection::Locker lock(connection);
        pa_context *context = connection.m_context;
        pa_context_set_state_callback(
            context,
            [](pa_context *context, void *userdata) {
                auto *link = static_cast<Link *>(userdata);
                pa_threaded_mainloop_signal(link->connection->m_loop, 0);
                if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
                    link->watch->onConnectionFailed();
            },
            link.get());
        pa_context_set_subscribe_callback(
            context,
            [](pa_context *, pa_subscription_event_type_t type, uint32_t, void *userdata) {
                static_cast<Link *>(userdata)->watch->onEvent(int(type));
            },
            link.get());
        Subscription subscription {connection.m_loop};
        pa_operation *operation = pa_context_subscribe(
            context,
            pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
            &onSubscribed, &subscription);
        subscribed = operation
            && connection.waitLocked([&subscription] { return subscription.done; }, deadline)
            && subscription.succeeded && PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
        PulseConnection::release(operation);
        if (!subscribed) {
            error = connection.failureLocked(deadline);
            // Detached under the loop lock, as both callbacks hold a pointer to `link`, which is
            // freed on return.
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_set_state_callback(context, nullptr, nullptr);
        }
    }
    if (!subscribed) {
        connection.close();
        return Failure(error);
    }
    return link;
}

void PulseSourceWatch::onEvent(int type)
{
    // The low bits name the object, the next ones what happened: 0x21 is a source removed and
    // passes, 0x11 a source changed and is dropped, 0x17 a change of the server's settings and
    // passes.
    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // A source's own changes (volume, state) leave the list as it was.
    const bool listChanged = facility == PA_SUBSCRIPTION_EVENT_SOURCE
        && (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_REMOVE);
    if (!listChanged && facility != PA_SUBSCRIPTION_EVENT_SERVER)
        return;
    const std::lock_guard lock(m_mutex);
    if (m_stopped || m_deliveryPending)
        return;
    m_deliveryPending = true;
    m_queue.async([this] { deliver(); });
}

void PulseSourceWatch::deliver()
{
    {
        const std::lock_guard lock(m_mutex);
        // Cleared before the call, so an event that comes while `changed` runs queues another:
        // three events before this block make one call, a fourth during it makes a second.
        m_deliveryPending = false;
        if (m_stopped)
            return;
    }
    m_changed();
}

void PulseSourceWatch::onConnectionFailed()
{
    scheduleReconnect();
}

void PulseSourceWatch::scheduleReconnect()
{
    {
        const std::lock_guard lock(m_mutex);
        // The state callback and a failed connect() in reconnect() can both ask after one failure;
        // the flag keeps them to one deadline.
        if (m_stopped || m_reconnectPending)
            return;
        m_reconnectPending = true;
    }
    // Weak: a deadline cannot be cancelled, and the watch may be gone by then.
    m_clock.scheduleDeadline(reconnectInterval, [weak = m_self] {
        const std::shared_ptr<PulseSourceWatch> watch = weak.lock();
        if (!watch)
            return;
        // Queued under the mutex, so the block is in before stop() can set m_stopped and drain;
        // that makes the raw pointer enough. The guard is released before `watch`, whose release
        // may run the destructor and lock again.
        const std::lock_guard lock(watch->m_mutex);
        if (!watch->m_stopped)
            watch->m_queue.async([raw = watch.get()] { raw->reconnect(); });
    });
}

void PulseSourceWatch::reconnect()
{
    std::unique_ptr<Link> failed;
    {
        const std::lock_guard lock(m_mutex);
        m_reconnectPending = false;
        if (m_stopped)
            return;
        failed = std::move(m_link);
    }
    if (failed)
        failed->connection->close();
    auto link = connect();
    if (!link) {
        scheduleReconnect();
        return;
    }
    std::unique_ptr<Link> unused;
    {
        // stop() may have come during connect(), when m_link was empty and it had nothing to
        // close; the new link is then closed here, while stop() waits in the drain.
        const std::lock_guard lock(m_mutex);
        if (m_stopped)
            unused = std::move(link).value();
        else
            m_link = std::move(link).value();
    }
    if (unused) {
        unused->connection->close();
        return;
    }
    m_changed();
}

} // namespace quenrow
