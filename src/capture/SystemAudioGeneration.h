#pragma once

#include "base/SerialQueue.h"
#include "capture/CaptureGenerationGate.h"
#include "capture/SystemAudioRuntimeFailure.h"
#include "platform/audio/PulseOutputMonitorStream.h"

#include <QUuid>

#include <functional>
#include <memory>
#include <mutex>
#include <span>

namespace quenrow {

class PulseConnection;
class SystemAudioOutputHandler;
class SystemAudioLifecycleMonitor;

// One system-audio stream generation: its own sound-server connection, one
// stream on the default output's monitor (following the default output), the
// output handler that writes its audio, its lifecycle monitor and its audio
// queue. Built, started and torn down by the SystemAudioCapture operations;
// tear it down with disposeSystemAudioCapture before letting go of it.
class SystemAudioGeneration
{
public:
    explicit SystemAudioGeneration(CaptureGenerationGate::Generation gateGeneration);
    ~SystemAudioGeneration();
    SystemAudioGeneration(const SystemAudioGeneration &) = delete;
    SystemAudioGeneration &operator=(const SystemAudioGeneration &) = delete;

    const QUuid id = QUuid::createUuid();
    const CaptureGenerationGate::Generation gateGeneration;
    // The output the stream was built on: the default sink's index.
    quint32 anchorDisplayID = 0;
    bool anchorIsBuiltin = false;

    std::shared_ptr<PulseConnection> connection;
    std::shared_ptr<PulseOutputMonitorStream> stream;
    std::shared_ptr<SystemAudioOutputHandler> output;
    std::shared_ptr<SystemAudioLifecycleMonitor> monitor;
    // Buffers are handed over here from the sound server's thread.
    SerialQueue audioQueue {SerialQueue::labelFor(QStringLiteral(".system-audio"))};

    // Sends the stream's buffers to `output` from now on, until removeOutput().
    void attachOutput();
    void removeOutput();

    // The stream's callbacks, on the sound server's thread.
    void deliver(std::span<const qint16> samples, double startSeconds);
    void streamEvent(PulseOutputMonitorStream::Event event, const QString &source,
                     const SoundServerError &error);

private:
    std::mutex m_outputMutex;
    std::shared_ptr<SystemAudioOutputHandler> m_attachedOutput;
};

} // namespace quenrow
