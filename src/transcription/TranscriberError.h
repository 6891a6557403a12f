#pragma once

#include "transcription/TranscriptSegment.h"

#include <QString>

#include <optional>

namespace quenrow {

// Why a transcription failed, with the fixed English text the status menu shows. Two
// codes are not the transcriber's own: `cancelled` (the caller's token) and `platform`
// (a folder or file the system refused, or a transcript that could not be written),
// whose text is the underlying one unchanged.
struct TranscriberError
{
    enum class Code {
        modelLoadFailed,
        decoderInitFailed,
        transcribeFailed,
        finalTrackMissing,
        finalTrackReadFailed,
        finalTrackInspectionFailed,
        finalChunkExtractionFailed,
        modelsMissing,
        notInitialized,
        sharedRuntimeBusy,
        cancelled,
        platform,
    };
    using Track = TranscriptSegment::Track;

    Code code = Code::notInitialized;
    Track track = Track::mic;
    quint64 fromDataByte = 0;
    quint64 toDataByte = 0;
    std::optional<QString> underlying;

    QString description() const;

    static TranscriberError of(Code code) { return {code, Track::mic, 0, 0, {}}; }
    static TranscriberError withUnderlying(Code code, QString underlying)
    {
        return {code, Track::mic, 0, 0, std::move(underlying)};
    }
    static TranscriberError forTrack(Code code, Track track, std::optional<QString> underlying = {})
    {
        return {code, track, 0, 0, std::move(underlying)};
    }
    static TranscriberError chunkExtraction(Track track, quint64 from, quint64 to,
                                            std::optional<QString> underlying = {})
    {
        return {Code::finalChunkExtractionFailed, track, from, to, std::move(underlying)};
    }
    static TranscriberError platformError(QString description)
    {
        return withUnderlying(Code::platform, std::move(description));
    }
};

} // namespace quenrow
