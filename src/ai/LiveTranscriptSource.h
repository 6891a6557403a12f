#pragma once

#include <QLoggingCategory>
#include <QString>

#include <optional>

namespace quenrow {

// Where a track's PCM data lies. Data bytes run from dataStartOffset to the current end
// of the file, whatever the header's size fields say: the recorder may still write.
struct WavDataLayout
{
    quint64 dataStartOffset = 0;
    quint64 dataBytesAvailable = 0; // not cut to whole blocks
    quint32 byteRate = 0;
    quint16 blockAlign = 0;
};

struct WavByteRangeResult
{
    quint64 sliceStartByte = 0; // after alignment
    quint64 actualLenBytes = 0;
    quint32 byteRate = 0;
};

// Reads the track files of a recording, possibly while capture appends to them, and cuts
// pieces of their data into standalone WAV files for the recogniser. Synchronous, any
// thread. File errors are thrown as std::system_error naming the file; a file that is
// not a usable WAV answers nothing.
class LiveTranscriptSource
{
public:
    // Reads at most the first 4,096 bytes. Nothing for a missing file, one of 44 bytes or
    // less, a missing "data" or "fmt " tag, a cut-off format chunk or a zero rate or block.
    static std::optional<WavDataLayout> inspectWAV(const QString &source,
                                                   const QLoggingCategory *log = nullptr);

    // Writes data bytes [fromDataByte, toDataByte) of the source, both ends moved down to
    // whole blocks and the end held to the data present, as a WAV file with the source's
    // header and both size fields set. Nothing, and no file, when the source cannot be
    // inspected or the range is empty. Logs why at error level when a log is given.
    static std::optional<WavByteRangeResult>
    extractWAVByteRange(const QString &source, const QString &into, quint64 fromDataByte,
                        quint64 toDataByte, const QLoggingCategory *log = nullptr);

    LiveTranscriptSource() = delete;
};

} // namespace quenrow
