#pragma once

#include "base/Result.h"
#include "platform/audio/PulseRecordStream.h"
#include "platform/audio/SoundServerError.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <span>

struct pa_context;
struct pa_operation;
struct pa_sink_info;
struct pa_server_info;

namespace quenrow {

class PulseConnection;

// What the computer plays: a PulseRecordStream on the monitor of the default
// output (sink) that follows the default output. PulseAudio does not do that by
// itself: it leaves the stream on the old monitor when the default changes, and
// when that sink goes away it rescues the stream onto the default source, which
// may be a microphone. PipeWire moves the stream onto the new default's monitor
// itself, and leaves it unlinked and silent when no output is left. This stream
// moves itself onto the monitor of the current default output instead, and drops
// what it records until it is back there, so no other source's audio ever
// reaches the caller. Callbacks run on the connection's loop thread. The
// connection must serve no other subscriber of server events. Opened and closed
// only by explicit calls; close it before its connection.
class PulseOutputMonitorStream
{
public:
    // An output and the source that records what it plays.
    struct Output
    {
        quint32 sinkIndex = 0;
        QString sinkName;
        QString monitorSourceName;

        bool operator==(const Output &) const = default;
    };

    enum class Event {
        // The stream ended with an error, or it could not be moved back onto an
        // output's monitor; the error says why.
        Failed,
        // The stream ended without an error.
        Terminated,
        // The stream records the monitor of a new default output, or is back on
        // it: audio flows again from there.
        Followed,
        // The server moved the stream off the output's monitor; its audio is
        // dropped until it is back.
        Diverted,
    };

    struct Callbacks
    {
        // As PulseRecordStream's; never called while the stream is diverted.
        std::function<void(std::span<const qint16> samples, double startSeconds)> audio;
        // The source the stream is on now, and for Failed the error.
        std::function<void(Event event, const QString &source, const SoundServerError &error)>
            event;
    };

    // The default output and its monitor, bounded by `timeout`. "No such entity"
    // when there is no default output or it has no monitor.
    static Result<Output, SoundServerError> defaultOutput(PulseConnection &connection,
                                                          std::chrono::milliseconds timeout);

    // Not yet connected: fails only when the library cannot make a stream.
    static Result<std::unique_ptr<PulseOutputMonitorStream>, SoundServerError>
    create(PulseConnection &connection, const Output &output, const QString &mediaName,
           Callbacks callbacks);
    // Connects to the output's monitor and starts following the default
    // output, at most `timeout` in all. Not on the loop thread.
    Result<void, SoundServerError> connect(std::chrono::milliseconds timeout);

    ~PulseOutputMonitorStream();
    PulseOutputMonitorStream(const PulseOutputMonitorStream &) = delete;
    PulseOutputMonitorStream &operator=(const PulseOutputMonitorStream &) = delete;

    // Stops following, detaches the callbacks and disconnects; no callback runs
    // after it returns. Not on the loop thread; a second call does nothing.
    void close();
    bool isClosed() const { return m_stream->isClosed(); }

    PulseRecordStream::Device device() { return m_stream->device(); }
    std::optional<PulseRecordStream::Format> format() { return m_stream->format(); }
    std::optional<quint32> index() { return m_stream->index(); }

private:
    static constexpr int maximumFailedMoves = 3;

    PulseOutputMonitorStream(PulseConnection &connection, Output output, Callbacks callbacks);

    static void onServerInfo(pa_context *context, const pa_server_info *info, void *userdata);
    static void onSinkInfo(pa_context *context, const pa_sink_info *info, int eol, void *userdata);
    static void onAnySinkInfo(pa_context *context, const pa_sink_info *info, int eol,
                              void *userdata);
    // No default output is named: fail only when no output exists at all.
    void failUnlessAnOutputRemains();
    static void onMoveDone(pa_context *context, int success, void *userdata);

    // All below run on the loop thread, or with its lock held.
    void onServerEvent(int type, quint32 index);
    void onStreamAudio(std::span<const qint16> samples, double startSeconds);
    void onStreamEvent(PulseRecordStream::Event event, const SoundServerError &error);
    void onMoved();
    // Looks up the default output and moves the stream onto its monitor when it
    // is elsewhere. One look-up at a time; a request meanwhile runs once after.
    void follow();
    void afterStep(pa_operation *next);
    void finishFollowing();
    void fail(const SoundServerError &error);
    QString currentSource() const;
    void report(Event event, const QString &source, const SoundServerError &error = {});

    PulseConnection *m_connection;
    Callbacks m_callbacks;
    std::unique_ptr<PulseRecordStream> m_stream;
    Output m_output;
    // Set while the stream records m_output's monitor.
    bool m_onMonitor = true;
    bool m_following = false;
    bool m_followAgain = false;
    bool m_failed = false;
    // Set when m_output's sink was removed, until another output is found.
    bool m_outputGone = false;
    bool m_sawOutput = false;
    int m_failedMoves = 0;
    pa_operation *m_operation = nullptr;
    QString m_pendingDefaultSink;
    std::optional<Output> m_pendingOutput;
};

} // namespace quenrow
