#pragma once

#include "base/Result.h"
#include "capture/CaptureErrorSnapshot.h"
#include "capture/PcmBuffer.h"
#include "capture/WaveFileIo.h"

#include <QString>

#include <limits>
#include <memory>

namespace quenrow {

struct WaveFileOptions
{
    // The file calls; the plain system calls when empty.
    std::shared_ptr<WaveFileIo> io;
    // Lower than the format allows only in tests; never above it.
    qint64 maximumDataBytes = std::numeric_limits<qint64>::max();
};

// A RIFF/WAVE file of 16-bit PCM that grows by appending whole frames. The header is
// the canonical 44 bytes with "data" as the last chunk, so a reader of a growing file
// finds the audio from byte 44 to the end. The size fields are brought up to date
// at least every half second of appended audio and at close: after a crash the header
// misses at most the last half second. Not thread-safe; AudioFileWriter gives it a queue.
class WaveFile
{
public:
    static constexpr qint64 headerBytes = 44;

    static Result<std::unique_ptr<WaveFile>, CaptureErrorSnapshot>
    create(const QString &path, const PcmFormat &format, WaveFileOptions options = {});
    ~WaveFile();

    WaveFile(const WaveFile &) = delete;
    WaveFile &operator=(const WaveFile &) = delete;

    // Writes all frames or none: a failed or short write is cut back to the previous
    // end, so the file always holds whole frames.
    Result<void, CaptureErrorSnapshot> append(const qint16 *samples, qint64 frames);
    // Whether `frames` more frames keep the RIFF size within its 32 bits.
    bool hasRoomFor(qint64 frames) const;
    // Brings the header up to date and makes the data durable. A second call does nothing.
    Result<void, CaptureErrorSnapshot> close();

    bool isOpen() const { return m_fd >= 0; }
    const PcmFormat &format() const { return m_format; }
    qint64 dataBytes() const { return m_dataBytes; }
    qint64 maximumDataBytes() const { return m_maximumDataBytes; }

    // What a track file left open by a process that died holds.
    struct Repaired
    {
        qint64 frames = 0;
        double sampleRate = 0.0;
        double seconds() const { return sampleRate > 0 ? double(frames) / sampleRate : 0.0; }
    };
    // Brings the size fields of a track file that was never closed up to the whole
    // frames on disk, cutting a partial last frame, and makes that durable. Fails for
    // anything that is not a plain file with the header create() writes.
    static Result<Repaired, CaptureErrorSnapshot> repair(const QString &path);

    // The errors a track file reports besides those of the system calls.
    static CaptureErrorSnapshot fileTooLargeError();
    static CaptureErrorSnapshot wrongFormatError();
    static CaptureErrorSnapshot systemError(int errorNumber);
    static CaptureErrorSnapshot notATrackFileError();

private:
    WaveFile(int fd, const PcmFormat &format, WaveFileOptions options);

    int writeAll(const void *data, qint64 size, qint64 offset);
    int writeSizeFields();
    int cutBackToEnd();

    std::shared_ptr<WaveFileIo> m_io;
    int m_fd = -1;
    PcmFormat m_format;
    qint64 m_maximumDataBytes = 0;
    qint64 m_dataBytes = 0;
    qint64 m_bytesSinceSizeUpdate = 0;
    // A failed cut-back left bytes past the end of the last whole append.
    bool m_tailNeedsCut = false;
};

} // namespace quenrow
