/*
 * Opens a microphone stream for one route attempt, checks that it delivers audio from the expected
 * device, and feeds its buffers to the track's timeline and the registered sinks. Samples go from
 * the stream callback past the generation gate onto the processing lane, where the timeline writer
 * gets them together with fanOut. The first accepted write marks the attempt ready, which
 * buildAndStartMic waits for. A failed build and a later disposal both silence monitor and
 * observer before closing stream and connection. Peak and sink table are process-wide, each under
 * its own mutex.
 */
#include "capture/MicrophoneEngine.h"

#include "base/Logging.h"
#include "capture/AudioInputDevices.h"
#include "capture/CaptureReadinessSignal.h"
#include "capture/MicConfigurationGeneration.h"
#include "capture/MicDeviceIdentityPolicy.h"
#include "capture/MicInputFormatPolicy.h"
#include "capture/MicRouteAttemptPolicy.h"
#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseRecordStream.h"

#include <QHash>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcMicrophoneEngine, "AudioCapture")

namespace {

// Applies to each server call by itself, so a whole start can take several times this long.
constexpr std::chrono::milliseconds serverTimeout = PulseConnection::queryTimeout;
constexpr double firstBufferTimeoutSeconds = 1.0;

// Process-wide, created on first use and never destroyed.
struct SharedMicState
{
    SerialQueue hardwareQueue {SerialQueue::labelFor(QStringLiteral(".mic-hardware"))};
    std::mutex peakMutex;
    // Loudest buffer peak since the last consumeMicPeak, from 0 to 1; guarded by peakMutex.
    float peak = 0;
    std::mutex sinksMutex;
    // Entries are shared pointers so that fanOut can copy them and call a sink without the lock,
    // even if its entry is taken out meanwhile.
    QHash<QUuid, std::shared_ptr<const MicrophoneEngine::MicSink>> sinks;
    // Fan-outs calling sinks now; a removal waits for them to end, so once it
    // returns the removed sink is neither running nor about to run.
    int fanOutsRunning = 0;
    std::condition_variable fanOutsEnded;
};

SharedMicState &shared()
{
    // Initialising a local static is thread-safe, and since the object is not destroyed at exit,
    // late callbacks still find valid state.
    static auto *state = new SharedMicState;
    return *state;
}

// Set while this thread calls sinks: a sink that removes one must not wait for
// its own fan-out.
thread_local bool fanningOut = false;

template<typename T>
QString numberOr(const std::optional<T> &value, const QString &absent)
{
    return value ? QString::number(*value) : absent;
}

// What one attempt's callbacks share; none of it points at the handle, so a
// callback never outlives what it uses.
struct Attempt
{
    std::shared_ptr<CaptureGenerationGate> gate;
    // The gate must still hold this number for the attempt's buffers to count.
    CaptureGenerationGate::Generation generation = 0;
    std::shared_ptr<CaptureProcessingLane> lane;
    std::shared_ptr<CanonicalAudioTimelineWriter> timeline;
    std::shared_ptr<CaptureReadinessSignal> readiness;
    std::shared_ptr<MicConfigurationGeneration> configuration;
    std::shared_ptr<MicCallbackMonitor> monitor;
    std::shared_ptr<MicObserverHandle> observer;
    // The handle's own flag, shared so that stream events can mark the engine stopped without
    // touching the handle.
    std::shared_ptr<std::atomic<bool>> running;
    PcmFormat format;
};

// The tap, on the stream's loop thread: copy, test the gate, hand to the lane.
void onAudio(const Attempt &attempt, std::span<const qint16> samples, double start,
             void (*fanOut)(const PcmBuffer &))
{
    if (!attempt.gate->isCurrent(attempt.generation) || samples.empty())
        return;
    // Read on arrival, not when the lane gets to the buffer: audio from before a route change must
    // not count as proof of the route after it.
    const std::uint64_t configuration = attempt.configuration->current();
    // The span does not own its samples, so they are copied before they cross to the lane.
    PcmBuffer buffer {attempt.format, std::vector<qint16>(samples.begin(), samples.end())};
    // The generation may have been invalidated during the copy; such a buffer is dropped here.
    if (!attempt.gate->isCurrent(attempt.generation))
        return;
    attempt.lane->enqueue(attempt.gate, attempt.generation,
                          [timeline = attempt.timeline, monitor = attempt.monitor,
                           readiness = attempt.readiness, buffer = std::move(buffer), start,
                           configuration, fanOut] {
                              // A refused write counts neither for the monitor nor for readiness,
                              // so only a buffer the timeline accepted can complete the start.
                              if (!timeline->write(buffer, start, fanOut))
                                  return;
                              monitor->recordUsableBuffer();
                              readiness->markReady(configuration);
                          });
}

void onStreamEvent(const Attempt &attempt, PulseRecordStream::Event event)
{
    switch (event) {
    case PulseRecordStream::Event::Failed:
    case PulseRecordStream::Event::Terminated:
        // Cleared before the notice, so whoever is notified already finds the engine not running.
        attempt.running->store(false);
        attempt.observer->notify();
        break;
    // A moved stream goes on recording, so `running` stays true and only the handler is told.
    case PulseRecordStream::Event::Moved:
        attempt.observer->notify();
        break;
    case PulseRecordStream::Event::Suspended:
    case PulseRecordStream::Event::Resumed:
    case PulseRecordStream::Event::Overflow:
        // Discontinuities the stream's frame clock re-anchors on; a long
        // suspension shows up as a stall of the watchdog.
        break;
    }
}

} // namespace

// Runs one attempt from device lookup to first buffer, blocking its thread meanwhile. Once the
// handle exists, each error leaves through `fail`, so the caller gets either a running setup or an
// error with everything already closed.
Result<MicCaptureSetup, MicStartError>
MicrophoneEngine::buildAndStartMic(const MicRouteAttempt &intent, const PcmFormat &targetFormat,
                                   std::shared_ptr<CanonicalAudioTimelineWriter> timelineWriter,
                                   std::shared_ptr<CaptureGenerationGate> callbackGate,
                                   std::shared_ptr<CaptureProcessingLane> processingLane,
                                   CaptureGenerationGate::Generation generation,
                                   ConfigurationChanged configurationChanged, Clock &clock)
{
    const bool pinned = intent.requiresPinnedBinding();
    std::optional<quint32> requestedDeviceID;
    if (pinned) {
        // Looked up before anything is opened, so a missing pinned device can return without
        // cleanup.
        requestedDeviceID = AudioInputDevices::device(intent.uid);
        if (!requestedDeviceID)
            return Failure(AudioCaptureError::selectedMicrophoneUnavailable(intent.uid));
    }
    const std::optional<AudioInputDevices::Device> defaultInput =
        AudioInputDevices::systemDefaultInput();

    auto handle = std::make_shared<MicEngineHandle>();
    if (pinned) {
        handle->requestedUID = intent.uid;
        handle->requestedDeviceID = requestedDeviceID;
    }
    if (defaultInput)
        handle->defaultDeviceID = defaultInput->audioDeviceID;
    // Sent with each notice so that the recording can tell this engine from a replaced one, as
    // MicRecoveryLifecycle::shouldRecover does.
    const MicEngineHandle::Identity identity = handle->identity();

    Attempt attempt;
    attempt.gate = callbackGate;
    attempt.generation = generation;
    attempt.lane = std::move(processingLane);
    attempt.timeline = std::move(timelineWriter);
    attempt.readiness = std::make_shared<CaptureReadinessSignal>();
    attempt.configuration = std::make_shared<MicConfigurationGeneration>();
    attempt.running = handle->running;
    attempt.format = targetFormat;
    // The generation is invalidated before the notice goes out, so buffers that still arrive fail
    // the gate test in onAudio by the time a recovery starts.
    attempt.monitor = MicCallbackMonitor::create(
        [callbackGate, generation, configurationChanged, identity] {
            callbackGate->invalidateIfCurrent(generation);
            configurationChanged(identity);
        },
        clock);
    // A route change before the first committed buffer leaves the gate alone:
    // buffers after it carry the new configuration and can still prove readiness.
    attempt.observer = std::make_shared<MicObserverHandle>(
        [callbackGate, generation, configurationChanged, identity,
         configuration = attempt.configuration, readiness = attempt.readiness] {
            // Comes first, so that a buffer still queued under the old number no longer satisfies
            // stillCurrent below.
            configuration->advance();
            if (readiness->hasObservedBuffer())
                callbackGate->invalidateIfCurrent(generation);
            configurationChanged(identity);
        });

    // The observer is detached before the stream closes, so an end event raised by the closing
    // itself reaches no handler.
    const auto fail = [&](MicStartError error) -> Result<MicCaptureSetup, MicStartError> {
        attempt.monitor->beginStopping();
        attempt.observer->remove();
        cleanupMicEngine(*handle);
        return Failure(std::move(error));
    };

    // The server converts every source to the track format itself.
    if (targetFormat != PcmFormat::canonical())
        return fail(MicInputFormatPolicy::ValidationError::converterUnavailable);

    auto connection = PulseConnection::open(serverTimeout);
    if (!connection)
        return fail(connection.error());
    handle->connection = std::move(connection).value();

    PulseRecordStream::Options options {QStringLiteral("Quenrow microphone"), {}, false};
    if (pinned) {
        // A pinned device that goes away ends the stream instead of moving it.
        options.sourceName = intent.uid;
        options.dontMove = true;
    } else {
        // Follow the user's default unless it is a monitor, which would record
        // the speakers; then the first real microphone, and never a monitor.
        auto sources = handle->connection->sources(serverTimeout);
        if (!sources)
            return fail(sources.error());
        const SoundServerSource *serverDefault = sources->find(sources->defaultSourceName);
        // The source name stays unset if the server's default is a real source. A default that is
        // unknown or a monitor is replaced by defaultInput, and without one the attempt fails.
        if (!serverDefault || serverDefault->isMonitor()) {
            if (!defaultInput)
                return fail(SoundServerError::noSuchEntity());
            options.sourceName = defaultInput->id;
        }
    }

    // Both callbacks hold their own copy of `attempt`, which keeps the shared parts alive as long
    // as the stream keeps the callbacks. As the copy does not own the handle, handle and stream
    // form no ownership cycle through it.
    auto stream = PulseRecordStream::create(
        *handle->connection, options,
        {[attempt](std::span<const qint16> samples, double start) {
             onAudio(attempt, samples, start, &MicrophoneEngine::fanOut);
         },
         [attempt](PulseRecordStream::Event event, const SoundServerError &) {
             onStreamEvent(attempt, event);
         }});
    if (!stream)
        return fail(MicRouteError::audioUnitUnavailable());
    handle->stream = std::move(stream).value();
    handle->tapInstalled = true;

    // Set before connecting: the stream may end before connect() returns.
    handle->running->store(true);
    const auto connected = handle->stream->connect(serverTimeout);
    if (pinned) {
        // Records how asking for the pinned device went: 0 on success, else the server's status.
        // Unpinned attempts leave it alone.
        handle->setStatus = connected ? 0 : connected.error().status();
        if (!connected)
            return fail(MicRouteError::setDeviceFailed(*handle->setStatus));
    } else if (!connected) {
        return fail(connected.error());
    }

    // Binding and starting are one step here: the device is checked once the
    // stream records, and again after its first buffer.
    if (auto wrongDevice = readAndValidateMicDevice(*handle))
        return fail(*wrongDevice);
    // The source's own format stands in for the hardware's; the server converts
    // it. An unpinned stream whose source could not be read back is not held up.
    if (handle->actualDeviceID) {
        auto source = handle->connection->source(*handle->actualDeviceID, serverTimeout);
        if (!source)
            return fail(source.error());
        if (auto usable =
                MicInputFormatPolicy::validateSource(source->sampleRate, source->channels);
            !usable)
            return fail(usable.error());
    }

    // The predicate reports that the gate has dropped this generation, after which no new buffer
    // could pass onAudio and prove readiness.
    const CaptureReadinessOutcome outcome =
        attempt.readiness->wait(firstBufferTimeoutSeconds, [callbackGate, generation] {
            return !callbackGate->isCurrent(generation);
        });
    const std::uint64_t readyConfiguration = outcome.configurationGeneration;
    // True while the configuration is the one the first buffer arrived under, the stream runs and
    // the gate still holds this generation. If that buffer came under configuration 4 and the
    // stream then moved, current() is no longer 4 and the attempt fails.
    const auto stillCurrent = [&] {
        return attempt.configuration->current() == readyConfiguration && handle->isRunning()
            && callbackGate->isCurrent(generation);
    };
    // Covers more than a missing buffer: a route change, stream end or invalidated generation
    // right after the first buffer also ends here.
    if (outcome.kind != CaptureReadinessOutcome::Kind::ready || !stillCurrent())
        return fail(MicRouteError::firstBufferTimedOut());
    if (auto wrongDevice = readAndValidateMicDevice(*handle))
        return fail(*wrongDevice);
    // The route may have changed while the device was being read, so the state is tested once more
    // just before the setup is handed out.
    if (!stillCurrent())
        return fail(MicRouteError::configurationChangedBeforeCommit());

    // From here the caller is responsible for the running engine and ends it through
    // disposeMicCapture.
    return MicCaptureSetup {handle, attempt.observer, attempt.monitor, generation,
                            MicRouteAttemptPolicy::committedRoute(intent, handle->actualDeviceUID)};
}

// Refreshes what the handle knows about the bound device and checks it against the requested one.
// Without a requested device the result is nullopt whatever was read, so a caller has to look at
// actualDeviceID to learn whether a device is known.
std::optional<MicRouteError> MicrophoneEngine::readAndValidateMicDevice(MicEngineHandle &handle)
{
    if (!handle.stream || handle.stream->isClosed()) {
        // Earlier readings are dropped, so that the handle does not go on naming a device after
        // its stream has closed.
        handle.getStatus.reset();
        handle.actualDeviceID.reset();
        handle.actualDeviceUID.reset();
        if (handle.requestedDeviceID)
            return MicRouteError::audioUnitUnavailable();
        return std::nullopt;
    }
    const PulseRecordStream::Device device = handle.stream->device();
    handle.getStatus = device.status;
    handle.actualDeviceID = device.index;
    // A name counts only together with an index, and an empty name becomes nullopt, so a UID is
    // not stored without a device ID.
    handle.actualDeviceUID =
        device.index && !device.name.isEmpty() ? std::optional<QString>(device.name) : std::nullopt;
    if (!handle.requestedDeviceID)
        return std::nullopt;
    // Tested before the comparison, so a failed read is reported as such and not as a wrong
    // device.
    if (device.status != 0)
        return MicRouteError::readDeviceFailed(device.status);
    if (!MicDeviceIdentityPolicy::matchesRequestedDevice(
            *handle.requestedDeviceID, handle.requestedUID.value_or(QString()),
            handle.actualDeviceID, handle.actualDeviceUID))
        return MicRouteError::selectedDeviceMismatch(*handle.requestedDeviceID,
                                                     handle.actualDeviceID);
    return std::nullopt;
}

// Marks the engine stopped, then closes the stream before the connection it was created on. Either
// may still be null, as when an attempt fails early. Both pointers stay set, which is why
// readAndValidateMicDevice also asks isClosed().
void MicrophoneEngine::cleanupMicEngine(MicEngineHandle &handle)
{
    handle.running->store(false);
    if (handle.stream)
        handle.stream->close();
    if (handle.connection)
        handle.connection->close();
    handle.tapInstalled = false;
}

// Ends a committed setup. Monitor and observer are silenced first, so that the closing is not
// taken for a failure that calls for a recovery. The three pointers are used unchecked and must be
// set.
void MicrophoneEngine::disposeMicCapture(const MicCaptureSetup &setup)
{
    setup.monitor->beginStopping();
    setup.observer->remove();
    cleanupMicEngine(*setup.engine);
}

SerialQueue &MicrophoneEngine::micHardwareQueue()
{
    return shared().hardwareQueue;
}

// `body` is taken by value and lives in the coroutine until it is moved to the queue, but whatever
// it refers to must last until it has run.
QCoro::Task<> MicrophoneEngine::performMicHardwareNoThrow(std::function<void()> body)
{
    co_await micHardwareQueue().run(std::move(body));
}

// An unpinned attempt prints requested=system-default and setStatus=not-requested, so these words
// do not point to a failure.
void MicrophoneEngine::logMicDeviceDiagnostics(const MicEngineHandle &handle, const QString &phase,
                                               const QString &outcome)
{
    const QString unavailable = QStringLiteral("unavailable");
    qCInfo(lcMicrophoneEngine).noquote()
        << QStringLiteral("Mic %1 %2: requested=%3 default=%4 actual=%5 setStatus=%6 getStatus=%7")
               .arg(phase, outcome,
                    numberOr(handle.requestedDeviceID, QStringLiteral("system-default")),
                    numberOr(handle.defaultDeviceID, unavailable),
                    numberOr(handle.actualDeviceID, unavailable),
                    numberOr(handle.setStatus, QStringLiteral("not-requested")),
                    numberOr(handle.getStatus, unavailable));
}

float MicrophoneEngine::peakAmplitude(const PcmBuffer &buffer)
{
    return peakAmplitude(std::span<const qint16>(buffer.samples), buffer.format.channelCount);
}

// Reads only the first channel of each frame by stepping channelCount samples. The stereo samples
// 100, -900, 300, 5000 give 300 / 32767, about 0.009; an empty span gives 0.
float MicrophoneEngine::peakAmplitude(std::span<const qint16> interleaved, int channelCount)
{
    // A channel count of 0 would make the loop step 0 and never end.
    if (channelCount < 1)
        return 0;
    int peak = 0;
    // Widening to int lets -32768 be negated, and the cap at 32767 makes it count as exactly 1.0.
    for (size_t i = 0; i < interleaved.size(); i += size_t(channelCount))
        peak = std::max(peak, std::min(std::abs(int(interleaved[i])), 32767));
    return float(peak) / 32767.0f;
}

float MicrophoneEngine::peakAmplitude(std::span<const float> interleaved, int channelCount)
{
    if (channelCount < 1)
        return 0;
    float peak = 0;
    for (size_t i = 0; i < interleaved.size(); i += size_t(channelCount)) {
        // Not capped, unlike the 16-bit version: -1.5 gives 1.5. A NaN fails the comparison and is
        // skipped.
        const float magnitude = std::abs(interleaved[i]);
        if (magnitude > peak)
            peak = magnitude;
    }
    return peak;
}

// The token is the only key to the entry, so the caller must keep it for removeMicSink.
QUuid MicrophoneEngine::addMicSink(MicSink sink)
{
    const QUuid token = QUuid::createUuid();
    auto entry = std::make_shared<const MicSink>(std::move(sink));
    const std::lock_guard lock(shared().sinksMutex);
    shared().sinks.insert(token, std::move(entry));
    return token;
}

// Takes the sink out, then waits until no fan-out runs. A caller outside a fan-out must not hold a
// lock that a sink needs, or the two block each other. An unknown token removes nothing but still
// waits.
void MicrophoneEngine::removeMicSink(const QUuid &token)
{
    std::shared_ptr<const MicSink> removed;
    {
        std::unique_lock lock(shared().sinksMutex);
        removed = shared().sinks.take(token);
        // Inside a sink the count includes the caller's own fan-out, so the wait could not end.
        if (!fanningOut)
            shared().fanOutsEnded.wait(lock, [] { return shared().fanOutsRunning == 0; });
    }
    // Destroyed unlocked: it may hold the last reference to what it fed.
}

// Reading also resets: after peaks of 0.2 and 0.7 the first call returns 0.7 and the next 0, so
// two readers would take peaks from each other.
float MicrophoneEngine::consumeMicPeak()
{
    const std::lock_guard lock(shared().peakMutex);
    return std::exchange(shared().peak, 0.0f);
}

// Raises the shared peak, then calls the sinks one after another on the calling thread, so a slow
// sink delays the caller and the sinks after it.
void MicrophoneEngine::fanOut(const PcmBuffer &buffer)
{
    const float peak = peakAmplitude(buffer);
    {
        const std::lock_guard lock(shared().peakMutex);
        shared().peak = std::max(shared().peak, peak);
    }
    // The sinks of this moment, called unlocked so that a sink may add or
    // remove sinks; one removed meanwhile is skipped, one added waits for the
    // next buffer.
    std::vector<std::pair<QUuid, std::shared_ptr<const MicSink>>> sinks;
    {
        const std::lock_guard lock(shared().sinksMutex);
        sinks.reserve(size_t(shared().sinks.size()));
        for (auto it = shared().sinks.cbegin(); it != shared().sinks.cend(); ++it)
            sinks.emplace_back(it.key(), it.value());
        // Raised under the same lock as the copy: a removal either comes first and its sink is not
        // copied, or it finds the count above 0 and waits.
        ++shared().fanOutsRunning;
    }
    // The earlier value is restored afterwards, so a fan-out started inside a sink does not clear
    // the flag for the outer one.
    const bool nested = std::exchange(fanningOut, true);
    for (const auto &[token, sink] : sinks) {
        {
            const std::lock_guard lock(shared().sinksMutex);
            if (!shared().sinks.contains(token))
                continue;
        }
        (*sink)(buffer);
    }
    fanningOut = nested;
    {
        const std::lock_guard lock(shared().sinksMutex);
        --shared().fanOutsRunning;
    }
    // Waiters test the count again, so waking them while another fan-out still runs does no harm.
    shared().fanOutsEnded.notify_all();
}

} // namespace quenrow
