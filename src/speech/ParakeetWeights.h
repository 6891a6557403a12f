#pragma once

#include "speech/ModelConfig.h"
#include "speech/WeightStore.h"

#include <memory>
#include <vector>

namespace quenrow::speech {

// Linear weights are row-major [out, in]; every pointer stays valid while the
// ParakeetWeights that handed it out lives.
struct LayerNormWeights
{
    const float *weight = nullptr;
    const float *bias = nullptr;
};

struct SubsamplingWeights
{
    const float *conv0 = nullptr; // [C, 9]
    const float *conv0Bias = nullptr;
    const float *depthwise[2] = {}; // [C, 9]
    const float *depthwiseBias[2] = {};
    const float *pointwise[2] = {}; // [C, C]
    const float *pointwiseBias[2] = {};
    const float *out = nullptr; // [d, F·C], columns reordered to frequency-major (f·C + c)
    const float *outBias = nullptr;
};

struct ConformerLayerWeights
{
    LayerNormWeights normFeedForward1, normSelfAttention, normConv, normFeedForward2, normOut;
    const float *feedForward1[2] = {}; // linear1 [ff, d], linear2 [d, ff]
    const float *feedForward2[2] = {};
    const float *query = nullptr, *key = nullptr, *value = nullptr, *output = nullptr;
    const float *position = nullptr;
    const float *positionBiasU = nullptr, *positionBiasV = nullptr; // [heads, d_k]
    const float *pointwise1 = nullptr; // [2d, d]
    const float *depthwise = nullptr; // [kernel, d], batch norm folded in
    const float *depthwiseBias = nullptr; // [d], from the batch norm
    const float *pointwise2 = nullptr; // [d, d]
    // Biases, for encoders trained with them (null where the model has none).
    const float *feedForward1Bias[2] = {};
    const float *feedForward2Bias[2] = {};
    const float *queryBias = nullptr, *keyBias = nullptr, *valueBias = nullptr;
    const float *outputBias = nullptr;
    const float *pointwise1Bias = nullptr;
    const float *pointwise2Bias = nullptr;
};

// The front end and FastConformer encoder, as both models have them.
struct EncoderWeights
{
    const float *window = nullptr; // [400]
    const float *filterbank = nullptr; // [features, fft/2 + 1]
    SubsamplingWeights subsampling;
    std::vector<ConformerLayerWeights> layers;
};

// Reads the front end and encoder weights with their shapes checked; with `biases`
// also the encoder's linear and convolution biases. Batch norm, and the depthwise
// convolution's own bias, are folded into the depthwise convolution.
SpeechResult<EncoderWeights> loadEncoderWeights(WeightStore &store, const ModelConfig &config,
                                                bool biases);
// Random weights of the same shapes, for benchmarks.
EncoderWeights randomEncoderWeights(RandomWeights &random, const ModelConfig &config, bool biases);

struct LstmLayerWeights
{
    const float *inputWeights = nullptr; // [4h, in], gates i, f, g, o
    const float *hiddenWeights = nullptr; // [4h, h]
    const float *bias = nullptr; // [4h], both biases summed
};

struct DecoderWeights
{
    const float *embedding = nullptr; // [vocab + 1, h], blank row zero
    std::vector<LstmLayerWeights> lstm;
    const float *jointPred = nullptr, *jointPredBias = nullptr; // [j, h]
    const float *jointEnc = nullptr, *jointEncBias = nullptr; // [j, d]
    const float *jointOut = nullptr, *jointOutBias = nullptr; // [outputs, j]
};

class ParakeetWeights : public EncoderWeights
{
public:
    static SpeechResult<std::unique_ptr<ParakeetWeights>> load(NemoArchive archive,
                                                               const ModelConfig &config);
    // Random weights of the configured shapes, held in memory (for benchmarks).
    static std::unique_ptr<ParakeetWeights> synthetic(const ModelConfig &config,
                                                      std::uint64_t seed);

    DecoderWeights decoder;

    std::size_t mappedBytes() const { return m_store.mappedBytes(); }
    std::size_t ownedBytes() const { return m_store.ownedBytes(); }

private:
    explicit ParakeetWeights(NemoArchive archive);
    SpeechResult<void> loadAll(const ModelConfig &config);

    WeightStore m_store;
};

} // namespace quenrow::speech
