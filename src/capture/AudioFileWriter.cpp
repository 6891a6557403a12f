/*
 * Runs the work on one open WaveFile as blocks on a serial queue, which is what lets m_file and
 * m_firstWriteError go without a mutex. create() opens the file before a writer exists, so a
 * failure there is returned to the caller and never reaches the handler. Afterwards write(),
 * ensureRoomFor() and close() pass their failures to recordFailure(), which keeps, signals and
 * logs them.
 */
#include "capture/AudioFileWriter.h"

#include "base/Logging.h"

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcAudioFileWriter, "AudioFileWriter")

Result<std::shared_ptr<AudioFileWriter>, CaptureErrorSnapshot>
AudioFileWriter::create(const QUrl &url, const PcmFormat &format,
                        FirstWriteErrorHandler onFirstWriteError, WaveFileOptions options)
{
    auto file = WaveFile::create(url.toLocalFile(), format, std::move(options));
    if (!file)
        return Failure(file.error());
    // std::make_shared could not reach the private constructor.
    return std::shared_ptr<AudioFileWriter>(
        new AudioFileWriter(url, std::move(file).value(), std::move(onFirstWriteError)));
}

AudioFileWriter::AudioFileWriter(const QUrl &url, std::unique_ptr<WaveFile> file,
                                 FirstWriteErrorHandler onFirstWriteError)
    : m_url(url)
    , m_file(std::move(file))
    , m_failureSignal(std::move(onFirstWriteError))
    , m_queue(SerialQueue::labelFor(QStringLiteral(".audio-writer.") + url.fileName()))
{ }

AudioFileWriter::~AudioFileWriter() = default;

bool AudioFileWriter::write(const PcmBuffer &buffer)
{
    return m_queue.sync([&] {
        if (!m_file->isOpen())
            return false;
        // append() gets only a sample pointer and a frame count, so a differing format has to be
        // caught before it.
        if (buffer.format != m_file->format()) {
            recordFailure(WaveFile::wrongFormatError());
            return false;
        }
        const auto appended = m_file->append(buffer.samples.data(), buffer.frameLength());
        if (!appended)
            recordFailure(appended.error());
        return appended.ok();
    });
}

bool AudioFileWriter::ensureRoomFor(qint64 frames)
{
    return m_queue.sync([&] {
        if (!m_file->isOpen())
            return false;
        if (m_file->hasRoomFor(frames))
            return true;
        // The refusal counts as a write failure, so it can become the error that close() and
        // writeFailure() answer.
        recordFailure(WaveFile::fileTooLargeError());
        return false;
    });
}

std::optional<CaptureErrorSnapshot> AudioFileWriter::close()
{
    return m_queue.sync([&] {
        if (m_file->isOpen()) {
            // A header or flush that fails at close loses audio as surely as a write.
            if (const auto closed = m_file->close(); !closed)
                recordFailure(closed.error());
        }
        // An error kept from an earlier write wins over one raised by closing, which is then only
        // logged.
        return m_firstWriteError;
    });
}

std::optional<CaptureErrorSnapshot> AudioFileWriter::writeFailure()
{
    return m_queue.sync([&] { return m_firstWriteError; });
}

// Called only from blocks on m_queue, so the test and the assignment below cannot race.
void AudioFileWriter::recordFailure(const CaptureErrorSnapshot &error)
{
    if (!m_firstWriteError)
        m_firstWriteError = error;
    m_failureSignal.report(m_url, error);
    qCCritical(lcAudioFileWriter, "Write failed for %s: %s", qUtf8Printable(m_url.fileName()),
               qUtf8Printable(error.errorDescription()));
}

} // namespace quenrow
