/*
 * Keeps a recording stream on the monitor of the default sink by running a chain of asynchronous
 * requests: server info, then the sink by name, then a move if the stream is elsewhere. Each reply
 * starts the next request through afterStep(), so one request is pending in m_operation at a time,
 * and finishFollowing() ends the chain or restarts it. Server events and stream moves start the
 * chain through follow(), while m_onMonitor decides whether recorded audio passes to the caller.
 * The chain's state belongs to the loop thread or to whoever holds the loop's lock. Callers use
 * defaultOutput(), create(), connect() and finally close(), in that order.
 */
#include "platform/audio/PulseOutputMonitorStream.h"

#include "platform/audio/PulseConnection.h"

#include <QDeadlineTimer>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

namespace quenrow {

namespace {

// Lives on the stack of defaultOutput() while the loop thread fills it in. The done flags are
// separate from the results, so an answer that names nothing still ends the wait.
struct DefaultOutputQuery
{
    pa_threaded_mainloop *loop;
    std::optional<QString> sinkName;
    std::optional<PulseOutputMonitorStream::Output> output;
    bool serverDone = false;
    bool sinkDone = false;
};

// A null info means the request failed. It still counts as an answer: sinkName stays empty and the
// waiter turns that into "no such entity".
void onDefaultSinkName(pa_context *, const pa_server_info *info, void *userdata)
{
    auto *query = static_cast<DefaultOutputQuery *>(userdata);
    if (info && info->default_sink_name)
        query->sinkName = QString::fromUtf8(info->default_sink_name);
    query->serverDone = true;
    pa_threaded_mainloop_signal(query->loop, 0);
}

// The strings in info belong to the library and last only for the callback, so they are copied. A
// sink whose monitor name is null or empty gives nothing, which is why an Output made here has a
// non-empty monitor name.
std::optional<PulseOutputMonitorStream::Output> outputOf(const pa_sink_info &info)
{
    if (!info.name || !info.monitor_source_name || !*info.monitor_source_name)
        return std::nullopt;
    return PulseOutputMonitorStream::Output {info.index, QString::fromUtf8(info.name),
                                             QString::fromUtf8(info.monitor_source_name)};
}

// Called once for the sink with eol 0, then once more with eol above 0 at the end, or below 0 on
// an error. Only that last call wakes the waiter, so the result is complete by then.
void onDefaultSink(pa_context *, const pa_sink_info *info, int eol, void *userdata)
{
    auto *query = static_cast<DefaultOutputQuery *>(userdata);
    if (eol == 0 && info) {
        query->output = outputOf(*info);
        return;
    }
    query->sinkDone = true;
    pa_threaded_mainloop_signal(query->loop, 0);
}

struct Subscription
{
    pa_threaded_mainloop *loop;
    bool done = false;
};

// Any answer ends the wait, whatever its success value.
void onSubscribed(pa_context *, int, void *userdata)
{
    auto *subscription = static_cast<Subscription *>(userdata);
    subscription->done = true;
    pa_threaded_mainloop_signal(subscription->loop, 0);
}

} // namespace

Result<PulseOutputMonitorStream::Output, SoundServerError>
PulseOutputMonitorStream::defaultOutput(PulseConnection &connection,
                                        std::chrono::milliseconds timeout)
{
    if (connection.isClosed())
        return Failure(SoundServerError::fromCode(PA_ERR_BADSTATE));
    // One deadline covers both requests: with 2000 ms given and 500 ms spent on the server info,
    // the sink look-up has 1500 ms left.
    const QDeadlineTimer deadline(timeout);
    // Held from before the first request, so no reply can run before its wait begins; waiting lets
    // the loop thread in.
    PulseConnection::Locker lock(connection);
    DefaultOutputQuery query {connection.m_loop, {}, {}};
    pa_operation *server =
        pa_context_get_server_info(connection.m_context, &onDefaultSinkName, &query);
    bool answered =
        server && connection.waitLocked([&query] { return query.serverDone; }, deadline);
    // Needed after a time-out too: a late reply would otherwise write into query after this
    // function has returned.
    PulseConnection::release(server);
    if (!answered)
        return Failure(connection.failureLocked(deadline));
    if (!query.sinkName)
        return Failure(SoundServerError::fromCode(PA_ERR_NOENTITY));

    const QByteArray name = query.sinkName->toUtf8();
    pa_operation *sink = pa_context_get_sink_info_by_name(connection.m_context, name.constData(),
                                                          &onDefaultSink, &query);
    answered = sink && connection.waitLocked([&query] { return query.sinkDone; }, deadline);
    PulseConnection::release(sink);
    if (!answered && !query.sinkDone)
        return Failure(connection.failureLocked(deadline));
    // A default that vanished meanwhile, or a sink without a monitor.
    if (!query.output)
        return Failure(SoundServerError::fromCode(PA_ERR_NOENTITY));
    return *query.output;
}

// m_stream is null until create() fills it, and isClosed(), device() and the other accessors use
// it unchecked, so an object must not leave create() without one.
PulseOutputMonitorStream::PulseOutputMonitorStream(PulseConnection &connection, Output output,
                                                   Callbacks callbacks)
    : m_connection(&connection)
    , m_callbacks(std::move(callbacks))
    , m_output(std::move(output))
{ }

// Cancels and detaches nothing, although the library's callbacks hold a plain pointer to this
// object. A connected stream must therefore go through close() first.
PulseOutputMonitorStream::~PulseOutputMonitorStream() = default;

Result<std::unique_ptr<PulseOutputMonitorStream>, SoundServerError>
PulseOutputMonitorStream::create(PulseConnection &connection, const Output &output,
                                 const QString &mediaName, Callbacks callbacks)
{
    std::unique_ptr<PulseOutputMonitorStream> self(
        new PulseOutputMonitorStream(connection, output, std::move(callbacks)));
    // The stream's callbacks need this object's address, so it is built before the stream. The
    // address stays good when the unique_ptr is moved, since the object itself stays put on the
    // heap.
    PulseRecordStream::Callbacks streamCallbacks {
        [raw = self.get()](std::span<const qint16> samples, double start) {
            raw->onStreamAudio(samples, start);
        },
        [raw = self.get()](PulseRecordStream::Event event, const SoundServerError &error) {
            raw->onStreamEvent(event, error);
        }};
    // Not pinned: the stream must be free to move, by the server and by us.
    auto stream = PulseRecordStream::create(
        connection, {mediaName, output.monitorSourceName, false}, std::move(streamCallbacks));
    if (!stream)
        return Failure(stream.error());
    self->m_stream = std::move(stream).value();
    return self;
}

Result<void, SoundServerError> PulseOutputMonitorStream::connect(std::chrono::milliseconds timeout)
{
    // Started before the stream connects, so the subscription gets only the time left over.
    const QDeadlineTimer deadline(timeout);
    if (auto connected = m_stream->connect(timeout); !connected)
        return connected;

    PulseConnection::Locker lock(*m_connection);
    pa_context *context = m_connection->m_context;
    // Installed before subscribing, so the first event the server sends already finds its handler.
    pa_context_set_subscribe_callback(
        context,
        [](pa_context *, pa_subscription_event_type_t type, uint32_t index, void *userdata) {
            static_cast<PulseOutputMonitorStream *>(userdata)->onServerEvent(int(type), index);
        },
        this);
    Subscription subscription {m_connection->m_loop};
    pa_operation *operation = pa_context_subscribe(
        context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK),
        &onSubscribed, &subscription);
    // Waiting for the answer means no change after it goes unnoticed.
    const bool answered = operation
        && m_connection->waitLocked([&subscription] { return subscription.done; }, deadline);
    PulseConnection::release(operation);
    if (!answered) {
        // Read before the clean-up below, whose own library calls could change the context's
        // error.
        const SoundServerError error = m_connection->failureLocked(deadline);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        m_stream->close();
        return Failure(error);
    }
    // The default may have changed since the output was looked up.
    follow();
    return Success();
}

void PulseOutputMonitorStream::close()
{
    if (m_stream->isClosed())
        return;
    {
        // The pending request is cancelled under the lock, so no reply can slip in between and
        // start another step.
        PulseConnection::Locker lock(*m_connection);
        pa_context_set_subscribe_callback(m_connection->m_context, nullptr, nullptr);
        PulseConnection::release(std::exchange(m_operation, nullptr));
        m_following = false;
        m_followAgain = false;
    }
    // Hands on what is left in the record stream's batch before letting go, so the audio callback
    // can still run inside this call.
    m_stream->close();
}

void PulseOutputMonitorStream::onServerEvent(int type, quint32 index)
{
    // The type packs what changed and how into separate bits. The sink facility has the value 0,
    // so it must be masked out and compared; testing for a bit would never find it.
    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    // A removal carries only the index. The flag is set before follow() runs, because the replies
    // use it to tell a stream that may stay where it is from one with nowhere to stay.
    if (facility == PA_SUBSCRIPTION_EVENT_SINK
        && (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE
        && index == m_output.sinkIndex)
        m_outputGone = true;
    // The default output changes with a server event; a sink coming or going
    // may change it too.
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER || facility == PA_SUBSCRIPTION_EVENT_SINK)
        follow();
}

// The record stream hands on its batch before it reports a move, so audio from before the move is
// judged by the old m_onMonitor and audio from after it by the new one.
void PulseOutputMonitorStream::onStreamAudio(std::span<const qint16> samples, double startSeconds)
{
    if (m_onMonitor && m_callbacks.audio)
        m_callbacks.audio(samples, startSeconds);
}

void PulseOutputMonitorStream::onStreamEvent(PulseRecordStream::Event event,
                                             const SoundServerError &error)
{
    switch (event) {
    case PulseRecordStream::Event::Failed:
        fail(error);
        break;
    case PulseRecordStream::Event::Terminated:
        report(Event::Terminated, currentSource());
        break;
    case PulseRecordStream::Event::Moved:
        onMoved();
        break;
    case PulseRecordStream::Event::Suspended:
    case PulseRecordStream::Event::Resumed:
    case PulseRecordStream::Event::Overflow:
        // The record stream re-anchors its time stamps; nothing to follow.
        break;
    }
}

// Compares with m_output, which onSinkInfo() sets before it asks for a move. With the default
// going from A to B, our own move arrives here as B's monitor and counts as followed. If the
// server moves the stream first, m_output is still A, so it counts as diverted until the look-up
// finds B.
void PulseOutputMonitorStream::onMoved()
{
    const QString source = currentSource();
    if (source == m_output.monitorSourceName) {
        m_onMonitor = true;
        report(Event::Followed, source);
        return;
    }
    // Somewhere else, possibly a microphone: nothing of it may reach the caller.
    m_onMonitor = false;
    report(Event::Diverted, source);
    follow();
}

void PulseOutputMonitorStream::follow()
{
    if (m_failed || m_stream->isClosed())
        return;
    // However many events arrive during a look-up, they cost one more look-up afterwards, which
    // sees the latest state.
    if (m_following) {
        m_followAgain = true;
        return;
    }
    m_following = true;
    m_pendingDefaultSink.clear();
    // onSinkInfo() takes a filled value as this look-up's answer, so nothing may remain from an
    // earlier one.
    m_pendingOutput.reset();
    afterStep(pa_context_get_server_info(m_connection->m_context, &onServerInfo, this));
}

// Puts the next request in place of the one just answered. Null ends the chain, whether there is
// nothing more to do or the library could not start the request.
void PulseOutputMonitorStream::afterStep(pa_operation *next)
{
    // Only our reference is dropped, with no cancelling: this runs inside that request's own
    // callback, or with none pending.
    if (m_operation)
        pa_operation_unref(m_operation);
    // Stored before finishFollowing(), which may start a new look-up that sets m_operation itself.
    m_operation = next;
    if (!next)
        finishFollowing();
}

void PulseOutputMonitorStream::onServerInfo(pa_context *context, const pa_server_info *info,
                                            void *userdata)
{
    auto *self = static_cast<PulseOutputMonitorStream *>(userdata);
    if (!info || !info->default_sink_name) {
        // No default output now. Staying on the old monitor is harmless; a
        // stream already moved elsewhere, or whose output is gone, has nowhere
        // to go.
        if (info && (!self->m_onMonitor || self->m_outputGone)) {
            self->failUnlessAnOutputRemains();
            return;
        }
        // The stream may stay where it is, or the request itself failed and says nothing about
        // outputs: the look-up ends with nothing changed.
        self->afterStep(nullptr);
        return;
    }
    self->m_pendingDefaultSink = QString::fromUtf8(info->default_sink_name);
    self->afterStep(
        pa_context_get_sink_info_by_name(context, info->default_sink_name, &onSinkInfo, self));
}

void PulseOutputMonitorStream::onSinkInfo(pa_context *context, const pa_sink_info *info, int eol,
                                          void *userdata)
{
    auto *self = static_cast<PulseOutputMonitorStream *>(userdata);
    // The entry only fills m_pendingOutput, and the closing call acts on it. A sink without a
    // monitor leaves it empty, just like a sink that was not found.
    if (eol == 0 && info) {
        self->m_pendingOutput = outputOf(*info);
        return;
    }
    if (!self->m_pendingOutput) {
        // The default output vanished meanwhile (its removal brings another
        // event), or it has no monitor to record. PipeWire names a default
        // output even when there is none ("@DEFAULT_SINK@"), which it then
        // does not know: the same as none.
        const bool none = eol > 0 || pa_context_errno(context) == PA_ERR_NOENTITY;
        if (none && (!self->m_onMonitor || self->m_outputGone)) {
            self->failUnlessAnOutputRemains();
            return;
        }
        self->afterStep(nullptr);
        return;
    }
    // Changed before the move is asked for, so that onMoved() recognises the new monitor. Until
    // the move happens m_onMonitor is left as it was, so audio from the old monitor keeps flowing.
    self->m_output = *std::exchange(self->m_pendingOutput, std::nullopt);
    self->m_outputGone = false;
    const std::optional<quint32> index = self->m_stream->index();
    if (self->currentSource() == self->m_output.monitorSourceName) {
        // PipeWire moves the stream onto the new default's monitor itself, and
        // may do so before we look: that is following too.
        if (!std::exchange(self->m_onMonitor, true))
            self->report(Event::Followed, self->currentSource());
        self->afterStep(nullptr);
        return;
    }
    // Without an index the server has no stream to move.
    if (!index) {
        self->afterStep(nullptr);
        return;
    }
    const QByteArray monitor = self->m_output.monitorSourceName.toUtf8();
    self->afterStep(pa_context_move_source_output_by_name(context, *index, monitor.constData(),
                                                          &onMoveDone, self));
}

void PulseOutputMonitorStream::failUnlessAnOutputRemains()
{
    // Right after the default output is removed, PipeWire names none (or one it
    // does not know) until it has chosen another; the choice arrives as a server
    // event, which follows again. Only with no output left is there nowhere to go.
    m_sawOutput = false;
    // The reply calls onAnySinkInfo() once for each sink and once at the end, so m_sawOutput has
    // to start out false.
    afterStep(pa_context_get_sink_info_list(m_connection->m_context, &onAnySinkInfo, this));
}

void PulseOutputMonitorStream::onAnySinkInfo(pa_context *, const pa_sink_info *info, int eol,
                                             void *userdata)
{
    auto *self = static_cast<PulseOutputMonitorStream *>(userdata);
    if (eol == 0 && info) {
        if (info->monitor_source_name && *info->monitor_source_name)
            self->m_sawOutput = true;
        return;
    }
    // Decided only at the end of the list; one sink with a monitor is enough to keep the stream
    // going and wait for the next event.
    if (!self->m_sawOutput) {
        self->fail(SoundServerError::fromCode(PA_ERR_NOENTITY));
        return;
    }
    self->afterStep(nullptr);
}

void PulseOutputMonitorStream::onMoveDone(pa_context *context, int success, void *userdata)
{
    auto *self = static_cast<PulseOutputMonitorStream *>(userdata);
    if (!success) {
        const SoundServerError error = SoundServerError::fromCode(pa_context_errno(context));
        // The output went away between the look-up and the move: its removal
        // changed the default, so look again, a few times at most.
        if (error.isNoSuchEntity() && ++self->m_failedMoves < maximumFailedMoves) {
            // Set before the chain ends, since finishFollowing() reads it to decide whether to
            // look again.
            self->m_followAgain = true;
            self->afterStep(nullptr);
            return;
        }
        self->fail(error);
        return;
    }
    // The stream's moved notification came before this answer.
    self->m_failedMoves = 0;
    self->afterStep(nullptr);
}

void PulseOutputMonitorStream::finishFollowing()
{
    // Cleared first, or follow() would take the old look-up as still running and merely note the
    // request again.
    m_following = false;
    if (std::exchange(m_followAgain, false))
        follow();
}

void PulseOutputMonitorStream::fail(const SoundServerError &error)
{
    // Several paths can lead here, but only the first error is reported. From then on follow()
    // starts nothing more; the record stream itself stays open until close().
    if (std::exchange(m_failed, true))
        return;
    m_onMonitor = false;
    PulseConnection::release(std::exchange(m_operation, nullptr));
    m_following = false;
    m_followAgain = false;
    // Reported last, so the callback finds the look-up already stopped and the audio shut off.
    report(Event::Failed, currentSource(), error);
}

// Asked afresh each time, as the server can move the stream at any moment. The name is empty when
// the stream is closed or its device unknown, which matches no monitor found by outputOf().
QString PulseOutputMonitorStream::currentSource() const
{
    return m_stream->device().name;
}

// Runs in the middle of the loop's work, so a slow event callback holds up audio and replies
// alike.
void PulseOutputMonitorStream::report(Event event, const QString &source,
                                      const SoundServerError &error)
{
    if (m_callbacks.event)
        m_callbacks.event(event, source, error);
}

} // namespace quenrow
