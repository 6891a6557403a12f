#pragma once

#include "capture/CanonicalAudioTimelineWriter.h"
#include "capture/CaptureGenerationGate.h"
#include "capture/PcmBuffer.h"
#include "capture/SystemAudioProcessingFailureAdmission.h"

#include <QString>

#include <memory>
#include <optional>

namespace quenrow {

class SystemAudioLifecycleMonitor;

// One delivery of a system-audio stream, copied off the sound server's thread.
struct SystemAudioSampleBuffer
{
    // The format the stream delivers in; absent when the server set the stream
    // up in another format than the one asked for.
    std::optional<PcmFormat> format;
    std::vector<qint16> samples;
    // Monotonic time of the first frame, when the stream could tell.
    std::optional<double> presentationSeconds;
    // Set when reading the stream failed.
    std::optional<QString> readError;
};

// Turns a generation's buffers into track audio on its audio queue: checks the
// generation is still current, converts to the track format, writes at the
// buffer's time on the shared timeline and tells the monitor. Three processing
// failures in a row end the generation; a lost buffer alone leaves a gap that
// the timeline fills with silence. Everything but construction runs on the
// generation's audio queue.
class SystemAudioOutputHandler
{
public:
    static constexpr qint64 processingFailureThreshold = 3;

    SystemAudioOutputHandler(std::shared_ptr<CanonicalAudioTimelineWriter> timelineWriter,
                             const PcmFormat &targetFormat,
                             std::shared_ptr<const CaptureGenerationGate> callbackGate,
                             CaptureGenerationGate::Generation gateGeneration,
                             std::shared_ptr<SystemAudioLifecycleMonitor> monitor);
    SystemAudioOutputHandler(const SystemAudioOutputHandler &) = delete;
    SystemAudioOutputHandler &operator=(const SystemAudioOutputHandler &) = delete;

    void stream(const SystemAudioSampleBuffer &buffer);

    qint64 callbackCount() const { return m_callbackCount; }
    qint64 writeCount() const { return m_writeCount; }

private:
    void convertAndWrite(const PcmBuffer &input, std::optional<double> presentationSeconds);
    void recordProcessingFailure(const QString &message);
    bool isCurrent() const;

    const std::shared_ptr<CanonicalAudioTimelineWriter> m_timelineWriter;
    const PcmFormat m_targetFormat;
    const std::shared_ptr<const CaptureGenerationGate> m_callbackGate;
    const CaptureGenerationGate::Generation m_gateGeneration;
    const std::shared_ptr<SystemAudioLifecycleMonitor> m_monitor;

    // The input format the converter was made for; it downmixes at equal rates.
    std::optional<PcmFormat> m_converter;
    std::optional<QString> m_converterSignature;
    qint64 m_callbackCount = 0;
    qint64 m_writeCount = 0;
    SystemAudioProcessingFailureAdmission m_processingFailureAdmission {processingFailureThreshold};
};

} // namespace quenrow
