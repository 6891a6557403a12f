/*
 * Takes each buffer through format and size checks, conversion to the track format and a timed
 * write, then reports a committed write to the monitor. Problems on the way go to
 * recordProcessingFailure(), which passes on only the one that completes a streak. The generation
 * is checked again at each stage because it can be replaced while a buffer is being processed. The
 * converter and the counters have no lock and rely on the serial audio queue.
 */
#include "capture/SystemAudioOutputHandler.h"

#include "base/Logging.h"
#include "base/MonotonicTime.h"
#include "capture/SystemAudioCommittedWriter.h"
#include "capture/SystemAudioLifecycleMonitor.h"

#include <cmath>
#include <new>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcSystemAudio, "SystemAudio")

namespace {

// "48000.0/2/int16/true": rate, channels, sample type, interleaving.
QString signatureOf(const PcmFormat &format)
{
    return QStringLiteral("%1/%2/int16/true")
        .arg(QString::number(format.sampleRate, 'f', 1))
        .arg(format.channelCount);
}

} // namespace

SystemAudioOutputHandler::SystemAudioOutputHandler(
    std::shared_ptr<CanonicalAudioTimelineWriter> timelineWriter, const PcmFormat &targetFormat,
    std::shared_ptr<const CaptureGenerationGate> callbackGate,
    CaptureGenerationGate::Generation gateGeneration,
    std::shared_ptr<SystemAudioLifecycleMonitor> monitor)
    : m_timelineWriter(std::move(timelineWriter))
    , m_targetFormat(targetFormat)
    , m_callbackGate(std::move(callbackGate))
    , m_gateGeneration(gateGeneration)
    , m_monitor(std::move(monitor))
{ }

bool SystemAudioOutputHandler::isCurrent() const
{
    return m_callbackGate->isCurrent(m_gateGeneration);
}

void SystemAudioOutputHandler::stream(const SystemAudioSampleBuffer &buffer)
{
    if (!isCurrent())
        return;
    // Written as !(rate > 0) so that a NaN rate is refused too. The channel count must be positive
    // because it is used as a divisor below.
    if (!buffer.format || buffer.format->channelCount <= 0 || !(buffer.format->sampleRate > 0)) {
        recordProcessingFailure(QStringLiteral("Sound server audio format was unavailable."));
        return;
    }
    // An empty delivery without an error is neither a failure nor a success, so it leaves the
    // failure streak as it was.
    if (buffer.samples.empty() && !buffer.readError)
        return;

    // A negative or non-finite time does not cost the buffer; it is dropped and convertAndWrite()
    // estimates one instead.
    std::optional<double> presentationSeconds = buffer.presentationSeconds;
    if (presentationSeconds && !(std::isfinite(*presentationSeconds) && *presentationSeconds >= 0))
        presentationSeconds.reset();

    ++m_callbackCount;
    // Logs callbacks 1, 250, 500 and so on, to keep the log short.
    if (m_callbackCount == 1 || m_callbackCount % 250 == 0)
        qCDebug(lcSystemAudio, "System-audio callbacks=%lld writes=%lld",
                qlonglong(m_callbackCount), qlonglong(m_writeCount));

    if (buffer.readError) {
        qCCritical(lcSystemAudio, "System-audio extraction failed: %s",
                   qUtf8Printable(*buffer.readError));
        recordProcessingFailure(QStringLiteral("Sound server audio extraction failed: ")
                                + *buffer.readError);
        return;
    }
    // Samples are interleaved, so they must fill whole frames: 5 samples in 2 channels leave one
    // over, and the channels could no longer be told apart reliably.
    if (buffer.samples.size() % size_t(buffer.format->channelCount) != 0) {
        recordProcessingFailure(
            QStringLiteral("Sound server audio buffers could not be represented as PCM."));
        return;
    }
    convertAndWrite({*buffer.format, buffer.samples}, presentationSeconds);
}

void SystemAudioOutputHandler::convertAndWrite(const PcmBuffer &input,
                                               std::optional<double> presentationSeconds)
{
    if (!isCurrent())
        return;
    const QString signature = signatureOf(input.format);
    if (!m_converterSignature || *m_converterSignature != signature) {
        // The server converts to the track format already; what is left to do
        // here is a downmix at the track's rate. A failed creation is tried
        // again with the next buffer.
        m_converterSignature = signature;
        m_converter.reset();
        // Nothing here resamples, so the rates must be equal: input at 44100 for a 48000 track
        // leaves the converter empty, and the buffer counts as a failure.
        if (input.format.sampleRate == m_targetFormat.sampleRate)
            m_converter = input.format;
    }
    if (!m_converter) {
        recordProcessingFailure(
            QStringLiteral("Sound server audio converter could not be created."));
        return;
    }

    const qint64 inputFrames = input.frameLength();
    // Room for the converted frames plus 64 spare: 480 frames at equal rates give 544, or 1088
    // samples for two output channels. This is only a reservation; the real length is what the
    // loop appends.
    const auto capacity =
        qint64(std::ceil(m_targetFormat.sampleRate / input.format.sampleRate * double(inputFrames)))
        + 64;
    PcmBuffer output {m_targetFormat, {}};
    // Reserving up front turns a lack of memory into a counted failure here, and the loop below
    // then appends without allocating.
    try {
        output.samples.reserve(size_t(capacity * m_targetFormat.channelCount));
    } catch (const std::bad_alloc &) {
        recordProcessingFailure(
            QStringLiteral("Sound server output PCM buffer could not be allocated."));
        return;
    }
    const int inChannels = input.format.channelCount;
    const int outChannels = m_targetFormat.channelCount;
    for (qint64 frame = 0; frame < inputFrames; ++frame) {
        const qint16 *in = input.samples.data() + frame * inChannels;
        if (inChannels == outChannels) {
            output.samples.insert(output.samples.end(), in, in + inChannels);
            continue;
        }
        // Every output channel carries the mean of the input channels.
        int sum = 0;
        for (int channel = 0; channel < inChannels; ++channel)
            sum += in[channel];
        // The sum is an int because it can exceed 16 bits: 30000 and 20000 add up to 50000, while
        // their mean of 25000 fits again. The division rounds towards zero. Mono input is simply
        // copied to each output channel.
        output.samples.insert(output.samples.end(), size_t(outChannels), qint16(sum / inChannels));
    }
    if (output.frameLength() == 0) {
        qCCritical(lcSystemAudio, "System-audio conversion produced no usable PCM");
        recordProcessingFailure(
            QStringLiteral("Sound server audio conversion failed: no output frames"));
        return;
    }

    // Without a usable time the buffer is taken to have ended just now: 480 frames at 48000 start
    // 0.01 s before the current time.
    const double startTime = presentationSeconds.value_or(
        monotonicSeconds() - double(output.frameLength()) / m_targetFormat.sampleRate);
    // Conversion takes time, and audio of a generation replaced meanwhile must not reach the
    // shared timeline.
    if (!isCurrent())
        return;
    const SystemAudioCommittedWriteEvidence evidence =
        SystemAudioCommittedWriter::write(output, startTime, *m_timelineWriter);
    // An uncommitted write is not a processing failure, but it does not end a streak either.
    if (!evidence.committed)
        return;
    // Two failures, a committed write and another failure leave the count at 1, not 3.
    m_processingFailureAdmission.recordSuccess();
    m_monitor->recordUsableBuffer(evidence.isRealAudio);
    ++m_writeCount;
}

void SystemAudioOutputHandler::recordProcessingFailure(const QString &message)
{
    // Problems of a replaced generation are neither counted nor logged.
    if (!isCurrent())
        return;
    // With a threshold of 3 this is true for the third failure in a row and false for the ones
    // after it, so the monitor hears of it once.
    const bool terminal = m_processingFailureAdmission.recordFailure();
    qCCritical(lcSystemAudio, "System-audio processing failure streak; terminal=%s",
               terminal ? "true" : "false");
    if (terminal)
        m_monitor->recordProcessingFailure(message);
}

} // namespace quenrow
