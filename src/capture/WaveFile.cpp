/*
 * Writes and repairs 16-bit PCM track files through positional writes on one descriptor. create()
 * lays down a header for zero bytes of audio; append() then writes samples after the last
 * committed byte, advances m_dataBytes and from time to time rewrites the two size fields, and
 * close() does so a last time before syncing. m_dataBytes marks the committed end: a failed append
 * leaves it unchanged, and the file is cut back to it. repair() works alone on a closed path,
 * deriving the sizes from the file length because the stored ones may be stale.
 */
#include "capture/WaveFile.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenrow {

// append() hands the sample array to pwrite unconverted and WAV samples are little-endian, so a
// big-endian build would store each one with its bytes swapped.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "samples are written as they lie in memory");

namespace {

// headerFor() places the size fields here and writeSizeFields() patches them in place, so both
// must use the same offsets.
constexpr qint64 riffSizeOffset = 4;
constexpr qint64 dataSizeOffset = 40;
// The RIFF size field counts every byte after its own 8 and has 32 bits.
constexpr qint64 largestRiffSize = 0xFFFFFFFFLL;

// The array type admits only four-letter literals; their terminating zero is not copied.
void putTag(char *at, const char (&tag)[5])
{
    std::memcpy(at, tag, 4);
}

// T sets how many bytes are written, so callers cast to the exact field width; a wider type would
// overwrite the next field.
template<typename T>
void putLittle(char *at, T value)
{
    qToLittleEndian(value, at);
}

// dataBytes must stay within the limit derived from largestRiffSize, or the 32-bit casts below
// would wrap.
std::array<char, WaveFile::headerBytes> headerFor(const PcmFormat &format, qint64 dataBytes)
{
    std::array<char, WaveFile::headerBytes> header {};
    char *h = header.data();
    const auto sampleRate = quint32(format.sampleRate);
    const auto blockAlign = quint16(format.bytesPerFrame());
    putTag(h, "RIFF");
    // 36 plus the audio: an empty file stores 36, and 192000 bytes of audio store 192036.
    putLittle(h + riffSizeOffset, quint32(WaveFile::headerBytes - 8 + dataBytes));
    putTag(h + 8, "WAVE");
    putTag(h + 12, "fmt ");
    putLittle(h + 16, quint32(16));
    putLittle(h + 20, quint16(1)); // integer PCM
    putLittle(h + 22, quint16(format.channelCount));
    putLittle(h + 24, sampleRate);
    putLittle(h + 28, quint32(sampleRate * blockAlign));
    putLittle(h + 32, blockAlign);
    putLittle(h + 34, quint16(16));
    putTag(h + 36, "data");
    putLittle(h + dataSizeOffset, quint32(dataBytes));
    return header;
}

} // namespace

CaptureErrorSnapshot WaveFile::fileTooLargeError()
{
    return {QStringLiteral("POSIX"), EFBIG,
            QStringLiteral("The track file has reached the largest size a WAV file can hold.")};
}

CaptureErrorSnapshot WaveFile::wrongFormatError()
{
    return {QStringLiteral("POSIX"), EINVAL,
            QStringLiteral("The audio is not in the format of the track file.")};
}

CaptureErrorSnapshot WaveFile::systemError(int errorNumber)
{
    return {QStringLiteral("POSIX"), errorNumber, qt_error_string(errorNumber)};
}

CaptureErrorSnapshot WaveFile::notATrackFileError()
{
    return {QStringLiteral("POSIX"), EINVAL,
            QStringLiteral("The file is not a track file of this app.")};
}

Result<WaveFile::Repaired, CaptureErrorSnapshot> WaveFile::repair(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return Failure(errno == ELOOP ? notATrackFileError() : systemError(errno));
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer {fd};

    struct stat status
    { };
    if (::fstat(fd, &status) != 0)
        return Failure(systemError(errno));
    std::array<char, headerBytes> header {};
    if (!S_ISREG(status.st_mode) || status.st_size < headerBytes
        || ::pread(fd, header.data(), headerBytes, 0) != headerBytes)
        return Failure(notATrackFileError());
    const char *h = header.data();
    const auto channels = qFromLittleEndian<quint16>(h + 22);
    const auto rate = qFromLittleEndian<quint32>(h + 24);
    const auto blockAlign = qFromLittleEndian<quint16>(h + 32);
    // Accepts just the layout headerFor() produces. The two size fields are not compared, as they
    // may lag behind the data. Requiring at least one channel and two bytes per sample also keeps
    // blockAlign above zero for the divisions below.
    const bool ours = std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVEfmt ", 8) == 0
        && qFromLittleEndian<quint32>(h + 16) == 16 && qFromLittleEndian<quint16>(h + 20) == 1
        && qFromLittleEndian<quint16>(h + 34) == 16 && std::memcmp(h + 36, "data", 4) == 0
        && channels >= 1 && rate >= 1 && blockAlign == channels * 2;
    if (!ours)
        return Failure(notATrackFileError());

    PcmFormat format;
    format.sampleRate = rate;
    format.channelCount = channels;
    // Rounded down to whole frames: with 4-byte frames, 4294967295 - 36 = 4294967259 becomes
    // 4294967256.
    const qint64 largest = (largestRiffSize - (headerBytes - 8)) / blockAlign * blockAlign;
    // A stereo file of 1051 bytes has 1007 after the header, which gives 251 whole frames or 1004
    // bytes; the file is then cut to 1048.
    const qint64 dataBytes =
        std::min((qint64(status.st_size) - headerBytes) / blockAlign * blockAlign, largest);
    if (qint64(status.st_size) > headerBytes + dataBytes
        && ::ftruncate(fd, off_t(headerBytes + dataBytes)) != 0)
        return Failure(systemError(errno));
    const auto fixed = headerFor(format, dataBytes);
    if (::pwrite(fd, fixed.data(), headerBytes, 0) != headerBytes || ::fdatasync(fd) != 0)
        return Failure(systemError(errno));
    return Repaired {dataBytes / blockAlign, double(rate)};
}

Result<std::unique_ptr<WaveFile>, CaptureErrorSnapshot>
WaveFile::create(const QString &path, const PcmFormat &format, WaveFileOptions options)
{
    // Written as a negated range so that a NaN rate, which fails every comparison, is refused too.
    if (format.channelCount < 1 || !(format.sampleRate >= 1 && format.sampleRate <= 1e6))
        return Failure(wrongFormatError());
    if (!options.io)
        options.io = std::make_shared<WaveFileIo>();
    const int fd = options.io->open(QFile::encodeName(path).constData(),
                                    O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return Failure(systemError(errno));
    std::unique_ptr<WaveFile> file(new WaveFile(fd, format, std::move(options)));
    const auto header = headerFor(format, 0);
    // The descriptor is closed here and m_fd cleared, so that the destructor's close() does not
    // write size fields to a file whose header failed.
    if (const int error = file->writeAll(header.data(), headerBytes, 0)) {
        file->m_io->close(fd);
        file->m_fd = -1;
        return Failure(systemError(error));
    }
    return file;
}

WaveFile::WaveFile(int fd, const PcmFormat &format, WaveFileOptions options)
    : m_io(std::move(options.io))
    , m_fd(fd)
    , m_format(format)
{
    const qint64 blockAlign = format.bytesPerFrame();
    const qint64 largest = (largestRiffSize - (headerBytes - 8)) / blockAlign * blockAlign;
    // A limit of 1001 with 4-byte frames becomes 1000; a negative one becomes 0, which leaves no
    // room for any frame.
    m_maximumDataBytes =
        std::clamp(options.maximumDataBytes / blockAlign * blockAlign, qint64(0), largest);
}

// An error from this close() is lost, so a caller that needs to know whether the data is durable
// calls close() itself first.
WaveFile::~WaveFile()
{
    (void)close();
}

bool WaveFile::hasRoomFor(qint64 frames) const
{
    // Dividing the remaining room, instead of multiplying frames, keeps a huge count from
    // overflowing.
    return frames >= 0 && frames <= (m_maximumDataBytes - m_dataBytes) / m_format.bytesPerFrame();
}

Result<void, CaptureErrorSnapshot> WaveFile::append(const qint16 *samples, qint64 frames)
{
    if (m_fd < 0)
        return Failure(systemError(EBADF));
    if (frames <= 0)
        return Success();
    if (!hasRoomFor(frames))
        return Failure(fileTooLargeError());
    // Bytes left by an earlier failure must go first; a shorter append would overwrite only part
    // of them and leave the rest behind it.
    if (m_tailNeedsCut) {
        if (const int error = cutBackToEnd())
            return Failure(systemError(error));
    }

    const qint64 bytes = frames * m_format.bytesPerFrame();
    int error = writeAll(samples, bytes, headerBytes + m_dataBytes);
    if (!error) {
        m_dataBytes += bytes;
        // At 48000 Hz with 4-byte frames the check below passes at 96000 bytes, which is 24000
        // frames.
        m_bytesSinceSizeUpdate += bytes;
        // Every half second: killed between a write and this update, the header still
        // trails the data by less than a second.
        if (2 * m_bytesSinceSizeUpdate >= qint64(m_format.sampleRate) * m_format.bytesPerFrame())
            error = writeSizeFields();
        // The samples were written but the size update failed. The append counts as failed as a
        // whole, so the counters step back before the cut, which relies on m_dataBytes.
        if (error) {
            m_dataBytes -= bytes;
            m_bytesSinceSizeUpdate -= bytes;
        }
    }
    if (error) {
        // Whatever part of the frames reached the file goes again, so it ends on a frame.
        if (cutBackToEnd() != 0)
            m_tailNeedsCut = true;
        return Failure(systemError(error));
    }
    return Success();
}

Result<void, CaptureErrorSnapshot> WaveFile::close()
{
    if (m_fd < 0)
        return Success();
    // Each step runs even if an earlier one failed, and the first error is the one reported.
    int error = writeSizeFields();
    if (m_io->fdatasync(m_fd) != 0 && !error)
        error = errno;
    if (m_io->close(m_fd) != 0 && !error)
        error = errno;
    // Cleared even after an error, so a descriptor number the system may have reused is never
    // closed twice.
    m_fd = -1;
    if (error)
        return Failure(systemError(error));
    return Success();
}

// Returns 0 or an errno value. A short write continues where it stopped: if 60 of 100 bytes were
// taken, the next call writes 40 at offset + 60.
int WaveFile::writeAll(const void *data, qint64 size, qint64 offset)
{
    const auto *bytes = static_cast<const char *>(data);
    qint64 done = 0;
    while (done < size) {
        const ssize_t written =
            m_io->pwrite(m_fd, bytes + done, size_t(size - done), off_t(offset + done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        // Treated as an error because retrying a write that makes no progress could loop forever.
        if (written == 0)
            return EIO;
        done += written;
    }
    return 0;
}

int WaveFile::writeSizeFields()
{
    const auto header = headerFor(m_format, m_dataBytes);
    if (const int error = writeAll(header.data() + riffSizeOffset, 4, riffSizeOffset))
        return error;
    if (const int error = writeAll(header.data() + dataSizeOffset, 4, dataSizeOffset))
        return error;
    // Reset only once both fields are written, so after a failure the next append tries the update
    // again.
    m_bytesSinceSizeUpdate = 0;
    return 0;
}

int WaveFile::cutBackToEnd()
{
    if (m_io->ftruncate(m_fd, off_t(headerBytes + m_dataBytes)) != 0)
        return errno;
    m_tailNeedsCut = false;
    return 0;
}

} // namespace quenrow
