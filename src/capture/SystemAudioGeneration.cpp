/*
 * Joins the sound server's callbacks to the rest of one system-audio generation. deliver() copies
 * samples and queues them for the attached output handler, while streamEvent() reports the end of
 * the stream to the monitor. The attached output is guarded by a mutex, because it can be detached
 * while samples arrive; `output` and `stream` must be set before attachOutput() is called.
 */
#include "capture/SystemAudioGeneration.h"

#include "base/Logging.h"
#include "capture/SystemAudioCapture.h"
#include "capture/SystemAudioLifecycleMonitor.h"
#include "capture/SystemAudioOutputHandler.h"
#include "platform/audio/PulseConnection.h"

namespace quenrow {

QUENROW_DECLARE_LOGGING_CATEGORY(lcSystemAudio)

SystemAudioGeneration::SystemAudioGeneration(CaptureGenerationGate::Generation gateGeneration)
    : gateGeneration(gateGeneration)
{ }

SystemAudioGeneration::~SystemAudioGeneration()
{
    // Only a generation that was never disposed of still has a stream open:
    // its callbacks point here, so they must end before anything else does.
    removeOutput();
    // Waits for the buffers already queued, while the members still exist.
    audioQueue.drainBlocking();
    if (stream && !stream->isClosed())
        stream->close();
    if (connection && !connection->isClosed())
        connection->close();
}

void SystemAudioGeneration::attachOutput()
{
    const std::lock_guard lock(m_outputMutex);
    m_attachedOutput = output;
}

void SystemAudioGeneration::removeOutput()
{
    const std::lock_guard lock(m_outputMutex);
    m_attachedOutput.reset();
}

void SystemAudioGeneration::deliver(std::span<const qint16> samples, double startSeconds)
{
    std::shared_ptr<SystemAudioOutputHandler> target;
    {
        // The lock covers just the pointer copy. `target` then keeps the handler alive even if
        // removeOutput() runs meanwhile.
        const std::lock_guard lock(m_outputMutex);
        target = m_attachedOutput;
    }
    if (!target)
        return;
    // Copy and stamp only: the sound server's thread must hand on at once.
    SystemAudioSampleBuffer buffer;
    // Absent when the stream's format is not the one requested.
    buffer.format = SystemAudioCapture::deliveredFormat(stream->format());
    buffer.samples.assign(samples.begin(), samples.end());
    buffer.presentationSeconds = startSeconds;
    // The samples were a borrowed view, so the block owns a copy. The serial queue keeps buffers
    // in order.
    audioQueue.async([target, buffer = std::move(buffer)] { target->stream(buffer); });
}

void SystemAudioGeneration::streamEvent(PulseOutputMonitorStream::Event event,
                                        const QString &source, const SoundServerError &error)
{
    using Event = PulseOutputMonitorStream::Event;
    switch (event) {
    case Event::Failed:
        qCWarning(lcSystemAudio, "System audio stream on %s ended: %s", qUtf8Printable(source),
                  qUtf8Printable(error.message));
        // stopError() keeps a killed stream and a refused one apart for the monitor.
        monitor->streamDidStop(SystemAudioCapture::stopError(error));
        break;
    case Event::Terminated:
        qCWarning(lcSystemAudio, "System audio stream on %s was ended by the sound server",
                  qUtf8Printable(source));
        monitor->streamDidStop(SystemAudioCapture::terminationError());
        break;
    // Only logged, like Diverted below: the stream has not ended, so the monitor is not told of a
    // stop.
    case Event::Followed:
        qCInfo(lcSystemAudio, "System audio now records %s, the default output's monitor",
               qUtf8Printable(source));
        break;
    case Event::Diverted:
        qCWarning(lcSystemAudio,
                  "System audio stream was moved to %s; its audio is dropped until it is back "
                  "on the default output's monitor",
                  qUtf8Printable(source));
        break;
    }
}

} // namespace quenrow
