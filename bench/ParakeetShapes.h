#pragma once

// The configuration of Parakeet TDT 0.6B v3, for benchmarks that build random weights of
// the real shapes instead of reading the 2.5 GB checkpoint.

#include "speech/ModelConfig.h"

namespace quenrow::bench {

inline speech::ModelConfig parakeetConfig()
{
    speech::ModelConfig config;
    config.layers = 24;
    config.modelDim = 1024;
    config.heads = 8;
    config.feedForwardDim = 4096;
    config.subsamplingChannels = 256;
    config.convKernel = 9;
    config.vocabSize = 8192;
    config.predHidden = 640;
    config.predLayers = 2;
    config.jointHidden = 640;
    config.durations = {0, 1, 2, 3, 4};
    config.maxSymbols = 10;
    return config;
}

} // namespace quenrow::bench
