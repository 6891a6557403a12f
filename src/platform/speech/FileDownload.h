#pragma once

#include "base/Result.h"
#include "platform/speech/SpeechEngineError.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quenrow {

class CancelToken;
class Clock;

// Fetches one file over HTTP into place: streamed to "<target>.part" while hashing
// (the file is never held in memory), resumed from an existing ".part" with a Range
// request (or started over when the server ignores it), and moved to the target only
// when its size and SHA-256 match what is expected. A mismatch deletes the file.
// The network and the disk work run on a thread of their own; the caller's coroutine
// resumes on its own (main) thread.
class FileDownload
{
public:
    struct Request
    {
        QUrl url;
        QString targetPath;
        std::optional<qint64> expectedSize;
        QByteArray expectedSha256; // lower-case hex; empty: not checked
        // More than this, announced or sent, ends the download and removes the part.
        std::optional<qint64> maximumSize = {};
    };

    struct Outcome
    {
        qint64 size = 0;
        QByteArray sha256; // lower-case hex of what arrived
    };

    // Called on the download's thread with the bytes so far and the total (-1 unknown).
    using ByteProgress = std::function<void(qint64 received, qint64 total)>;

    // No data for this long ends the download as a failure (not a cancel).
    static constexpr std::chrono::seconds noDataTimeout {60};

    static QCoro::Task<Result<Outcome, SpeechEngineError>>
    run(Request request, Clock &clock, std::shared_ptr<CancelToken> cancel, ByteProgress progress);

    static QString partPath(const QString &targetPath)
    {
        return targetPath + QStringLiteral(".part");
    }

    FileDownload() = delete;
};

} // namespace quenrow
