#pragma once

#include "speech/MelFrontEnd.h"
#include "speech/SortformerModel.h"
#include "speech/SpeakerCache.h"
#include "speech/ThreadPool.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace quenrow::speech {

// A stretch of one speaker's activity, in 80 ms frames of the session's timeline;
// endFrame is exclusive.
struct SpeakerSegment
{
    int speaker = 0;
    int startFrame = 0;
    int endFrame = 0;

    bool operator==(const SpeakerSegment &) const = default;
};

// What one call to process() or flush() added to the timeline.
struct TimelineUpdate
{
    int firstFrame = 0; // timeline index of the first new frame
    int frameCount = 0; // new frames
    std::vector<float> probabilities; // [frameCount][speakers], slot 0 first
    // The latest chunk's frames (the tail of the new frames).
    int tentativeFrames = 0;
    std::vector<float> tentativeProbabilities; // [tentativeFrames][speakers]
    std::vector<SpeakerSegment> finalizedSegments; // activity that ended within the update
    std::vector<SpeakerSegment> tentativeSegments; // activity still going at its end
};

// Streaming speaker diarization of one session: audio in buffers of any size and rate,
// per-frame probabilities for four arrival-ordered speaker slots out, each frame final once
// emitted. A speaker keeps their slot for the whole session: the speaker cache keeps the
// clearest frames of every speaker heard so far, however long ago.
class StreamingDiarizer
{
public:
    static constexpr float ActivityThreshold = 0.5f;
    static constexpr double FrameSeconds = 0.08;

    // Fails when the settings are out of range. The pool must outlive the diarizer; the
    // diarizer is used from one thread at a time.
    static SpeechResult<std::unique_ptr<StreamingDiarizer>>
    create(std::shared_ptr<const SortformerModel> model, StreamingSettings settings,
           ThreadPool &pool);
    ~StreamingDiarizer();
    StreamingDiarizer(const StreamingDiarizer &) = delete;
    StreamingDiarizer &operator=(const StreamingDiarizer &) = delete;

    // Feeds a voice sample before the session's audio, so that its speaker takes a slot
    // first and keeps it. Returns the slot that dominated the sample (and names it), or
    // nothing when no slot did. Only before the first addAudio.
    SpeechResult<std::optional<int>> enrollSpeaker(std::span<const float> samples,
                                                   double sampleRate, const std::string &name,
                                                   bool overwrite, std::stop_token stop = {});
    // Mono samples in [-1, 1] at any rate from 8 kHz to 384 kHz.
    SpeechResult<void> addAudio(std::span<const float> samples, double sampleRate);
    // Runs every chunk the audio so far allows; nothing when no frame was added.
    SpeechResult<std::optional<TimelineUpdate>> process(std::stop_token stop = {});
    // Ends the stream: the remaining audio is diarized with what right context it has.
    SpeechResult<std::optional<TimelineUpdate>> flush(std::stop_token stop = {});

    const StreamingSettings &settings() const { return m_settings; }
    int speakers() const { return m_model->config().speakers; }
    // Every emitted frame of the timeline, [frames][speakers].
    const std::vector<float> &timeline() const { return m_timeline; }
    int frameCount() const;
    bool isActive(int frame, int speaker) const;
    std::optional<std::string> speakerName(int slot) const;
    const SpeakerCacheStreamer &streamer() const { return m_streamer; }
    // Called after every chunk with what the step saw, for comparison with a reference.
    void setStepObserver(std::function<void(const SpeakerCacheStreamer::StepTrace &)> observer)
    {
        m_stepObserver = std::move(observer);
    }

private:
    StreamingDiarizer(std::shared_ptr<const SortformerModel> model, StreamingSettings settings,
                      ThreadPool &pool);

    struct Resampler;

    void append16k(std::span<const float> samples);
    SpeechResult<std::vector<float>> runChunks(bool ending, std::stop_token stop);
    void extendFeatures(int upTo);
    TimelineUpdate record(const std::vector<float> &frames, bool ending);

    std::shared_ptr<const SortformerModel> m_model;
    StreamingSettings m_settings;
    ThreadPool &m_pool;
    SpeakerCacheStreamer m_streamer;
    MelFrontEnd m_frontEnd;
    std::unique_ptr<Resampler> m_resampler;
    // 16 kHz samples from index m_sampleBase on; m_sampleCount in all.
    std::vector<float> m_samples;
    long long m_sampleBase = 0;
    long long m_sampleCount = 0;
    // Feature frames from index m_featureBase on; m_featureCount computed in all.
    std::vector<float> m_features;
    int m_featureBase = 0;
    int m_featureCount = 0;
    int m_nextChunkStart = 0; // feature frame
    // Frames of chunks already run but not yet handed out (a later chunk of that run failed).
    std::vector<float> m_pending;
    int m_streamFrames = 0; // emitted frames, enrollment included
    int m_lastChunkFrames = 0;
    int m_timelineOffset = 0; // stream frames before the session's first frame
    bool m_audioStarted = false;
    bool m_ended = false;
    std::vector<float> m_timeline;
    std::vector<int> m_openSince; // per speaker: start frame of its running segment, or -1
    std::array<std::string, 4> m_names;
    std::function<void(const SpeakerCacheStreamer::StepTrace &)> m_stepObserver;
};

} // namespace quenrow::speech
