#include "TrackFiles.h"

#include <QFile>

#include <cmath>
#include <stdexcept>

namespace quenrow::test {

namespace {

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
    QByteArray bytes(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i) {
        const quint64 offset = fromByte + quint64(i);
        bytes[i] = char((quint32(offset / 4) >> (8 * (offset % 4))) & 0xff);
    }
    return bytes;
}

void TrackFiles::writeTrack(const QString &path, double seconds, qsizetype extraBytes)
{
    const qsizetype length = qsizetype(std::llround(seconds * trackByteRate)) + extraBytes;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    file.write(header(48000, 1, 16, quint32(length)));
    constexpr qsizetype piece = 1 << 22;
    for (qsizetype done = 0; done < length; done += piece)
        file.write(countingData(quint64(done), std::min(piece, length - done)));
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
    if (!file.open(QIODevice::ReadOnly) || !file.seek(qint64(44 + from)))
        return {};
    return file.read(length);
}

} // namespace quenrow::test
