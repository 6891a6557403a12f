#pragma once

#include "base/Result.h"
#include "platform/speech/SpeechEngineError.h"
#include "speech/SortformerConfig.h"
#include "speech/StreamingDiarizer.h"

#include <QString>

#include <memory>
#include <optional>
#include <span>

namespace quenrow {

// What the speaker tracker needs of the on-device speech engine's streaming diarizer:
// the model loaded once per recording, and one stream that takes enrollment, audio and a
// final flush. Loading blocks and belongs off the main thread; a diarizer is used from one
// thread at a time, any thread.
class DiarizerEngine
{
public:
    // A loaded model, shared by the diarizers built on it.
    class Models
    {
    public:
        virtual ~Models() = default;
    };

    class Diarizer
    {
    public:
        using Update = std::optional<speech::TimelineUpdate>;

        virtual ~Diarizer() = default;

        // Binds the diarizer to its model; a setting the model refuses shows in the later
        // calls' failures.
        virtual void initialize(std::shared_ptr<Models> models) = 0;
        // Before any audio: the slot (0 to 3) that dominated the sample, now carrying the
        // name, or nothing when no slot did.
        virtual Result<std::optional<int>, SpeechEngineError>
        enrollSpeaker(std::span<const float> samples, double sampleRate, const QString &name,
                      bool overwrite) = 0;
        // Mono samples at their own rate.
        virtual Result<void, SpeechEngineError> addAudio(std::span<const float> samples,
                                                         double sampleRate) = 0;
        // Runs every step the audio so far allows: an update when one ran.
        virtual Result<Update, SpeechEngineError> process() = 0;
        // Ends the stream, diarizing what is left.
        virtual Result<Update, SpeechEngineError> flush() = 0;
    };

    virtual ~DiarizerEngine() = default;

    // Blocks while the model file is read.
    virtual Result<std::shared_ptr<Models>, SpeechEngineError>
    loadModels(const speech::StreamingSettings &preset, const QString &modelFile) = 0;
    virtual std::unique_ptr<Diarizer> createDiarizer(const speech::StreamingSettings &preset) = 0;

    // Our own engine, on two threads per diarizer.
    static DiarizerEngine &shared();
};

} // namespace quenrow
