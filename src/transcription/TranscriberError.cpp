/*
 * Builds the one sentence that describes a failed transcription. The error code alone chooses the
 * wording; the track, byte range and underlying text are read only where that wording has a place
 * for them, and are ignored otherwise.
 */
#include "transcription/TranscriberError.h"

namespace quenrow {

QString TranscriberError::description() const
{
    const QString trackName = TranscriptSegment::rawValue(track);
    // An absent underlying text becomes an empty one, so the messages that append it
    // unconditionally then end after their colon and space.
    const QString detail = underlying.value_or(QString());
    switch (code) {
    case Code::modelLoadFailed:
        return QStringLiteral("Could not load Parakeet models: ") + detail;
    case Code::decoderInitFailed:
        return QStringLiteral("TDT decoder init failed: ") + detail;
    case Code::transcribeFailed:
        return QStringLiteral("Transcription of ") + trackName + QStringLiteral(" track failed: ")
            + detail;
    case Code::finalTrackMissing:
        return QStringLiteral("Completed ") + trackName + QStringLiteral(" WAV is missing.");
    case Code::finalTrackReadFailed:
        return QStringLiteral("Could not read completed ") + trackName + QStringLiteral(" WAV: ")
            + detail;
    case Code::finalTrackInspectionFailed:
        return QStringLiteral("Could not inspect completed ") + trackName + QStringLiteral(" WAV.");
    case Code::finalChunkExtractionFailed: {
        // The end offset is exclusive, as the ..< shows: a first chunk of 9600000 bytes reads as
        // "bytes 0..<9600000".
        QString text = QStringLiteral("Could not extract completed %1 WAV bytes %2..<%3")
                           .arg(trackName)
                           .arg(fromDataByte)
                           .arg(toDataByte);
        // A slice of the wrong start or length has no system error behind it, so the colon is
        // added only when a text follows.
        if (underlying)
            text += QStringLiteral(": ") + *underlying;
        return text;
    }
    case Code::modelsMissing:
        return QStringLiteral("The Parakeet transcription model isn't installed yet. Arm a "
                              "recording from the tray menu to install it (one-time, ~2.5 GB).");
    case Code::notInitialized:
        return QStringLiteral("Transcription engine is not initialized.");
    case Code::sharedRuntimeBusy:
        return QStringLiteral(
            "The transcription engine is still finishing prior live work. New transcription is "
            "paused to protect the shared runtime; retry after it finishes or restart Quenrow. "
            "Completed recording audio remains preserved.");
    case Code::cancelled:
        return QStringLiteral("Transcription was cancelled.");
    case Code::platform:
        break;
    }
    // Only the platform code breaks out to here. A code added to the enum without a case of its
    // own would also end up showing its bare underlying text.
    return detail;
}

} // namespace quenrow
