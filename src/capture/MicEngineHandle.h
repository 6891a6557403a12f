#pragma once

#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseRecordStream.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <memory>
#include <optional>

namespace quenrow {

// One microphone attempt: its own sound-server connection and record stream,
// and what was asked for and found. Its address is its identity, which the
// route-change callback reports so recovery can tell whether a report concerns
// the engine a recording uses. Written on the hardware queue while the attempt
// is built, read on the main thread after commit. MicrophoneEngine::cleanupMicEngine()
// disposes of it; one dropped without that still closes its stream first, whose
// callbacks would otherwise run on into freed memory.
struct MicEngineHandle
{
    MicEngineHandle() = default;
    ~MicEngineHandle()
    {
        if (stream)
            stream->close();
        if (connection)
            connection->close();
    }
    MicEngineHandle(const MicEngineHandle &) = delete;
    MicEngineHandle &operator=(const MicEngineHandle &) = delete;

    // Compared, never dereferenced.
    using Identity = const void *;

    Identity identity() const { return this; }
    bool isRunning() const { return running->load(); }

    // The UID and device number of a pinned attempt.
    std::optional<QString> requestedUID;
    std::optional<quint32> requestedDeviceID;
    // The default input's number when the attempt was built.
    std::optional<quint32> defaultDeviceID;
    // 0 once a pinned stream records, else the negative sound-server error.
    std::optional<int> setStatus;
    // The last read-back of the stream's device: 0 or the negative error.
    std::optional<int> getStatus;
    std::optional<quint32> actualDeviceID;
    std::optional<QString> actualDeviceUID;
    // The stream delivers to the attempt's callbacks.
    bool tapInstalled = false;

    std::unique_ptr<PulseConnection> connection;
    std::unique_ptr<PulseRecordStream> stream;
    // False once the stream failed or ended; shared with its callbacks.
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
};

} // namespace quenrow
