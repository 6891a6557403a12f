/*
 * Runs the diarization network from features to one probability per speaker and frame. embed does
 * the subsampling, and its rows are what speakerProbabilities and encode take as input.
 * speakerProbabilities continues through the encoder, a projection to the transformer width, the
 * transformer layers and a two-stage output head. The methods are const and keep their working
 * buffers local, so a call leaves nothing behind in the object.
 */
#include "speech/SortformerNetwork.h"

#include "speech/Gemm.h"
#include "speech/Kernels.h"

#include <cmath>

namespace quenrow::speech {

// Configuration and weights are held by reference and must outlive the network. The last encoder
// argument is the input scale: a model width of 512 gives about 22.6.
SortformerNetwork::SortformerNetwork(const SortformerConfig &config,
                                     const SortformerWeights &weights)
    : m_config(config)
    , m_weights(weights)
    , m_encoder(config.encoder, weights.subsampling, weights.layers,
                std::sqrt(static_cast<float>(config.encoder.modelDim)))
{ }

std::vector<float> SortformerNetwork::embed(const std::vector<float> &features, int frames,
                                            ThreadPool &pool) const
{
    return m_encoder.subsampleFeatures(features, frames, pool);
}

SpeechResult<std::vector<float>> SortformerNetwork::encode(std::vector<float> embeddings, int rows,
                                                           ThreadPool &pool) const
{
    return m_encoder.encodeSubsampled(std::move(embeddings), rows, pool);
}

// The stop token goes to the encoder and is then polled before each transformer layer. A request
// that arrives during the last layer therefore still yields probabilities.
SpeechResult<std::vector<float>>
SortformerNetwork::speakerProbabilities(std::vector<float> embeddings, int rows, ThreadPool &pool,
                                        std::stop_token stop) const
{
    auto encoded = m_encoder.encodeSubsampled(std::move(embeddings), rows, pool, stop);
    if (!encoded)
        return Failure {encoded.error()};
    const int d = m_config.encoder.modelDim;
    const int h = m_config.transformerDim;
    std::vector<float> x(static_cast<std::size_t>(rows) * h);
    // Brings each row from the encoder's width d to the transformer's width h; from here on the
    // buffers are h wide until the speaker layer.
    kernels::linear(pool, rows, h, d, encoded->data(), d, m_weights.projection,
                    m_weights.projectionBias, x.data(), h);
    for (const auto &layer : m_weights.transformer) {
        if (stop.stop_requested())
            return speechFailure(SpeechErrorCode::Cancelled, {});
        transformerLayer(layer, x, rows, pool);
    }
    kernels::relu(x.data(), x.size());
    std::vector<float> hidden(x.size());
    kernels::linear(pool, rows, h, h, x.data(), h, m_weights.hidden, m_weights.hiddenBias,
                    hidden.data(), h);
    kernels::relu(hidden.data(), hidden.size());
    const int speakers = m_config.speakers;
    std::vector<float> probabilities(static_cast<std::size_t>(rows) * speakers);
    kernels::linear(pool, rows, speakers, h, hidden.data(), h, m_weights.speakers,
                    m_weights.speakersBias, probabilities.data(), speakers);
    // Each speaker gets its own sigmoid rather than a softmax across the row, so overlapping
    // speakers can all score high and a row need not sum to 1.
    for (float &value : probabilities)
        value = kernels::sigmoid(value);
    return probabilities;
}

// Replaces x with the layer's output, same shape, so the caller can chain layers on one buffer.
void SortformerNetwork::transformerLayer(const TransformerLayerWeights &w, std::vector<float> &x,
                                         int rows, ThreadPool &pool) const
{
    const int h = m_config.transformerDim;
    const int heads = m_config.transformerHeads;
    const int dh = h / heads;
    const int inner = m_config.transformerInner;
    const std::size_t size = static_cast<std::size_t>(rows) * h;
    std::vector<float> q(size), k(size), v(size), context(size), sum(size);
    kernels::linear(pool, rows, h, h, x.data(), h, w.query, w.queryBias, q.data(), h);
    kernels::linear(pool, rows, h, h, x.data(), h, w.key, w.keyBias, k.data(), h);
    kernels::linear(pool, rows, h, h, x.data(), h, w.value, w.valueBias, v.data(), h);
    // Scaling uses the width of one head, not of the whole row: 192 columns in 8 heads give 1/√24,
    // about 0.204.
    const float scale = 1.0f / std::sqrt(static_cast<float>(dh));
    // Each head reads and writes only its own dh columns of the shared buffers, so the workers
    // need no lock. The scores buffer belongs to one range of heads and is reused between them,
    // which works because the product overwrites it (factor 0.0f). It holds rows · rows floats, so
    // memory grows with the square of the input length.
    pool.parallelFor(heads, [&](std::size_t begin, std::size_t end) {
        std::vector<float> scores(static_cast<std::size_t>(rows) * rows);
        for (std::size_t head = begin; head < end; ++head) {
            const std::size_t offset = head * dh;
            gemm::multiply(rows, rows, dh, scale, q.data() + offset, h, k.data() + offset, h,
                           gemm::Layout::Transposed, 0.0f, scores.data(), rows);
            kernels::softmaxRows(scores.data(), rows, rows);
            gemm::multiply(rows, dh, rows, 1.0f, scores.data(), rows, v.data() + offset, h,
                           gemm::Layout::Plain, 0.0f, context.data() + offset, h);
        }
    });
    // Post-norm: x = LN1(x + attention(x)), then x = LN2(x + FFN(x)).
    std::copy(x.begin(), x.end(), sum.begin());
    // The final true adds the result to what sum already holds, the copy of x made just before;
    // that is the residual connection.
    kernels::linear(pool, rows, h, h, context.data(), h, w.output, w.outputBias, sum.data(), h,
                    true);
    kernels::layerNorm(pool, sum.data(), rows, h, w.norm1.weight, w.norm1.bias, x.data());
    std::vector<float> hidden(static_cast<std::size_t>(rows) * inner);
    kernels::linear(pool, rows, inner, h, x.data(), h, w.dense1, w.dense1Bias, hidden.data(),
                    inner);
    kernels::relu(hidden.data(), hidden.size());
    // The second residual starts from the normalized x, not from the layer's input, so this copy
    // has to follow the first layerNorm.
    std::copy(x.begin(), x.end(), sum.begin());
    kernels::linear(pool, rows, h, inner, hidden.data(), inner, w.dense2, w.dense2Bias, sum.data(),
                    h, true);
    kernels::layerNorm(pool, sum.data(), rows, h, w.norm2.weight, w.norm2.bias, x.data());
}

} // namespace quenrow::speech
