/*
 * Turns the tensors of a model archive, or random numbers of the same shapes, into plain float
 * pointers for an encoder and a decoder. load wraps the archive in a WeightStore and runs loadAll,
 * which fills the encoder part through loadEncoderWeights and then the decoder part with a second
 * reader on the same store. Tensors whose layout already fits are taken as they are; the others
 * are copied, reordered or folded together and handed back to the store, which has to outlive the
 * pointers. synthetic fills the same fields from RandomWeights instead of a reader.
 */
#include "speech/ParakeetWeights.h"

#include <algorithm>
#include <cmath>

namespace quenrow::speech {

namespace {

// Added to the variance before the square root, so a channel with zero variance still gets a
// finite scale. It has to match the value used in training, or the folded weights drift from the
// original batch norm.
constexpr float BatchNormEpsilon = 1e-5f;

// Size left after one stride-2 convolution, which is half the length rounded up for positive
// lengths: 80 gives 40, and 5 gives 3.
int strided(int length)
{
    return (length - 1) / 2 + 1;
}

// [channels, taps] to [taps, channels], so that inner loops run over channels. Empty
// when the weights are (after an earlier error).
std::vector<float> tapsMajor(const std::vector<float> &weights, int channels, int taps)
{
    // Also guards the loops below, which index by channels and taps and not by the size of the
    // vector.
    if (weights.size() != static_cast<std::size_t>(channels) * taps)
        return {};
    std::vector<float> result(weights.size());
    // With 2 channels and 3 taps, channel 1 tap 0 moves from index 3 to index 1.
    for (int c = 0; c < channels; ++c) {
        for (int k = 0; k < taps; ++k)
            result[k * channels + c] = weights[c * taps + k];
    }
    return result;
}

} // namespace

ParakeetWeights::ParakeetWeights(NemoArchive archive)
    : m_store(std::move(archive))
{ }

SpeechResult<std::unique_ptr<ParakeetWeights>> ParakeetWeights::load(NemoArchive archive,
                                                                     const ModelConfig &config)
{
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<ParakeetWeights> weights(new ParakeetWeights(std::move(archive)));
    auto loaded = weights->loadAll(config);
    // The partly filled object is destroyed on return, so null pointers from a failed read never
    // reach the caller.
    if (!loaded)
        return Failure {loaded.error()};
    return weights;
}

// Draws the weights in the layout that loadEncoderWeights produces after its reordering and
// folding, so no transposing is needed here. Fields and sizes have to be kept in step with that
// function by hand.
EncoderWeights randomEncoderWeights(RandomWeights &random, const ModelConfig &config, bool biases)
{
    auto linear = [&](std::size_t out, std::size_t in) { return random.linear(out, in); };
    // Null marks an absent bias, just as in loaded weights.
    auto bias = [&](std::size_t length) { return biases ? random.uniform(length, 0.1f) : nullptr; };
    EncoderWeights encoder;
    const std::size_t d = config.modelDim, c = config.subsamplingChannels;
    const std::size_t ff = config.feedForwardDim, kernel = config.convKernel;
    // Three stride-2 steps, one for conv0 and one for each of the two depthwise stages: 80
    // features shrink to 40, 20 and then 10.
    const std::size_t f = strided(strided(strided(config.features)));
    const std::size_t bins = config.fftLength / 2 + 1;
    // A symmetric Hann window: dividing by the length minus one makes both ends zero. With 401
    // samples, sample 200 has cos(pi) = -1 and so the value 1.
    std::vector<float> window(config.windowLength);
    for (std::size_t n = 0; n < window.size(); ++n)
        window[n] = 0.5f - 0.5f * std::cos(6.283185307f * n / (window.size() - 1));
    encoder.window = random.keep(std::move(window));
    encoder.filterbank = random.uniform(config.features * bins, 0.005f, 0.005f);
    auto &sub = encoder.subsampling;
    sub.conv0 = random.uniform(9 * c, 0.3f);
    sub.conv0Bias = random.uniform(c, 0.1f);
    for (int stage = 0; stage < 2; ++stage) {
        sub.depthwise[stage] = random.uniform(9 * c, 0.3f);
        sub.depthwiseBias[stage] = random.uniform(c, 0.1f);
        sub.pointwise[stage] = linear(c, c);
        sub.pointwiseBias[stage] = random.uniform(c, 0.1f);
    }
    // Each output row spans all channels of all remaining frequency bins, so 256 channels and 10
    // bins make 2560 columns.
    sub.out = linear(d, c * f);
    sub.outBias = random.uniform(d, 0.1f);
    for (int i = 0; i < config.layers; ++i) {
        ConformerLayerWeights layer;
        for (auto *norm : {&layer.normFeedForward1, &layer.normSelfAttention, &layer.normConv,
                           &layer.normFeedForward2, &layer.normOut})
            *norm = {random.uniform(d, 0.1f, 1.0f), random.uniform(d, 0.1f)};
        for (int block = 0; block < 2; ++block) {
            auto *weightsOf = block == 0 ? layer.feedForward1 : layer.feedForward2;
            auto *biasesOf = block == 0 ? layer.feedForward1Bias : layer.feedForward2Bias;
            weightsOf[0] = linear(ff, d);
            biasesOf[0] = bias(ff);
            weightsOf[1] = linear(d, ff);
            biasesOf[1] = bias(d);
        }
        layer.query = linear(d, d);
        layer.queryBias = bias(d);
        layer.key = linear(d, d);
        layer.keyBias = bias(d);
        layer.value = linear(d, d);
        layer.valueBias = bias(d);
        layer.output = linear(d, d);
        layer.outputBias = bias(d);
        layer.position = linear(d, d);
        layer.positionBiasU = random.uniform(d, 0.1f);
        layer.positionBiasV = random.uniform(d, 0.1f);
        layer.pointwise1 = linear(2 * d, d);
        layer.pointwise1Bias = bias(2 * d);
        // Stands for the convolution with batch norm already folded in, so no batch norm values
        // are drawn.
        layer.depthwise = random.uniform(kernel * d, 0.3f);
        // Drawn even without biases, because folding a batch norm leaves an offset on the loaded
        // path too.
        layer.depthwiseBias = random.uniform(d, 0.1f);
        layer.pointwise2 = linear(d, d);
        layer.pointwise2Bias = bias(d);
        encoder.layers.push_back(layer);
    }
    return encoder;
}

std::unique_ptr<ParakeetWeights> ParakeetWeights::synthetic(const ModelConfig &config,
                                                            std::uint64_t seed)
{
    // An empty archive serves here, since the weights come from the generator. The object must
    // exist first, because the generator is tied to its store.
    std::unique_ptr<ParakeetWeights> weights(new ParakeetWeights(NemoArchive {}));
    RandomWeights random(weights->m_store, seed);
    // Assigns the base part alone and leaves the decoder and the store of the new object
    // untouched.
    static_cast<EncoderWeights &>(*weights) = randomEncoderWeights(random, config, false);
    auto linear = [&](std::size_t out, std::size_t in) { return random.linear(out, in); };
    const std::size_t d = config.modelDim;
    const std::size_t h = config.predHidden, j = config.jointHidden;
    auto &dec = weights->decoder;
    // One row more than the vocabulary, for the blank token. The vector starts as zeros and the
    // copy fills just the first vocabSize rows, so the last row stays zero as the decoder layout
    // demands.
    std::vector<float> embedding(static_cast<std::size_t>(config.vocabSize + 1) * h);
    std::copy_n(random.uniform(config.vocabSize * h, 1.0f), config.vocabSize * h,
                embedding.begin());
    dec.embedding = random.keep(std::move(embedding));
    // One bias per layer, matching the summed bias that loadAll stores.
    for (int layer = 0; layer < config.predLayers; ++layer)
        dec.lstm.push_back({linear(4 * h, h), linear(4 * h, h), random.uniform(4 * h, 0.1f)});
    dec.jointPred = linear(j, h);
    dec.jointPredBias = random.uniform(j, 0.1f);
    dec.jointEnc = linear(j, d);
    dec.jointEncBias = random.uniform(j, 0.1f);
    dec.jointOut = linear(config.jointOutputs(), j);
    dec.jointOutBias = random.uniform(config.jointOutputs(), 0.1f);
    return weights;
}

// Reads through one WeightReader, whose failure is checked at a few points and not after each
// call. Those points stand before code that indexes copied data, since a failed copy may be too
// short to index.
SpeechResult<EncoderWeights> loadEncoderWeights(WeightStore &store, const ModelConfig &config,
                                                bool biases)
{
    WeightReader read(store);
    // Null, and nothing read, for a model trained without biases.
    auto bias = [&](const std::string &name, std::int64_t length) -> const float * {
        return biases ? read.get(name, {length}) : nullptr;
    };
    EncoderWeights encoder;

    const std::int64_t d = config.modelDim;
    const std::int64_t c = config.subsamplingChannels;
    const std::int64_t bins = config.fftLength / 2 + 1;
    encoder.window = read.get("preprocessor.featurizer.window", {config.windowLength});
    encoder.filterbank = read.get("preprocessor.featurizer.fb", {1, config.features, bins});

    auto &subsampling = encoder.subsampling;
    const std::string pre = "encoder.pre_encode.";
    // The kernel is 3 by 3 with one input channel, hence 9 taps per output channel.
    subsampling.conv0 = read.keep(tapsMajor(read.copy(pre + "conv.0.weight", {c, 1, 3, 3}), c, 9));
    subsampling.conv0Bias = read.get(pre + "conv.0.bias", {c});
    for (int stage = 0; stage < 2; ++stage) {
        // The checkpoint numbers activations along with convolutions, so the stages sit at uneven
        // indices: stage 0 uses conv.2 and conv.3, stage 1 uses conv.5 and conv.6.
        const auto depthwise = pre + "conv." + std::to_string(2 + 3 * stage);
        const auto pointwise = pre + "conv." + std::to_string(3 + 3 * stage);
        subsampling.depthwise[stage] =
            read.keep(tapsMajor(read.copy(depthwise + ".weight", {c, 1, 3, 3}), c, 9));
        subsampling.depthwiseBias[stage] = read.get(depthwise + ".bias", {c});
        subsampling.pointwise[stage] = read.get(pointwise + ".weight", {c, c, 1, 1});
        subsampling.pointwiseBias[stage] = read.get(pointwise + ".bias", {c});
    }
    const std::int64_t f = strided(strided(strided(config.features)));
    const auto out = read.copy(pre + "out.weight", {d, c * f});
    // Must come before the reordering, whose loops trust the size of the copied matrix.
    if (read.failed())
        return Failure {read.result().error()};
    // The checkpoint flattens channel-major (c·F + f); the engine keeps frequency-major rows.
    std::vector<float> reordered(out.size());
    // With 256 channels and 10 bins, channel 3 of bin 2 moves from column 3 * 10 + 2 = 32 to
    // column 2 * 256 + 3 = 515. The rows keep their order.
    for (std::int64_t row = 0; row < d; ++row) {
        for (std::int64_t ch = 0; ch < c; ++ch) {
            for (std::int64_t fr = 0; fr < f; ++fr)
                reordered[row * c * f + fr * c + ch] = out[row * c * f + ch * f + fr];
        }
    }
    subsampling.out = read.keep(std::move(reordered));
    subsampling.outBias = read.get(pre + "out.bias", {d});

    const std::int64_t ff = config.feedForwardDim;
    const std::int64_t heads = config.heads;
    const std::int64_t kernel = config.convKernel;
    for (int i = 0; i < config.layers && !read.failed(); ++i) {
        const auto p = "encoder.layers." + std::to_string(i) + ".";
        ConformerLayerWeights layer;
        auto norm = [&](const std::string &name) {
            return LayerNormWeights {read.get(p + name + ".weight", {d}),
                                     read.get(p + name + ".bias", {d})};
        };
        layer.normFeedForward1 = norm("norm_feed_forward1");
        layer.normSelfAttention = norm("norm_self_att");
        layer.normConv = norm("norm_conv");
        layer.normFeedForward2 = norm("norm_feed_forward2");
        layer.normOut = norm("norm_out");
        for (int block = 0; block < 2; ++block) {
            const auto name = p + (block == 0 ? "feed_forward1" : "feed_forward2");
            auto *weightsOf = block == 0 ? layer.feedForward1 : layer.feedForward2;
            auto *biasesOf = block == 0 ? layer.feedForward1Bias : layer.feedForward2Bias;
            weightsOf[0] = read.get(name + ".linear1.weight", {ff, d});
            biasesOf[0] = bias(name + ".linear1.bias", ff);
            weightsOf[1] = read.get(name + ".linear2.weight", {d, ff});
            biasesOf[1] = bias(name + ".linear2.bias", d);
        }
        const auto attention = p + "self_attn.";
        layer.query = read.get(attention + "linear_q.weight", {d, d});
        layer.queryBias = bias(attention + "linear_q.bias", d);
        layer.key = read.get(attention + "linear_k.weight", {d, d});
        layer.keyBias = bias(attention + "linear_k.bias", d);
        layer.value = read.get(attention + "linear_v.weight", {d, d});
        layer.valueBias = bias(attention + "linear_v.bias", d);
        layer.output = read.get(attention + "linear_out.weight", {d, d});
        layer.outputBias = bias(attention + "linear_out.bias", d);
        layer.position = read.get(attention + "linear_pos.weight", {d, d});
        // Stored per head, but the heads lie one after another, so the pointer also reads as d
        // consecutive values.
        layer.positionBiasU = read.get(attention + "pos_bias_u", {heads, d / heads});
        layer.positionBiasV = read.get(attention + "pos_bias_v", {heads, d / heads});
        layer.pointwise1 = read.get(p + "conv.pointwise_conv1.weight", {2 * d, d, 1});
        layer.pointwise1Bias = bias(p + "conv.pointwise_conv1.bias", 2 * d);
        layer.pointwise2 = read.get(p + "conv.pointwise_conv2.weight", {d, d, 1});
        layer.pointwise2Bias = bias(p + "conv.pointwise_conv2.bias", d);

        // Batch norm with running statistics is an affine map: fold it, and the
        // convolution's own bias where there is one, into the depthwise convolution.
        auto depthwise = read.copy(p + "conv.depthwise_conv.weight", {d, 1, kernel});
        // Zeros stand in for a missing bias, so the folding formula below covers both kinds of
        // model.
        const auto convBias =
            biases ? read.copy(p + "conv.depthwise_conv.bias", {d}) : std::vector<float>(d);
        const auto gamma = read.copy(p + "conv.batch_norm.weight", {d});
        const auto beta = read.copy(p + "conv.batch_norm.bias", {d});
        const auto mean = read.copy(p + "conv.batch_norm.running_mean", {d});
        const auto variance = read.copy(p + "conv.batch_norm.running_var", {d});
        // Leaves the loop before the vectors are indexed; the check after the loop reports the
        // error.
        if (read.failed())
            break;
        // Batch norm gives gamma * (x - mean) / sqrt(variance + epsilon) + beta. Here x is the
        // convolution plus its bias, so the taps are multiplied by the scale and the rest becomes
        // a constant. With gamma 2, variance 4, mean 3, beta 0.5 and no bias, the scale is about 1
        // and the constant about -2.5.
        std::vector<float> folded(d);
        for (std::int64_t ch = 0; ch < d; ++ch) {
            // Written as a negated comparison so that NaN is refused too. Infinity would pass it
            // and turn the scale into zero, hence the second test. The failure is returned
            // directly because the reader itself has not failed.
            if (!(variance[ch] + BatchNormEpsilon > 0.0f) || !std::isfinite(variance[ch]))
                return speechFailure(SpeechErrorCode::WeightsMalformed,
                                     p + "conv.batch_norm.running_var is not positive");
            const float scale = gamma[ch] / std::sqrt(variance[ch] + BatchNormEpsilon);
            for (std::int64_t k = 0; k < kernel; ++k)
                depthwise[ch * kernel + k] *= scale;
            folded[ch] = beta[ch] + (convBias[ch] - mean[ch]) * scale;
        }
        // Transposed only after scaling, since the loop above addresses the taps channel by
        // channel.
        layer.depthwise =
            read.keep(tapsMajor(depthwise, static_cast<int>(d), static_cast<int>(kernel)));
        layer.depthwiseBias = read.keep(std::move(folded));
        encoder.layers.push_back(layer);
    }
    if (read.failed())
        return Failure {read.result().error()};
    return encoder;
}

// The encoder has to load first, as its failure returns before any decoder tensor is read. Both
// parts keep their data in m_store, so their pointers share one lifetime.
SpeechResult<void> ParakeetWeights::loadAll(const ModelConfig &config)
{
    auto encoder = loadEncoderWeights(m_store, config, false);
    if (!encoder)
        return Failure {encoder.error()};
    static_cast<EncoderWeights &>(*this) = std::move(encoder).value();

    WeightReader read(m_store);
    const std::int64_t d = config.modelDim;
    const std::int64_t vocab = config.vocabSize;
    const std::int64_t h = config.predHidden;
    const std::int64_t j = config.jointHidden;
    decoder.embedding = read.get("decoder.prediction.embed.weight", {vocab + 1, h});
    // Stops at the first failed layer; the final result carries the error to load.
    for (int layer = 0; layer < config.predLayers && !read.failed(); ++layer) {
        const auto p = "decoder.prediction.dec_rnn.lstm.";
        const auto suffix = "_l" + std::to_string(layer);
        LstmLayerWeights lstm;
        // Four gates of h rows each are stacked in one matrix. The input width is h for every
        // layer, as the embedding is h wide as well.
        lstm.inputWeights = read.get(p + ("weight_ih" + suffix), {4 * h, h});
        lstm.hiddenWeights = read.get(p + ("weight_hh" + suffix), {4 * h, h});
        auto bias = read.copy(p + ("bias_ih" + suffix), {4 * h});
        const auto hiddenBias = read.copy(p + ("bias_hh" + suffix), {4 * h});
        if (read.failed())
            break;
        // PyTorch keeps one bias for the input and one for the hidden state, but adds both to the
        // same gate sum. Adding them once here gives the same result with one vector.
        for (std::size_t k = 0; k < bias.size(); ++k)
            bias[k] += hiddenBias[k];
        lstm.bias = read.keep(std::move(bias));
        decoder.lstm.push_back(lstm);
    }
    decoder.jointPred = read.get("joint.pred.weight", {j, h});
    decoder.jointPredBias = read.get("joint.pred.bias", {j});
    decoder.jointEnc = read.get("joint.enc.weight", {j, d});
    decoder.jointEncBias = read.get("joint.enc.bias", {j});
    // Index 2 is the linear layer's place in the checkpoint's module sequence.
    decoder.jointOut = read.get("joint.joint_net.2.weight", {config.jointOutputs(), j});
    decoder.jointOutBias = read.get("joint.joint_net.2.bias", {config.jointOutputs()});
    return read.result();
}

} // namespace quenrow::speech
