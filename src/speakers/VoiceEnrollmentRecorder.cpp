/*
 * Captures 16-bit audio from a sound-server source into one in-memory take of float samples. The
 * capture state lives in Core and is used on a serial queue: the public methods enter it
 * synchronously, while audio arriving on the server's loop thread is copied and queued behind
 * them. start() picks a source and opens the stream, handleBuffer() appends and reports each
 * buffer, and endCapture() takes everything down but leaves the samples for stop() to hand out.
 */
#include "speakers/VoiceEnrollmentRecorder.h"

#include "BuildInfo.h"
#include "base/Logging.h"
#include "base/SerialQueue.h"
#include "capture/AudioInputDevices.h"
#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseRecordStream.h"

#include <algorithm>
#include <cmath>

QUENROW_LOGGING_CATEGORY(lcVoiceEnrollmentRecorder, "VoiceEnrollmentRecorder")

namespace quenrow {

namespace {

constexpr std::chrono::milliseconds serverTimeout = PulseConnection::queryTimeout;
// Maps 32767 to exactly 1.0, so the lowest sample, -32768, comes out just below -1.0.
constexpr float sampleScale = 1.0f / 32767.0f;

} // namespace

// Read and written on the recorder's queue only. Buffers hold it weakly: the last
// reference may go on the queue, so the queue is not part of it.
struct VoiceEnrollmentRecorder::Core : std::enable_shared_from_this<Core>
{
    explicit Core(SerialQueue &queue)
        : queue(queue)
    { }

    SerialQueue &queue;
    std::unique_ptr<PulseConnection> connection;
    std::unique_ptr<PulseRecordStream> stream;
    // Survives endCapture(), so stop() can read the take after the stream is gone. The next
    // successful start, a cancel or a take that is too short empties it.
    std::vector<float> samples;
    bool isCapturing = false;
    // Tells the buffers of this take from those of an earlier one still queued.
    quint64 take = 0;
    Callbacks callbacks;

    Result<void, RecorderError> start(const std::optional<QString> &deviceUID, Callbacks owner);
    void handleBuffer(quint64 bufferTake, const std::vector<qint16> &buffer);
    void endCapture();
    Result<std::unique_ptr<PulseRecordStream>, SoundServerError> open(const QString &source);
};

// Only engineStartFailed uses detail and only tooShort uses seconds; the other kinds have fixed
// texts.
QString EnrollmentRecording::RecorderError::description() const
{
    switch (kind) {
    case Kind::engineStartFailed:
        return QStringLiteral("Could not start the microphone: ") + detail;
    case Kind::tooShort:
        return QStringLiteral("Recording was only %1 s — enrollment needs at least 3 s.")
            .arg(QString::asprintf("%.1f", seconds));
    case Kind::noInputDevice:
        return QStringLiteral("No microphone is available on this computer.");
    case Kind::converterAllocationFailed:
        return QStringLiteral("Audio converter could not be created for the enrollment recorder.");
    }
    return {};
}

// Core keeps a reference to the queue, so the queue must exist before it and outlive it.
VoiceEnrollmentRecorder::VoiceEnrollmentRecorder()
    : m_queue(std::make_unique<SerialQueue>(QString::fromLatin1(BuildInfo::applicationId)
                                            + QStringLiteral(".enrollment-recorder")))
    , m_core(std::make_shared<Core>(*m_queue))
{ }

// Waits on the queue until the stream is closed. Buffers still queued behind this find the capture
// ended or the core gone, and do nothing.
VoiceEnrollmentRecorder::~VoiceEnrollmentRecorder()
{
    m_queue->sync([core = m_core.get()] {
        core->endCapture();
        core->samples.clear();
    });
}

// Needs an open connection and the take number already raised, because the audio callback keeps a
// copy of that number. The stream is returned, not stored, so a failed attempt leaves the member
// empty for the fallback.
Result<std::unique_ptr<PulseRecordStream>, SoundServerError>
VoiceEnrollmentRecorder::Core::open(const QString &source)
{
    const std::weak_ptr<Core> weak = weak_from_this();
    const quint64 bufferTake = take;
    PulseRecordStream::Callbacks callbacks;
    // On the sound server's loop thread: only hand the buffer on.
    // The stream is closed, on the queue, before the queue goes.
    callbacks.audio = [weak, bufferTake, queue = &queue](std::span<const qint16> audio, double) {
        // The samples are copied because the queued work runs after the audio callback has
        // returned.
        queue->async([weak, bufferTake, buffer = std::vector<qint16>(audio.begin(), audio.end())] {
            if (const auto core = weak.lock())
                core->handleBuffer(bufferTake, buffer);
        });
    };
    auto created = PulseRecordStream::create(
        *connection, {QStringLiteral("Quenrow voice enrollment"), source, true},
        std::move(callbacks));
    if (!created)
        return Failure {created.error()};
    auto connected = created.value()->connect(serverTimeout);
    if (!connected)
        return Failure {connected.error()};
    return std::move(created).value();
}

// A call during a running take succeeds without touching it, and the callbacks passed in are not
// taken over.
Result<void, VoiceEnrollmentRecorder::RecorderError>
VoiceEnrollmentRecorder::Core::start(const std::optional<QString> &deviceUID, Callbacks owner)
{
    if (isCapturing)
        return {};
    // Closes whatever was already opened, so a failed start leaves no connection behind and a
    // later one begins afresh.
    const auto engineFailure = [this](const SoundServerError &error) {
        endCapture();
        return Failure {
            RecorderError {RecorderError::Kind::engineStartFailed, 0.0, error.errorDescription()}};
    };

    auto opened = PulseConnection::open(serverTimeout);
    if (!opened)
        return engineFailure(opened.error());
    connection = std::move(opened).value();
    const auto sources = connection->sources(serverTimeout);
    if (!sources)
        return engineFailure(sources.error());
    // Must come before open(), which stamps this number on the buffers of the new stream.
    ++take;

    // The chosen microphone, if the server still has it.
    const SoundServerSource *source = nullptr;
    // The pointer refers into the server's list, which stays alive until start() returns. An
    // unknown device, or one without channels or a sample rate, leads to the default input below.
    if (deviceUID && !deviceUID->isEmpty() && AudioInputDevices::device(*deviceUID))
        source = sources.value().find(*deviceUID);
    if (source && source->channels > 0 && source->sampleRate > 0) {
        auto pinned = open(source->name);
        if (pinned) {
            stream = std::move(pinned).value();
        } else {
            qCCritical(lcVoiceEnrollmentRecorder).noquote()
                << QStringLiteral("enrollment recorder: device pin failed status=%1; using "
                                  "default input")
                       .arg(pinned.error().status());
        }
    }
    // Reached when no microphone was chosen, when the chosen one is unusable and when opening it
    // failed.
    if (!stream) {
        // The default input, never a monitor: that would record the speakers.
        const SoundServerSources &all = sources.value();
        source = all.find(all.defaultSourceName);
        if (!source || source->isMonitor()) {
            // Example: if the default is a monitor and the list holds a monitor followed by a
            // microphone, the microphone is taken. With monitors alone, the start fails with
            // noInputDevice.
            const auto real = std::find_if(all.sources.begin(), all.sources.end(),
                                           [](const auto &s) { return !s.isMonitor(); });
            source = real != all.sources.end() ? &*real : nullptr;
        }
        if (!source || source->channels <= 0 || source->sampleRate == 0) {
            endCapture();
            return Failure {RecorderError {RecorderError::Kind::noInputDevice, 0.0, {}}};
        }
        samples.clear();
        samples.reserve(ReservedSamples);
        auto fallback = open(source->name);
        if (!fallback)
            return engineFailure(fallback.error());
        stream = std::move(fallback).value();
    } else {
        // Clearing after the stream has opened loses no audio: start() occupies the queue, so
        // buffers that have already arrived wait until it is done.
        samples.clear();
        samples.reserve(ReservedSamples);
    }
    callbacks = std::move(owner);
    isCapturing = true;
    qCInfo(lcVoiceEnrollmentRecorder) << "enrollment recorder started";
    return {};
}

void VoiceEnrollmentRecorder::Core::handleBuffer(quint64 bufferTake,
                                                 const std::vector<qint16> &buffer)
{
    // The flag drops buffers left over after a stop. The number drops those of an earlier take
    // when a new one is already capturing.
    if (!isCapturing || bufferTake != take)
        return;
    int peak = 0;
    for (const qint16 sample : buffer)
        peak = std::max(peak, std::abs(int(sample)));
    // The level is the peak of this buffer alone. A sample of -32768 would give slightly more than
    // 1.0, hence the limit; the stored samples are not limited.
    if (callbacks.onLevel)
        callbacks.onLevel(std::min(float(peak) * sampleScale, 1.0f));
    for (const qint16 sample : buffer)
        samples.push_back(float(sample) * sampleScale);
    // Derived from the number of samples collected so far, so the time stands still when no audio
    // arrives.
    if (callbacks.onDuration)
        callbacks.onDuration(double(samples.size()) / SampleRate);
}

// Closes the stream before the connection it was created on. Works at any stage of a start and can
// be repeated, since both pointers are tested.
void VoiceEnrollmentRecorder::Core::endCapture()
{
    if (stream)
        stream->close();
    stream.reset();
    if (connection)
        connection->close();
    connection.reset();
    // Cleared on the queue, so once a synchronous stop() or cancel() has returned, no further
    // level or duration is reported.
    callbacks = {};
    isCapturing = false;
}

// The lambda may refer to the caller's arguments because sync() returns only when it has run. The
// caller is therefore blocked while the server is asked.
Result<void, VoiceEnrollmentRecorder::RecorderError>
VoiceEnrollmentRecorder::start(const std::optional<QString> &deviceUID, Callbacks callbacks)
{
    return m_queue->sync([core = m_core.get(), &deviceUID, &callbacks] {
        return core->start(deviceUID, std::move(callbacks));
    });
}

Result<std::vector<float>, VoiceEnrollmentRecorder::RecorderError> VoiceEnrollmentRecorder::stop()
{
    return m_queue->sync([core = m_core.get()]() -> Result<std::vector<float>, RecorderError> {
        // Without a running capture this returns what is kept: the same take again after a
        // successful stop, nothing after a cancel.
        if (!core->isCapturing)
            return core->samples;
        core->endCapture();
        // Worked out before the samples are cleared, because the error for a short take reports
        // this length.
        const double seconds = double(core->samples.size()) / SampleRate;
        qCInfo(lcVoiceEnrollmentRecorder).noquote()
            << QString::asprintf("enrollment recorder stopped: %fs captured", seconds);
        if (core->samples.size() < MinimumSamples) {
            core->samples.clear();
            return Failure {RecorderError {RecorderError::Kind::tooShort, seconds, {}}};
        }
        return core->samples;
    });
}

void VoiceEnrollmentRecorder::cancel()
{
    m_queue->sync([core = m_core.get()] {
        core->endCapture();
        core->samples.clear();
    });
    qCInfo(lcVoiceEnrollmentRecorder) << "enrollment recorder cancelled";
}

// Asked through the queue, so the answer waits for a start or stop that is still in progress.
bool VoiceEnrollmentRecorder::isCapturing() const
{
    return m_queue->sync([core = m_core.get()] { return core->isCapturing; });
}

QString VoiceEnrollmentRecorder::queueLabel() const
{
    return m_queue->label();
}

} // namespace quenrow
