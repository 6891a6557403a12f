/*
 * Locates, reads and reveals a meeting's transcript file. load() turns each failure it detects,
 * from a missing file to content that does not decode, into a message for the caller. reveal()
 * falls back from the file to wider folders and reports its failures on the console, so its caller
 * learns nothing of them.
 */
#include "transcripts/TranscriptFile.h"

#include "base/Console.h"
#include "base/FileSystemError.h"
#include "platform/files/FileReveal.h"
#include "platform/paths/DataFolders.h"

#include <QFile>
#include <QFileInfo>

namespace quenrow {

QString TranscriptFile::path(const QUuid &meetingId)
{
    return DataFolders::recordingsDirectoryPath(meetingId) + QLatin1Char('/') + fileName;
}

Result<MeetingTranscript, QString> TranscriptFile::load(const QUuid &meetingId)
{
    QFile file(path(meetingId));
    if (!file.exists())
        return Failure {QStringLiteral("The file \"%1\" does not exist.").arg(fileName)};
    if (!file.open(QIODevice::ReadOnly))
        return Failure {QStringLiteral("The file \"%1\" could not be read (%2).")
                            .arg(fileName, file.errorString())};
    const QByteArray bytes = file.readAll();
    // readAll() returns whatever it got and signals a failure only through error(). Without this
    // check a partial read could be reported as an invalid transcript.
    if (file.error() != QFileDevice::NoError)
        return Failure {QStringLiteral("The file \"%1\" could not be read (%2).")
                            .arg(fileName, file.errorString())};
    auto transcript = MeetingTranscript::decode(bytes);
    if (!transcript)
        return Failure {QStringLiteral("The file \"%1\" is not a valid transcript: %2.")
                            .arg(fileName, transcript.error())};
    return std::move(transcript).value();
}

// The id is taken by value because a coroutine can outlive its caller's argument across a
// co_await. fileReveal is a reference and must live until the task ends.
QCoro::Task<> TranscriptFile::reveal(FileReveal &fileReveal, QUuid meetingId)
{
    const QString file = path(meetingId);
    const QString folder = DataFolders::recordingsDirectoryPath(meetingId);
    Result<void, FileRevealError> revealed = Success {};
    if (QFileInfo(file).isFile()) {
        revealed = co_await fileReveal.revealItem(file);
    } else if (QFileInfo(folder).isDir()) {
        revealed = co_await fileReveal.openFolder(folder);
    } else {
        QString root;
        try {
            // Without the root there is no folder left to try, so a failure here ends the task.
            root = DataFolders::recordingsRoot();
        } catch (const FileSystemError &error) {
            Console::write(QStringLiteral("Reveal failed: ") + error.description());
            co_return;
        }
        revealed = co_await fileReveal.openFolder(root);
    }
    if (!revealed)
        Console::write(QStringLiteral("Reveal failed: ") + description(revealed.error()));
}

} // namespace quenrow
