#pragma once

#include "speech/ParakeetWeights.h"
#include "speech/SortformerConfig.h"
#include "speech/WeightStore.h"

#include <memory>
#include <vector>

namespace quenrow::speech {

struct TransformerLayerWeights
{
    const float *query = nullptr, *queryBias = nullptr; // [h, h]
    const float *key = nullptr, *keyBias = nullptr;
    const float *value = nullptr, *valueBias = nullptr;
    const float *output = nullptr, *outputBias = nullptr;
    LayerNormWeights norm1, norm2;
    const float *dense1 = nullptr, *dense1Bias = nullptr; // [inner, h]
    const float *dense2 = nullptr, *dense2Bias = nullptr; // [h, inner]
};

// A streaming Sortformer's weights: the FastConformer encoder (with biases), the
// projection to the transformer, the post-norm transformer and the speaker head.
class SortformerWeights : public EncoderWeights
{
public:
    static SpeechResult<std::unique_ptr<SortformerWeights>> load(NemoArchive archive,
                                                                 const SortformerConfig &config);
    // Random weights of the configured shapes, held in memory (for benchmarks).
    static std::unique_ptr<SortformerWeights> synthetic(const SortformerConfig &config,
                                                        std::uint64_t seed);

    const float *projection = nullptr, *projectionBias = nullptr; // [h, d]
    std::vector<TransformerLayerWeights> transformer;
    const float *hidden = nullptr, *hiddenBias = nullptr; // [h, h]
    const float *speakers = nullptr, *speakersBias = nullptr; // [speakers, h]

    std::size_t mappedBytes() const { return m_store.mappedBytes(); }
    std::size_t ownedBytes() const { return m_store.ownedBytes(); }

private:
    explicit SortformerWeights(NemoArchive archive);
    SpeechResult<void> loadAll(const SortformerConfig &config);

    WeightStore m_store;
};

} // namespace quenrow::speech
