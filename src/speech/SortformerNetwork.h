#pragma once

#include "speech/ConformerEncoder.h"
#include "speech/DiarizationNetwork.h"
#include "speech/SortformerConfig.h"
#include "speech/SortformerWeights.h"

namespace quenrow::speech {

// Sortformer's network: FastConformer encoder (inputs scaled by √d), projection, post-norm
// transformer and a sigmoid head per speaker.
class SortformerNetwork : public DiarizationNetwork
{
public:
    SortformerNetwork(const SortformerConfig &config, const SortformerWeights &weights);

    int embeddingDim() const override { return m_config.encoder.modelDim; }
    int speakers() const override { return m_config.speakers; }
    std::vector<float> embed(const std::vector<float> &features, int frames,
                             ThreadPool &pool) const override;
    SpeechResult<std::vector<float>> speakerProbabilities(std::vector<float> embeddings, int rows,
                                                          ThreadPool &pool,
                                                          std::stop_token stop) const override;

    // The encoder's output for embeddings [rows][d] (for comparison with the reference).
    SpeechResult<std::vector<float>> encode(std::vector<float> embeddings, int rows,
                                            ThreadPool &pool) const;

private:
    void transformerLayer(const TransformerLayerWeights &w, std::vector<float> &x, int rows,
                          ThreadPool &pool) const;

    const SortformerConfig &m_config;
    const SortformerWeights &m_weights;
    ConformerEncoder m_encoder;
};

} // namespace quenrow::speech
