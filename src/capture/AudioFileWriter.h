#pragma once

#include "base/Result.h"
#include "base/SerialQueue.h"
#include "capture/AudioFileWriteFailureSignal.h"
#include "capture/CaptureErrorSnapshot.h"
#include "capture/PcmBuffer.h"
#include "capture/WaveFile.h"

#include <QUrl>

#include <memory>
#include <optional>

namespace quenrow {

// Writes one track file ("mic.wav" or "system.wav") on a serial queue of its own.
// Every call waits for its turn on that queue, so close() and writeFailure() wait for
// a write in progress. The first failed write is kept and reported once; every
// failure is logged. Shared by the capture service and the track's timeline writer.
class AudioFileWriter
{
public:
    using FirstWriteErrorHandler = AudioFileWriteFailureSignal::Handler;

    // Creates (or empties) the file and writes its header. `onFirstWriteError` runs on
    // the writer's queue, at most once.
    static Result<std::shared_ptr<AudioFileWriter>, CaptureErrorSnapshot>
    create(const QUrl &url, const PcmFormat &format, FirstWriteErrorHandler onFirstWriteError = {},
           WaveFileOptions options = {});
    ~AudioFileWriter();

    AudioFileWriter(const AudioFileWriter &) = delete;
    AudioFileWriter &operator=(const AudioFileWriter &) = delete;

    // Appends every frame of `buffer`, or none. False once closed (silently) or when
    // the write fails.
    bool write(const PcmBuffer &buffer);
    // Fails, as a write would, when `frames` more frames would take the file past the
    // largest size its header can describe; then nothing is written.
    bool ensureRoomFor(qint64 frames);
    // Completes the file on disk and answers the first write error. A second call
    // changes nothing and answers the same.
    std::optional<CaptureErrorSnapshot> close();
    std::optional<CaptureErrorSnapshot> writeFailure();

    const QUrl &url() const { return m_url; }

private:
    AudioFileWriter(const QUrl &url, std::unique_ptr<WaveFile> file,
                    FirstWriteErrorHandler onFirstWriteError);

    void recordFailure(const CaptureErrorSnapshot &error);

    const QUrl m_url;
    std::unique_ptr<WaveFile> m_file;
    std::optional<CaptureErrorSnapshot> m_firstWriteError;
    AudioFileWriteFailureSignal m_failureSignal;
    // Last: joined first on destruction, while the state its blocks use still exists.
    SerialQueue m_queue;
};

} // namespace quenrow
