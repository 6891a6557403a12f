/*
 * Builds, starts, stops and disposes of one generation of the stream that records the default
 * output's monitor. makeSystemAudioCapture searches for the output on the generation's audio
 * queue, then hangs a lifecycle monitor, an output handler and the stream on the generation;
 * startSystemAudio connects that stream, and disposeSystemAudioCapture takes it all down in a
 * fixed order. The search, the connect and the closing in stopSystemAudio are posted to the audio
 * queue, so the calling coroutine suspends instead of blocking. Failures come back as values, and
 * a setup error carries the generation when there is something to dispose of.
 */
#include "capture/SystemAudioCapture.h"

#include "capture/AudioCaptureError.h"
#include "capture/BoundedCaptureOperation.h"
#include "capture/CaptureOperationError.h"
#include "capture/CaptureSleep.h"
#include "capture/SystemAudioGeneration.h"
#include "capture/SystemAudioLifecycleMonitor.h"
#include "capture/SystemAudioOutputHandler.h"
#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseOutputMonitorStream.h"

namespace quenrow {

namespace {

using Output = PulseOutputMonitorStream::Output;

// Keeps the connection together with the output found over it, because the stream is later created
// on that same connection.
struct DefaultOutput
{
    std::shared_ptr<PulseConnection> connection;
    Output output;
};

CaptureErrorSnapshot noAudioContentAvailable()
{
    const AudioCaptureError error = AudioCaptureError::noAudioContentAvailable();
    return {QStringLiteral("Quenrow.AudioCapture"), qint64(error.kind()), error.description()};
}

// Blocking: runs on the generation's audio queue, never on the main thread.
Result<DefaultOutput, SoundServerError> findDefaultOutput()
{
    // The same limit is passed to each of the two calls, so a slow server can use it up twice in
    // one search.
    auto opened = PulseConnection::open(PulseConnection::queryTimeout);
    if (!opened)
        return Failure(opened.error());
    std::shared_ptr<PulseConnection> connection = std::move(opened).value();
    auto output =
        PulseOutputMonitorStream::defaultOutput(*connection, PulseConnection::queryTimeout);
    if (!output) {
        // Nobody else holds this connection yet, so the failing path closes it here; on success it
        // stays open for the generation.
        connection->close();
        return Failure(output.error());
    }
    return DefaultOutput {connection, *output};
}

} // namespace

namespace SystemAudioCapture {

QCoro::Task<Result<std::shared_ptr<SystemAudioGeneration>, SystemAudioCaptureSetupError>>
makeSystemAudioCapture(SystemAudioCaptureArguments arguments, CancellationToken cancellation)
{
    // Created before the search because the search runs on the generation's own queue. If the
    // search fails, the generation is simply dropped.
    auto capture = std::make_shared<SystemAudioGeneration>(arguments.gateGeneration);
    Result<DefaultOutput, SoundServerError> found =
        co_await capture->audioQueue.run(&findDefaultOutput);
    // A server being restarted refuses connections for a while; one without a
    // default output is there and answers at once.
    while (!found && arguments.retryConnection && !found.error().isNoSuchEntity()) {
        // The wait yields false when it is cut short, which ends the retries. The token is looked
        // at only here, so a search already under way finishes first.
        auto waiting = captureSleep(*arguments.clock, connectionRetryInterval, cancellation);
        if (!co_await std::move(waiting))
            co_return Failure(SystemAudioCaptureSetupError {nullptr, captureCancellationError()});
        // When searches fail at once they run at about 0, 0.5, 1.0 and 1.5 s, so a server that
        // comes up after 1.2 s is found by the fourth.
        found = co_await capture->audioQueue.run(&findDefaultOutput);
    }
    if (!found) {
        // Nothing of the generation exists on the server yet.
        const SoundServerError &error = found.error();
        // The null capture tells the caller that there is nothing to dispose of. A missing default
        // output gets its own error, even with retryConnection set, since the loop above does not
        // retry it.
        co_return Failure(SystemAudioCaptureSetupError {
            nullptr, error.isNoSuchEntity() ? noAudioContentAvailable() : stopError(error)});
    }
    capture->connection = found->connection;
    // The anchor is the sink's index here, not a display's number, whatever the field is called.
    capture->anchorDisplayID = found->output.sinkIndex;
    capture->anchorIsBuiltin = false;

    auto eventHandler = arguments.eventHandler;
    // The callback takes the ID by value and not the generation: the generation holds the monitor,
    // so a shared pointer back would keep both alive for good.
    capture->monitor = SystemAudioLifecycleMonitor::create(
        capture->anchorDisplayID, capture->anchorIsBuiltin,
        [eventHandler, id = capture->id](const SystemAudioLifecycleEvent &event) {
            if (eventHandler)
                eventHandler(id, event);
        },
        {}, *arguments.clock);
    capture->output = std::make_shared<SystemAudioOutputHandler>(
        arguments.timelineWriter, arguments.targetFormat, arguments.callbackGate,
        arguments.gateGeneration, capture->monitor);

    // An output's monitor carries everything it plays, our own alert sounds
    // included: there is no way to leave one application out of it.
    SystemAudioGeneration *raw = capture.get();
    // The callbacks borrow the generation through a plain pointer, as owning it would form a cycle
    // through the stream. The stream must therefore be closed before the generation goes, which
    // the generation's destructor sees to.
    auto stream = PulseOutputMonitorStream::create(
        *capture->connection, found->output, QStringLiteral("Quenrow system audio"),
        {[raw](std::span<const qint16> samples, double start) { raw->deliver(samples, start); },
         [raw](PulseOutputMonitorStream::Event event, const QString &source,
               const SoundServerError &error) { raw->streamEvent(event, source, error); }});
    if (!stream) {
        capture->monitor->beginIntentionalStop();
        removeSystemAudioOutputs(*capture);
        // The connection is still open at this point, so the generation travels inside the error
        // for the caller to dispose of.
        co_return Failure(SystemAudioCaptureSetupError {capture, stopError(stream.error())});
    }
    capture->stream = std::move(stream).value();
    // Last, because deliver() reads `stream` as soon as an output is attached; until then it drops
    // what arrives.
    capture->attachOutput();
    co_return capture;
}

QCoro::Task<Result<std::shared_ptr<SystemAudioGeneration>, CaptureErrorSnapshot>>
makeAndStartSystemAudioCapture(SystemAudioCaptureArguments arguments,
                               CancellationToken cancellation)
{
    // Taken before `arguments` is moved from; the reference names the clock itself, so it outlives
    // the struct.
    Clock &clock = *arguments.clock;
    auto built = co_await makeSystemAudioCapture(std::move(arguments), cancellation);
    if (!built) {
        const SystemAudioCaptureSetupError error = built.error();
        if (error.capture)
            co_await disposeSystemAudioCapture(error.capture, clock);
        co_return Failure(error.underlying);
    }
    std::shared_ptr<SystemAudioGeneration> capture = std::move(built).value();
    // A build can succeed although it was cancelled, since it checks the token only between
    // retries; this keeps such a stream from being started.
    if (cancellation.isCancelled()) {
        co_await disposeSystemAudioCapture(capture, clock);
        co_return Failure(captureCancellationError());
    }
    const BoundedCaptureOperationOutcome outcome =
        co_await startSystemAudio(capture, cancellation, clock);
    if (outcome.kind != BoundedCaptureOperationOutcome::Kind::completed) {
        const CaptureErrorSnapshot error = captureOperationError(outcome, QStringLiteral("start"));
        co_await disposeSystemAudioCapture(capture, clock);
        co_return Failure(error);
    }
    // A cancellation may also arrive while the start completes; without this second look the
    // caller would be handed a running stream it had given up.
    if (cancellation.isCancelled()) {
        co_await disposeSystemAudioCapture(capture, clock);
        co_return Failure(captureCancellationError());
    }
    co_return capture;
}

QCoro::Task<BoundedCaptureOperationOutcome>
startSystemAudio(std::shared_ptr<SystemAudioGeneration> capture, CancellationToken cancellation,
                 Clock &clock)
{
    // Weak: undoing a late start must not keep the stream alive.
    const std::weak_ptr<PulseOutputMonitorStream> weakStream = capture->stream;
    // The queue is a member of the generation, which this coroutine's `capture` parameter keeps
    // alive while the start is awaited.
    SerialQueue *queue = &capture->audioQueue;
    // Started outside the co_await: the compiler mishandles temporaries inside it.
    QCoro::Task<BoundedCaptureOperationOutcome> starting = BoundedCaptureStartOperation::run(
        startTimeout,
        [weakStream, queue](CaptureCompletionHandler completion) {
            // Connecting waits for the server, so it happens off the main thread.
            queue->async([weakStream, completion] {
                const auto stream = weakStream.lock();
                // The generation may be gone by the time the queue gets here. The completion is
                // called all the same, so that the operation gets its answer.
                if (!stream) {
                    completion(captureCancellationError());
                    return;
                }
                // 10.0 s becomes 10000 ms, the same bound that the surrounding operation waits
                // for.
                const auto limit = std::chrono::milliseconds(qint64(startTimeout * 1000));
                const auto connected = stream->connect(limit);
                completion(connected ? std::nullopt : std::optional(stopError(connected.error())));
            });
        },
        [weakStream] {
            if (const auto stream = weakStream.lock())
                stream->close();
        },
        cancellation, clock);
    co_return co_await std::move(starting);
}

QCoro::Task<BoundedCaptureOperationOutcome>
stopSystemAudio(std::shared_ptr<SystemAudioGeneration> capture, Clock &clock)
{
    SerialQueue *queue = &capture->audioQueue;
    QCoro::Task<BoundedCaptureOperationOutcome> stopping = BoundedCaptureOperation::run(
        stopTimeout,
        [queue, stream = capture->stream,
         connection = capture->connection](CaptureCompletionHandler completion) {
            // The block owns the stream and the connection, so both are still closed if it gets
            // its turn only after the caller has stopped waiting. The stream goes first because it
            // was created on the connection. Either may be null after a build that failed.
            queue->async([stream, connection, completion] {
                // A stream that failed already closes at once.
                if (stream)
                    stream->close();
                if (connection)
                    connection->close();
                completion(std::nullopt);
            });
        },
        clock);
    co_return co_await std::move(stopping);
}

QCoro::Task<> disposeSystemAudioCapture(std::shared_ptr<SystemAudioGeneration> capture,
                                        Clock &clock)
{
    // Comes first so that the monitor knows the end is intended before the stream is closed below.
    if (capture->monitor)
        capture->monitor->beginIntentionalStop();
    removeSystemAudioOutputs(*capture);
    // Detaching before draining matters: deliver() queues nothing once it finds no output, so the
    // drain is not chasing new buffers.
    co_await drainSystemAudioQueue(capture);
    // The outcome is ignored, so a stop that runs out of time does not turn disposal into a
    // failure.
    co_await stopSystemAudio(capture, clock);
}

void removeSystemAudioOutputs(SystemAudioGeneration &capture)
{
    capture.removeOutput();
}

QCoro::Task<> drainSystemAudioQueue(std::shared_ptr<SystemAudioGeneration> capture)
{
    co_await capture->audioQueue.drain();
}

CaptureErrorSnapshot stopError(const SoundServerError &error)
{
    // Only the code is replaced; the message stays the server's. An error that is neither killed
    // nor denied, with code 7 say, keeps 7.
    qint64 code = error.code;
    if (error.isKilled())
        code = systemAudioStreamUserStoppedCode;
    else if (error.isAccessDenied())
        code = systemAudioStreamPermissionDeniedCode;
    return {systemAudioStreamErrorDomain(), code, error.message};
}

CaptureErrorSnapshot terminationError()
{
    // The code is fixed at 0: this error is built without any error from the server to take a
    // number from.
    return {systemAudioStreamErrorDomain(), 0,
            QStringLiteral("The sound server ended the stream.")};
}

std::optional<PcmFormat> deliveredFormat(const std::optional<PulseRecordStream::Format> &format)
{
    // The whole format is compared, so a stream with 2 channels instead of 1 already counts as
    // unknown.
    const PulseRecordStream::Format requested {PulseRecordStream::sampleRate, 1, true};
    if (!format || *format != requested)
        return std::nullopt;
    return PcmFormat {double(requested.sampleRate), requested.channels};
}

} // namespace SystemAudioCapture

} // namespace quenrow
