/*
 * Builds WAV files for tests: a 44-byte header followed by data that is either a counting pattern
 * or sparse zeros. The pattern can be computed for any byte range without the bytes before it, so
 * a test can compare a part read with dataBytes() against countingData() for the same offset. Most
 * writers throw when the file cannot be written.
 */
#include "TrackFiles.h"

#include <QFile>
#include <QtEndian>

#include <cmath>
#include <stdexcept>

namespace quenrow::test {

namespace {

// Appends the lowest byte first: 44100 (0xAC44) with width 2 gives 44 AC. The width may be at most
// 4.
void appendLE(QByteArray &bytes, quint32 value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes.append(char((value >> (8 * i)) & 0xff));
}

} // namespace

QByteArray TrackFiles::header(quint32 sampleRate, quint16 channels, quint16 bitsPerSample,
                              quint32 dataBytes)
{
    const quint16 blockAlign = quint16(channels * bitsPerSample / 8);
    QByteArray bytes("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data. The sum must fit
    // 32 bits.
    appendLE(bytes, 36 + dataBytes, 4);
    bytes += "WAVEfmt ";
    appendLE(bytes, 16, 4);
    appendLE(bytes, 1, 2);
    appendLE(bytes, channels, 2);
    appendLE(bytes, sampleRate, 4);
    appendLE(bytes, sampleRate * blockAlign, 4);
    appendLE(bytes, blockAlign, 2);
    appendLE(bytes, bitsPerSample, 2);
    bytes += "data";
    appendLE(bytes, dataBytes, 4);
    return bytes;
}

QByteArray TrackFiles::countingData(quint64 fromByte, qsizetype length)
{
    // Each aligned group of 4 bytes holds offset / 4, low byte first: offset 1025 lies in group
    // 256 (0x100) and is its second byte, 0x01. The pattern repeats after 16 GiB.
    const auto byteAt = [](quint64 offset) {
        return char((quint32(offset / 4) >> (8 * (offset % 4))) & 0xff);
    };
    QByteArray bytes(length, Qt::Uninitialized);
    char *out = bytes.data();
    quint64 offset = fromByte;
    qsizetype i = 0;
    // Single bytes up to the next group, then whole groups, then the rest. From byte 6 with length
    // 9 that is bytes 6 and 7, the group at 8, then bytes 12 to 14.
    for (; i < length && offset % 4; ++i, ++offset)
        out[i] = byteAt(offset);
    for (; i + 4 <= length; i += 4, offset += 4)
        qToLittleEndian(quint32(offset / 4), out + i);
    for (; i < length; ++i, ++offset)
        out[i] = byteAt(offset);
    return bytes;
}

void TrackFiles::writeTrack(const QString &path, double seconds, qsizetype extraBytes)
{
    const qsizetype length = qsizetype(std::llround(seconds * trackByteRate)) + extraBytes;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    file.write(header(48000, 1, 16, quint32(length)));
    // Pieces of 4 MiB keep the memory use small for long tracks.
    constexpr qsizetype piece = 1 << 22;
    for (qsizetype done = 0; done < length; done += piece)
        file.write(countingData(quint64(done), std::min(piece, length - done)));
}

void TrackFiles::writeSparseTrack(const QString &path, quint64 dataBytes, const QByteArray &tail)
{
    QFile file(path);
    // The header's data size is capped so that adding 36 still fits 32 bits, while the file itself
    // takes the full length. Growing it with resize() adds zeros without writing them.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(
               header(48000, 1, 16, quint32(std::min<quint64>(dataBytes, 0xffffffffULL - 36))))
            != 44
        || !file.resize(qint64(44 + dataBytes)))
        throw std::runtime_error("cannot write " + path.toStdString());
    // The tail ends exactly at the end of the file; it must not be longer than the data, or it
    // would reach into the header.
    if (!tail.isEmpty()
        && (!file.seek(qint64(44 + dataBytes) - tail.size()) || file.write(tail) != tail.size()))
        throw std::runtime_error("cannot write " + path.toStdString());
}

void TrackFiles::writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QByteArray TrackFiles::dataBytes(const QString &path, quint64 from, qsizetype length)
{
    QFile file(path);
    // A range that runs past the end gives fewer bytes than asked for.
    if (!file.open(QIODevice::ReadOnly) || !file.seek(qint64(44 + from)))
        return {};
    return file.read(length);
}

} // namespace quenrow::test
