#include "platform/audio/PulseRecordStream.h"

#include "BuildInfo.h"
#include "base/MonotonicTime.h"
#include "platform/audio/PulseConnection.h"

#include <cmath>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

namespace quenrow {

PulseRecordStream::PulseRecordStream(PulseConnection &connection, Options options,
                                     Callbacks callbacks)
    : m_connection(&connection)
    , m_options(std::move(options))
    , m_callbacks(std::move(callbacks))
{
    m_samples.reserve(fragmentFrames);
    m_batch.reserve(2 * fragmentFrames);
}

PulseRecordStream::~PulseRecordStream() = default;

Result<std::unique_ptr<PulseRecordStream>, SoundServerError>
PulseRecordStream::create(PulseConnection &connection, const Options &options, Callbacks callbacks)
{
    if (connection.isClosed())
        return Failure(SoundServerError::fromCode(PA_ERR_BADSTATE));
    std::unique_ptr<PulseRecordStream> stream(
        new PulseRecordStream(connection, options, std::move(callbacks)));
    PulseConnection::Locker lock(connection);
    pa_context *context = connection.m_context;

    const pa_sample_spec spec {PA_SAMPLE_S16LE, sampleRate, 1};
    pa_proplist *properties = pa_proplist_new();
    // No media.role: "phone" makes the routing policy treat us as a call, and
    // some server versions then record another device than the one asked for.
    pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, options.mediaName.toUtf8().constData());
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, BuildInfo::productName);
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, BuildInfo::applicationId);
    stream->m_stream = pa_stream_new_with_proplist(context, options.mediaName.toUtf8().constData(),
                                                   &spec, nullptr, properties);
    pa_proplist_free(properties);
    if (!stream->m_stream)
        return Failure(SoundServerError::fromCode(pa_context_errno(context)));

    pa_stream *raw = stream->m_stream;
    pa_stream_set_state_callback(raw, &onState, stream.get());
    pa_stream_set_read_callback(raw, &onReadable, stream.get());
    pa_stream_set_moved_callback(raw, &onMoved, stream.get());
    pa_stream_set_suspended_callback(raw, &onSuspended, stream.get());
    pa_stream_set_overflow_callback(raw, &onOverflow, stream.get());
    return stream;
}

Result<void, SoundServerError> PulseRecordStream::connect(std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    if (!m_stream)
        return Failure(SoundServerError::fromCode(PA_ERR_BADSTATE));
    std::optional<SoundServerError> error;
    {
        PulseConnection::Locker lock(*m_connection);
        pa_buffer_attr attributes;
        attributes.maxlength = uint32_t(-1);
        attributes.tlength = uint32_t(-1);
        attributes.prebuf = uint32_t(-1);
        attributes.minreq = uint32_t(-1);
        attributes.fragsize = uint32_t(fragmentFrames * sizeof(qint16));
        auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE
                                       | PA_STREAM_ADJUST_LATENCY);
        if (m_options.dontMove)
            flags = pa_stream_flags_t(flags | PA_STREAM_DONT_MOVE);
        const QByteArray source = m_options.sourceName.toUtf8();
        pa_stream *raw = m_stream;
        if (pa_stream_connect_record(raw, source.isEmpty() ? nullptr : source.constData(),
                                     &attributes, flags)
            < 0) {
            error = SoundServerError::fromCode(pa_context_errno(m_connection->m_context));
        } else {
            const bool settled = m_connection->waitLocked(
                [raw] { return pa_stream_get_state(raw) != PA_STREAM_CREATING; }, deadline);
            if (!settled || pa_stream_get_state(raw) != PA_STREAM_READY)
                error = m_connection->failureLocked(deadline);
        }
    }
    if (error) {
        close();
        return Failure(*error);
    }
    return Success();
}

Result<std::unique_ptr<PulseRecordStream>, SoundServerError>
PulseRecordStream::open(PulseConnection &connection, const Options &options, Callbacks callbacks,
                        std::chrono::milliseconds timeout)
{
    auto stream = create(connection, options, std::move(callbacks));
    if (!stream)
        return stream;
    if (auto connected = (*stream)->connect(timeout); !connected)
        return Failure(connected.error());
    return stream;
}

void PulseRecordStream::close()
{
    if (!m_stream)
        return;
    PulseConnection::Locker lock(*m_connection);
    deliver();
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_set_read_callback(m_stream, nullptr, nullptr);
    pa_stream_set_moved_callback(m_stream, nullptr, nullptr);
    pa_stream_set_suspended_callback(m_stream, nullptr, nullptr);
    pa_stream_set_overflow_callback(m_stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
        pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
    m_stream = nullptr;
    m_recording = false;
}

PulseRecordStream::Device PulseRecordStream::device()
{
    Device device;
    if (!m_stream) {
        device.status = -PA_ERR_BADSTATE;
        return device;
    }
    PulseConnection::Locker lock(*m_connection);
    const uint32_t index = pa_stream_get_device_index(m_stream);
    if (index == PA_INVALID_INDEX) {
        device.status =
            SoundServerError::fromCode(pa_context_errno(m_connection->m_context)).status();
        return device;
    }
    device.index = index;
    const char *name = pa_stream_get_device_name(m_stream);
    device.name = QString::fromUtf8(name ? name : "");
    return device;
}

std::optional<PulseRecordStream::Format> PulseRecordStream::format()
{
    if (!m_stream)
        return std::nullopt;
    PulseConnection::Locker lock(*m_connection);
    if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return std::nullopt;
    const pa_sample_spec *spec = pa_stream_get_sample_spec(m_stream);
    if (!spec)
        return std::nullopt;
    return Format {spec->rate, int(spec->channels), spec->format == PA_SAMPLE_S16LE};
}

std::optional<quint32> PulseRecordStream::index()
{
    if (!m_stream)
        return std::nullopt;
    PulseConnection::Locker lock(*m_connection);
    const uint32_t index = pa_stream_get_index(m_stream);
    if (index == PA_INVALID_INDEX)
        return std::nullopt;
    return index;
}

void PulseRecordStream::onState(pa_stream *stream, void *userdata)
{
    auto *self = static_cast<PulseRecordStream *>(userdata);
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        self->m_recording = true;
        break;
    case PA_STREAM_FAILED:
        self->deliver();
        if (self->m_recording) {
            self->m_recording = false;
            self->handOn(
                Event::Failed,
                SoundServerError::fromCode(pa_context_errno(self->m_connection->m_context)));
        }
        break;
    case PA_STREAM_TERMINATED:
        self->deliver();
        if (self->m_recording) {
            self->m_recording = false;
            self->handOn(Event::Terminated);
        }
        break;
    default:
        break;
    }
    self->m_connection->signal();
}

void PulseRecordStream::onReadable(pa_stream *, size_t, void *userdata)
{
    static_cast<PulseRecordStream *>(userdata)->readAvailable();
}

void PulseRecordStream::onMoved(pa_stream *, void *userdata)
{
    auto *self = static_cast<PulseRecordStream *>(userdata);
    self->deliver();
    self->m_clock.reanchor();
    self->handOn(Event::Moved);
}

void PulseRecordStream::onSuspended(pa_stream *stream, void *userdata)
{
    auto *self = static_cast<PulseRecordStream *>(userdata);
    self->deliver();
    self->m_clock.reanchor();
    self->handOn(pa_stream_is_suspended(stream) == 1 ? Event::Suspended : Event::Resumed);
}

void PulseRecordStream::onOverflow(pa_stream *, void *userdata)
{
    auto *self = static_cast<PulseRecordStream *>(userdata);
    self->deliver();
    self->m_clock.reanchor();
    self->handOn(Event::Overflow);
}

void PulseRecordStream::readAvailable()
{
    // The server hands over a fragment in as many pieces as it holds memory
    // blocks; they are stamped as one read, up to a hole.
    m_samples.clear();
    while (m_stream) {
        const void *data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(m_stream, &data, &bytes) < 0 || bytes == 0)
            break;
        const auto frames = qint64(bytes / sizeof(qint16));
        if (!data) {
            // A hole: time passed without audio. Counting it keeps the next
            // buffer at its true place, and the timeline fills it with silence.
            stampRead();
            deliver();
            m_clock.skip(frames);
        } else {
            const auto *samples = static_cast<const qint16 *>(data);
            m_samples.insert(m_samples.end(), samples, samples + frames);
        }
        pa_stream_drop(m_stream);
    }
    stampRead();
}

void PulseRecordStream::stampRead()
{
    if (m_samples.empty() || !m_stream)
        return;
    const auto frames = qint64(m_samples.size());
    const double start = m_clock.stamp(frames, monotonicSeconds(), latencySeconds());
    // Only frames that follow each other on the clock share a buffer; a re-anchored or
    // corrected clock starts a new one.
    const double batchEnd = m_batchStart + double(m_batch.size()) / sampleRate;
    if (!m_batch.empty() && std::abs(start - batchEnd) > 0.25 / sampleRate)
        deliver();
    if (m_batch.empty())
        m_batchStart = start;
    m_batch.insert(m_batch.end(), m_samples.begin(), m_samples.end());
    m_samples.clear();
    // Hand on before a read like this one would take the batch past a fragment.
    if (!m_handedOnAny || qint64(m_batch.size()) + frames > fragmentFrames)
        deliver();
}

void PulseRecordStream::deliver()
{
    if (m_batch.empty() || !m_stream)
        return;
    // Taken out first: a callback that closes the stream must not see it again.
    std::vector<qint16> batch;
    batch.swap(m_batch);
    m_handedOnAny = true;
    if (m_callbacks.audio)
        m_callbacks.audio(std::span<const qint16>(batch), m_batchStart);
    batch.clear();
    if (m_batch.empty())
        m_batch.swap(batch); // keeps the allocation
}

double PulseRecordStream::latencySeconds() const
{
    // How long ago the last frame read was captured: what still waits for us on
    // our side, plus the source's own buffering as the server last reported it.
    // The library's interpolated latency is not used: between its timing
    // updates it drifts by hundreds of milliseconds, which would re-anchor the
    // frame clock for nothing.
    const size_t waiting = pa_stream_readable_size(m_stream);
    double seconds = waiting == size_t(-1) ? 0.0 : double(waiting) / (sampleRate * sizeof(qint16));
    // A monitor hands over audio before its output plays it; the server reports
    // that output's buffer as the sink latency, which the library's own latency
    // subtracts. So does this: a monitor's source latency alone can place its
    // first read a whole output block early.
    if (const pa_timing_info *timing = pa_stream_get_timing_info(m_stream))
        seconds += (double(timing->source_usec) + double(timing->transport_usec)
                    - double(timing->sink_usec))
            / 1e6;
    return seconds;
}

void PulseRecordStream::handOn(Event event, const SoundServerError &error)
{
    if (m_callbacks.event)
        m_callbacks.event(event, error);
}

} // namespace quenrow
