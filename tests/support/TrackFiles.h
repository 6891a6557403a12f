#pragma once

#include <QByteArray>
#include <QString>

namespace quenrow::test {

// Track files as the recorder writes them: a 44-byte PCM header, then the data.
class TrackFiles
{
public:
    // The canonical 44-byte header with both size fields set for `dataBytes`.
    static QByteArray header(quint32 sampleRate, quint16 channels, quint16 bitsPerSample,
                             quint32 dataBytes);
    // Data whose every 4 bytes spell their own offset, so a copy shows where it came from.
    static QByteArray countingData(quint64 fromByte, qsizetype length);
    // 48 kHz mono 16-bit with counting data, plus `extraBytes` past whole seconds.
    static void writeTrack(const QString &path, double seconds, qsizetype extraBytes = 0);
    // The header and `dataBytes` of zeros that take no disk space, then `tail` written
    // over the last bytes of the data.
    static void writeSparseTrack(const QString &path, quint64 dataBytes,
                                 const QByteArray &tail = {});
    static void writeBytes(const QString &path, const QByteArray &bytes);
    // The PCM data bytes [from, from + length) of a file with a 44-byte header.
    static QByteArray dataBytes(const QString &path, quint64 from, qsizetype length);

    static constexpr quint32 trackByteRate = 96000;
};

} // namespace quenrow::test
