#pragma once

#include "speech/ModelConfig.h"
#include "speech/ParakeetWeights.h"
#include "speech/SpeechError.h"
#include "speech/ThreadPool.h"

#include <stop_token>
#include <vector>

namespace quenrow::speech {

// The FastConformer encoder: 8× depthwise-striding subsampling, then conformer layers
// with relative-position self-attention over the whole utterance.
class ConformerEncoder
{
public:
    // Intermediate results, for comparison with the reference implementation.
    struct Trace
    {
        std::vector<float> subsampled;
        std::vector<std::vector<float>> layers;
    };

    ConformerEncoder(const ModelConfig &config, const ParakeetWeights &weights);
    // An encoder that scales its layers' input by inputScale (√d for models trained with
    // xscaling).
    ConformerEncoder(const ModelConfig &config, const SubsamplingWeights &subsampling,
                     const std::vector<ConformerLayerWeights> &layers, float inputScale);

    static int outputFrames(int featureFrames);
    // features [frames][features] to [outputFrames][modelDim].
    SpeechResult<std::vector<float>> encode(const std::vector<float> &features, int frames,
                                            ThreadPool &pool, std::stop_token stop = {},
                                            Trace *trace = nullptr) const;
    // The subsampling alone: features [frames][features] to [outputFrames][modelDim].
    std::vector<float> subsampleFeatures(const std::vector<float> &features, int frames,
                                         ThreadPool &pool) const;
    // The layers alone, over already subsampled rows x [t][modelDim].
    SpeechResult<std::vector<float>> encodeSubsampled(std::vector<float> x, int t, ThreadPool &pool,
                                                      std::stop_token stop = {},
                                                      Trace *trace = nullptr) const;

private:
    // Buffers reused by every layer of one call: allocating (and zeroing) them per layer
    // cost a fifth of the encoder's time.
    struct Scratch
    {
        std::vector<float> normed, delta, hidden, q, k, v, context, p, doubled, gated;
    };

    std::vector<float> subsample(const std::vector<float> &features, int frames,
                                 ThreadPool &pool) const;
    void layer(const ConformerLayerWeights &w, std::vector<float> &x, int t,
               const std::vector<float> &positions, Scratch &scratch, ThreadPool &pool) const;
    void feedForward(const float *const weights[2], const float *const biases[2], Scratch &scratch,
                     int t, ThreadPool &pool) const;
    void attention(const ConformerLayerWeights &w, Scratch &scratch, int t,
                   const std::vector<float> &positions, ThreadPool &pool) const;
    void convolution(const ConformerLayerWeights &w, Scratch &scratch, int t,
                     ThreadPool &pool) const;

    const ModelConfig &m_config;
    const SubsamplingWeights &m_subsampling;
    const std::vector<ConformerLayerWeights> &m_layers;
    float m_inputScale = 1.0f;
};

} // namespace quenrow::speech
