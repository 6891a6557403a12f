/*
 * Keeps one voice sample on disk as a WAVE file plus a JSON marker, and reads both back. An
 * enrollment exists only while both files are there, so the order of steps carries the safety:
 * saving writes the sample aside, removes the old marker, renames the sample into place and writes
 * the new marker last, while clearing removes the marker first. An interruption in between leaves
 * no marker and therefore no enrollment. The folder is asked for anew by each operation, and the
 * file changes go through a replaceable object that reports failure as a non-empty text.
 */
#include "speakers/VoiceEnrollmentStore.h"

#include "base/AtomicFile.h"
#include "base/FileSystemError.h"
#include "base/Iso8601.h"
#include "base/JsonWriter.h"
#include "base/Logging.h"
#include "platform/paths/DataFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QtEndian>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

QUENROW_LOGGING_CATEGORY(lcVoiceEnrollmentStore, "VoiceEnrollmentStore")

namespace quenrow {

namespace {

// `code` is an errno value, to be taken right after the failing call, before another call can
// overwrite it.
QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

using StoreError = VoiceEnrollmentStore::StoreError;

// Wraps a text as a `fileSystem` error; the channel count stays 0 because only
// `unexpectedChannelCount` uses it.
Failure<StoreError> fileFailure(const QString &detail)
{
    return Failure {StoreError {StoreError::Kind::fileSystem, 0, detail}};
}

// What decoding yields. For anything but mono, `samples` stays empty and only `channels` has
// meaning.
struct WaveSamples
{
    int channels = 0;
    std::vector<float> samples;
};

// Walks the chunk list: other chunks ("LIST", "fact", ...) may stand before "data".
Result<WaveSamples, QString> decodeWave(const QByteArray &bytes)
{
    // Neither reader checks bounds, so each use below must first know that the bytes are there.
    const auto u32 = [&](qsizetype at) {
        return qFromLittleEndian<quint32>(bytes.constData() + at);
    };
    const auto u16 = [&](qsizetype at) {
        return qFromLittleEndian<quint16>(bytes.constData() + at);
    };
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return Failure {QStringLiteral("The enrollment sample is not a WAVE file.")};
    // Stays unset until a format chunk has been read, which is how a "data" chunk standing before
    // it is detected.
    std::optional<int> channels;
    int bits = 0;
    int tag = 0;
    // Each round needs a full 8-byte chunk header: a 4-byte id and a 4-byte size.
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const QByteArray id = bytes.mid(at, 4);
        const qsizetype size = qsizetype(u32(at + 4));
        const qsizetype body = at + 8;
        if (id == "fmt ") {
            if (size < 16 || body + 16 > bytes.size())
                return Failure {QStringLiteral("The enrollment sample's format chunk is cut off.")};
            tag = u16(body);
            channels = u16(body + 2);
            bits = u16(body + 14);
        } else if (id == "data") {
            if (!channels)
                return Failure {QStringLiteral("The enrollment sample has no format chunk.")};
            if (tag != 1 || bits != 16)
                return Failure {QStringLiteral("The enrollment sample is not 16-bit PCM.")};
            WaveSamples result;
            result.channels = *channels;
            // Returns the count without decoding, so that `loadAudio` can report it as its own
            // kind of error.
            if (result.channels != 1)
                return result;
            // A size past the end (a file cut short) reads what is there.
            const qsizetype available = std::min(size, bytes.size() - body) / 2;
            // Two bytes make one sample and an odd last byte is dropped: a chunk that claims 1000
            // bytes with 601 left in the file gives 300 samples. The divisor matches the factor in
            // `encodeWave`, so a stored 32767 reads back as exactly 1.0.
            result.samples.resize(size_t(available));
            for (qsizetype i = 0; i < available; ++i)
                result.samples[size_t(i)] = float(qint16(u16(body + 2 * i))) / 32767.0f;
            return result;
        }
        // Chunks are padded to an even length, and the pad byte is not part of the size. A 5-byte
        // chunk at 12 puts the next one at 12 + 8 + 5 + 1 = 26.
        at = body + size + (size & 1);
    }
    return Failure {QStringLiteral("The enrollment sample has no audio data.")};
}

// Answers nothing and fills `error` when the JSON, a key's type or the date is wrong; `error` is
// untouched on success.
std::optional<VoiceEnrollmentStore::Marker> decodeMarker(const QByteArray &bytes, QString &error)
{
    QJsonParseError parse {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parse);
    if (parse.error != QJsonParseError::NoError) {
        error = parse.errorString();
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    const QJsonValue enrolledAt = object.value(QLatin1String("enrolledAt"));
    const QJsonValue seconds = object.value(QLatin1String("sampleSeconds"));
    const QJsonValue rate = object.value(QLatin1String("sampleRate"));
    const QJsonValue version = object.value(QLatin1String("formatVersion"));
    // A missing key yields an undefined value, which fails its type check, and a top-level array
    // fails `isObject`. The version must be a whole number (1.5 is refused), but its value is not
    // compared with the one `save` writes.
    if (!document.isObject() || !enrolledAt.isString() || !seconds.isDouble() || !rate.isDouble()
        || !version.isDouble() || version.toDouble() != std::floor(version.toDouble())) {
        error = QStringLiteral("The marker lacks a key or holds a value of the wrong type.");
        return std::nullopt;
    }
    const std::optional<QDateTime> date = Iso8601::parse(enrolledAt.toString());
    if (!date) {
        error = QStringLiteral("The marker's enrolledAt is not an ISO-8601 date.");
        return std::nullopt;
    }
    return VoiceEnrollmentStore::Marker {*date, seconds.toDouble(), rate.toDouble(),
                                         qint64(version.toDouble())};
}

} // namespace

QString VoiceEnrollmentFiles::remove(const QString &path)
{
    // ENOENT counts as success, so clearing twice or saving for the first time does not fail here.
    if (std::remove(QFile::encodeName(path).constData()) == 0 || errno == ENOENT)
        return {};
    return systemError(errno);
}

QString VoiceEnrollmentFiles::write(const QString &path, const QByteArray &data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return file.errorString();
    // A short write counts as a failure too, and the flush brings out errors that buffering would
    // otherwise hide until later.
    if (file.write(data) != data.size() || !file.flush())
        return file.errorString();
    file.close();
    // Closing can fail as well, so the error state is checked once more before success is
    // reported.
    return file.error() == QFileDevice::NoError ? QString() : file.errorString();
}

QString VoiceEnrollmentFiles::rename(const QString &from, const QString &to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return {};
    return systemError(errno);
}

QString VoiceEnrollmentFiles::writeAtomically(const QString &path, const QByteArray &data)
{
    const auto written = AtomicFile::write(path, data);
    return written ? QString() : written.error().description();
}

QString VoiceEnrollmentStore::StoreError::description() const
{
    switch (kind) {
    case Kind::unexpectedChannelCount:
        return QStringLiteral("Enrollment audio must be mono; got %1 channels.").arg(channelCount);
    case Kind::emptySample:
        return QStringLiteral("Enrollment sample was empty.");
    case Kind::invalidSampleRate:
        return QStringLiteral("Enrollment sample rate must be positive.");
    case Kind::bufferAllocationFailed:
        return QStringLiteral("Could not allocate audio buffer for enrollment.");
    case Kind::fileSystem:
        return detail;
    }
    // Reached only with a value outside the enum.
    return detail;
}

// `baseDirectory` must be callable, as it is invoked without a check. Without `files`, the real
// file calls are used.
VoiceEnrollmentStore::VoiceEnrollmentStore(BaseDirectory baseDirectory,
                                           std::shared_ptr<VoiceEnrollmentFiles> files)
    : m_baseDirectory(std::move(baseDirectory))
    , m_files(files ? std::move(files) : std::make_shared<VoiceEnrollmentFiles>())
{ }

VoiceEnrollmentStore VoiceEnrollmentStore::shared()
{
    // The lambda runs at each operation, not here, so a folder failure surfaces from the operation
    // that meets it. The exception becomes a failure value because the callers only look at the
    // result.
    return VoiceEnrollmentStore([]() -> Result<QString, QString> {
        try {
            return DataFolders::voiceEnrollmentDirectory();
        } catch (const FileSystemError &error) {
            return Failure {error.description()};
        }
    });
}

// Drops the reason for a failure; `loadAudio` and `save` call `m_baseDirectory` themselves because
// they report it.
std::optional<QString> VoiceEnrollmentStore::directory() const
{
    const Result<QString, QString> folder = m_baseDirectory();
    if (!folder)
        return std::nullopt;
    return folder.value();
}

// Checks only that both files exist. A damaged sample or marker still counts as an enrollment and
// shows up when it is loaded.
bool VoiceEnrollmentStore::hasEnrollment() const
{
    const std::optional<QString> folder = directory();
    return folder && QFileInfo::exists(*folder + u'/' + QLatin1String(sampleFileName))
        && QFileInfo::exists(*folder + u'/' + QLatin1String(markerFileName));
}

Result<std::optional<std::vector<float>>, StoreError> VoiceEnrollmentStore::loadAudio() const
{
    // A folder that cannot be determined also ends here, as no enrollment. The folder check below
    // matters only if the second lookup fails after the first succeeded.
    if (!hasEnrollment())
        return std::optional<std::vector<float>>();
    const Result<QString, QString> folder = m_baseDirectory();
    if (!folder)
        return fileFailure(folder.error());
    QFile file(folder.value() + u'/' + QLatin1String(sampleFileName));
    if (!file.open(QIODevice::ReadOnly))
        return fileFailure(file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return fileFailure(file.errorString());
    Result<WaveSamples, QString> wave = decodeWave(bytes);
    if (!wave)
        return fileFailure(wave.error());
    if (wave.value().channels != 1)
        return Failure {
            StoreError {StoreError::Kind::unexpectedChannelCount, wave.value().channels, {}}};
    return std::optional<std::vector<float>>(std::move(wave.value().samples));
}

std::optional<VoiceEnrollmentStore::Marker> VoiceEnrollmentStore::loadMarker() const
{
    if (!hasEnrollment())
        return std::nullopt;
    const std::optional<QString> folder = directory();
    if (!folder)
        return std::nullopt;
    QFile file(*folder + u'/' + QLatin1String(markerFileName));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    QString error;
    // Only a marker that was read but could not be decoded is logged; a file that cannot be opened
    // or read gives nothing silently.
    std::optional<Marker> marker = decodeMarker(bytes, error);
    if (!marker)
        qCCritical(lcVoiceEnrollmentStore).noquote()
            << QStringLiteral("voice-enrollment marker unreadable: ") + error;
    return marker;
}

Result<void, StoreError> VoiceEnrollmentStore::clear() const
{
    const std::optional<QString> folder = directory();
    if (!folder)
        return {};
    // The marker goes first: if removing the sample then fails, what remains no longer counts as
    // an enrollment.
    for (const char *name : {markerFileName, sampleFileName}) {
        const QString error = m_files->remove(*folder + u'/' + QLatin1String(name));
        if (!error.isEmpty())
            return fileFailure(error);
    }
    qCInfo(lcVoiceEnrollmentStore) << "voice enrollment cleared";
    return {};
}

Result<void, StoreError> VoiceEnrollmentStore::save(const std::vector<float> &samples,
                                                    double sampleRate) const
{
    if (samples.empty())
        return Failure {StoreError {StoreError::Kind::emptySample, 0, {}}};
    // Written as a negation so that NaN, for which every comparison is false, is refused too.
    if (!(sampleRate > 0))
        return Failure {StoreError {StoreError::Kind::invalidSampleRate, 0, {}}};
    // Keeps the 32-bit sizes in the header from overflowing: at the limit of 2147483603 samples
    // the data takes 4294967206 bytes, and 36 more still fit.
    if (samples.size() > size_t(std::numeric_limits<quint32>::max() / 2 - 44))
        return Failure {StoreError {StoreError::Kind::bufferAllocationFailed, 0, {}}};
    const Result<QString, QString> folder = m_baseDirectory();
    if (!folder)
        return fileFailure(folder.error());
    if (!QDir().mkpath(folder.value()))
        return fileFailure(QStringLiteral("Could not create the folder %1.").arg(folder.value()));

    const QString sample = folder.value() + u'/' + QLatin1String(sampleFileName);
    const QString marker = folder.value() + u'/' + QLatin1String(markerFileName);
    // Sits in the same folder as the sample, so the rename stays within one file system.
    const QString aside = sample + QStringLiteral(".new");
    // The new sample is complete before the old enrollment is touched.
    if (const QString error = m_files->write(aside, encodeWave(samples, sampleRate));
        !error.isEmpty()) {
        (void)m_files->remove(aside);
        return fileFailure(error);
    }
    // From here until the new marker is written there is no enrollment. Were the old marker kept,
    // it could vouch for a new sample whose date and length it does not describe.
    if (const QString error = m_files->remove(marker); !error.isEmpty()) {
        (void)m_files->remove(aside);
        return fileFailure(error);
    }
    if (const QString error = m_files->rename(aside, sample); !error.isEmpty()) {
        (void)m_files->remove(aside);
        return fileFailure(error);
    }

    // For example, 144000 samples at 48000 Hz give 3.0 seconds.
    const double seconds = double(samples.size()) / sampleRate;
    QJsonObject object;
    object.insert(QStringLiteral("enrolledAt"), Iso8601::format(QDateTime::currentDateTimeUtc()));
    object.insert(QStringLiteral("sampleSeconds"), seconds);
    object.insert(QStringLiteral("sampleRate"), sampleRate);
    object.insert(QStringLiteral("formatVersion"), 1);
    // If this fails, the new sample stays in place without a marker, so `hasEnrollment` answers
    // false; the next save replaces it.
    if (const QString error = m_files->writeAtomically(marker, JsonWriter::pretty(object));
        !error.isEmpty())
        return fileFailure(error);
    qCInfo(lcVoiceEnrollmentStore).noquote()
        << QString::asprintf("voice enrollment saved: %fs @ %f Hz", seconds, sampleRate);
    return {};
}

// Produces a 44-byte header followed by 16-bit little-endian samples. It checks nothing itself:
// the limits on count and rate are enforced in `save`, so other callers must keep to them.
QByteArray VoiceEnrollmentStore::encodeWave(const std::vector<float> &samples, double sampleRate)
{
    const auto rate = quint32(std::lround(sampleRate));
    const auto dataBytes = quint32(samples.size() * 2);
    // The buffer starts uninitialized, so the writes below must cover every byte.
    QByteArray bytes(44 + qsizetype(dataBytes), Qt::Uninitialized);
    char *out = bytes.data();
    const auto put32 = [&](qsizetype at, quint32 value) { qToLittleEndian(value, out + at); };
    const auto put16 = [&](qsizetype at, quint16 value) { qToLittleEndian(value, out + at); };
    std::memcpy(out, "RIFF", 4);
    // The size after the first 8 bytes of the file: 3 samples take 6 data bytes, so 42 is stored
    // for a file of 50 bytes.
    put32(4, 36 + dataBytes);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1); // PCM
    put16(22, 1); // mono
    put32(24, rate);
    // Bytes per second, at 2 bytes for each mono sample; the next two fields are the bytes per
    // sample frame and the bits per sample.
    put32(28, rate * 2);
    put16(32, 2);
    put16(34, 16);
    std::memcpy(out + 36, "data", 4);
    put32(40, dataBytes);
    for (size_t i = 0; i < samples.size(); ++i) {
        // NaN would not survive the cast: it becomes silence.
        const float sample = std::isnan(samples[i]) ? 0.0f : std::clamp(samples[i], -1.0f, 1.0f);
        // Clamping keeps the result within ±32767, so the cast cannot overflow. 0.5 becomes
        // 16383.5 and is rounded to 16384.
        put16(44 + 2 * qsizetype(i), quint16(qint16(std::lround(sample * 32767.0f))));
    }
    return bytes;
}

} // namespace quenrow
