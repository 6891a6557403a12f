#pragma once

#include "speech/SpeechError.h"

#include <string>
#include <vector>

namespace quenrow::speech {

// The parts of a Parakeet TDT model_config.yaml the engine runs by. Values the engine
// does not implement are refused rather than silently ignored.
struct ModelConfig
{
    // front end
    int sampleRate = 16000;
    int windowLength = 400;
    int hopLength = 160;
    int fftLength = 512;
    int features = 128;
    float preemphasis = 0.97f;
    // encoder
    int layers = 0;
    int modelDim = 0;
    int heads = 0;
    int feedForwardDim = 0;
    int subsamplingChannels = 0;
    int convKernel = 9;
    // decoder and joint
    int vocabSize = 0; // without blank
    int predHidden = 0;
    int predLayers = 0;
    int jointHidden = 0;
    std::vector<int> durations;
    int maxSymbols = 10;
    std::string tokenizerModel; // artifact name

    static SpeechResult<ModelConfig> parse(const std::string &yaml);

    int blank() const { return vocabSize; }
    int jointOutputs() const { return vocabSize + 1 + static_cast<int>(durations.size()); }
    double frameSeconds() const { return 8.0 * hopLength / sampleRate; }
};

} // namespace quenrow::speech
