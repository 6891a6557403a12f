/*
 * Turns feature frames into encoder rows in two stages that can also be called separately: three
 * stride-2 convolution steps with a final projection, then the stack of conformer layers.
 * Subsampling is cut into tiles of output frames that threads compute independently. The layers
 * run in sequence and share one set of scratch buffers: each block reads its normalised input from
 * `normed` and leaves its result in `delta`, which is then added to the running rows `x`. That
 * makes the order of calls within a layer binding.
 */
#include "speech/ConformerEncoder.h"

#include "speech/Gemm.h"
#include "speech/Kernels.h"
#include "speech/LargeBuffer.h"
#include "speech/RelativeAttention.h"

#include <algorithm>
#include <cmath>

namespace quenrow::speech {

namespace {

// Neighbouring tiles each compute the few intermediate rows they share, so smaller tiles repeat
// more work and larger ones leave fewer items to spread over the threads.
constexpr int SubsamplingTile = 16; // output frames per subsampling work item

// Half the length, rounded up: 80 gives 40 and 25 gives 13. Length 0 gives 1, as the division
// truncates toward zero; with no feature frames the first convolution finds no rows in range and
// outputs its bias alone.
int strided(int length)
{
    return (length - 1) / 2 + 1;
}

// Rows [first, last) of a stride-2, kernel-3, padding-1 stage's input that produce its
// output rows [a, b).
std::pair<int, int> inputRows(int a, int b, int inputLength)
{
    // Output row t reads input rows 2t-1 to 2t+1, so [16, 32) needs [31, 64). Clipping removes the
    // padding rows at both ends of the utterance.
    return {std::max(0, 2 * a - 1), std::min(inputLength, 2 * b)};
}

// One 3×3 stride-2 convolution over [rows][width][channels] (or a single input channel
// when depthwise is false), for output rows [a, b).
void convolve3x3(const float *input, int inputRow0, int inputLength, int inputWidth, int channels,
                 bool depthwise, const float *weights, const float *bias, int a, int b,
                 float *output)
{
    const int outputWidth = strided(inputWidth);
    for (int t = a; t < b; ++t) {
        for (int f = 0; f < outputWidth; ++f) {
            float *out = output + (static_cast<std::size_t>(t - a) * outputWidth + f) * channels;
            std::copy(bias, bias + channels, out);
            for (int kt = 0; kt < 3; ++kt) {
                const int row = 2 * t - 1 + kt;
                // Padding counts as zero, so skipping the row or column is enough. The test uses
                // the full input length, not the slice held in `input`, so a tile's edge is not
                // mistaken for the utterance's edge.
                if (row < 0 || row >= inputLength)
                    continue;
                for (int kf = 0; kf < 3; ++kf) {
                    const int column = 2 * f - 1 + kf;
                    if (column < 0 || column >= inputWidth)
                        continue;
                    const float *w = weights + (kt * 3 + kf) * channels;
                    // `row` counts from the start of the utterance, but `input` begins at
                    // `inputRow0`, so the caller must supply the rows that `inputRows` names.
                    const std::size_t at =
                        static_cast<std::size_t>(row - inputRow0) * inputWidth + column;
                    if (depthwise) {
                        const float *in = input + at * channels;
                        for (int c = 0; c < channels; ++c)
                            out[c] += w[c] * in[c];
                    } else {
                        const float value = input[at];
                        for (int c = 0; c < channels; ++c)
                            out[c] += w[c] * value;
                    }
                }
            }
        }
    }
}

void pointwise(float *x, int rows, int channels, const float *weights, const float *bias,
               std::vector<float> &scratch)
{
    // The product is added onto rows preset to the bias. It needs a buffer of its own because `x`
    // is still being read; the last loop applies ReLU and writes back over `x`.
    scratch.resize(static_cast<std::size_t>(rows) * channels);
    for (int r = 0; r < rows; ++r)
        std::copy(bias, bias + channels, scratch.data() + static_cast<std::size_t>(r) * channels);
    gemm::multiply(rows, channels, channels, 1.0f, x, channels, weights, channels,
                   gemm::Layout::Transposed, 1.0f, scratch.data(), channels);
    for (std::size_t i = 0; i < scratch.size(); ++i)
        x[i] = std::max(scratch[i], 0.0f);
}

// Sinusoids of the relative positions T-1 … -(T-1), one row each.
std::vector<float> relativePositions(int t, int dim, ThreadPool &pool)
{
    // One frequency per sine and cosine pair, 10000^(-m/dim): dim 4 gives 1 and 0.01. `dim` must
    // be even, or the loop would write past this vector.
    std::vector<double> omegas(dim / 2);
    for (int m = 0; m < dim; m += 2)
        omegas[m / 2] = std::exp(-m * std::log(10000.0) / dim);
    std::vector<float> table = zeroedFloats(static_cast<std::size_t>(2 * t - 1) * dim);
    pool.parallelFor(2 * t - 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t n = begin; n < end; ++n) {
            // Row 0 is the largest positive distance: t = 3 gives 2, 1, 0, -1, -2.
            const double r = t - 1 - static_cast<double>(n);
            float *row = table.data() + n * dim;
            for (int m = 0; m < dim; m += 2) {
                row[m] = static_cast<float>(std::sin(r * omegas[m / 2]));
                row[m + 1] = static_cast<float>(std::cos(r * omegas[m / 2]));
            }
        }
    });
    return table;
}

} // namespace

ConformerEncoder::ConformerEncoder(const ModelConfig &config, const ParakeetWeights &weights)
    : ConformerEncoder(config, weights.subsampling, weights.layers, 1.0f)
{ }

// The configuration, subsampling weights and layers are held by reference, so they must outlive
// the encoder.
ConformerEncoder::ConformerEncoder(const ModelConfig &config, const SubsamplingWeights &subsampling,
                                   const std::vector<ConformerLayerWeights> &layers,
                                   float inputScale)
    : m_config(config)
    , m_subsampling(subsampling)
    , m_layers(layers)
    , m_inputScale(inputScale)
{ }

std::vector<float> ConformerEncoder::subsampleFeatures(const std::vector<float> &features,
                                                       int frames, ThreadPool &pool) const
{
    return subsample(features, frames, pool);
}

// The subsampling chain must agree with this: 100 frames go to 50, 25 and then 13.
int ConformerEncoder::outputFrames(int featureFrames)
{
    return strided(strided(strided(featureFrames)));
}

std::vector<float> ConformerEncoder::subsample(const std::vector<float> &features, int frames,
                                               ThreadPool &pool) const
{
    const auto &w = m_subsampling;
    const int channels = m_config.subsamplingChannels;
    const int dim = m_config.modelDim;
    const int f0 = m_config.features;
    const int f1 = strided(f0), f2 = strided(f1), f3 = strided(f2);
    const int t1 = strided(frames), t2 = strided(t1), t3 = strided(t2);
    std::vector<float> output = zeroedFloats(static_cast<std::size_t>(t3) * dim);
    // Rounds up so the last tile may be short: 40 output frames make tiles of 16, 16 and 8.
    const int tiles = (t3 + SubsamplingTile - 1) / SubsamplingTile;
    pool.parallelFor(tiles, [&](std::size_t begin, std::size_t end) {
        std::vector<float> stage1, stage2, stage3, depthwise, scratch;
        for (std::size_t tile = begin; tile < end; ++tile) {
            const int a3 = static_cast<int>(tile) * SubsamplingTile;
            const int b3 = std::min(t3, a3 + SubsamplingTile);
            // Works back from the output to the features each tile needs. Away from the end of the
            // input, output rows [16, 32) need [31, 64) of stage 2, [61, 128) of stage 1 and
            // feature frames [121, 256).
            const auto [a2, b2] = inputRows(a3, b3, t2);
            const auto [a1, b1] = inputRows(a2, b2, t1);
            const auto [a0, b0] = inputRows(a1, b1, frames);

            stage1.resize(static_cast<std::size_t>(b1 - a1) * f1 * channels);
            convolve3x3(features.data() + static_cast<std::size_t>(a0) * f0, a0, frames, f0,
                        channels, false, w.conv0, w.conv0Bias, a1, b1, stage1.data());
            // This stage has no pointwise step, so ReLU is applied here. In the next two stages
            // `pointwise` applies it, after the depthwise result has been mixed across channels.
            kernels::relu(stage1.data(), stage1.size());

            stage2.resize(static_cast<std::size_t>(b2 - a2) * f2 * channels);
            convolve3x3(stage1.data(), a1, t1, f1, channels, true, w.depthwise[0],
                        w.depthwiseBias[0], a2, b2, stage2.data());
            // Each pair of time row and frequency column is one row of the multiply, so channels
            // are mixed without blending positions.
            pointwise(stage2.data(), (b2 - a2) * f2, channels, w.pointwise[0], w.pointwiseBias[0],
                      scratch);

            stage3.resize(static_cast<std::size_t>(b3 - a3) * f3 * channels);
            convolve3x3(stage2.data(), a2, t2, f2, channels, true, w.depthwise[1],
                        w.depthwiseBias[1], a3, b3, stage3.data());
            pointwise(stage3.data(), (b3 - a3) * f3, channels, w.pointwise[1], w.pointwiseBias[1],
                      scratch);

            // Each frame's frequencies and channels are flattened into one vector of f3 * channels
            // and projected to the model width, with no ReLU. Tiles write separate rows of
            // `output`, so the threads need no lock.
            float *out = output.data() + static_cast<std::size_t>(a3) * dim;
            for (int r = 0; r < b3 - a3; ++r)
                std::copy(w.outBias, w.outBias + dim, out + static_cast<std::size_t>(r) * dim);
            gemm::multiply(b3 - a3, dim, f3 * channels, 1.0f, stage3.data(), f3 * channels, w.out,
                           f3 * channels, gemm::Layout::Transposed, 1.0f, out, dim);
        }
    });
    return output;
}

SpeechResult<std::vector<float>> ConformerEncoder::encode(const std::vector<float> &features,
                                                          int frames, ThreadPool &pool,
                                                          std::stop_token stop, Trace *trace) const
{
    auto x = subsample(features, frames, pool);
    const int t = outputFrames(frames);
    // Copied before `x` is moved on, so the trace holds the rows as they are before any input
    // scaling.
    if (trace)
        trace->subsampled = x;
    return encodeSubsampled(std::move(x), t, pool, stop, trace);
}

SpeechResult<std::vector<float>> ConformerEncoder::encodeSubsampled(std::vector<float> x, int t,
                                                                    ThreadPool &pool,
                                                                    std::stop_token stop,
                                                                    Trace *trace) const
{
    if (m_inputScale != 1.0f) {
        for (float &value : x)
            value *= m_inputScale;
    }
    // The table depends only on the length and model width, so one serves all layers; each layer
    // projects it with its own weights.
    const auto positions = relativePositions(t, m_config.modelDim, pool);
    const std::size_t rows = static_cast<std::size_t>(t);
    const std::size_t d = m_config.modelDim;
    Scratch scratch;
    for (auto *buffer : {&scratch.normed, &scratch.delta, &scratch.q, &scratch.k, &scratch.v,
                         &scratch.context, &scratch.gated})
        resizeZeroed(*buffer, rows * d);
    resizeZeroed(scratch.hidden, rows * m_config.feedForwardDim);
    resizeZeroed(scratch.p, (2 * rows - 1) * d);
    resizeZeroed(scratch.doubled, rows * 2 * d);
    for (const auto &weights : m_layers) {
        // Cancellation is looked at between layers: a layer that has started runs to its end, and
        // a stop requested during the last one still returns a result.
        if (stop.stop_requested())
            return speechFailure(SpeechErrorCode::Cancelled, {});
        layer(weights, x, t, positions, scratch, pool);
        if (trace)
            trace->layers.push_back(x);
    }
    return x;
}

// Runs feed-forward, attention, convolution and a second feed-forward. Each `addScaledLayerNorm`
// call adds the finished block's `delta` to `x` and prepares `normed` for the next block, so
// moving or dropping one would feed a block the wrong input. The two feed-forward blocks count
// half, the others in full.
void ConformerEncoder::layer(const ConformerLayerWeights &w, std::vector<float> &x, int t,
                             const std::vector<float> &positions, Scratch &scratch,
                             ThreadPool &pool) const
{
    const int d = m_config.modelDim;
    float *normed = scratch.normed.data();
    const float *delta = scratch.delta.data();

    kernels::layerNorm(pool, x.data(), t, d, w.normFeedForward1.weight, w.normFeedForward1.bias,
                       normed);
    feedForward(w.feedForward1, w.feedForward1Bias, scratch, t, pool);
    kernels::addScaledLayerNorm(pool, x.data(), delta, 0.5f, t, d, w.normSelfAttention.weight,
                                w.normSelfAttention.bias, normed);
    attention(w, scratch, t, positions, pool);
    kernels::addScaledLayerNorm(pool, x.data(), delta, 1.0f, t, d, w.normConv.weight,
                                w.normConv.bias, normed);
    convolution(w, scratch, t, pool);
    kernels::addScaledLayerNorm(pool, x.data(), delta, 1.0f, t, d, w.normFeedForward2.weight,
                                w.normFeedForward2.bias, normed);
    feedForward(w.feedForward2, w.feedForward2Bias, scratch, t, pool);
    kernels::addScaledLayerNorm(pool, x.data(), delta, 0.5f, t, d, w.normOut.weight, w.normOut.bias,
                                normed);
    // The last call left the layer's output in `normed`, so swapping hands it over without a copy.
    // The old rows become scratch that the next layer overwrites. The `normed` pointer above now
    // refers to the data of `x`, so it must be fetched anew for each layer.
    x.swap(scratch.normed);
}

// Widens `normed` to the feed-forward size with the first weights and SiLU, then narrows it back
// into `delta` with the second.
void ConformerEncoder::feedForward(const float *const weights[2], const float *const biases[2],
                                   Scratch &scratch, int t, ThreadPool &pool) const
{
    const int d = m_config.modelDim;
    const int ff = m_config.feedForwardDim;
    float *hidden = scratch.hidden.data();
    kernels::linearSilu(pool, t, ff, d, scratch.normed.data(), d, weights[0], biases[0], hidden,
                        ff);
    kernels::linear(pool, t, d, ff, hidden, ff, weights[1], biases[1], scratch.delta.data(), d);
}

void ConformerEncoder::attention(const ConformerLayerWeights &w, Scratch &scratch, int t,
                                 const std::vector<float> &positions, ThreadPool &pool) const
{
    const int d = m_config.modelDim;
    const int heads = m_config.heads;
    // `heads` must divide the model width exactly, as a remainder would be lost: width 512 with 8
    // heads gives 64 per head and a scale of 1/8.
    const int dk = d / heads;
    const int rows = 2 * t - 1;
    const float *input = scratch.normed.data();
    auto &q = scratch.q, &k = scratch.k, &v = scratch.v, &context = scratch.context, &p = scratch.p;
    kernels::linear(pool, t, d, d, input, d, w.query, w.queryBias, q.data(), d);
    kernels::linear(pool, t, d, d, input, d, w.key, w.keyBias, k.data(), d);
    kernels::linear(pool, t, d, d, input, d, w.value, w.valueBias, v.data(), d);
    // Two frames can lie from t-1 to -(t-1) apart, hence 2t-1 rows. This projection has no bias,
    // unlike the three above, which are passed one.
    kernels::linear(pool, rows, d, d, positions.data(), d, w.position, nullptr, p.data(), d);

    RelativeAttention attention;
    attention.frames = t;
    attention.heads = heads;
    attention.headDim = dk;
    attention.query = q.data();
    attention.key = k.data();
    attention.value = v.data();
    attention.positions = p.data();
    attention.biasU = w.positionBiasU;
    attention.biasV = w.positionBiasV;
    attention.scale = 1.0f / std::sqrt(static_cast<float>(dk));
    attention.run(context.data(), pool);
    kernels::linear(pool, t, d, d, context.data(), d, w.output, w.outputBias, scratch.delta.data(),
                    d);
}

void ConformerEncoder::convolution(const ConformerLayerWeights &w, Scratch &scratch, int t,
                                   ThreadPool &pool) const
{
    const int d = m_config.modelDim;
    auto &doubled = scratch.doubled, &gated = scratch.gated;
    // Doubles the width because the gated linear unit that follows uses one half to gate the
    // other, which brings it back to `d`.
    kernels::linear(pool, t, 2 * d, d, scratch.normed.data(), d, w.pointwise1, w.pointwise1Bias,
                    doubled.data(), 2 * d);
    kernels::glu(pool, doubled.data(), t, d, gated.data());
    // Attention's buffer can be reused here because its content has already been projected into
    // `delta` and added to `x`. Running the two blocks at the same time would break this.
    auto &convolved = scratch.context;
    kernels::depthwiseSilu(pool, gated.data(), t, d, w.depthwise, m_config.convKernel,
                           w.depthwiseBias, convolved.data());
    kernels::linear(pool, t, d, d, convolved.data(), d, w.pointwise2, w.pointwise2Bias,
                    scratch.delta.data(), d);
}

} // namespace quenrow::speech
