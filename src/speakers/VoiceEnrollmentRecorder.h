#pragma once

#include "base/Result.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quenrow {

class SerialQueue;

// A recorder of the enrollment sample, as the enrollment controller uses it; tests hand
// in their own.
class EnrollmentRecording
{
public:
    struct RecorderError
    {
        enum class Kind {
            engineStartFailed,
            tooShort,
            noInputDevice,
            converterAllocationFailed,
        };

        Kind kind = Kind::engineStartFailed;
        // tooShort only.
        double seconds = 0.0;
        // engineStartFailed only: the sound server's words.
        QString detail;

        QString description() const;
        bool operator==(const RecorderError &) const = default;
    };

    struct Callbacks
    {
        // The peak of each buffer, 0 to 1.
        std::function<void(float level)> onLevel;
        // Seconds captured so far, after each buffer.
        std::function<void(double seconds)> onDuration;
    };

    static constexpr double SampleRate = 48000.0;
    static constexpr size_t MinimumSamples = 144000;

    virtual ~EnrollmentRecording() = default;

    // Records from the microphone with this UID, or from the default input when the UID
    // is empty, unknown or cannot be opened. The callbacks belong to this take: set
    // before its first buffer, called on a thread of the recorder, dropped when it ends.
    // Nothing happens while a take runs.
    virtual Result<void, RecorderError> start(const std::optional<QString> &deviceUID,
                                              Callbacks callbacks) = 0;
    // Ends the take and answers its samples; under 3 s is an error and discards them.
    // Without a running take, answers what the last take left (possibly nothing).
    virtual Result<std::vector<float>, RecorderError> stop() = 0;
    // Ends the take and discards its samples.
    virtual void cancel() = 0;
};

// Records a short sample of the user's voice from one microphone of the sound server,
// apart from meeting capture, as mono float samples at 48 kHz (full scale ±1.0), ready
// for the enrollment store. Its calls block the caller while they run on the recorder's
// own queue.
class VoiceEnrollmentRecorder : public EnrollmentRecording
{
public:
    static constexpr size_t ReservedSamples = 1440000;

    VoiceEnrollmentRecorder();
    // Cancels a running take.
    ~VoiceEnrollmentRecorder() override;
    VoiceEnrollmentRecorder(const VoiceEnrollmentRecorder &) = delete;
    VoiceEnrollmentRecorder &operator=(const VoiceEnrollmentRecorder &) = delete;

    Result<void, RecorderError> start(const std::optional<QString> &deviceUID,
                                      Callbacks callbacks = {}) override;
    Result<std::vector<float>, RecorderError> stop() override;
    void cancel() override;

    bool isCapturing() const;
    QString queueLabel() const;

private:
    struct Core;
    std::unique_ptr<SerialQueue> m_queue;
    std::shared_ptr<Core> m_core;
};

} // namespace quenrow
