/*
 * Keeps a rolling transcript of a recording: it cuts the newly written part out of the growing WAV
 * files, has it recognised and merges the segments into a cache per meeting. Refreshes pass
 * through a gate that runs one at a time, system track first, then microphone, with byte positions
 * for what was inspected, confirmed and left to retry. The cache is stored and saved once both
 * tracks are done without a cancel. At a stop, drain waits for the refresh, saves the cache and
 * drops it. Text windows are built from that cache or from a transcript on disk.
 */
#include "transcription/LiveTranscriptSource.h"

#include "base/Clock.h"
#include "base/FileSystemError.h"
#include "base/Logging.h"
#include "base/QueuedHandOver.h"
#include "base/Uuid.h"
#include "meetings/MeetingStore.h"
#include "platform/paths/DataFolders.h"
#include "platform/speech/OffThread.h"
#include "transcription/MeetingTranscript.h"
#include "transcription/PartyClassifier.h"
#include "transcription/PartySource.h"
#include "transcription/SegmentMerger.h"
#include "transcription/TranscriberService.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcLiveTranscript, "LiveTranscriptSource")

namespace {

// Both chunk tags, and the whole header up to the first data byte, must lie within this many
// bytes; a header that runs longer is treated as having no markers.
constexpr qsizetype headerReadLimit = 4096;
// A file must be longer than this. 44 bytes is the plain PCM header without audio: 12 for RIFF, 24
// for the fmt chunk and 8 for the data tag and size.
constexpr quint64 smallestUsableFile = 44;
// Upper bound of the buffer used for copying and for the silence check, so that memory use does
// not grow with the length of the recording.
constexpr quint64 copyPiece = 1 << 20;

// Call it directly after the failed system call, while errno still holds the reason.
[[noreturn]] void throwErrno(const QString &path)
{
    throw std::system_error(errno, std::generic_category(), QFile::encodeName(path).toStdString());
}

// A file descriptor closed on every way out; a failed close is of no interest here.
class Descriptor
{
public:
    // Takes over the descriptor. A negative number from a failed open is accepted, so callers test
    // get() afterwards and the destructor leaves it alone.
    explicit Descriptor(int fd)
        : m_fd(fd)
    { }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same number twice, and by then the number may belong to another open
    // file.
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
qsizetype readAt(int fd, char *buffer, qsizetype size, quint64 offset, const QString &path)
{
    qsizetype done = 0;
    // pread may deliver less than asked for without being at the end, so reading goes on until the
    // buffer is full or a read returns 0. The explicit offset leaves the descriptor's own position
    // out of play.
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

// Writes the whole buffer or throws. Because the offset is explicit, writeSlice can go back and
// patch the size fields after the audio has been written.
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

// Puts the value together byte by byte, so neither alignment nor the host's byte order matters: 80
// BB 00 00 in hex gives 48000. The caller must have checked that four bytes exist at the position.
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

// The reasons are kept apart because extractDeltaWAV treats them differently: for notUsable
// (absent, not a regular file, or too small) it leaves an empty output file, for the others it
// writes nothing.
enum class ScanStop { none, notUsable, missingMarkers, fmtTruncated, badRate };

// The layout may be used only when stop is none. stop begins as notUsable, so the early returns in
// scanHeader need not set it.
struct Scan
{
    ScanStop stop = ScanStop::notUsable;
    WavDataLayout layout;
    QByteArray head; // the bytes read, at least dataStartOffset of them
};

// Problems with the content are reported through stop, while failing system calls throw.
Scan scanHeader(const QString &source)
{
    Scan scan;
    const QByteArray path = QFile::encodeName(source);
    struct stat info
    { };
    if (::stat(path.constData(), &info) != 0) {
        // An absent file or folder is an ordinary outcome; other stat failures throw.
        if (errno == ENOENT || errno == ENOTDIR)
            return scan;
        throwErrno(source);
    }
    if (!S_ISREG(info.st_mode) || quint64(info.st_size) <= smallestUsableFile)
        return scan;
    // The size is taken once. Audio appended by a recording in progress after this point is left
    // to the next scan.
    const quint64 size = quint64(info.st_size);

    Descriptor fd(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throwErrno(source);
    scan.head.resize(qsizetype(std::min<quint64>(size, headerReadLimit)));
    // Trims the buffer to what was really read, so the range checks below do not count bytes that
    // never came.
    scan.head.resize(readAt(fd.get(), scan.head.data(), scan.head.size(), 0, source));

    const qsizetype dataTag = scan.head.indexOf(QByteArrayView("data"));
    const qsizetype fmtTag = scan.head.indexOf(QByteArrayView("fmt "));
    // The header up to the first PCM byte is copied from these bytes, so a data tag too
    // close to their end counts as missing.
    if (dataTag < 0 || fmtTag < 0 || dataTag + 8 > scan.head.size()) {
        scan.stop = ScanStop::missingMarkers;
        return scan;
    }
    // Asks for the 8 bytes of tag and chunk size plus the 16-byte PCM format body, which covers
    // both fields read below.
    if (fmtTag + 24 > scan.head.size()) {
        scan.stop = ScanStop::fmtTruncated;
        return scan;
    }
    // The audio begins after the 4-byte tag and the 4-byte size: a tag at 36 gives an offset of
    // 44.
    scan.layout.dataStartOffset = quint64(dataTag) + 8;
    // In the format body the byte rate sits at 8 and the block size at 12; counted from the tag,
    // that is 16 and 20.
    scan.layout.byteRate = readLE32(scan.head, fmtTag + 16);
    scan.layout.blockAlign = readLE16(scan.head, fmtTag + 20);
    // blockAlign is a divisor in the extraction functions, and byteRate is what turns bytes into
    // seconds, so zero must not get past this point.
    if (scan.layout.byteRate == 0 || scan.layout.blockAlign == 0) {
        scan.stop = ScanStop::badRate;
        return scan;
    }
    // Derived from the file's size and not from the size field of the data chunk, so the answer
    // follows a file that is still growing.
    scan.layout.dataBytesAvailable =
        size > scan.layout.dataStartOffset ? size - scan.layout.dataStartOffset : 0;
    scan.stop = ScanStop::none;
    return scan;
}

} // namespace

// Reduces each kind of unusable content to no result. A failing system call still throws
// std::system_error, so callers need to be ready for both.
std::optional<WavDataLayout> LiveTranscriptSource::inspectWAV(const QString &source,
                                                              const QLoggingCategory *)
{
    const Scan scan = scanHeader(source);
    if (scan.stop != ScanStop::none)
        return std::nullopt;
    return scan.layout;
}

namespace {

// One WAV file's size fields cannot describe more.
bool fitsOneWavFile(quint64 dataStartOffset, quint64 length)
{
    // The first test keeps the sum in the second from overflowing, and the scan's offset is at
    // least 8, so the subtraction cannot wrap. With a 44-byte header the outer size is length +
    // 36, which allows at most 4294967259 data bytes.
    return length <= 0xffffffffULL && dataStartOffset + length - 8 <= 0xffffffffULL;
}

// Writes the source's header and its data bytes [start, end) to `into`, then sets both
// size fields to what was copied. Returns the bytes copied: fewer when the source shrank.
quint64 writeSlice(const Scan &scan, const QString &source, const QString &into, quint64 start,
                   quint64 end)
{
    const WavDataLayout &layout = scan.layout;
    const QByteArray sourcePath = QFile::encodeName(source);
    const QByteArray intoPath = QFile::encodeName(into);
    Descriptor input(::open(sourcePath.constData(), O_RDONLY | O_CLOEXEC));
    if (input.get() < 0)
        throwErrno(source);
    // Truncates whatever an earlier run left behind and gives a newly created file access for its
    // owner alone.
    Descriptor output(::open(intoPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (output.get() < 0)
        throwErrno(into);

    // The scan guarantees that the bytes read reach the first data byte.
    const qsizetype headerLength = qsizetype(layout.dataStartOffset);
    // Copies the source's header with its old size fields; they are replaced after the loop, when
    // the real length is known.
    writeAll(output.get(), scan.head.constData(), headerLength, 0, into);
    quint64 copied = 0;
    // The buffer is no larger than the slice. Callers make sure that start lies below end, so it
    // is not empty and the subtraction does not wrap.
    QByteArray piece(qsizetype(std::min(copyPiece, end - start)), Qt::Uninitialized);
    while (copied < end - start) {
        const qsizetype want = qsizetype(std::min<quint64>(piece.size(), end - start - copied));
        const qsizetype got = readAt(input.get(), piece.data(), want,
                                     layout.dataStartOffset + start + copied, source);
        if (got == 0)
            break; // the source shrank: describe what was copied
        writeAll(output.get(), piece.constData(), got, layout.dataStartOffset + copied, into);
        copied += quint64(got);
    }
    // The field at 4 counts everything after the first 8 bytes, and the data size sits in the last
    // 4 bytes of the header. A 44-byte header with 32000 bytes of audio gives 32036 at 4 and 32000
    // at 40. The casts lose nothing because the callers asked fitsOneWavFile first.
    const quint64 fileLength = layout.dataStartOffset + copied;
    writeAll(output.get(), le32(quint32(fileLength - 8)).constData(), 4, 4, into);
    writeAll(output.get(), le32(quint32(copied)).constData(), 4, layout.dataStartOffset - 4, into);
    return copied;
}

// Replaces any earlier output with a file of length zero, so stale audio cannot be mistaken for
// the new slice. updateTrack later finds such a file too short to recognise.
void writeEmptyFile(const QString &into)
{
    Descriptor output(::open(QFile::encodeName(into).constData(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (output.get() < 0)
        throwErrno(into);
}

// Nearest whole number, halves away from zero; negative and NaN give 0.
quint64 roundedBytes(double value)
{
    // Written as a negation so that NaN, for which each comparison is false, ends here too.
    if (!(value > 0.0))
        return 0;
    // As a double this constant is 2^64. Casting a value that large to quint64 would be undefined,
    // so it is capped first.
    if (value >= 18446744073709551615.0)
        return std::numeric_limits<quint64>::max();
    return quint64(std::round(value));
}

} // namespace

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
    // The other two stops end here without a log entry, and the output file is not touched.
    if (scan.stop != ScanStop::none)
        return std::nullopt;

    const WavDataLayout &layout = scan.layout;
    // Both ends are rounded down to whole blocks, so the slice does not start or stop inside a
    // sample frame. With blockAlign 4, a request from 10 to 23 becomes 8 to 20.
    const quint64 start = fromDataByte - fromDataByte % layout.blockAlign;
    quint64 end = std::min(layout.dataBytesAvailable, toDataByte);
    end -= end % layout.blockAlign;
    if (end <= start)
        return std::nullopt;
    // The two 32-bit size fields cannot describe more; refuse rather than wrap them.
    if (!fitsOneWavFile(layout.dataStartOffset, end - start))
        return std::nullopt;
    // The source may shrink during the copy, so the result reports the bytes copied and not the
    // bytes asked for.
    const quint64 copied = writeSlice(scan, source, into, start, end);
    return WavByteRangeResult {start, copied, layout.byteRate};
}

// Cuts out the audio from the cursor to the current end, starting earlier by the overlap. No
// result means that the track cannot be extracted now; a result beside an empty file means that
// nothing lies past the start of the slice. Failing system calls throw.
std::optional<DeltaExtractResult> LiveTranscriptSource::extractDeltaWAV(
    const QString &source, const QString &into, quint64 processedDataBytes, double overlapSeconds,
    int windowMinutes, std::optional<quint64> toDataByte, const QLoggingCategory *log)
{
    const Scan scan = scanHeader(source);
    switch (scan.stop) {
    case ScanStop::none:
        break;
    case ScanStop::notUsable:
        writeEmptyFile(into);
        return std::nullopt;
    case ScanStop::missingMarkers:
        if (log)
            qCCritical(*log, "extractDeltaWAV: missing data/fmt markers, skipping track");
        return std::nullopt;
    case ScanStop::fmtTruncated:
        if (log)
            qCCritical(*log, "extractDeltaWAV: fmt chunk truncated, skipping track");
        return std::nullopt;
    case ScanStop::badRate:
        if (log)
            qCCritical(*log, "extractDeltaWAV: bad byteRate/blockAlign, skipping track");
        return std::nullopt;
    }

    const WavDataLayout &layout = scan.layout;
    quint64 available = layout.dataBytesAvailable;
    // The limit can shorten the range but not extend it past the audio that exists.
    if (toDataByte)
        available = std::min(available, *toDataByte);

    // A first run looks back at most ten minutes, and never further than the window.
    const int lookBackMinutes = std::clamp(windowMinutes, 0, 10);
    // At 32000 bytes a second and a window of 30 minutes, the clamp gives 10 minutes or 19200000
    // bytes. A track with 25000000 bytes then starts at 5800000.
    const quint64 seedBytes = roundedBytes(double(lookBackMinutes) * 60.0 * layout.byteRate);
    quint64 cursor = processedDataBytes;
    // Zero stands for a track without progress. A recording shorter than the look-back is taken
    // from its beginning.
    if (cursor == 0)
        cursor = available > seedBytes ? available - seedBytes : 0;
    const quint64 overlapBytes = roundedBytes(double(layout.byteRate) * overlapSeconds);
    // Starts before the cursor so that speech running across it is heard whole, and stops at 0
    // where the subtraction would wrap. With 32000 bytes a second, two seconds of overlap and a
    // cursor at 100000, the slice starts at 36000.
    quint64 sliceStart = cursor > overlapBytes ? cursor - overlapBytes : 0;
    sliceStart -= sliceStart % layout.blockAlign;

    // Carries the cursor as well as the widened start: the slice start places the segments in
    // time, the cursor marks where a tail that stays too short begins.
    DeltaExtractResult result {sliceStart, available, layout.byteRate, cursor};
    if (available <= sliceStart) {
        writeEmptyFile(into);
        return result;
    }
    if (!fitsOneWavFile(layout.dataStartOffset, available - sliceStart)) {
        if (log)
            qCCritical(*log,
                       "extractDeltaWAV: %llu data bytes do not fit one WAV file, skipping track",
                       available - sliceStart);
        return std::nullopt;
    }
    // Counts from what was copied. If the source shrank, the bytes that were not seen are not
    // reported as inspected.
    result.newInspectedDataBytes =
        sliceStart + writeSlice(scan, source, into, sliceStart, available);
    return result;
}

// True means that no audio byte differs from zero, or that there is no audio after a valid header.
// False only means that silence was not established, which is also the answer for an empty or
// unreadable layout.
bool LiveTranscriptSource::hasDeterministicallySilentPCM(const QString &file)
{
    const Scan scan = scanHeader(file);
    if (scan.stop != ScanStop::none)
        return false;
    const WavDataLayout &layout = scan.layout;
    if (layout.dataBytesAvailable == 0)
        return true;

    Descriptor input(::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC));
    if (input.get() < 0)
        throwErrno(file);
    QByteArray piece(qsizetype(std::min(copyPiece, layout.dataBytesAvailable)), Qt::Uninitialized);
    quint64 scanned = 0;
    while (scanned < layout.dataBytesAvailable) {
        const qsizetype want =
            qsizetype(std::min<quint64>(piece.size(), layout.dataBytesAvailable - scanned));
        const qsizetype got =
            readAt(input.get(), piece.data(), want, layout.dataStartOffset + scanned, file);
        if (got == 0)
            return false; // cut short: silence is not established
        // All zero when the first byte is and every byte equals the next.
        const char *bytes = piece.constData();
        // Compares the buffer with itself shifted by one: for four bytes, bytes 0 to 2 against 1
        // to 3. Together with a first byte of zero this proves the whole piece zero. A single byte
        // rests on the first test alone, since memcmp then gets length 0.
        if (bytes[0] != 0 || std::memcmp(bytes, bytes + 1, size_t(got) - 1) != 0)
            return false;
        scanned += quint64(got);
    }
    return true;
}

// The clock must live as long as the gate's shared state, which keeps a reference to it and can
// outlast this object while a caller is still suspended.
LiveTranscriptSource::LiveTranscriptSource(RecordingQuery recording,
                                           TranscriberService &transcriber,
                                           const MeetingStore &store, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_recording(std::move(recording))
    , m_transcriber(transcriber)
    , m_store(store)
    , m_clock(clock)
    , m_refreshGate(clock)
{
    // One thread means that saves run one after another in the order they were queued, so an older
    // cache cannot overwrite a newer one.
    m_saveThreads.setMaxThreadCount(1);
    m_saveThreads.setThreadPriority(QThread::LowPriority);
}

LiveTranscriptSource::~LiveTranscriptSource()
{
    // Blocks until the saves already queued have run.
    m_saveThreads.waitForDone();
}

bool LiveTranscriptSource::recordingDidStart(const QUuid &meetingId)
{
    // A refusal comes before the caches are touched, so the draining meeting keeps its own.
    if (!m_lifecycle.beginRecording(meetingId))
        return false;
    // Drops the caches of other meetings. One that already exists for this meeting stays, so a
    // refresh goes on from its positions.
    for (auto it = m_liveCaches.begin(); it != m_liveCaches.end();) {
        if (it.key() == meetingId)
            ++it;
        else
            it = m_liveCaches.erase(it);
    }
    return true;
}

void LiveTranscriptSource::beginDrain(const QUuid &meetingId)
{
    // Set before the cancel, so that an operation the gate starts from now on returns the existing
    // cache at once and reads no audio.
    m_lifecycle.beginDrain(meetingId);
    m_refreshGate.cancelActiveFlight(meetingId);
}

// Ends live work for a meeting in one of two ways. If the refreshes end in time, the cache is
// saved and dropped; otherwise the transcriber is told and a separate task waits for the late end.
QCoro::Task<> LiveTranscriptSource::drain(QUuid meetingId)
{
    beginDrain(meetingId);
    auto draining = m_refreshGate.drain(meetingId, drainLimit);
    const bool drained = co_await std::move(draining);
    if (drained) {
        const auto found = m_liveCaches.constFind(meetingId);
        if (found == m_liveCaches.constEnd())
            co_return;
        // persist receives its own copy. Other code may change the map during the wait, so the
        // iterator is not used again and the entry is removed by key.
        auto saving = persist(found.value());
        co_await std::move(saving);
        // Dropped whether or not the save worked: the file keeps the last good version.
        m_liveCaches.remove(meetingId);
        co_return;
    }

    // A refresh is still running, so the cache is neither saved nor dropped here. The transcriber
    // hears of the timeout before awaitLateDrain starts, which reports the end of the drain later;
    // the reverse order could leave the timeout standing.
    m_transcriber.noteLiveRefreshDrainTimeout(meetingId);
    auto late = awaitLateDrain(QPointer<LiveTranscriptSource>(this), meetingId);
    Q_UNUSED(late) // runs on by itself
    qCCritical(lcLiveTranscript,
               "Live transcript drain timed out after %llus for meeting %s; closing WAVs and "
               "refusing overlapping final ASR",
               static_cast<unsigned long long>(drainLimit.count() / 1000),
               qUtf8Printable(Uuid::toString(meetingId)));
}

// Waits without a limit, so the source may be destroyed in the meantime. That is why this is given
// a guarded pointer and tests it again after the wait.
QCoro::Task<> LiveTranscriptSource::awaitLateDrain(QPointer<LiveTranscriptSource> source,
                                                   QUuid meetingId)
{
    if (!source)
        co_return;
    // The gate's state outlives the source while anyone waits on it.
    auto draining = source->m_refreshGate.drain(meetingId);
    co_await std::move(draining);
    if (!source)
        co_return;
    source->m_transcriber.noteLiveRefreshDidDrain(meetingId);
    qCInfo(lcLiveTranscript,
           "Timed-out live transcript refresh eventually drained for meeting %s; final "
           "transcription retry is eligible",
           qUtf8Printable(Uuid::toString(meetingId)));
}

// Writes the cache on the save thread while the caller's coroutine is suspended. A failure comes
// back as text and is logged, not thrown, so callers carry on either way.
QCoro::Task<> LiveTranscriptSource::persist(TranscriptSegmentCache cache)
{
    OffThreadSignal done;
    auto failure = std::make_shared<std::optional<QString>>();
    // The worker may refer to done because it lives in this coroutine's frame, which stays
    // suspended until the signal arrives.
    m_saveThreads.start(handedOver([cache = std::move(cache), failure, &done] {
        try {
            cache.saveThrowing();
        } catch (const FileSystemError &error) {
            failure->emplace(error.description());
        } catch (const std::exception &error) {
            failure->emplace(QString::fromUtf8(error.what()));
        }
        // Queued to the thread that owns done. That thread gets to the event only after the
        // coroutine has suspended and connected; a signal sent straight from the worker could come
        // earlier and be missed.
        QMetaObject::invokeMethod(&done, handedOver([&done] { Q_EMIT done.done(); }),
                                  Qt::QueuedConnection);
    }));
    co_await qCoro(&done, &OffThreadSignal::done);
    if (*failure)
        qCCritical(lcLiveTranscript, "Cache save failed: %s; retaining newest state in memory",
                   qUtf8Printable(**failure));
}

// ---- Live refresh --------------------------------------------------------------------

namespace {

// Removed on every way out of a refresh, cancellation included; a failed removal is of
// no use to anyone.
class ScratchSpace
{
public:
    // Takes charge of removing the folder but does not create it; performLiveRefresh has done so
    // before.
    explicit ScratchSpace(QString path)
        : m_path(std::move(path))
    { }
    ~ScratchSpace() { QDir(m_path).removeRecursively(); }
    // A copy going out of scope would remove the folder while the other object still uses it.
    ScratchSpace(const ScratchSpace &) = delete;
    ScratchSpace &operator=(const ScratchSpace &) = delete;
    QString file(const QString &name) const { return m_path + u'/' + name; }

private:
    QString m_path;
};

bool isCancelled(const std::shared_ptr<CancelToken> &cancel)
{
    // A null token counts as not cancelled.
    return cancel && cancel->isCancelled();
}

const char *trackName(TranscriptSegment::Track track)
{
    return track == TranscriptSegment::Track::mic ? "mic" : "system";
}

// Positions that would overflow are held at this value.
constexpr quint64 largestPosition = std::numeric_limits<quint64>::max();

} // namespace

// Memory goes before the file because it can be newer: a refresh stores its cache there first, and
// a failed save leaves the file behind.
TranscriptSegmentCache LiveTranscriptSource::liveOrLoadedCache(const QUuid &meetingId) const
{
    const auto found = m_liveCaches.constFind(meetingId);
    return found != m_liveCaches.constEnd() ? found.value()
                                            : TranscriptSegmentCache::load(meetingId);
}

QCoro::Task<LiveTranscriptSource::RefreshResult>
LiveTranscriptSource::refreshOrJoin(QUuid meetingId, int minutes)
{
    // A draining meeting gets no new refresh. The caller waits without a limit for the pending
    // ones and then takes the cache, which may have to be loaded again because drain drops it from
    // memory after saving.
    if (m_lifecycle.isDraining(meetingId)) {
        const QPointer<LiveTranscriptSource> self(this);
        auto draining = m_refreshGate.drain(meetingId);
        co_await std::move(draining);
        if (!self)
            co_return RefreshResult {TranscriptSegmentCache::empty(meetingId), false};
        co_return RefreshResult {liveOrLoadedCache(meetingId), false};
    }
    // The gate may hold the operation back until a flight for another meeting has ended, and this
    // object may be gone by then; hence the guarded pointer in place of this.
    const QPointer<LiveTranscriptSource> self(this);
    auto running = m_refreshGate.run(meetingId, [self, meetingId, minutes](auto cancel) {
        return refreshOperation(self, meetingId, minutes, std::move(cancel));
    });
    co_return co_await std::move(running);
}

QCoro::Task<> LiveTranscriptSource::catchUp(QUuid meetingId, int minutes)
{
    auto refreshing = refreshOrJoin(meetingId, minutes);
    co_await std::move(refreshing);
}

// The entry point for the gate. It repeats the checks on lifetime and draining because both can
// change between the request and the moment the gate starts it.
QCoro::Task<TranscriptSegmentCache>
LiveTranscriptSource::refreshOperation(QPointer<LiveTranscriptSource> source, QUuid meetingId,
                                       int minutes, std::shared_ptr<CancelToken> cancel)
{
    if (!source)
        co_return TranscriptSegmentCache::empty(meetingId);
    if (source->m_lifecycle.isDraining(meetingId))
        co_return source->liveOrLoadedCache(meetingId);
    auto refreshing = source->performLiveRefresh(meetingId, minutes, std::move(cancel));
    co_return co_await std::move(refreshing);
}

// Works on a copy of the cache and stores it at the very end. If cancelled between the tracks, the
// callers receive the copy with the new system track, but memory and file stay as they were, so
// the next refresh reads that audio again.
QCoro::Task<TranscriptSegmentCache>
LiveTranscriptSource::performLiveRefresh(QUuid meetingId, int minutes,
                                         std::shared_ptr<CancelToken> cancel)
{
    TranscriptSegmentCache cache = liveOrLoadedCache(meetingId);
    if (isCancelled(cancel))
        co_return cache;

    QString folder;
    try {
        folder = DataFolders::recordingsDirectory(meetingId);
    } catch (const FileSystemError &error) {
        qCCritical(lcLiveTranscript, "Background transcript catch-up could not open recording: %s",
                   qUtf8Printable(error.description()));
        co_return cache;
    }
    QString scratchPath;
    try {
        // A fresh name for this refresh keeps its files apart from those of other runs.
        scratchPath = DataFolders::responseAssistantScratchDirectory() + u'/'
            + Uuid::toString(Uuid::create());
    } catch (const FileSystemError &error) {
        qCCritical(lcLiveTranscript,
                   "Background transcript catch-up could not create scratch space: %s",
                   qUtf8Printable(error.description()));
        co_return cache;
    }
    std::error_code created;
    // This overload reports through the error code instead of throwing; a folder that already
    // exists is not an error.
    std::filesystem::create_directories(QFile::encodeName(scratchPath).toStdString(), created);
    if (created) {
        qCCritical(lcLiveTranscript,
                   "Background transcript catch-up could not create scratch space: %s",
                   qUtf8Printable(FileSystemError(scratchPath, created).description()));
        co_return cache;
    }
    const ScratchSpace scratch(scratchPath);

    // The system track first.
    auto system = updateTrack(folder + QStringLiteral("/system.wav"), cache.system, Track::system,
                              scratch.file(QStringLiteral("system-delta.wav")), minutes, cancel);
    cache.system = co_await std::move(system);
    if (isCancelled(cancel))
        co_return cache;
    auto mic = updateTrack(folder + QStringLiteral("/mic.wav"), cache.mic, Track::mic,
                           scratch.file(QStringLiteral("mic-delta.wav")), minutes, cancel);
    cache.mic = co_await std::move(mic);
    // Tested again after the recognition, so that what a cancelled run returned does not reach
    // memory or the file.
    if (isCancelled(cancel))
        co_return cache;

    // Stored before the save, so cachedSnapshot sees the new segments while the file is still
    // being written, and a failed save loses nothing.
    m_liveCaches.insert(meetingId, cache);
    auto saving = persist(cache);
    co_await std::move(saving);
    co_return cache;
}

// Brings one track up to date: extract, check for silence, check the length, recognise. The state
// comes back unchanged when extraction fails or the file has not grown; otherwise
// applyingLiveTranscriptionOutcome works out the next one.
QCoro::Task<LiveTranscriptSource::TrackState>
LiveTranscriptSource::updateTrack(QString source, TrackState state, Track track, QString deltaDest,
                                  int windowMinutes, std::shared_ptr<CancelToken> cancel)
{
    const char *name = trackName(track);
    const quint64 cursor = nextLiveExtractionDataByte(state);
    std::optional<DeltaExtractResult> extract;
    try {
        extract = extractDeltaWAV(source, deltaDest, cursor, overlapSeconds, windowMinutes,
                                  std::nullopt, &lcLiveTranscript());
    } catch (const std::system_error &error) {
        qCCritical(lcLiveTranscript, "updateTrack %s: extractDeltaWAV threw %s; keeping cursor",
                   name, error.what());
        co_return state;
    }
    if (!extract)
        co_return state;
    // Nothing new since the last extraction: an unresolved tail waits for new audio.
    if (state.inspectedDataBytes != 0 && state.inspectedDataBytes >= extract->newInspectedDataBytes)
        co_return state;

    // Stays false when the inspection throws, so the audio goes on to recognition instead of being
    // written off as silent.
    bool silent = false;
    try {
        silent = hasDeterministicallySilentPCM(deltaDest);
    } catch (const std::system_error &error) {
        qCCritical(lcLiveTranscript,
                   "updateTrack %s: silence inspection failed (%s); retaining bounded ASR retry",
                   name, error.what());
    }
    // Proven silence needs no recognition and settles any tail left open before.
    if (silent) {
        co_return applyingLiveTranscriptionOutcome(
            state, *extract, LiveTranscriptionOutcome::of(LiveTranscriptionOutcome::Kind::silent));
    }

    // Recognition needs a second of audio and a header: at 32000 bytes a second, files under 32044
    // bytes wait. The empty file written for a slice without audio ends here as well.
    const QFileInfo delta(deltaDest);
    if (!delta.exists() || quint64(delta.size()) < quint64(extract->byteRate) + 44) {
        co_return applyingLiveTranscriptionOutcome(
            state, *extract,
            LiveTranscriptionOutcome::of(LiveTranscriptionOutcome::Kind::tooShort));
    }

    auto recognising = m_transcriber.transcribeSingleTrack(deltaDest, track, cancel);
    auto segments = co_await std::move(recognising);
    // A failed recognition does not end the refresh. The track keeps a bounded tail to try again,
    // and the other track is handled as usual.
    if (!segments) {
        qCCritical(lcLiveTranscript,
                   "updateTrack %s: transcribeSingleTrack failed (%s); retaining newest bounded "
                   "retry tail",
                   name, qUtf8Printable(segments.error().description()));
        co_return applyingLiveTranscriptionOutcome(
            state, *extract, LiveTranscriptionOutcome::of(LiveTranscriptionOutcome::Kind::failed));
    }
    co_return applyingLiveTranscriptionOutcome(
        state, *extract, LiveTranscriptionOutcome::recognized(segments.value()));
}

// Computes the next state from its arguments alone. inspectedDataBytes says how far the file was
// read, processedDataBytes how far recognised speech reaches, and unresolvedASRStartDataByte, when
// set, where the next extraction begins.
LiveTranscriptSource::TrackState
LiveTranscriptSource::applyingLiveTranscriptionOutcome(const TrackState &state,
                                                       const DeltaExtractResult &extract,
                                                       const LiveTranscriptionOutcome &outcome)
{
    using Kind = LiveTranscriptionOutcome::Kind;
    TrackState next = state;
    // Does not go back, even when a shrunken source yields a smaller end.
    next.inspectedDataBytes = std::max(state.inspectedDataBytes, extract.newInspectedDataBytes);

    QList<TranscriptSegment> valid;
    if (outcome.kind == Kind::recognized) {
        for (const auto &segment : outcome.segments) {
            if (isValidTranscriptionSegment(segment))
                valid.append(segment);
        }
    }
    switch (outcome.kind) {
    // The earlier start wins: an open tail from 64000 and a new cursor at 96000 leave 64000.
    case Kind::tooShort:
        // Short tails add up until they are long enough.
        next.unresolvedASRStartDataByte =
            std::min(state.unresolvedASRStartDataByte.value_or(extract.seededStartByte),
                     extract.seededStartByte);
        return next;
    // Clears the open tail but leaves processedDataBytes alone, as no speech was confirmed.
    case Kind::silent:
        next.unresolvedASRStartDataByte.reset();
        return next;
    // Keeps just the end of the slice for another try, so repeated failures do not make the next
    // extraction longer and longer.
    case Kind::failed:
        next.unresolvedASRStartDataByte = boundedRetryStart(extract);
        return next;
    case Kind::recognized:
        break;
    }
    // The audio was not proven silent, so a result without a usable segment is retried in the same
    // way as a failure.
    if (valid.isEmpty()) {
        next.unresolvedASRStartDataByte = boundedRetryStart(extract);
        return next;
    }

    // Must run before the shift below, because it expects times relative to the slice.
    const quint64 confirmed =
        confirmedProcessedDataBytes(state.processedDataBytes, extract.sliceStartByte,
                                    extract.newInspectedDataBytes, extract.byteRate, valid);
    // Moves times from the slice to the recording: a slice starting at 320000 with 32000 bytes a
    // second adds 10 s, so 1.5 becomes 11.5.
    const double offset = extract.sliceStartSec();
    for (auto &segment : valid) {
        segment.start += offset;
        segment.end += offset;
    }
    TrackState merged = TranscriptSegmentCache::mergeDelta(next, valid, offset);
    if (!state.seedStartDataByte && state.processedDataBytes < confirmed)
        merged.seedStartDataByte = extract.seededStartByte;
    merged.processedDataBytes = confirmed;
    // Speech that reaches the end leaves nothing open. Otherwise the rest after the confirmed
    // speech is retried, cut to the bounded tail: confirmed 900000 and a retry start of 850000
    // give 900000, while a retry start of 950000 gives 950000.
    if (confirmed >= extract.newInspectedDataBytes)
        merged.unresolvedASRStartDataByte.reset();
    else
        merged.unresolvedASRStartDataByte = std::max(confirmed, boundedRetryStart(extract));
    return merged;
}

// Turns the latest segment end into a file position that does not fall below the previous one and
// does not pass the slice end unless the previous one already did. A slice from 320000 at 32000
// bytes a second with speech to 2.5 s gives 400000, or 390000 if the slice ends there.
quint64
LiveTranscriptSource::confirmedProcessedDataBytes(quint64 previous, quint64 sliceStartByte,
                                                  quint64 sliceEndByte, quint32 byteRate,
                                                  const QList<TranscriptSegment> &relativeSegments)
{
    // Takes the largest end and not that of the last list element, so the order of the segments
    // does not matter.
    std::optional<double> lastEnd;
    for (const auto &segment : relativeSegments) {
        if (isValidTranscriptionSegment(segment))
            lastEnd = std::max(lastEnd.value_or(segment.end), segment.end);
    }
    if (!lastEnd || byteRate == 0 || !std::isfinite(*lastEnd) || *lastEnd <= 0.0)
        return previous;
    const double x = *lastEnd;
    quint64 candidate = largestPosition;
    // The constant is 2^64. Longer times keep the largest position, since converting such a
    // product to quint64 would be undefined; the product is tested again because the division
    // rounds.
    if (x < 18446744073709551616.0 / double(byteRate)) {
        const double product = std::floor(double(byteRate) * x);
        const quint64 bytes =
            product >= 18446744073709551616.0 ? largestPosition : quint64(product);
        // Compares with the room left above the slice start, so the addition cannot wrap.
        candidate =
            bytes > largestPosition - sliceStartByte ? largestPosition : sliceStartByte + bytes;
    }
    return std::min(std::max(previous, candidate), std::max(previous, sliceEndByte));
}

// Gives the start of the last retryTailSeconds before the inspected end, but not before the slice.
// With a limit of 960000 bytes and a slice from 200000, an end at 2000000 gives 1040000 and an end
// at 1000000 gives 200000.
quint64 LiveTranscriptSource::boundedRetryStart(const DeltaExtractResult &extract)
{
    const double limitBytes = std::ceil(double(extract.byteRate) * retryTailSeconds);
    const quint64 limit = quint64(limitBytes);
    // Returns before the subtraction below could go under zero.
    if (limit >= extract.newInspectedDataBytes)
        return extract.sliceStartByte;
    return std::max(extract.sliceStartByte, extract.newInspectedDataBytes - limit);
}

// An open tail goes before the inspected end. A result of 0 makes extractDeltaWAV choose the
// starting point of a first run.
quint64 LiveTranscriptSource::nextLiveExtractionDataByte(const TrackState &state)
{
    return state.unresolvedASRStartDataByte.value_or(state.inspectedDataBytes);
}

// A segment of zero length passes, while blank text, NaN, infinite times, a negative start or an
// end before the start do not.
bool LiveTranscriptSource::isValidTranscriptionSegment(const TranscriptSegment &segment)
{
    return !segment.text.trimmed().isEmpty() && std::isfinite(segment.start)
        && std::isfinite(segment.end) && segment.start >= 0.0 && segment.start <= segment.end;
}

// ---- Transcript window ---------------------------------------------------------------

int LiveTranscriptSource::clampedMinutes(int minutes)
{
    return std::clamp(minutes, shortestWindowMinutes, longestWindowMinutes);
}

// Chooses the source of the window by the phase of the recording. A required meeting is answered
// with its own text or an empty window, not with that of another meeting.
QCoro::Task<LiveTranscriptSnapshot> LiveTranscriptSource::lastMinutes(int minutes,
                                                                      std::optional<QUuid> required)
{
    using Phase = RecordingView::Phase;
    minutes = clampedMinutes(minutes);
    // Without a query function a default view stands in.
    const RecordingView recording = m_recording ? m_recording() : RecordingView {};

    switch (recording.phase) {
    case Phase::recording: {
        if (required && *required != recording.meetingId)
            co_return snapshotForRequiredMeeting(*required, minutes);
        // This path refreshes the transcript first, so it can take as long as a recognition run;
        // the other phases read what is already there.
        auto window = lastMinutesFromLiveRecording(recording.meetingId, minutes);
        LiveTranscriptSnapshot snapshot = co_await std::move(window);
        snapshot.sourceMeetingId = recording.meetingId;
        snapshot.permitsStartupIntroduction = true;
        co_return snapshot;
    }
    case Phase::transcribing:
    case Phase::finished:
    case Phase::transcriptionFailed: {
        if (required)
            co_return snapshotForRequiredMeeting(*required, minutes);
        // A meeting whose transcript is absent, unreadable or without content gives way to another
        // meeting from the store.
        if (auto own = lastMinutesFromDisk(recording.meetingId, minutes); own && !own->isEmpty()) {
            own->sourceMeetingId = recording.meetingId;
            co_return *own;
        }
        for (const Meeting &meeting : m_store.meetings()) {
            if (meeting.id == recording.meetingId)
                continue;
            auto other = lastMinutesFromDisk(meeting.id, minutes);
            if (!other)
                break;
            other->sourceMeetingId = meeting.id;
            co_return *other;
        }
        co_return LiveTranscriptSnapshot::empty();
    }
    case Phase::idle:
    case Phase::armed:
        break;
    }
    if (required)
        co_return snapshotForRequiredMeeting(*required, minutes);
    // No recording supplies a meeting in these phases, so the first one in the store is used.
    if (!m_store.meetings().isEmpty()) {
        const QUuid newest = m_store.meetings().front().id;
        if (auto window = lastMinutesFromDisk(newest, minutes)) {
            window->sourceMeetingId = newest;
            co_return *window;
        }
    }
    co_return LiveTranscriptSnapshot::empty();
}

// Tries the transcript on disk first and then the segment cache, which can still hold text when
// the transcript is missing or unreadable.
LiveTranscriptSnapshot LiveTranscriptSource::snapshotForRequiredMeeting(const QUuid &meetingId,
                                                                        int minutes) const
{
    if (auto window = lastMinutesFromDisk(meetingId, minutes); window && !window->isEmpty()) {
        window->sourceMeetingId = meetingId;
        return *window;
    }
    const TranscriptSegmentCache cache = liveOrLoadedCache(meetingId);
    if (cache.meetingId != meetingId
        || (cache.mic.segments.isEmpty() && cache.system.segments.isEmpty()))
        return LiveTranscriptSnapshot::empty();
    const auto merged = SegmentMerger::merge(cache.mic.segments, cache.system.segments);
    // The default enrollment context is used because no tracker is asked here.
    LiveTranscriptSnapshot snapshot = formatSnapshot(merged, minutes, EnrollmentContext {});
    snapshot.sourceMeetingId = meetingId;
    return snapshot;
}

// An absent file gives an empty window, while one that cannot be opened, read or decoded gives
// none. lastMinutes treats the two differently.
std::optional<LiveTranscriptSnapshot>
LiveTranscriptSource::lastMinutesFromDisk(const QUuid &meetingId, int minutes)
{
    // A read must not bring back the folder of a deleted meeting.
    QFile file(DataFolders::recordingsDirectoryPath(meetingId)
               + QStringLiteral("/transcript.json"));
    if (!file.exists())
        return LiveTranscriptSnapshot::empty();
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll returns what it got before an error, so the error state has to be asked for
    // separately.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    const auto transcript = MeetingTranscript::decode(bytes);
    if (!transcript)
        return std::nullopt;
    // Enrollment is inferred from the segments: a single speaker label is enough to count it as
    // active.
    EnrollmentContext enrollment;
    enrollment.isActive =
        std::any_of(transcript->segments.cbegin(), transcript->segments.cend(),
                    [](const auto &segment) { return segment.speakerLabel.has_value(); });
    return formatSnapshot(transcript->segments, minutes, enrollment);
}

QCoro::Task<LiveTranscriptSnapshot>
LiveTranscriptSource::lastMinutesFromLiveRecording(QUuid meetingId, int minutes)
{
    const QPointer<LiveTranscriptSource> self(this);
    auto first = refreshOrJoin(meetingId, minutes);
    RefreshResult result = co_await std::move(first);
    // A joined refresh may have started before the caller's moment: take a fresh one.
    if (result.joinedExisting && self) {
        // If this call joins a flight too, its result is accepted: that flight began after the
        // first one ended, and so after the caller asked.
        auto second = refreshOrJoin(meetingId, minutes);
        result = co_await std::move(second);
    }
    if (!self)
        co_return LiveTranscriptSnapshot::empty();
    // Asked again after the wait, because the recording and its speaker tracker may have changed
    // in the meantime.
    const RecordingView recording = m_recording ? m_recording() : RecordingView {};
    co_return snapshotFromLiveCache(result.value, minutes, recording.liveSpeakerTracker);
}

std::optional<LiveTranscriptSnapshot> LiveTranscriptSource::cachedSnapshot(const QUuid &meetingID,
                                                                           int minutes) const
{
    const RecordingView recording = m_recording ? m_recording() : RecordingView {};
    // A draining meeting is refused even while its cache is still in memory.
    if (recording.phase != RecordingView::Phase::recording || recording.meetingId != meetingID
        || m_lifecycle.isDraining(meetingID))
        return std::nullopt;
    const auto found = m_liveCaches.constFind(meetingID);
    if (found == m_liveCaches.constEnd() || found->meetingId != meetingID)
        return std::nullopt;
    LiveTranscriptSnapshot snapshot =
        snapshotFromLiveCache(found.value(), clampedMinutes(minutes), recording.liveSpeakerTracker);
    snapshot.sourceMeetingId = meetingID;
    return snapshot;
}

// Labels are worked out anew at each call on copies of the segments, so the cache itself stays
// unlabelled and later answers of the tracker can change the tags.
LiveTranscriptSnapshot
LiveTranscriptSource::snapshotFromLiveCache(const TranscriptSegmentCache &cache, int minutes,
                                            const PartySource *tracker) const
{
    EnrollmentContext enrollment;
    // Without a tracker both flags stay false, and the segments go to the merger as they are.
    enrollment.isActive = tracker && tracker->hasActiveEnrollment();
    enrollment.bindFailed = tracker && tracker->enrollmentBindFailed();

    QList<TranscriptSegment> mic = cache.mic.segments;
    QList<TranscriptSegment> system = cache.system.segments;
    SegmentMerger::LabelFunction ownLabel;
    if (enrollment.isActive) {
        // One hop to the tracker's worker for every microphone segment of the cache.
        QList<PartySource::PartyQuery> queries;
        queries.reserve(mic.size());
        for (const auto &segment : std::as_const(mic)) {
            // Asks about the middle of the segment with half its length as tolerance, though not
            // less than the minimum: 10 s to 14 s gives 12 and at least 2.
            queries.append(
                {(segment.start + segment.end) / 2.0,
                 std::max(PartyClassifier::minimumTolerance, (segment.end - segment.start) / 2.0)});
        }
        const auto answers =
            queries.isEmpty() ? QList<std::optional<PartyShare>> {} : tracker->partiesAt(queries);
        for (qsizetype i = 0; i < mic.size(); ++i) {
            // Should the tracker return fewer answers than queries, the remaining segments count
            // as having none.
            const std::optional<PartyShare> answer = i < answers.size() ? answers[i] : std::nullopt;
            // The lambda ignores the times it is given and returns the answer fetched above, so
            // classifying does not go to the tracker again.
            mic[i].speakerLabel = PartyClassifier::classify(
                mic[i], true, [&answer](double, double) { return answer; });
        }
        // System segments are classified without a query function, so the tracker has no part in
        // their labels.
        for (auto &segment : system)
            segment.speakerLabel = PartyClassifier::classify(segment, true, {});
        ownLabel = [](const TranscriptSegment &segment) { return segment.speakerLabel; };
    }
    const auto merged = SegmentMerger::merge(mic, system, ownLabel);
    return formatSnapshot(merged, minutes, enrollment);
}

namespace {

// Text such as "..." or blanks has no content; a single letter or digit is enough.
bool hasContent(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return !c.isSpace() && !c.isPunct(); });
}

} // namespace

// Builds the text and the tag counts from the same window of segments, so the attribution
// describes the lines that are sent. Ages count back from the latest segment end and not from the
// present time.
LiveTranscriptSnapshot
LiveTranscriptSource::formatSnapshot(const QList<TranscriptSegment> &segments, int minutes,
                                     EnrollmentContext enrollment)
{
    QList<TranscriptSegment> kept;
    for (const auto &segment : segments) {
        if (hasContent(segment.text))
            kept.append(segment);
    }
    if (kept.isEmpty())
        return LiveTranscriptSnapshot::empty();

    double reference = kept.front().end;
    for (const auto &segment : std::as_const(kept))
        reference = std::max(reference, segment.end);
    // Only the end of a segment decides. With a reference of 600 s and 5 minutes the limit is 300,
    // so a segment from 290 to 305 stays whole.
    const double cutOff = std::max(0.0, reference - double(minutes) * 60.0);

    QList<TranscriptSegment> window;
    for (const auto &segment : std::as_const(kept)) {
        if (segment.end >= cutOff)
            window.append(segment);
    }
    // Orders by end, then by start; segments equal in both keep the order they came in.
    std::stable_sort(window.begin(), window.end(), [](const auto &a, const auto &b) {
        return a.end < b.end || (a.end == b.end && a.start < b.start);
    });

    QStringList lines;
    AttributionHealth health;
    health.enrollmentActive = enrollment.isActive;
    health.enrollmentBindFailed = enrollment.bindFailed;
    for (const auto &segment : std::as_const(window)) {
        lines.append(segment.llmTag() + u' ' + formatAge(reference - segment.end) + u' '
                     + segment.text.trimmed());
        // System segments are counted whatever their label; the microphone counters below split by
        // label.
        if (segment.track == Track::system) {
            ++health.systemSegments;
        } else if (!segment.speakerLabel) {
            ++health.micUnlabeled;
        } else {
            switch (*segment.speakerLabel) {
            case TranscriptSegment::SpeakerLabel::you:
                ++health.micYou;
                break;
            case TranscriptSegment::SpeakerLabel::other:
                ++health.micOther;
                break;
            case TranscriptSegment::SpeakerLabel::unknown:
                ++health.micUnknown;
                break;
            }
        }
    }
    LiveTranscriptSnapshot snapshot;
    snapshot.body = lines.join(u'\n');
    snapshot.attribution = health;
    return snapshot;
}

// Rounds first and then picks the unit: 0.4 gives "now", 59.4 gives "-59s", 59.6 gives "-1m" and
// 7300 gives "-2h". Minutes and hours are cut off, not rounded, so 3599 is "-59m".
QString LiveTranscriptSource::formatAge(double seconds)
{
    const double rounded = std::round(seconds);
    // The negated comparison also sends NaN to "now".
    if (!(rounded >= 1.0))
        return QStringLiteral("now");
    if (rounded <= 59.0)
        return QStringLiteral("-%1s").arg(qint64(rounded));
    // The limit lies just below 2^63, so the cast to qint64 stays defined for huge ages.
    const qint64 whole = rounded >= 9.2e18 ? std::numeric_limits<qint64>::max() : qint64(rounded);
    if (whole > 3599)
        return QStringLiteral("-%1h").arg(whole / 3600);
    return QStringLiteral("-%1m").arg(whole / 60);
}

} // namespace quenrow
