/*
 * Reads the layout of a WAV file and copies a range of its PCM bytes into a new WAV file. Both
 * public methods begin with scanHeader, which reads at most 4,096 bytes and hands back the layout
 * together with the raw header. The copy reuses that header and rewrites its two size fields once
 * the number of copied bytes is known. How much audio there is comes from the file's length, not
 * from the header's size field. Unusable files give an empty result, while failing system calls
 * throw std::system_error.
 */
#include "ai/LiveTranscriptSource.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quenrow {

namespace {

constexpr qsizetype headerReadLimit = 4096;
constexpr quint64 smallestUsableFile = 44;
constexpr quint64 copyPiece = 1 << 20;

// Call it straight after the failing system call, before another one can change errno.
[[noreturn]] void throwErrno(const QString &path)
{
    throw std::system_error(errno, std::generic_category(), QFile::encodeName(path).toStdString());
}

// A file descriptor closed on every way out; a failed close is of no interest here.
class Descriptor
{
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    { }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor number a second time, perhaps after it had been given
    // to another file.
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
qsizetype readAt(int fd, char *buffer, qsizetype size, quint64 offset, const QString &path)
{
    // pread may return less than was asked for or be interrupted by a signal, so the loop goes on
    // until the size is reached or a read gives 0.
    qsizetype done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, buffer + done, size_t(size - done), off_t(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throwErrno(path);
        }
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

// Writes at a given offset without moving a file position, which lets the size fields be filled in
// after the samples.
void writeAll(int fd, const char *buffer, qsizetype size, quint64 offset, const QString &path)
{
    qsizetype done = 0;
    while (done < size) {
        const ssize_t put = ::pwrite(fd, buffer + done, size_t(size - done), off_t(offset + done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            throwErrno(path);
        }
        done += put;
    }
}

// Works byte by byte, so `at` needs no alignment. The caller has to make sure that four bytes are
// there.
quint32 readLE32(const QByteArray &bytes, qsizetype at)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData() + at);
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

quint16 readLE16(const QByteArray &bytes, qsizetype at)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData() + at);
    return quint16(p[0] | p[1] << 8);
}

QByteArray le32(quint32 value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((value >> (8 * i)) & 0xff);
    return bytes;
}

// Tells the callers why a scan ended. Only missingMarkers and fmtTruncated are logged; the others
// give an empty result silently.
enum class ScanStop { none, notUsable, missingMarkers, fmtTruncated, badRate };

struct Scan
{
    // Starts as notUsable, so the early returns in scanHeader need not set it.
    ScanStop stop = ScanStop::notUsable;
    WavDataLayout layout;
    QByteArray head; // the bytes read, at least dataStartOffset of them
};

Scan scanHeader(const QString &source)
{
    Scan scan;
    const QByteArray path = QFile::encodeName(source);
    struct stat info
    { };
    if (::stat(path.constData(), &info) != 0) {
        // A file that does not exist is an ordinary unusable source, not an error; other failures
        // throw.
        if (errno == ENOENT || errno == ENOTDIR)
            return scan;
        throwErrno(source);
    }
    if (!S_ISREG(info.st_mode) || quint64(info.st_size) <= smallestUsableFile)
        return scan;
    const quint64 size = quint64(info.st_size);

    Descriptor fd(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throwErrno(source);
    scan.head.resize(qsizetype(std::min<quint64>(size, headerReadLimit)));
    // Trimmed to what was really read, so the checks below never look at bytes that did not come
    // from the file.
    scan.head.resize(readAt(fd.get(), scan.head.data(), scan.head.size(), 0, source));

    // Searches for the tags instead of walking the chunks, so other chunks may precede the audio
    // as long as the data tag lies within the bytes read.
    const qsizetype dataTag = scan.head.indexOf(QByteArrayView("data"));
    const qsizetype fmtTag = scan.head.indexOf(QByteArrayView("fmt "));
    // The header up to the first PCM byte is copied from these bytes, so a data tag too
    // close to their end counts as missing.
    if (dataTag < 0 || fmtTag < 0 || dataTag + 8 > scan.head.size()) {
        scan.stop = ScanStop::missingMarkers;
        return scan;
    }
    if (fmtTag + 24 > scan.head.size()) {
        scan.stop = ScanStop::fmtTruncated;
        return scan;
    }
    // Skips the tag and its size field, four bytes each: a tag at 36 puts the first sample at 44.
    // In the fmt chunk, counted from its tag, the byte rate is at 16 and the block size at 20.
    scan.layout.dataStartOffset = quint64(dataTag) + 8;
    scan.layout.byteRate = readLE32(scan.head, fmtTag + 16);
    scan.layout.blockAlign = readLE16(scan.head, fmtTag + 20);
    // A block size of 0 would make the roundings in extractWAVByteRange divide by zero.
    if (scan.layout.byteRate == 0 || scan.layout.blockAlign == 0) {
        scan.stop = ScanStop::badRate;
        return scan;
    }
    scan.layout.dataBytesAvailable =
        size > scan.layout.dataStartOffset ? size - scan.layout.dataStartOffset : 0;
    scan.stop = ScanStop::none;
    return scan;
}

} // namespace

std::optional<WavDataLayout> LiveTranscriptSource::inspectWAV(const QString &source,
                                                              const QLoggingCategory *)
{
    const Scan scan = scanHeader(source);
    if (scan.stop != ScanStop::none)
        return std::nullopt;
    return scan.layout;
}

std::optional<WavByteRangeResult>
LiveTranscriptSource::extractWAVByteRange(const QString &source, const QString &into,
                                          quint64 fromDataByte, quint64 toDataByte,
                                          const QLoggingCategory *log)
{
    const Scan scan = scanHeader(source);
    if (scan.stop == ScanStop::missingMarkers && log)
        qCCritical(*log, "extractWAVByteRange: missing data/fmt markers");
    if (scan.stop == ScanStop::fmtTruncated && log)
        qCCritical(*log, "extractWAVByteRange: fmt chunk truncated");
    if (scan.stop != ScanStop::none)
        return std::nullopt;

    const WavDataLayout &layout = scan.layout;
    // Both ends are rounded down to whole blocks after the end is limited to the audio present.
    // With blocks of 4 bytes, 1001 to 2003 becomes 1000 to 2000.
    const quint64 start = fromDataByte - fromDataByte % layout.blockAlign;
    quint64 end = std::min(layout.dataBytesAvailable, toDataByte);
    end -= end % layout.blockAlign;
    // Returns before the output is opened, so an empty range leaves an existing file at `into` as
    // it was.
    if (end <= start)
        return std::nullopt;
    // The two 32-bit size fields cannot describe more; refuse rather than wrap them.
    if (layout.dataStartOffset + (end - start) - 8 > 0xffffffffULL)
        return std::nullopt;

    const QByteArray sourcePath = QFile::encodeName(source);
    const QByteArray intoPath = QFile::encodeName(into);
    Descriptor input(::open(sourcePath.constData(), O_RDONLY | O_CLOEXEC));
    if (input.get() < 0)
        throwErrno(source);
    Descriptor output(::open(intoPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (output.get() < 0)
        throwErrno(into);

    const qsizetype headerLength = qsizetype(layout.dataStartOffset);
    writeAll(output.get(), scan.head.constData(), headerLength, 0, into);
    // At most 1 MiB is held in memory, however long the range is.
    QByteArray piece(qsizetype(std::min(copyPiece, end - start)), Qt::Uninitialized);
    quint64 copied = 0;
    while (copied < end - start) {
        const qsizetype want = qsizetype(std::min<quint64>(piece.size(), end - start - copied));
        const qsizetype got = readAt(input.get(), piece.data(), want,
                                     layout.dataStartOffset + start + copied, source);
        if (got == 0)
            break; // the source shrank: describe what was copied
        writeAll(output.get(), piece.constData(), got, layout.dataStartOffset + copied, into);
        copied += quint64(got);
    }
    const quint64 fileLength = layout.dataStartOffset + copied;
    // With a 44-byte header and 1,000 bytes copied, the field at offset 4 gets 1,036 and the one
    // just before the samples gets 1,000.
    writeAll(output.get(), le32(quint32(fileLength - 8)).constData(), 4, 4, into);
    writeAll(output.get(), le32(quint32(copied)).constData(), 4, layout.dataStartOffset - 4, into);
    // Gives the rounded start and the bytes really copied, which can differ from the range asked
    // for.
    return WavByteRangeResult {start, copied, layout.byteRate};
}

} // namespace quenrow
