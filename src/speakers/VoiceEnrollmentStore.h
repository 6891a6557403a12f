#pragma once

#include "base/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quenrow {

// The file calls the store makes, so tests can make them fail (a test run as root
// ignores folder permissions). Each answers an empty text on success, else the system's
// description of the failure.
class VoiceEnrollmentFiles
{
public:
    virtual ~VoiceEnrollmentFiles() = default;

    // A missing file counts as removed.
    virtual QString remove(const QString &path);
    // Creates or truncates the file and writes all of `data` to it, durably.
    virtual QString write(const QString &path, const QByteArray &data);
    // Replaces `to` by `from` in one step.
    virtual QString rename(const QString &from, const QString &to);
    // Writes `data` aside and puts it in place in one step.
    virtual QString writeAtomically(const QString &path, const QByteArray &data);
};

// The one sample of the user's voice that the speaker tracker binds as "you": a folder
// with `enrollment.wav` (16-bit PCM, mono) and a completion marker that is written last
// and vouches for it. Every call goes to the disk anew, on the caller's thread.
class VoiceEnrollmentStore
{
public:
    struct Marker
    {
        QDateTime enrolledAt;
        double sampleSeconds = 0.0;
        double sampleRate = 0.0;
        qint64 formatVersion = 1;

        bool operator==(const Marker &) const = default;
    };

    struct StoreError
    {
        enum class Kind {
            unexpectedChannelCount,
            emptySample,
            invalidSampleRate,
            bufferAllocationFailed,
            // A folder, read, write or removal failure, or a damaged sample file.
            fileSystem,
        };

        Kind kind = Kind::fileSystem;
        int channelCount = 0;
        QString detail;

        QString description() const;
    };

    using BaseDirectory = std::function<Result<QString, QString>()>;

    static constexpr const char *sampleFileName = "enrollment.wav";
    static constexpr const char *markerFileName = ".quenrow-voice-enrollment-complete.json";

    explicit VoiceEnrollmentStore(BaseDirectory baseDirectory,
                                  std::shared_ptr<VoiceEnrollmentFiles> files = {});
    // The data root's "voice-enrollment" folder.
    static VoiceEnrollmentStore shared();

    bool hasEnrollment() const;
    // Nothing without an enrollment.
    Result<std::optional<std::vector<float>>, StoreError> loadAudio() const;
    // Nothing without an enrollment or a readable marker.
    std::optional<Marker> loadMarker() const;
    // A file that is not there counts as removed; any other failure is reported and
    // stops the clear.
    Result<void, StoreError> clear() const;
    // The old enrollment stays whole until the new sample is completely written.
    Result<void, StoreError> save(const std::vector<float> &samples, double sampleRate) const;

    static QByteArray encodeWave(const std::vector<float> &samples, double sampleRate);

private:
    std::optional<QString> directory() const;

    BaseDirectory m_baseDirectory;
    std::shared_ptr<VoiceEnrollmentFiles> m_files;
};

} // namespace quenrow
