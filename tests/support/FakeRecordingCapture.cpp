/*
 * Imitates a recording's life cycle with settable outcomes and optional pauses. A successful
 * start() sets the directory, which marks a recording as running for the size and state queries,
 * and stop() takes it away again. Microphone sinks live apart from this, under a mutex, and
 * receive only the buffers that a test delivers.
 */
#include "FakeRecordingCapture.h"

#include "platform/paths/DataFolders.h"

#include <QFileInfo>
#include <qcoro/qcorosignal.h>

namespace quenrow::test {

QCoro::Task<std::optional<CaptureFailure>>
FakeRecordingCapture::start(QUuid id, bool requestScreenCapturePermission)
{
    ++startCalls;
    lastScreenCapturePermission = requestScreenCapturePermission;
    if (calls)
        *calls << QStringLiteral("capture.start");
    if (holdStart) {
        // Raised before suspending, so a test can see that the start is waiting; a release emitted
        // earlier is not remembered.
        ++startsHeld;
        co_await qCoro(this, &FakeRecordingCapture::startReleased);
    }
    // Read after the wait, so a test can still choose the outcome while the start is held. A
    // failed start leaves directory and meetingId untouched.
    if (startFailure)
        co_return std::optional<CaptureFailure>(startFailure);
    meetingId = id;
    directory = DataFolders::recordingsDirectory(id);
    // The start still succeeds; the failure shows up only through currentWriteFailure().
    if (failMicWriteOnStart)
        writeFailure = CaptureFailure {CaptureFailure::Kind::fileWriteFailed,
                                       QStringLiteral("Could not write the microphone track."),
                                       *directory + QStringLiteral("/mic.wav")};
    co_return std::nullopt;
}

QCoro::Task<Result<QString, CaptureFailure>> FakeRecordingCapture::stop()
{
    ++stopCalls;
    if (calls)
        *calls << QStringLiteral("capture.stop");
    if (holdStop)
        co_await qCoro(this, &FakeRecordingCapture::stopReleased);
    // State is cleared before stopFailure is looked at, so a failing stop also ends the recording.
    const std::optional<QString> closed = std::exchange(directory, std::nullopt);
    meetingId.reset();
    writeFailure.reset();
    if (stopFailure)
        co_return Failure {*stopFailure};
    if (!closed)
        co_return Failure {CaptureFailure {
            CaptureFailure::Kind::notRecording, QStringLiteral("No recording in progress."), {}}};
    co_return *closed;
}

CaptureSizes FakeRecordingCapture::getSize() const
{
    if (!directory)
        return {};
    if (sizes)
        return *sizes;
    // A track file that does not exist counts as size 0.
    return {QFileInfo(*directory + QStringLiteral("/mic.wav")).size(),
            QFileInfo(*directory + QStringLiteral("/system.wav")).size()};
}

QUuid FakeRecordingCapture::addMicSink(MicSink sink)
{
    const QUuid token = QUuid::createUuid();
    std::lock_guard lock(m_sinksLock);
    m_sinks.insert(token, std::move(sink));
    return token;
}

void FakeRecordingCapture::removeMicSink(const QUuid &token)
{
    std::lock_guard lock(m_sinksLock);
    m_sinks.remove(token);
}

void FakeRecordingCapture::deliver(const PcmBuffer &buffer)
{
    QList<MicSink> sinks;
    {
        std::lock_guard lock(m_sinksLock);
        // Copied so that the sinks run without the lock: one that removes itself would otherwise
        // deadlock on the non-recursive mutex. A sink removed during a delivery may still get that
        // buffer.
        sinks = m_sinks.values();
    }
    for (const MicSink &sink : sinks)
        sink(buffer);
}

int FakeRecordingCapture::sinkCount() const
{
    std::lock_guard lock(m_sinksLock);
    return int(m_sinks.size());
}

} // namespace quenrow::test
