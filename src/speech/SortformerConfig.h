#pragma once

#include "speech/ModelConfig.h"
#include "speech/SpeechError.h"

#include <string>
#include <vector>

namespace quenrow::speech {

// How the streaming diarizer cuts the stream, in 80 ms frames.
struct StreamingSettings
{
    std::string name;
    int chunkLength = 188; // frames emitted per step
    int leftContext = 1;
    int rightContext = 1; // frames of look-ahead: latency is (chunk + right context) frames
    int fifoLength = 0;
    int cacheUpdatePeriod = 188;
    int cacheLength = 188;
    int silenceFramesPerSpeaker = 3;

    double latencySeconds() const { return (chunkLength + rightContext) * 0.08; }
    // A clear description of the first setting out of range, empty when all are usable.
    std::string invalidReason(int speakers) const;

    // The published operating points: 30.4 s, 10 s, 1.04 s and 0.32 s of latency.
    static StreamingSettings veryHighLatency();
    static StreamingSettings highLatency();
    static StreamingSettings lowLatency();
    static StreamingSettings ultraLowLatency();
    // The app's preset: 2.5 s of latency at a quarter of two cores' time, leaving room for
    // transcription alongside.
    static StreamingSettings live();
    static std::vector<StreamingSettings> presets();
};

// The parts of a streaming Sortformer model_config.yaml the engine runs by.
struct SortformerConfig
{
    ModelConfig encoder; // front end and FastConformer encoder; decoder fields unused
    int speakers = 4;
    int transformerLayers = 0;
    int transformerDim = 0;
    int transformerInner = 0;
    int transformerHeads = 0;
    // speaker-cache compression
    float predScoreThreshold = 0.25f;
    float scoresBoostLatest = 0.05f;
    float silenceThreshold = 0.2f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPositiveScoresRate = 0.5f;
    StreamingSettings checkpointSettings; // the streaming values the checkpoint carries

    static SpeechResult<SortformerConfig> parse(const std::string &yaml);
};

} // namespace quenrow::speech
