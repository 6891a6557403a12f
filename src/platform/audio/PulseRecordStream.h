#pragma once

#include "base/Result.h"
#include "platform/audio/FrameCountClock.h"
#include "platform/audio/SoundServerError.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct pa_stream;

namespace quenrow {

class PulseConnection;

// A recording stream on a PulseConnection: mono signed 16-bit samples at
// 48,000 Hz whatever the source's own format (the server converts and downmixes),
// delivered in fragments of about 4,096 frames. A source that hands over smaller
// blocks (a monitor delivers every output block, 80 a second) has its reads gathered
// up to that size, so each hand-on costs one wake-up downstream; the first buffer
// and anything before an event, a hole or a jump of the clock go on at once, and
// close() hands on what is gathered. Every buffer carries the capture
// time of its first frame on monotonicSeconds(), counted in frames from an
// anchor (FrameCountClock). Callbacks run on the connection's loop thread and
// must hand on at once. Opened and closed only by explicit calls; close it before
// its connection.
class PulseRecordStream
{
public:
    static constexpr int sampleRate = 48000;
    static constexpr int fragmentFrames = 4096;

    enum class Event {
        // The stream ended with an error: its source went away, the server quit,
        // or someone killed the stream.
        Failed,
        // The stream ended without an error.
        Terminated,
        // The server moved the stream to another source (a new default source).
        Moved,
        Suspended,
        Resumed,
        // The server dropped audio the stream did not read in time.
        Overflow,
    };

    struct Options
    {
        // Shown by the server's tools and mixers.
        QString mediaName;
        // The source to record; empty follows the user's default source.
        QString sourceName;
        // The named source going away ends the stream instead of moving it.
        bool dontMove = false;
    };

    struct Callbacks
    {
        // Samples valid only during the call, and the capture time of the first.
        std::function<void(std::span<const qint16> samples, double startSeconds)> audio;
        // The error is set for Failed only.
        std::function<void(Event event, const SoundServerError &error)> event;
    };

    // The source the stream records from, as the server reports it now.
    struct Device
    {
        // 0, or the negative error number when the server could not say.
        int status = 0;
        std::optional<quint32> index;
        QString name;
    };

    // The stream with its callbacks, not yet connected: fails only when the
    // library cannot make one.
    static Result<std::unique_ptr<PulseRecordStream>, SoundServerError>
    create(PulseConnection &connection, const Options &options, Callbacks callbacks);
    // Connects and waits until the stream records, at most `timeout`. Audio may
    // arrive before this returns; events come once the stream records. A stream
    // that does not connect is closed.
    Result<void, SoundServerError> connect(std::chrono::milliseconds timeout);
    // Both in one.
    static Result<std::unique_ptr<PulseRecordStream>, SoundServerError>
    open(PulseConnection &connection, const Options &options, Callbacks callbacks,
         std::chrono::milliseconds timeout);

    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream &) = delete;
    PulseRecordStream &operator=(const PulseRecordStream &) = delete;

    // Detaches the callbacks and disconnects; no callback runs after it returns.
    // A second call does nothing.
    void close();
    bool isClosed() const { return m_stream == nullptr; }

    Device device();

    // The sample format the server set the stream up with.
    struct Format
    {
        quint32 sampleRate = 0;
        int channels = 0;
        bool signed16 = false;

        bool operator==(const Format &) const = default;
    };
    // Empty until the stream is connected.
    std::optional<Format> format();
    // The stream's own index on the server (its source output), once connected.
    std::optional<quint32> index();

private:
    PulseRecordStream(PulseConnection &connection, Options options, Callbacks callbacks);

    static void onState(pa_stream *stream, void *userdata);
    static void onReadable(pa_stream *stream, size_t bytes, void *userdata);
    static void onMoved(pa_stream *stream, void *userdata);
    static void onSuspended(pa_stream *stream, void *userdata);
    static void onOverflow(pa_stream *stream, void *userdata);

    void readAvailable();
    // Stamps what the last read gathered and adds it to the batch.
    void stampRead();
    // Hands the batch on.
    void deliver();
    double latencySeconds() const;
    void handOn(Event event, const SoundServerError &error = {});

    PulseConnection *m_connection;
    Options m_options;
    Callbacks m_callbacks;
    pa_stream *m_stream = nullptr;
    bool m_recording = false;
    FrameCountClock m_clock {double(sampleRate)};
    std::vector<qint16> m_samples;
    // Frames read and stamped, not yet handed on, and the capture time of the first.
    std::vector<qint16> m_batch;
    double m_batchStart = 0;
    bool m_handedOnAny = false;
};

} // namespace quenrow
